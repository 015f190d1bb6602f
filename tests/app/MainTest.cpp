/*
 * Drives the main window TForm1 from folder text to result: a test fills the read and write boxes,
 * clicks buttons and compares lists, message boxes, charts and files. A box blocks the click that
 * raised it, so a TModalWatcher in an inner scope answers it and records it in a TBoxSeen. Step
 * hooks make a write slow or failing in this process, or end it dead in a child process, which
 * leaves a folder to recover. The folders FSource and FOther are shared by the tests, so a test
 * has to leave them unchanged.
 */
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "Chart.h"
#include "ListModels.h"
#include "Main.h"
#include "Messages.h"
#include "ModalWatcher.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "TextForms.h"
#include "metastock/UpdateJournal.h"

using namespace metastock;
using testsupport::TempDir;

namespace {

// A daily, a weekly and a monthly security.
const std::vector<TSecurity> ThreeSecurities = {
    {"ACME CORP", "ACM", 5, {{EncodeDate(2005, 3, 15), 0.0, 13.0, 12.0, 12.5, 1000.0}}},
    {"CAF\xC9 S.A.", "CAFE", 6, {{EncodeDate(2005, 3, 15), 12.3456, 13.5, 11.25, 12.5, 12345.6}}, 'W'},
    {"BIG ONE",
     "BIG",
     7,
     // Futures: Write Stocks keeps the open interest as stored.
     {{EncodeDate(2005, 3, 15), 1.5, 2.5, 1.25, 2.0, 100.0, 5000.0},
      {EncodeDate(2005, 3, 16), 123456789.0, 0.01, -3.75, 99.995, 16777216.0, 5007.0}},
     'M'},
};

// File name to bytes, for every file of a folder.
std::map<std::string, testsupport::Bytes> Files(const std::string& Folder) {
    // A folder found inside counts as an entry with no bytes, so that a working folder left behind
    // makes two snapshots differ. What lies below it is not looked at.
    std::map<std::string, testsupport::Bytes> Result;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        Result[Entry.path().filename().string()] =
            Entry.is_directory() ? testsupport::Bytes{} : testsupport::ReadFile(Entry.path().string());
    return Result;
}

// The names in a folder, files and folders alike.
std::set<std::string> Names(const std::string& Folder) {
    std::set<std::string> Result;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        Result.insert(Entry.path().filename().string());
    return Result;
}

// A folder as the window's messages name it, without a trailing delimiter.
QString FolderText(const TempDir& Folder) {
    // Relies on Path() ending in exactly one delimiter: /tmp/x/ gives /tmp/x.
    return QString::fromStdString(Folder.Path()).chopped(1);
}

QString Cell(const QTreeView* List, int Row, int Column) {
    return List->model()->index(Row, Column).data().toString();
}

// Moves the current index and the selection together, over the whole row. selectedRows, which
// SelectedRow asks, counts a row only when all its columns are selected, so selecting the first
// cell alone would not do.
void Select(TForm1& Window, int Row) {
    Window.lvStocks->selectionModel()->setCurrentIndex(
        Window.StockList()->index(Row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Lists the securities of Folder in a window on the screen; false when the
// window did not show.
bool ListShown(TForm1& Window, const std::string& Folder) {
    Window.edDirRead->setText(QString::fromStdString(Folder));
    Window.Button1->click();
    Window.show();
    // show() only asks for the window. Row heights, column widths and screen positions are worth
    // measuring once it is exposed, so the callers check this result before they go on.
    return QTest::qWaitForWindowExposed(&Window);
}

// Gives -1 for no selected row and also for more than one, so -1 alone does not tell these apart;
// the list is in single selection mode.
int SelectedRow(const TForm1& Window) {
    const QModelIndexList Rows = Window.lvStocks->selectionModel()->selectedRows();
    return Rows.size() == 1 ? Rows.constFirst().row() : -1;
}

// Runs Write in a child process that ends dead at the step Stop, as a power
// cut would end it: what it changed stays, and so does its journal or its
// folders. True when it stopped there.
bool StopDeadAt(const std::string& Stop, const std::function<void()>& Write) {
    // The child either ends in the hook with nothing to report, or runs Write to its end and
    // reports "not stopped". An empty report therefore means that the step was reached, and a step
    // name that does not occur gives false.
    return testsupport::InChildProcess([&] {
               // _exit runs no destructors and no exit handlers, so the clean-up code of the write
               // gets no chance to tidy the folder. The hook is set in the child's own memory and
               // needs no reset in the parent.
               testing::SetReplacementStepHook([Stop](const std::string& Step) {
                   if (Step == Stop) _exit(0);
               });
               Write();
               return std::string("not stopped");
           })
        .empty();
}

// An append to the ACM of Folder (ThreeSecurities[0]) that corrects the
// close of its day to 99 and adds a day, stopped once the files are written,
// before they are flushed and the journal removed.
bool StopAnAppend(const std::string& Folder) {
    return StopDeadAt("flush", [&Folder] {
        TAppendSecurity Security;
        Security.Symbol = "ACM";
        // ACM has five fields and so no open price. -1 is what such a record reads back with,
        // shown as -1.00 in the prices list.
        Security.Rows = {{{EncodeDate(2005, 3, 15), -1, 13.0, 12.0, 99.0, 1000.0}},
                         {{EncodeDate(2005, 3, 16), -1, 14.0, 13.0, 13.5, 2000.0}}};
        TAppendOptions Options;
        // ACM already has a price for 15 March 2005; Replace lets the new row take its place,
        // while the row of 16 March is an addition.
        Options.Replace = true;
        AppendToDatabase(Folder, {Security}, Options);
    });
}

// A new database of Securities written into Folder, stopped with the old
// files moved aside and the new ones in but MASTER: a complete replacement,
// which recovery completes.
bool StopAReplacement(const std::string& Folder, const std::vector<TSecurity>& Securities) {
    return StopDeadAt("move in MASTER", [&] {
        TNewDatabase How;
        // The folders this is used on already hold a database, which is what Overwrite allows to
        // be replaced.
        How.Overwrite = true;
        WriteNewDatabase(Folder, How, [&Securities](TMetastockExport& Export) {
            // One security at a time: it is opened with its listing, given its prices and closed
            // before the next one begins, so that prices go to the security last opened.
            for (const TSecurity& S : Securities) {
                Export.AddSymbol(S.Name, S.Symbol, S.FieldCount, S.Periodicity);
                for (const TPriceRecord& R : S.Rates) Export.AddCheckedRate(R);
                Export.CloseSymbol();
            }
        });
    });
}

// The closing values of a list of prices.
QList<double> Closes(const std::vector<TPriceRecord>& Rates) {
    QList<double> Result;
    for (const TPriceRecord& Rate : Rates) Result << Rate.Close;
    return Result;
}

}  // namespace

// Qt Test runs the private slots as tests in the order of their declaration. A slot whose name
// ends in _data runs before the test it is named after and supplies its rows, and initTestCase
// runs before them all although it stands last. Each row starts its test function afresh, with a
// new window and new temporary folders.
class MainTest : public QObject {
    Q_OBJECT

private slots:
    void startUpValues() {
        const TForm1 Window;
        QCOMPARE(Window.edDirRead->text(), QCoreApplication::applicationDirPath() + "/");
        QCOMPARE(Window.edDirWrite->text(), QDir::homePath() + "/");
        QCOMPARE(Window.StockList()->rowCount(), 0);
        QCOMPARE(Window.RateList()->rowCount(), 0);
    }

    void windowIsFixedWithTheControlsInTabOrder() {
        TForm1 Window;
        QCOMPARE(Window.size(), QSize(791, 467));
        QCOMPARE(Window.minimumSize(), Window.maximumSize());
        QVERIFY(!(Window.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        // The hints of a fixed-size dialog, which window managers give a
        // close box only.
        QCOMPARE(Window.windowType(), Qt::Dialog);
        QVERIFY(Window.windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
        // Screen order: the lists, then each row of controls left to right,
        // Close last, and round again.
        const QList<QWidget*> Expected = {Window.lvStocks,  Window.lvRates,    Window.Button1,
                                          Window.edDirRead, Window.Button2,    Window.btnReadRates,
                                          Window.Button5,   Window.edDirWrite, Window.Button6,
                                          Window.Button4,   Window.lvStocks};
        QList<QWidget*> Order;
        // The focus chain is a ring that also passes through widgets that Tab skips, so these are
        // left out. The walk stops after eleven entries, the ten controls and lvStocks once more,
        // which shows that Tab comes back to the start.
        for (QWidget* W = Window.lvStocks; Order.size() < Expected.size(); W = W->nextInFocusChain())
            if (W->focusPolicy() & Qt::TabFocus) Order.append(W);
        QCOMPARE(Order, Expected);
        for (const QTreeView* List : {Window.lvStocks, Window.lvRates}) {
            QVERIFY(!List->header()->sectionsClickable());
            QCOMPARE(List->selectionMode(), QAbstractItemView::SingleSelection);
            QCOMPARE(List->editTriggers(), QAbstractItemView::NoEditTriggers);
        }
    }

    // Enter in the read box reads, in the write box writes after its
    // question; Enter and Esc on a button start nothing.
    void enterInABoxRunsItsCommand() {
        TempDir Source, Target;
        WriteDatabase(Source.Path(), ThreeSecurities);
        WriteDatabase(Target.Path(), {ThreeSecurities[0]});
        const auto Before = Files(Target.Path());
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.edDirWrite->setText(QString::fromStdString(Target.Path()));
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        std::vector<TBoxSeen> Boxes;
        // This watcher covers the whole test and would answer No to any message box. Seen() still
        // at 0 after the keys on the buttons is what shows that no command asked or failed.
        const TModalWatcher Watcher(AnswerMessageBoxes(Boxes, QMessageBox::No));
        // A read started from Button1 would fill the list, and a write started from Button5 would
        // bring up a question because nothing is listed yet. The two checks after the wait
        // therefore catch either one.
        for (QWidget* Button :
             {static_cast<QWidget*>(Window.Button1), static_cast<QWidget*>(Window.Button5)}) {
            Button->setFocus();
            for (const Qt::Key Key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
                QTest::keyClick(Button, Key);
        }
        // Gives a command that was posted to the event loop, instead of run inside keyClick, the
        // time to start and show itself.
        QTest::qWait(50);
        QCOMPARE(Watcher.Seen(), 0);
        QCOMPARE(Window.StockList()->rowCount(), 0);

        Window.edDirRead->setFocus();
        QTest::keyClick(Window.edDirRead, Qt::Key_Return);
        QCOMPARE(Window.StockList()->rowCount(), 3);
        QCOMPARE(Watcher.Seen(), 0);
        Window.edDirWrite->setFocus();
        // The keypad's Enter here, Return in the read box above, so that both keys are tried. The
        // checks that follow need the question to be asked and answered inside this call.
        QTest::keyClick(Window.edDirWrite, Qt::Key_Enter);
        QCOMPARE(Boxes.size(), size_t{1});
        QCOMPARE(Boxes[0].Text, FolderText(Target) + " already holds a database of 1 security. Replace it?");
        QVERIFY(Files(Target.Path()) == Before);  // No, the default
        // The window is of the dialog type, where Enter and Escape commonly close it; after all
        // these keys it still has to be there.
        QVERIFY(Window.isVisible());
    }

    // Alt and a letter: each command button and each box (through its
    // label) has a letter of its own.
    void everyCommandHasAnAccelerator() {
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(FOther.Path()));
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        QSet<QChar> Letters;
        // Takes the character after the first ampersand, in lower case because Alt does not tell R
        // from r: a text such as "&Read" gives r. It fails for a text without an ampersand, for
        // one that ends in it and for a letter already taken.
        const auto LetterOf = [&Letters](const QString& Text) {
            const qsizetype At = Text.indexOf(u'&');
            if (At < 0 || At + 1 >= Text.size()) return false;
            const QChar Letter = Text[At + 1].toLower();
            if (Letters.contains(Letter)) return false;
            Letters.insert(Letter);
            return true;
        };
        for (const QPushButton* Button :
             {Window.Button1, Window.btnReadRates, Window.Button5, Window.Button4})
            QVERIFY2(LetterOf(Button->text()), qPrintable(Button->text()));
        for (const QLabel* Label : {Window.Label1, Window.Label2})
            QVERIFY2(LetterOf(Label->text()), qPrintable(Label->text()));
        // The letter of a label moves the focus to its buddy, so a label without one would have an
        // accelerator that leads nowhere.
        QCOMPARE(Window.Label1->buddy(), Window.edDirRead);
        QCOMPARE(Window.Label2->buddy(), Window.edDirWrite);
        // Alt+R in the read box reads rather than types.
        Window.activateWindow();
        // A shortcut fires only in the active window, so being exposed is not enough for the Alt
        // keys sent below.
        QVERIFY(QTest::qWaitForWindowActive(&Window));
        Window.edDirRead->setFocus();
        QTest::keyClick(Window.edDirRead, Qt::Key_R, Qt::AltModifier);
        QTRY_COMPARE(Window.StockList()->rowCount(), 1);  // the button shows itself pressed first
        QCOMPARE(Window.edDirRead->text(), QString::fromStdString(FOther.Path()));
        // This letter belongs to the label of the write box, so it moves the focus there and runs
        // no command.
        QTest::keyClick(Window.edDirRead, Qt::Key_I, Qt::AltModifier);
        QVERIFY(Window.edDirWrite->hasFocus());
    }

    void readStocksTwiceListsEachSecurityOnce() {
        TempDir Source;
        WriteDatabase(Source.Path(), ThreeSecurities);
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.Button1->click();
        // The second read has to replace the rows of the first: three rows, not six.
        Window.Button1->click();
        QCOMPARE(Window.StockList()->rowCount(), 3);
        QCOMPARE(Cell(Window.lvStocks, 0, 0), QString("ACM"));
        QCOMPARE(Cell(Window.lvStocks, 1, 1), QStringLiteral("CAFÉ S.A."));
        // The name is stored with the single byte C9, which the list decodes to É for display. The
        // stock data keeps the byte itself, since Write Stocks has to put the same byte back into
        // the copy.
        QCOMPARE(Window.StockList()->Stock(1).Name, ThreeSecurities[1].Name);  // bytes kept
        QCOMPARE(Cell(Window.lvStocks, 2, 0), QString("BIG"));
    }

    // Each row tells its periodicity in its tooltip, on every column; a
    // byte the format does not define is named.
    void theTooltipOfARowSaysItsPeriodicity() {
        TempDir Source;
        std::vector<TSecurity> Securities = ThreeSecurities;
        // A fourth security without prices, whose periodicity byte is none of the three known
        // letters. Decoded like the names it reads É, the character that the tooltip has to quote.
        Securities.push_back({"ODD", "ODD", 7, {}, '\xC9'});
        WriteDatabase(Source.Path(), Securities);
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.Button1->click();
        const QString Expected[] = {
            "Daily prices", "Weekly prices", "Monthly prices",
            QStringLiteral("Prices of the periodicity 'É', which is not daily, weekly or "
                           "monthly")};
        // Asked cell by cell, because a view shows the tooltip of the cell under the mouse; a
        // column that gave none would leave a gap in the row.
        for (int Row = 0; Row < 4; ++Row)
            for (int Column = 0; Column < Window.StockList()->columnCount(); ++Column)
                QCOMPARE(Window.StockList()->index(Row, Column).data(Qt::ToolTipRole).toString(),
                         Expected[Row]);
    }

    void aFailedCommandShowsItsMessageAndTheProgramGoesOn() {
        TempDir Empty, Source;
        WriteDatabase(Source.Path(), ThreeSecurities);
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        // A good read first, so that the row count of 0 after the failure shows a list that was
        // cleared and not one that had been empty all along.
        Window.Button1->click();
        Window.edDirRead->setText(QString::fromStdString(Empty.Path()));
        TBoxSeen Box;
        {
            const TModalWatcher Watcher(CloseMessageBox(Box));
            Window.Button1->click();
            QCOMPARE(Watcher.Seen(), 1);
        }
        QCOMPARE(Box.Text, QString::fromStdString("Cannot open file " + Empty.File("MASTER") +
                                                  ": No such file or directory"));
        QCOMPARE(Box.Icon, QMessageBox::Critical);
        QCOMPARE(Window.StockList()->rowCount(), 0);

        // The same window again: a failure must not leave it disabled or tied to the folder that
        // failed.
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.Button1->click();
        QCOMPARE(Window.StockList()->rowCount(), 3);
    }

    // A folder whose name is beyond ASCII, and beyond the ANSI code page, is
    // opened as typed, and the library's messages name it so.
    void aFolderNamedBeyondAsciiIsReadAndNamedAsTyped_data() {
        QTest::addColumn<QString>("Name");
        QTest::newRow("accented") << QStringLiteral("café");
        QTest::newRow("greek and japanese, with a space") << QStringLiteral("Ωμέγα 株価");
    }
    void aFolderNamedBeyondAsciiIsReadAndNamedAsTyped() {
        QFETCH(QString, Name);
        const TempDir Parent;
        // The same path in two forms: as the user types it into the box, and as the UTF-8 bytes of
        // a std::string that the library takes.
        const QString Typed = QString::fromStdString(Parent.Path()) + Name + QChar(PathDelim);
        const std::string Folder = Parent.Path() + Name.toStdString() + PathDelim;
        TForm1 Window;
        Window.edDirRead->setText(Typed);
        {
            // The folder does not exist yet, so the first read fails and its message shows how the
            // library spells the name.
            TBoxSeen Box;
            const TModalWatcher Watcher(CloseMessageBox(Box));
            Window.Button1->click();
            QCOMPARE(Watcher.Seen(), 1);
            QCOMPARE(Box.Text, "Cannot open file " + Typed + "MASTER: No such file or directory");
        }
        std::filesystem::create_directory(PathOfText(Folder));
        WriteDatabase(Folder, ThreeSecurities);
        // A file beyond MASTER gives the second read something to report, so that a message of a
        // read that succeeds names the folder as well. The three securities of MASTER are listed
        // all the same.
        testsupport::WriteFile(Folder + "XMASTER", {'x'});
        TBoxSeen Box;
        const TModalWatcher Watcher(CloseMessageBox(Box));
        Window.Button1->click();
        QCOMPARE(Watcher.Seen(), 1);
        QCOMPARE(
            Box.Text,
            Typed + " holds XMASTER of securities beyond those MASTER lists; these securities are not read");
        QCOMPARE(Window.StockList()->rowCount(), 3);
    }

    void notRegularFilesAreRefusedWithoutWaiting() {
        for (const testsupport::NotRegularFile& Kind : testsupport::NotRegularFiles()) {
            // MASTER is opened by Read Stocks. The price file F1.dat matters only once Read Rates
            // asks for the prices of the first row, so that case needs a second command.
            for (const std::string Place : {"MASTER", "F1.dat"}) {
                TempDir Source;
                WriteDatabase(Source.Path(), ThreeSecurities);
                // Some things that are not regular files, a FIFO for one, hold up a plain open for
                // reading until another process joins in. A command that did not refuse them in
                // time would hang the test.
                Kind.Make(Source.File(Place));
                TForm1 Window;
                Window.edDirRead->setText(QString::fromStdString(Source.Path()));
                TBoxSeen Box;
                {
                    const TModalWatcher Watcher(CloseMessageBox(Box));
                    Window.Button1->click();
                    if (Place != "MASTER") {
                        Select(Window, 0);
                        Window.btnReadRates->click();
                    }
                    // One box in either case: with F1.dat replaced, Read Stocks has to succeed
                    // without a word, and the message comes from Read Rates.
                    QCOMPARE(Watcher.Seen(), 1);
                }
                QCOMPARE(Box.Text, QString::fromStdString("Cannot open file " + Source.File(Place) + ": " +
                                                          Kind.Reason));
                QCOMPARE(Box.Icon, QMessageBox::Critical);
            }
        }
    }

    // What cannot be read is said: prices of a field count the format does
    // not know, and securities that only XMASTER lists.
    void readCommandsSayWhatTheyCannotRead() {
        TempDir Source;
        testsupport::MasterEntry Wide;
        // Nine fields of 4 bytes make a record of 36 bytes. The length agrees with the count, so
        // the count alone is what the format does not know.
        Wide.Symbol = "WIDE", Wide.FieldCount = 9, Wide.RecordLength = 36;
        testsupport::WriteFile(Source.File("MASTER"), testsupport::Master(1, {Wide}));
        // The count given to PriceFile is one more than the number of prices: 1 here for none, and
        // 2 where a test passes a single price.
        testsupport::WriteFile(Source.File("F1.dat"), testsupport::PriceFile(36, 1, {}));
        testsupport::WriteFile(Source.File("XMASTER"), {'x'});
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        {
            TBoxSeen Box;
            const TModalWatcher Watcher(CloseMessageBox(Box));
            Window.Button1->click();
            QCOMPARE(Watcher.Seen(), 1);
            QCOMPARE(Box.Text, QString::fromStdString(Source.Path()) +
                                   " holds XMASTER of securities beyond those MASTER lists; these securities "
                                   "are not read");
        }
        QCOMPARE(Window.StockList()->rowCount(), 1);
        // The security is listed in spite of its field count, because that count matters only for
        // its prices; the refusal has to come from Read Rates.
        Select(Window, 0);
        TBoxSeen Box;
        const TModalWatcher Watcher(CloseMessageBox(Box));
        Window.btnReadRates->click();
        QCOMPARE(Watcher.Seen(), 1);
        QCOMPARE(Box.Text,
                 QString("WIDE (F1.dat) has 9 fields per record, not 5, 6 or 7: its prices cannot be shown"));
        QCOMPARE(Window.RateList()->rowCount(), 0);
    }

    void readRatesWithNothingSelectedDoesNothing() {
        TempDir Source;
        WriteDatabase(Source.Path(), ThreeSecurities);
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.Button1->click();
        Select(Window, 2);
        Window.btnReadRates->click();
        // The third security has two prices. The same count at the end of the test shows that the
        // command without a selection kept them and did not clear the list.
        QCOMPARE(Window.RateList()->rowCount(), 2);
        Window.lvStocks->clearSelection();
        TBoxSeen Box;
        const TModalWatcher Watcher(CloseMessageBox(Box));
        Window.btnReadRates->click();
        QCOMPARE(Watcher.Seen(), 0);
        QCOMPARE(Window.RateList()->rowCount(), 2);
    }

    void rateRowsShowTheTextFormsOfTheLocale_data() {
        QTest::addColumn<QLocale>("Locale");
        QTest::addColumn<QStringList>("FiveFieldRow");
        QTest::addColumn<QStringList>("SixFieldRow");
        // The open of the five-field security shows as -1.00 although ThreeSecurities gives 0.0,
        // because its record has no room for one. In the six-field row 12.3456 rounds to 12.35 and
        // the volume 12345.6 to 12346, which has no thousands separator in either locale.
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates)
                                 << QStringList{"3/15/2005", "-1.00", "13.00", "12.00", "12.50", "1000"}
                                 << QStringList{"3/15/2005", "12.35", "13.50", "11.25", "12.50", "12346"};
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany)
                                << QStringList{"15.03.2005", "-1,00", "13,00", "12,00", "12,50", "1000"}
                                << QStringList{"15.03.2005", "12,35", "13,50", "11,25", "12,50", "12346"};
    }
    void rateRowsShowTheTextFormsOfTheLocale() {
        QFETCH(QLocale, Locale);
        QFETCH(QStringList, FiveFieldRow);
        QFETCH(QStringList, SixFieldRow);
        TempDir Source;
        WriteDatabase(Source.Path(), ThreeSecurities);
        // The formats are handed to the window, so the texts expected do not depend on the locale
        // of the machine that runs the test.
        TForm1 Window(FormatSettingsFromLocale(Locale));
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.Button1->click();
        for (const auto& [Row, Expected] : {std::pair{0, FiveFieldRow}, std::pair{1, SixFieldRow}}) {
            Select(Window, Row);
            Window.btnReadRates->click();
            QStringList Shown;
            for (int Column = 0; Column < 6; ++Column) Shown << Cell(Window.lvRates, 0, Column);
            QCOMPARE(Shown, Expected);
        }
        // The third column of the securities list is the first date of the security, the same day
        // here as its one price, and has to follow the same date format.
        QCOMPARE(Cell(Window.lvStocks, 0, 2), FiveFieldRow[0]);
    }

    void aDateThatDidNotDecodeShowsTheEpoch() {
        using namespace testsupport;
        TempDir Source;
        MasterEntry Entry;
        Entry.Name = "NO DATE";
        Entry.Symbol = "NOD";
        Entry.FirstDate = 0;  // 0.0 is no valid date code
        WriteFile(Source.File("MASTER"), Master(1, {Entry}));
        const uint32_t One = DoubleToMBF(1.0);
        // The first value of a price record is its date, zero here too, so that the prices list
        // meets the same case as the entry in MASTER.
        WriteFile(Source.File("F1.dat"), PriceFile(28, 2, {{0, One, One, One, One, One, 0}}));
        TForm1 Window(FormatSettingsFromLocale(QLocale(QLocale::German, QLocale::Germany)));
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.Button1->click();
        // 30 December 1899 is day zero of TDateTime, so a date left at 0 shows as this day in both
        // lists and does not stop either read.
        QCOMPARE(Cell(Window.lvStocks, 0, 2), QString("30.12.1899"));
        Select(Window, 0);
        Window.btnReadRates->click();
        QCOMPARE(Cell(Window.lvRates, 0, 0), QString("30.12.1899"));
    }

    void writeStocksRefusesTheReadFolder_data() {
        QTest::addColumn<QString>("ReadText");   // in edDirRead for "Read Stocks"
        QTest::addColumn<QString>("ReadLater");  // in edDirRead for "Write Stocks"
        QTest::addColumn<QString>("WriteText");
        const QString Folder = QString::fromStdString(FSource.Path());
        const QString Bare = Folder.chopped(1);
        const QString Link = QString::fromStdString(FLink);
        QTest::newRow("equal texts") << Folder << Folder << Folder;
        QTest::newRow("trailing delimiter") << Folder << Folder << Bare;
        // For a folder /tmp/x/ this gives /tmp/x/./../x, which names the same folder only once the
        // dot segments are resolved; a comparison of texts would let it through.
        QTest::newRow("dot segments") << Folder << Folder << Folder + "./../" + QFileInfo(Bare).fileName();
        QTest::newRow("link to the folder") << Folder << Folder << Link;
        // The read box has moved on to another folder by the time of the write, but the list still
        // comes from FSource. The refusal has to go by the folder that was read, not by the text
        // in the box.
        QTest::newRow("last Read Stocks") << Folder << QString::fromStdString(FOther.Path()) << Bare;
    }
    void writeStocksRefusesTheReadFolder() {
        QFETCH(QString, ReadText);
        QFETCH(QString, ReadLater);
        QFETCH(QString, WriteText);
        TForm1 Window;
        Window.edDirRead->setText(ReadText);
        Window.Button1->click();
        Select(Window, 0);
        Window.btnReadRates->click();
        Window.edDirRead->setText(ReadLater);
        Window.edDirWrite->setText(WriteText);
        // Taken just before the write, so that the comparison at the end covers whatever the
        // refused command might have changed in its own source.
        const auto Before = Files(FSource.Path());
        TBoxSeen Box;
        {
            const TModalWatcher Watcher(CloseMessageBox(Box));
            Window.Button5->click();
            QCOMPARE(Watcher.Seen(), 1);
        }
        QCOMPARE(Box.Title, QString("Error"));
        QCOMPARE(Box.Text, QString("Write directory can not be same as Read"));
        QCOMPARE(Box.Icon, QMessageBox::Critical);
        QCOMPARE(Box.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!Box.CursorSet);
        // An override cursor that is left on the stack stays over the whole application. CursorSet
        // covers the time when the box showed, this line the time after the command.
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(Files(FSource.Path()) == Before);
        QCOMPARE(SelectedRow(Window), 0);
    }

    void writeStocksCopiesLosslessly() {
        TempDir Target;
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(FSource.Path()));
        Window.edDirWrite->setText(QString::fromStdString(Target.Path()));
        Window.Button1->click();
        // A row is selected and its prices are shown before the write, because the write goes
        // through the prices of all three securities and could disturb both.
        Select(Window, 1);
        Window.btnReadRates->click();
        const int Shown = Window.RateList()->rowCount();
        TBoxSeen Box;
        {
            const TModalWatcher Watcher(CloseMessageBox(Box));
            Window.Button5->click();
            QCOMPARE(Watcher.Seen(), 1);
        }
        QCOMPARE(Box.Title, QCoreApplication::applicationName());
        QCOMPARE(Box.Text, "3 securities were written to " + FolderText(Target) + ".");
        QCOMPARE(Box.Icon, QMessageBox::Information);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        // The selection and the prices shown are the user's, as before.
        QCOMPARE(SelectedRow(Window), 1);
        QCOMPARE(Window.RateList()->rowCount(), Shown);

        // The source was written from the same values by the same component,
        // so a lossless copy has the same bytes, the weekly and the monthly
        // security's Periodicity included.
        QVERIFY(Files(Target.Path()) == Files(FSource.Path()));
        // Equal bytes would also come out if source and copy were wrong in the same way, so the
        // copy is read back through the library and compared with the values themselves.
        TMetastockImport Copy;
        Copy.SetDirectory(Target.Path());
        Copy.ReadSymbols();
        QCOMPARE(Copy.StockCount(), 3);
        for (int I = 0; I < 3; ++I) {
            TStockData Stock;
            Copy.GetStock(I, Stock);
            QCOMPARE(Stock.Name, ThreeSecurities[static_cast<size_t>(I)].Name);
            QCOMPARE(Stock.FieldCount, ThreeSecurities[static_cast<size_t>(I)].FieldCount);
        }
        std::vector<TPriceRecord> Read;
        // The import hands prices over one by one through this callback and not as a list, so it
        // has to be set before ReadRates is called.
        Copy.SetOnStockRate(
            [&](TObject*, TDateTime Date, double Open, double High, double Low, double Close, double Volume) {
                Read.push_back({Date, Open, High, Low, Close, Volume});
            });
        Copy.ReadRates("CAFE");
        QCOMPARE(Read.size(), size_t{1});
        // Prices are stored in four bytes each, so 12.3456 comes back as the float nearest to it,
        // widened to double. A comparison with the double literal would fail.
        QCOMPARE(Read[0].Open, double(float(12.3456)));
        QCOMPARE(Read[0].Volume, double(float(12345.6)));
    }

    // A careless sequence: Write Stocks after a failed Read Stocks, or of a
    // few securities over a folder of twenty. The app asks first (No is the
    // default); No leaves the folder as it was, Yes replaces the database
    // whole, without leftover price files, and keeps the other files.
    void writeStocksAsksBeforeReplacingADatabase_data() {
        QTest::addColumn<bool>("DatabaseThere");
        QTest::addColumn<bool>("ReadFails");
        QTest::addColumn<bool>("Yes");
        QTest::addColumn<QString>("Question");  // FOLDER stands for the write box
        QTest::addColumn<int>("Written");       // securities in the folder's MASTER after
        QTest::addColumn<bool>("Stray");        // F2.dat of no database in the folder
        const QString Twenty = "FOLDER already holds a database of 20 securities. Replace it";
        QTest::newRow("two over twenty, No") << true << false << false << Twenty + "?" << 20 << false;
        QTest::newRow("two over twenty, Yes") << true << false << true << Twenty + "?" << 2 << false;
        // The failed read has emptied the list, so going ahead would replace twenty securities by
        // none. The question has to mention the empty database for that reason.
        QTest::newRow("none over twenty, No")
            << true << true << false << Twenty + " with an empty database?" << 20 << false;
        QTest::newRow("none over twenty, Yes")
            << true << true << true << Twenty + " with an empty database?" << 0 << false;
        QTest::newRow("none into a new folder, Yes")
            << false << true << true << "No security is listed. Write an empty database into FOLDER?" << 0
            << false;
        // Nothing is in the way and there is something to write, so no question comes and the
        // answer given in this row is not used.
        QTest::newRow("two into a new folder") << false << false << false << QString() << 2 << false;
        const QString Stray =
            "These files are in the way of the new database and are listed by no MASTER; they "
            "will be replaced:\nFOLDER/F2.dat\n\nReplace them?";
        // In the rows answered No the test returns before it looks at Written; there it compares
        // the folder's bytes with those of before.
        QTest::newRow("two over a stray price file, No") << false << false << false << Stray << 0 << true;
        QTest::newRow("two over a stray price file, Yes") << false << false << true << Stray << 2 << true;
    }
    void writeStocksAsksBeforeReplacingADatabase() {
        QFETCH(bool, DatabaseThere);
        QFETCH(bool, ReadFails);
        QFETCH(bool, Yes);
        QFETCH(QString, Question);
        QFETCH(int, Written);
        QFETCH(bool, Stray);
        TempDir Source, Target, Empty;
        WriteDatabase(Source.Path(), {ThreeSecurities[1], ThreeSecurities[2]});
        if (DatabaseThere) {
            std::vector<TSecurity> Twenty;
            for (int I = 0; I < 20; ++I) Twenty.push_back({"OLD", "OLD" + std::to_string(I), 7, {}});
            WriteDatabase(Target.Path(), Twenty);
        }
        testsupport::WriteFile(Target.File("notes.txt"), {'h', 'i'});
        // A database of two securities needs the names F1.dat and F2.dat, so this file cannot stay
        // beside it, although there is no MASTER that lists it.
        if (Stray) testsupport::WriteFile(Target.File("F2.dat"), {'s'});
        const auto Before = Files(Target.Path());

        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.edDirWrite->setText(QString::fromStdString(Target.Path()));
        Window.Button1->click();
        // A second read, of an empty folder, clears the list that the first one filled. Its
        // message is answered by a watcher of its own, so that Boxes later holds what the write
        // showed and nothing else.
        if (ReadFails) {
            Window.edDirRead->setText(QString::fromStdString(Empty.Path()));
            TBoxSeen Failure;
            const TModalWatcher Watcher(CloseMessageBox(Failure));
            Window.Button1->click();
            QCOMPARE(Window.StockList()->rowCount(), 0);
        }
        std::vector<TBoxSeen> Boxes;
        {
            const TModalWatcher Watcher(AnswerMessageBoxes(Boxes, Yes ? QMessageBox::Yes : QMessageBox::No));
            Window.Button5->click();
        }
        // The question, and the result of a write that went ahead.
        const bool Wrote = Question.isEmpty() || Yes;
        // Two over twenty answered Yes gives 1 + 1 = 2 boxes and answered No gives 1. Two into a
        // new folder asks nothing and gives 0 + 1 = 1.
        QCOMPARE(Boxes.size(), size_t(Question.isEmpty() ? 0 : 1) + (Wrote ? 1 : 0));
        if (Wrote)
            QVERIFY2(Boxes.back().Text.endsWith(" written to " + FolderText(Target) + "."),
                     qPrintable(Boxes.back().Text));
        if (!Question.isEmpty()) {
            const TBoxSeen& Box = Boxes.front();
            QCOMPARE(Box.Text, QString(Question)
                                   .replace("FOLDER/", QString::fromStdString(Target.Path()))
                                   .replace("FOLDER", FolderText(Target)));
            QCOMPARE(Box.Buttons, QMessageBox::Yes | QMessageBox::No);
            QCOMPARE(Box.Default, QMessageBox::No);
            QVERIFY(!Box.CursorSet);
        }
        if (!Question.isEmpty() && !Yes) {
            QVERIFY(Files(Target.Path()) == Before);
            return;
        }
        // Compared as an exact set: for two securities MASTER, notes.txt, F1.dat and F2.dat. A
        // price file of the old database or a working folder left behind would make it differ.
        std::set<std::string> Expected = {"MASTER", "notes.txt"};
        for (int I = 1; I <= Written; ++I) Expected.insert("F" + std::to_string(I) + ".dat");
        QCOMPARE(Names(Target.Path()), Expected);
        TMetastockImport Copy;
        Copy.SetDirectory(Target.Path());
        Copy.ReadSymbols();
        QCOMPARE(Copy.StockCount(), Written);
    }

    // What cannot be written is refused before anything is: an empty write
    // box (the root folder) and more securities than a MASTER of ours holds.
    void writeStocksRefusesWhatItCannotWrite_data() {
        QTest::addColumn<int>("Listed");
        QTest::addColumn<QString>("WriteText");
        QTest::addColumn<QString>("Message");
        // Two blanks instead of no text, so that a box that merely looks empty is refused as well.
        QTest::newRow("empty write box")
            << 0 << "  "
            << "Write directory is empty: choose the folder to write the database into";
        QTest::newRow("300 securities") << 300 << "TARGET"
                                        << "300 securities are listed, but a database holds at most 255; "
                                           "nothing was written";
    }
    void writeStocksRefusesWhatItCannotWrite() {
        QFETCH(int, Listed);
        QFETCH(QString, WriteText);
        QFETCH(QString, Message);
        TempDir Source, Target;
        std::vector<testsupport::MasterEntry> Entries(static_cast<size_t>(Listed));
        for (size_t I = 0; I < Entries.size(); ++I) {
            // A file number takes one byte and zero is left out, so the numbers run from 1 to 255
            // and then start again: entry 255 gets 1 and the last of 300 entries, 299, gets 45.
            // The symbols stay different.
            Entries[I].FileNumber = static_cast<uint8_t>(I % 255 + 1);
            Entries[I].Symbol = "S" + std::to_string(I);
        }
        testsupport::WriteFile(Source.File("MASTER"),
                               testsupport::Master(static_cast<uint16_t>(Listed), Entries));
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.edDirWrite->setText(WriteText.replace("TARGET", QString::fromStdString(Target.Path())));
        {
            // An empty MASTER is said to hold no securities.
            TBoxSeen Read;
            const TModalWatcher Watcher(CloseMessageBox(Read));
            Window.Button1->click();
            QCOMPARE(Watcher.Seen(), Listed == 0 ? 1 : 0);
        }
        // All 300 securities are listed; the limit of 255 is one of writing, so reading has to
        // pass without complaint before the write can refuse.
        QCOMPARE(Window.StockList()->rowCount(), Listed);
        TBoxSeen Box;
        {
            // Were the empty box taken for the root, the question about an
            // empty list would come, and No would write nothing.
            const TModalWatcher Watcher(AnswerMessageBox(Box, QMessageBox::No));
            Window.Button5->click();
            QCOMPARE(Watcher.Seen(), 1);
        }
        QCOMPARE(Box.Title, QCoreApplication::applicationName());
        QCOMPARE(Box.Text, Message);
        QCOMPARE(Box.Icon, QMessageBox::Critical);
        QVERIFY(Names(Target.Path()).empty());
    }

    // Securities of a field count the format does not know are written with
    // their listing and no prices, and one message names them all.
    void securitiesWhosePricesCannotBeCopiedAreNamedOnce() {
        using namespace testsupport;
        TempDir Source, Target;
        MasterEntry Good, Odd, Few;
        Good.Symbol = "GOOD";
        Good.Name = "GOOD ONE";
        Odd = Few = Good;
        // Eight fields of 4 bytes give 32 and four fields give 16, so both entries are sound in
        // themselves and it is the field count alone that rules their prices out.
        Odd.FileNumber = 2, Odd.FieldCount = 8, Odd.RecordLength = 32, Odd.Symbol = "ODD",
        Odd.Name = "EIGHT FIELDS";
        Few.FileNumber = 3, Few.FieldCount = 4, Few.RecordLength = 16, Few.Symbol = "FEW",
        Few.Name = "FOUR FIELDS";
        WriteFile(Source.File("MASTER"), Master(3, {Good, Odd, Few}));
        const uint32_t One = DoubleToMBF(1.0), Day = 0x95003658;
        WriteFile(Source.File("F1.dat"), PriceFile(28, 2, {{Day, One, One, One, One, One, 0}}));
        WriteFile(Source.File("F2.dat"), PriceFile(32, 2, {{Day, One, One, One, One, One, 0, 0}}));
        WriteFile(Source.File("F3.dat"), PriceFile(16, 2, {{Day, One, One, One}}));
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.edDirWrite->setText(QString::fromStdString(Target.Path()));
        Window.Button1->click();
        TBoxSeen Box;
        {
            const TModalWatcher Watcher(CloseMessageBox(Box));
            Window.Button5->click();
            QCOMPARE(Watcher.Seen(), 1);
        }
        QCOMPARE(Box.Icon, QMessageBox::Warning);
        // Checked by its end: after the introduction comes one line for each security, symbol
        // first and name in brackets, in the order of MASTER.
        QVERIFY2(Box.Text.endsWith(":\nODD (EIGHT FIELDS)\nFEW (FOUR FIELDS)"), qPrintable(Box.Text));
        TMetastockImport Copy;
        Copy.SetDirectory(Target.Path());
        Copy.ReadSymbols();
        QCOMPARE(Copy.StockCount(), 3);
        int Rates = 0;
        Copy.SetOnStockRate(
            [&Rates](TObject*, TDateTime, double, double, double, double, double) { ++Rates; });
        for (int I = 0; I < 3; ++I) Copy.ReadStockRates(I);
        // All three listings are in the copy, but its one price is that of the seven-field
        // security; the other two were given a listing without their records.
        QCOMPARE(Rates, 1);
    }

    void aFailedWriteLeavesTheFolderAsItWas() {
        TempDir Source, Target;
        WriteDatabase(Source.Path(), ThreeSecurities);
        WriteDatabase(Target.Path(), {ThreeSecurities[2]});
        // Removed after the source was written. Read Stocks does not miss the file; the write does
        // when it comes to the second security, and by then the question has already been
        // answered.
        std::filesystem::remove(Source.File("F2.dat"));
        const auto Before = Files(Target.Path());
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.edDirWrite->setText(QString::fromStdString(Target.Path()));
        Window.Button1->click();
        TBoxSeen Box;
        {
            const TModalWatcher Watcher(AnswerMessageBox(Box, QMessageBox::Yes));
            Window.Button5->click();
            // Two boxes: the question about the database already there, answered Yes, and then the
            // error. Box holds the last one, which is why the text below is that of the error.
            QCOMPARE(Watcher.Seen(), 2);
        }
        QCOMPARE(Box.Text, QString::fromStdString("Cannot open file " + Source.File("F2.dat") +
                                                  ": No such file or directory"));
        QVERIFY(!Box.CursorSet);  // the box comes after the cursor is back
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(Files(Target.Path()) == Before);
        QCOMPARE(SelectedRow(Window), -1);  // the user's selection, untouched by the write
    }

    // A write folder that cannot be made, below a file: the message gives the
    // system's reason.
    void aCreateErrorGivesTheSystemsReason() {
        TempDir Target;
        testsupport::WriteFile(Target.File("plain.txt"), {'h', 'i'});
        // A folder below a file, and the file itself as the write folder.
        const std::pair<std::string, std::string> Cases[] = {
            {Target.File("plain.txt/db"),
             "Cannot create folder " + Target.File("plain.txt/db") + ": Not a directory"},
            {Target.File("plain.txt"),
             "Cannot write a database into " + Target.File("plain.txt") + ": it is not a folder"},
        };
        for (const auto& [Folder, Message] : Cases) {
            TForm1 Window;
            Window.edDirRead->setText(QString::fromStdString(FSource.Path()));
            Window.edDirWrite->setText(QString::fromStdString(Folder));
            Window.Button1->click();
            TBoxSeen Box;
            {
                const TModalWatcher Watcher(CloseMessageBox(Box));
                Window.Button5->click();
                QCOMPARE(Watcher.Seen(), 1);
            }
            QCOMPARE(Box.Text, QString::fromStdString(Message));
            // Neither case may leave a folder that was begun or turn the plain file into something
            // else; the next line checks its two bytes as well.
            QCOMPARE(Names(Target.Path()), std::set<std::string>{"plain.txt"});
            QCOMPARE(testsupport::ReadFile(Target.File("plain.txt")), (testsupport::Bytes{'h', 'i'}));
        }
    }

    // A disk that fails (the file size limit of a child process) at the first
    // price file, a later one, the MASTER header and a MASTER record: the
    // error names its file, the cursor is back, no descriptor stays open and
    // the folder keeps the database it had.
    void aFailingDiskIsReportedAndLeavesTheFolderAsItWas_data() {
        QTest::addColumn<QList<int>>("Rates");
        QTest::addColumn<int>("Limit");
        QTest::addColumn<QString>("File");
        // A price takes seven fields of 4 bytes, 28 in all, and the file's header takes as much.
        // Ten prices need 11 * 28 = 308 bytes and so pass the limit of 200 in the first file.
        QTest::newRow("first price file") << QList<int>{10, 5000, 1} << 200 << "F1.dat";
        // The first file with its 308 bytes fits now, and the second needs 5001 * 28 = 140028, so
        // the failure comes in the middle of a long run of records.
        QTest::newRow("later price file") << QList<int>{10, 5000, 1} << 100000 << "F2.dat";
        // Without prices a price file comes to 28 bytes at most, which stays below 40, so MASTER
        // is the file that meets the limit.
        QTest::newRow("MASTER header") << QList<int>{0, 0, 0} << 40 << "MASTER";
        // The third file grows to 2 * 28 = 56 bytes for its one price and still fits under 100.
        // MASTER gets further than in the row above before it fails.
        QTest::newRow("MASTER record") << QList<int>{0, 0, 1} << 100 << "MASTER";
    }

    void aFailingDiskIsReportedAndLeavesTheFolderAsItWas() {
        QFETCH(QList<int>, Rates);
        QFETCH(int, Limit);
        QFETCH(QString, File);
        TempDir Source, Target;
        std::vector<TSecurity> Securities;
        for (int Count : Rates) {
            TSecurity S{"SECURITY", "S" + std::to_string(Securities.size()), 7, {}};
            for (int R = 0; R < Count; ++R)
                S.Rates.push_back({EncodeDate(2005, 3, 1) + R, 1, 2, 0.5, 1.5, 100});
            Securities.push_back(S);
        }
        WriteDatabase(Source.Path(), Securities);
        WriteDatabase(Target.Path(), ThreeSecurities);
        const auto Before = Files(Target.Path());

        // A file size limit binds the whole process, so window and write run in a child; the test
        // itself and the files it prepares are not held to it. What went wrong comes back as text,
        // since comparisons made in the child would not reach the test.
        const std::string Report = testsupport::InChildProcess(
            [&] {
                TForm1 Window;
                Window.edDirRead->setText(QString::fromStdString(Source.Path()));
                Window.edDirWrite->setText(QString::fromStdString(Target.Path()));
                // The slots are called directly and not through click(), which would turn a
                // failure into a message box. This way the exception reaches the catch below and
                // its text can be returned.
                Window.Button1Click();
                // Counted after the read, so that what the window holds open from reading is not
                // taken for something the write left behind.
                const int Open = testsupport::OpenDescriptorCount();
                TBoxSeen Question;
                // The target holds three securities, so the write asks before it starts, and the
                // child would wait at the question without an answer.
                const TModalWatcher Watcher(AnswerMessageBox(Question, QMessageBox::Yes));
                std::string Outcome = "success";
                try {
                    Window.Button5Click();
                } catch (const std::exception& E) {
                    Outcome = E.what();
                }
                // Each of these is added to the outcome instead of replacing it, so the report
                // tells about all of them, and any one makes it differ from the message expected.
                if (QApplication::overrideCursor()) Outcome += " (cursor left)";
                if (testsupport::OpenDescriptorCount() != Open) Outcome += " (descriptors left open)";
                return Outcome;
            },
            static_cast<rlim_t>(Limit));
        // The file named is the one the new database would have in the
        // folder: the folder the new database is built in is ours.
        QCOMPARE(QString::fromStdString(Report),
                 "Cannot write to file " + QString::fromStdString(Target.Path()) + File + ": File too large");
        QVERIFY(Files(Target.Path()) == Before);
    }

    // Two entries of one MASTER share a symbol, and a third folder lists it
    // too: each row reads, writes and charts its own prices.
    // A slow write shows its progress, naming the folder, and Cancel stops it
    // before anything moves: the folder is as it was, and a message says so.
    void writeStocksShowsProgressAndCancelLeavesTheFolderAsItWas() {
        TempDir Source, Target;
        WriteDatabase(Source.Path(), ThreeSecurities);
        WriteDatabase(Target.Path(), {ThreeSecurities[2]});
        const auto Before = Files(Target.Path());
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.edDirWrite->setText(QString::fromStdString(Target.Path()));
        Window.Button1->click();
        // The disk is slow before the flushes: the dialog has shown by the
        // first file flushed. A sleep, not a wait that runs the event loop,
        // so that the dialog shows at that count and not while it sleeps.
        testing::SetReplacementStepHook([](const std::string& Step) {
            if (Step == "flush") std::this_thread::sleep_for(std::chrono::milliseconds(600));
        });
        QString Label;
        QTimer Canceller;
        // The timer fires whenever the write lets the event loop run. The question is modal too
        // and can be the active window at that time, so the cast makes sure that it is the
        // progress dialog that is cancelled. The text is taken before cancel().
        QObject::connect(&Canceller, &QTimer::timeout, [&Label] {
            if (auto* Progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) {
                Label = Progress->labelText();
                Progress->cancel();
            }
        });
        Canceller.start(5);
        std::vector<TBoxSeen> Boxes;
        {
            const TModalWatcher Watcher(AnswerMessageBoxes(Boxes, QMessageBox::Yes));
            Window.Button5->click();
        }
        // The hook stays in place until it is set again; without this the flushes of later tests
        // would sleep as well.
        testing::SetReplacementStepHook({});
        const QString Folder = FolderText(Target);
        // Three price files and MASTER make four files to flush. The first flush slept 600
        // milliseconds, so the dialog came up at the count of 1.
        QCOMPARE(Label, "Flushing the new files to the disk in " + Folder + ": 1 of 4");
        QCOMPARE(Boxes.size(), size_t{2});  // "Replace it?", and what Cancel did
        QCOMPARE(Boxes[1].Text, "Write Stocks was cancelled before the new database was moved in: " + Folder +
                                    " is as it was.");
        QCOMPARE(Boxes[1].Icon, QMessageBox::Information);
        QVERIFY(Files(Target.Path()) == Before);
    }

    // The bar is at the count shown, Cancel goes off once nothing can stop
    // the write, and a long write folder keeps the dialog and the boxes on
    // the screen: shortened in the middle, whole in the tooltip.
    void progressShowsItsCountAndFitsTheScreen() {
        TempDir Source, Parent;
        WriteDatabase(Source.Path(), ThreeSecurities);
        // The loop adds pieces of 19 characters until there are at least 250, so the path ends up
        // between 250 and 268 characters long. These folders do not exist yet; the write has to
        // make the whole chain.
        std::string Target = Parent.Path();
        while (Target.size() < 250) Target += "a-long-folder-name/";
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.edDirWrite->setText(QString::fromStdString(Target));
        Window.Button1->click();
        // The disk is slow before each flush, so that the dialog shows; once
        // the files move in, a look at what it shows then.
        testing::SetReplacementStepHook([](const std::string& Step) {
            if (Step == "flush") std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (Step == "plan") {
                // The sleep outlasts the 5 milliseconds of the Watch timer, so its timeout is due
                // when the events are processed and the state at this step is recorded.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                QCoreApplication::processEvents();
            }
        });
        // One look of the dialog, all its parts taken at the same moment, so that label, bar and
        // button can be checked against each other later.
        struct TState {
            QString Label;
            int Value, Maximum;
            bool CancelOn;
            bool operator==(const TState&) const = default;
        };
        std::vector<TState> States;
        QString ToolTip;
        int Widest = 0;
        QTimer Watch;
        QObject::connect(&Watch, &QTimer::timeout, [&] {
            auto* Progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            // A progress dialog exists for a while before its minimum duration is over. Until it
            // is visible the user sees none of its texts, so they are not recorded.
            if (!Progress || !Progress->isVisible()) return;
            const TState State{Progress->labelText(), Progress->value(), Progress->maximum(),
                               Progress->findChild<QPushButton*>()->isEnabled()};
            // The timer ticks far more often than the dialog changes. Storing changes alone makes
            // States the sequence of what was shown, with the last look at its end.
            if (States.empty() || !(States.back() == State)) States.push_back(State);
            ToolTip = Progress->findChild<QLabel*>()->toolTip();
            Widest = std::max(Widest, Progress->frameGeometry().width());
        });
        Watch.start(5);
        QRect Result;
        {
            const TModalWatcher Watcher([&Result](QWidget* Modal) {
                // The size is taken before the click, because the box closes with it.
                Result = Modal->frameGeometry();
                qobject_cast<QMessageBox*>(Modal)->button(QMessageBox::Ok)->click();
            });
            Window.Button5->click();
        }
        testing::SetReplacementStepHook({});
        // The part taken from Target starts at the delimiter that ends Parent. For /tmp/x/ and
        // /tmp/x/a/ that is /tmp/x, then /a/ less its last character, together /tmp/x/a.
        const QString Folder =
            FolderText(Parent) + QString::fromStdString(Target.substr(Parent.Path().size() - 1)).chopped(1);
        QVERIFY(QFileInfo::exists(Folder + "/MASTER"));
        const QRect Screen = Window.screen()->availableGeometry();
        QVERIFY(!States.empty());
        QCOMPARE(ToolTip, Folder);
        QVERIFY2(Widest <= Screen.width(), qPrintable(QString::number(Widest)));
        QVERIFY2(Result.width() <= Screen.width(), qPrintable(QString::number(Result.width())));
        // Four groups: what is being done, the folder as shortened for the label, the count and
        // the total. The folder group is greedy, so a colon inside a path would still belong to
        // the folder.
        const QRegularExpression Count(
            "(Writing the securities into|Flushing the new files to the disk in) (.*): (\\d+) of (\\d+)$");
        for (const TState& State : States) {
            const QRegularExpressionMatch Match = Count.match(State.Label);
            QVERIFY2(Match.hasMatch(), qPrintable(State.Label));
            // U+2026 is the ellipsis that stands for the middle cut out of the path; a label
            // without it would show this long folder whole.
            QVERIFY2(Match.captured(2).contains(QChar(0x2026)), qPrintable(State.Label));
            QCOMPARE(State.Value, Match.captured(3).toInt());
            QCOMPARE(State.Maximum, Match.captured(4).toInt());
            // While flushing, Cancel is on at 1 of 4 and off at 4 of 4. While writing it stays on
            // even at the full count, since the flushes are still to come and can be stopped.
            QCOMPARE(State.CancelOn, State.Value < State.Maximum || Match.captured(1).startsWith("Writing"));
        }
        // The last state is the one seen at the step "plan", when all files are flushed and the
        // moves are about to begin. Without this check the loop could pass without having met a
        // disabled button.
        QVERIFY(!States.back().CancelOn);
    }

    // "~" is the home folder and a relative path is taken from it; every
    // message names the folder whole.
    void writeFoldersAreTakenFromTheHomeFolder() {
        TempDir Source, Home;
        WriteDatabase(Source.Path(), ThreeSecurities);
        const QByteArray OldHome = qgetenv("HOME");
        // QDir::homePath follows HOME on Unix, so the files of this test go into a temporary
        // folder and not into the home of whoever runs it. The old value is kept to be put back
        // below.
        qputenv("HOME", QByteArray::fromStdString(Home.Path()));
        const QString HomePath = QDir::homePath();
        // The second text is joined to the home folder: "out" gives a folder inside it, and the
        // empty text gives the home folder itself, which is what "~" alone means.
        for (const auto& [Typed, Made] :
             {std::pair<QString, QString>{"~/out", "out"}, {"~", ""}, {"relout", "relout"}}) {
            TForm1 Window;
            Window.edDirRead->setText(QString::fromStdString(Source.Path()));
            Window.edDirWrite->setText(Typed);
            Window.Button1->click();
            TBoxSeen Box;
            {
                const TModalWatcher Watcher(CloseMessageBox(Box));
                Window.Button5->click();
            }
            const QString Folder = QDir(HomePath).filePath(Made);
            QCOMPARE(Box.Text, "3 securities were written to " + QDir::toNativeSeparators(Folder) + ".");
            QVERIFY2(QFileInfo::exists(Folder + "/MASTER"), qPrintable(Typed));
        }
        qputenv("HOME", OldHome);
        // This is where "relout" would have come out had the relative path been taken from the
        // working directory, as the system takes it.
        QVERIFY(!QFileInfo::exists(QDir::current().filePath("relout")));
    }

    // Message boxes break lines at spaces, never inside a path that fits a
    // line, and break a wider path after its delimiters; the text stays.
    void boxesKeepAPathOnOneLine() {
        const QFontMetrics Metrics(QApplication::font());
        const QString Path = "/tmp/some-folder with spaces/data-base";
        // A line has room for the path and the mark after it.
        const int Width = Metrics.horizontalAdvance(Path + "?") + 2;
        // The path at the start, and in the middle of a line.
        for (const QString& Text : {Path + " already holds a database of 20 securities. Replace it?",
                                    "No security is listed. Write an empty database into " + Path + "?"}) {
            // Given as the last argument, the path stays in one piece although it contains blanks,
            // at which lines otherwise break. The call for the long path further down goes without
            // it.
            const QString Laid = FitLines(Text, Metrics, Width, Path);
            // Breaks are put in as line separator characters, so taking them out has to give back
            // the text with no blank lost or added.
            QCOMPARE(QString(Laid).remove(QChar(QChar::LineSeparator)), Text);
            bool Whole = false;
            for (const QString& Line : Laid.split(QChar(QChar::LineSeparator))) {
                // The blank before a break stays at the end of its line. It takes no visible room,
                // so it is trimmed before the line is measured.
                QVERIFY2(Metrics.horizontalAdvance(Line.trimmed()) <= Width, qPrintable(Line));
                Whole = Whole || Line.contains(Path);
            }
            QVERIFY2(Whole, qPrintable(Laid));
        }

        // Eight folders of 14 characters make 112, while a line is measured for the 38 characters
        // of Path and a question mark, so this path has to be broken somewhere.
        const QString Long = "Cannot open file " + QString("/a-long-folder").repeated(8) + "/MASTER: gone";
        const QString LongLaid = FitLines(Long, Metrics, Width);
        QCOMPARE(QString(LongLaid).remove(QChar(QChar::LineSeparator)), Long);
        for (const QString& Line : LongLaid.split(QChar(QChar::LineSeparator))) {
            QVERIFY2(Metrics.horizontalAdvance(Line.trimmed()) <= Width, qPrintable(Line));
            // A line with a piece of the path has to end after a delimiter or where the path
            // itself ends, so that no folder name is split in two.
            QVERIFY2(!Line.contains("a-long-folder") || Line.endsWith(u'/') || Line.endsWith("MASTER: ") ||
                         Line.endsWith("gone"),
                     qPrintable(Line));
        }
    }

    // A write folder that another program holds is named as the user
    // typed it, without the delimiter that ended it.
    void aFolderInUseIsNamedWithoutATrailingDelimiter() {
        TempDir Target;
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(FSource.Path()));
        Window.edDirWrite->setText(QString::fromStdString(Target.Path()));
        Window.Button1->click();
        TBoxSeen Box;
        {
            // The lock lives until the scope ends and so is still held when the click runs. It is
            // taken by this process but conflicts like one of another program, and its mode is
            // what makes the message speak of reading.
            const TDatabaseLock Other(Target.Path(), TDatabaseLock::dlRead);
            const TModalWatcher Watcher(CloseMessageBox(Box));
            Window.Button5->click();
        }
        QCOMPARE(Box.Text,
                 "Cannot write into folder " + FolderText(Target) + ": another program is reading it");
        // The refused write leaves no folder or file of its own behind, and neither does the lock
        // once it is released.
        QVERIFY(Names(Target.Path()).empty());
    }

    // ~user is that user's home folder, as the shell reads it; a user that
    // does not exist leaves the text a name in the home folder.
    void aTildeAndAUserNameIsThatUsersHome() {
        const passwd* Me = getpwuid(getuid());
        QVERIFY(Me);
        // getpwuid returns a pointer to storage that a later call may overwrite, and the window
        // may well make one for the tilde, so both texts are copied out first.
        const QString Home = QFile::decodeName(Me->pw_dir), Name = QFile::decodeName(Me->pw_name);
        // Neither folder is meant to exist. Read Stocks fails on them, and its message is what
        // shows which path the text was turned into.
        const std::pair<QString, QString> Cases[] = {
            {"~" + Name + "/no-such-folder-here", Home + "/no-such-folder-here"},
            {"~no-such-user-here/x", QDir::homePath() + "/~no-such-user-here/x"},
        };
        for (const auto& [Typed, Folder] : Cases) {
            TForm1 Window;
            Window.edDirRead->setText(Typed);
            TBoxSeen Box;
            {
                const TModalWatcher Watcher(CloseMessageBox(Box));
                Window.Button1->click();
            }
            QCOMPARE(Box.Text,
                     "Cannot open file " + QDir::cleanPath(Folder) + "/MASTER: No such file or directory");
        }
    }

    // The prices shown belong to the list shown: Read Stocks clears them, a
    // failed one clears both lists, and an empty MASTER says so.
    void readStocksClearsThePricesOfTheListBefore() {
        TempDir Source, Other, Missing, Empty;
        WriteDatabase(Source.Path(), ThreeSecurities);
        WriteDatabase(Other.Path(), {ThreeSecurities[0]});
        WriteDatabase(Empty.Path(), {});
        TForm1 Window;
        // Returns the box that the read showed, or an untouched one when there was none; the empty
        // text compared further down therefore stands for a read without a message.
        const auto ReadStocks = [&Window](const std::string& Folder) {
            Window.edDirRead->setText(QString::fromStdString(Folder));
            TBoxSeen Box;
            const TModalWatcher Watcher(CloseMessageBox(Box));
            Window.Button1->click();
            return Box;
        };
        // A comparison that fails in here returns from this lambda alone. The test counts as
        // failed but carries on with its next line.
        const auto ShowPrices = [&] {
            ReadStocks(Source.Path());
            Select(Window, 2);
            Window.btnReadRates->click();
            QCOMPARE(Window.RateList()->rowCount(), 2);
        };
        ShowPrices();
        QCOMPARE(ReadStocks(Other.Path()).Text, QString());
        QCOMPARE(Window.StockList()->rowCount(), 1);
        QCOMPARE(Window.RateList()->rowCount(), 0);
        // Both lists are filled again, so that the zeros after the failed read below show that it
        // cleared them.
        ShowPrices();
        QVERIFY(ReadStocks(Missing.Path()).Text.startsWith("Cannot open file"));
        QCOMPARE(Window.StockList()->rowCount(), 0);
        QCOMPARE(Window.RateList()->rowCount(), 0);
        const TBoxSeen None = ReadStocks(Empty.Path());
        QCOMPARE(None.Text, FolderText(Empty) + " holds no securities: its MASTER lists none.");
        QCOMPARE(None.Icon, QMessageBox::Information);
    }

    // A MASTER whose FileCount reads negative is named with what is wrong.
    void aNegativeFileCountNamesTheFile() {
        TempDir Source;
        testsupport::MasterEntry Entry;
        // 32769 does not fit a signed 16-bit number and reads there as 32769 - 65536 = -32767. The
        // message has to give the number as stored and say why it is refused.
        testsupport::WriteFile(Source.File("MASTER"), testsupport::Master(32769, {Entry}));
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        TBoxSeen Box;
        {
            const TModalWatcher Watcher(CloseMessageBox(Box));
            Window.Button1->click();
        }
        QCOMPARE(Box.Text, "Range check error: the FileCount of " +
                               QString::fromStdString(Source.File("MASTER")) +
                               " is 32769, negative as a signed 16-bit number");
    }

    // Rows are as high as the ink of capitals with accents and of
    // descenders, so that CAF\u00C9 shows its accent.
    void rowsHoldCapitalsWithAccents() {
        TempDir Source;
        WriteDatabase(Source.Path(), ThreeSecurities);
        TForm1 Window;
        QVERIFY(ListShown(Window, Source.Path()));
        const QFontMetrics Metrics(Window.lvStocks->font());
        // The tight rectangle is that of the drawn pixels: the accents of the capitals set its top
        // and the tails of gjpq its bottom. A row lower than this would cut one of them off.
        const int Ink = Metrics.tightBoundingRect(QString::fromUtf8("\u00C9\u00C5gjpq")).height();
        for (const QTreeView* List : {Window.lvStocks, Window.lvRates}) {
            // The prices list has no row to measure until Read Rates has filled it, so it is
            // filled when its turn comes. The second security is the one with the accent in its
            // name.
            if (List == Window.lvRates) {
                Select(Window, 1);
                Window.btnReadRates->click();
            }
            const int Row = List->visualRect(List->model()->index(0, 0)).height();
            QVERIFY2(Row >= Ink, qPrintable(QString("row %1, ink %2").arg(Row).arg(Ink)));
        }
    }

    // Texts wider than their column make it wider, so that they show whole:
    // in the prices list and in the securities list.
    void wideTextsWidenTheirColumns() {
        TempDir Source;
        WriteDatabase(Source.Path(), {{"A NAME OF WWWWWW",
                                       "WWWWWWWWWWWWWW",
                                       7,
                                       {{EncodeDate(2005, 3, 15), 1, 1000000, -99999.99, 1e37, 3e15},
                                        {EncodeDate(2005, 3, 16), -1e37, 2, 0.5, 1.5, 9999999999.0}}}});
        TForm1 Window;
        QVERIFY(ListShown(Window, Source.Path()));
        Select(Window, 0);
        Window.btnReadRates->click();
        for (const QTreeView* List : {Window.lvStocks, Window.lvRates}) {
            QStyleOptionViewItem Option;
            // The size hint of a delegate depends on the font and style in the option, so these
            // are taken from the list that is measured; a default option would measure some other
            // font.
            Option.initFrom(List);
            Option.widget = List;
            for (int Row = 0; Row < List->model()->rowCount(); ++Row)
                for (int Column = 0; Column < List->model()->columnCount(); ++Column) {
                    const QModelIndex Index = List->model()->index(Row, Column);
                    QVERIFY2(
                        List->itemDelegate()->sizeHint(Option, Index).width() <= List->columnWidth(Column),
                        qPrintable(Index.data().toString()));
                }
        }
        // A security of small numbers brings the widths back to what it
        // needs itself.
        TempDir Small;
        WriteDatabase(Small.Path(), {ThreeSecurities[0]});
        // This window has shown no wide texts, so its columns have the widths that the small
        // security needs by itself. The window used above has to come to the same widths after it
        // had been wider.
        TForm1 Fresh;
        for (TForm1* W : {&Window, &Fresh}) {
            W->edDirRead->setText(QString::fromStdString(Small.Path()));
            W->Button1->click();
            Select(*W, 0);
            W->btnReadRates->click();
        }
        for (int Column = 0; Column < 6; ++Column)
            QCOMPARE(Window.lvRates->columnWidth(Column), Fresh.lvRates->columnWidth(Column));
    }

    // Each chart opens with its whole frame on the screen.
    void chartsOpenInsideTheScreen() {
        TempDir Source;
        WriteDatabase(Source.Path(), ThreeSecurities);
        TForm1 Window;
        QVERIFY(ListShown(Window, Source.Path()));
        const QRect Screen = Window.screen()->availableGeometry();
        for (int Row = 0; Row < 3; ++Row) {
            Select(Window, Row);
            Window.lvStocksDblClick();
            // A chart is found by the folder read and a number that is one more than the row: the
            // first row has number 1.
            TChartWindow* Chart = Window.ChartOf({Window.MetastockImport1->Directory(), Row + 1});
            QVERIFY(Chart);
            // The frame includes title and borders, which the window manager adds, so its geometry
            // is worth checking only when the chart is on the screen.
            QVERIFY(QTest::qWaitForWindowExposed(Chart));
            QVERIFY2(Screen.contains(Chart->frameGeometry()),
                     qPrintable(QString("%1,%2 %3x%4")
                                    .arg(Chart->frameGeometry().x())
                                    .arg(Chart->frameGeometry().y())
                                    .arg(Chart->frameGeometry().width())
                                    .arg(Chart->frameGeometry().height())));
        }
    }

    // What the window listed is what the commands read. Another program
    // changes the folder after Read Stocks: Write Stocks (nothing written),
    // Read Rates and the chart refuse until it is read again.
    void aFolderChangedSinceReadStocksIsRefused_data() {
        QTest::addColumn<int>("Change");
        QTest::newRow("replaced by a larger database") << 0;
        QTest::newRow("replaced by a smaller database") << 1;
        QTest::newRow("records appended to a price file") << 2;
        QTest::newRow("a name changed in MASTER") << 3;
    }
    void aFolderChangedSinceReadStocksIsRefused() {
        QFETCH(int, Change);
        TempDir Source, Target, Elsewhere;
        WriteDatabase(Source.Path(), ThreeSecurities);
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.edDirWrite->setText(QString::fromStdString(Target.Path()));
        Window.Button1->click();
        Select(Window, 2);
        Window.btnReadRates->click();
        QCOMPARE(Window.RateList()->rowCount(), 2);

        // Made by another process, as another program would make it, so that nothing inside this
        // one learns of the change and the window has to find it in the files.
        const std::string Changed = testsupport::InChildProcess([&]() -> std::string {
            namespace fs = std::filesystem;
            if (Change <= 1) {
                std::vector<TSecurity> Other = ThreeSecurities;
                if (Change == 0)
                    Other.push_back({"FOURTH", "FOUR", 7, {{EncodeDate(2006, 1, 2), 1, 2, 0.5, 1.5, 10}}});
                else
                    Other.pop_back();
                const std::string Database = Elsewhere.File("db");
                fs::create_directory(Database);
                WriteDatabase(Database, Other);
                // The folder itself goes and another one is renamed into its place, so the path
                // stays the same while the folder behind it and all its files are new.
                fs::remove_all(Source.Path());
                fs::rename(Database, Source.File(""));
            } else if (Change == 2) {
                // One more record, as an update in place writes it.
                testsupport::Bytes Prices = testsupport::ReadFile(Source.File("F3.dat"));
                Prices.insert(Prices.end(), Prices.end() - 28, Prices.end());
                ++Prices[price::RecordCount];
                testsupport::WriteFile(Source.File("F3.dat"), Prices);
            } else {
                testsupport::Bytes Master = testsupport::ReadFile(Source.File("MASTER"));
                // Skipping one record passes the header and lands in the entry of the first
                // security. One letter of its name changes and the size of MASTER stays the same,
                // so a comparison of sizes would not notice.
                Master[MasterRecordSize + master::IssueName] = 'X';
                testsupport::WriteFile(Source.File("MASTER"), Master);
            }
            return "changed";
        });
        QCOMPARE(Changed, std::string("changed"));

        const QString Refusal = FolderText(Source) + " changed since Read Stocks; press Read Stocks again";
        // Takes the slots called directly, so that a refusal arrives as an exception and not as a
        // box. The text for success is one that no message has, which keeps the two outcomes
        // apart.
        const auto Refused = [](auto Command) {
            try {
                Command();
            } catch (const std::exception& E) {
                return QString::fromStdString(E.what());
            }
            return QString("(went through)");
        };
        QCOMPARE(Refused([&] { Window.Button5Click(); }), Refusal);
        QVERIFY(Names(Target.Path()).empty());
        QCOMPARE(Refused([&] { Window.btnReadRatesClick(); }), Refusal);
        QCOMPARE(Window.RateList()->rowCount(), 2);  // as they were
        QCOMPARE(Refused([&] { Window.lvStocksDblClick(); }), Refusal);
        // The third row has number 3. The refusal has to come before a chart window is made, or an
        // empty one would be found here.
        QVERIFY(!Window.ChartOf({Window.MetastockImport1->Directory(), 3}));

        // Read again, all goes.
        Window.Button1->click();
        Select(Window, 0);
        QCOMPARE(Refused([&] { Window.btnReadRatesClick(); }), QString("(went through)"));
        QCOMPARE(Refused([&] { Window.lvStocksDblClick(); }), QString("(went through)"));
        TBoxSeen Box;
        {
            const TModalWatcher Watcher(CloseMessageBox(Box));
            Window.Button5->click();
        }
        QVERIFY2(Box.Text.endsWith(" written to " + FolderText(Target) + "."), qPrintable(Box.Text));
        QVERIFY(Files(Target.Path()) == Files(Source.Path()));
    }

    // A click or a key that comes while Write Stocks runs, before its
    // progress shows, runs nothing: the write copies the list it started
    // with, and the window keeps showing it.
    void inputWhileAWriteRunsIsNotTaken() {
        TempDir Big, Small, Target;
        std::vector<TSecurity> Twenty;
        for (int I = 0; I < 20; ++I)
            Twenty.push_back(
                {"SECURITY", "S" + std::to_string(I), 7, {{EncodeDate(2005, 3, 1) + I, 1, 2, 0.5, 1.5, 9}}});
        WriteDatabase(Big.Path(), Twenty);
        WriteDatabase(Small.Path(), {ThreeSecurities[0]});
        TForm1 Window;
        QVERIFY(ListShown(Window, Big.Path()));
        // The read box already names the small folder, so a click or a Return that got through
        // would shrink the list from twenty rows to one.
        Window.edDirRead->setText(QString::fromStdString(Small.Path()));
        Window.edDirWrite->setText(QString::fromStdString(Target.Path()));
        bool Sent = false, Enabled = true;
        // A timer of zero fires as soon as an event loop runs. The click on Button5 below does not
        // return before the write is over, so that loop is the one the write itself runs.
        QTimer::singleShot(0, &Window, [&] {
            Sent = true;
            Enabled =
                Window.Button1->isEnabled() || Window.edDirRead->isEnabled() || Window.lvStocks->isEnabled();
            QTest::mouseClick(Window.Button1, Qt::LeftButton);
            QTest::keyClick(Window.edDirRead, Qt::Key_Return);
            QTest::keyClick(Window.lvStocks, Qt::Key_Down);
            // Closing is tried along with the mouse and the keys: the window has to refuse while
            // it writes, which the check for its visibility confirms.
            Window.close();
        });
        TBoxSeen Box;
        {
            const TModalWatcher Watcher(CloseMessageBox(Box));
            Window.Button5->click();
            QCOMPARE(Watcher.Seen(), 1);
        }
        // Had the write run no event loop, none of the input would have been tried and the other
        // checks would hold without having tested anything.
        QVERIFY(Sent);
        QVERIFY(!Enabled);
        QCOMPARE(Box.Text, "20 securities were written to " + FolderText(Target) + ".");
        QVERIFY(Files(Target.Path()) == Files(Big.Path()));
        QCOMPARE(Window.StockList()->rowCount(), 20);
        QVERIFY(Window.isVisible());
        QVERIFY(Window.Button1->isEnabled() && Window.edDirRead->isEnabled() && Window.lvStocks->isEnabled());
    }

    // When the message of a write shows, both folders are free and nothing
    // of ours is left in the write folder: after a write, a Cancel and a
    // failure alike.
    void theMessageOfAWriteComesOnceTheFoldersAreFree_data() {
        QTest::addColumn<QString>("Outcome");
        QTest::newRow("written") << "written";
        QTest::newRow("cancelled") << "cancelled";
        QTest::newRow("failed") << "failed";
    }
    void theMessageOfAWriteComesOnceTheFoldersAreFree() {
        QFETCH(QString, Outcome);
        TempDir Source, Target;
        WriteDatabase(Source.Path(), ThreeSecurities);
        WriteDatabase(Target.Path(), {ThreeSecurities[2]});
        if (Outcome == "failed") std::filesystem::remove(Source.File("F2.dat"));
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.edDirWrite->setText(QString::fromStdString(Target.Path()));
        Window.Button1->click();
        QTimer Canceller;
        if (Outcome == "cancelled") {
            testing::SetReplacementStepHook([](const std::string& Step) {
                if (Step == "flush") std::this_thread::sleep_for(std::chrono::milliseconds(600));
            });
            QObject::connect(&Canceller, &QTimer::timeout, [] {
                if (auto* Progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()))
                    Progress->cancel();
            });
            Canceller.start(5);
        }
        QStringList Seen;
        {
            const TModalWatcher Watcher([&](QWidget* Modal) {
                auto* Box = qobject_cast<QMessageBox*>(Modal);
                // The question is the one with a Yes button. It is answered and left out of Seen,
                // so that a single entry, the message at the end, is expected.
                if (Box->button(QMessageBox::Yes)) return Box->button(QMessageBox::Yes)->click();
                // The box lays its text out with line separators, which are taken out to compare
                // the message as one line.
                QString State = Box->text().remove(QChar(QChar::LineSeparator));
                for (const std::string& Folder : {Source.Path(), Target.Path()}) {
                    try {
                        // A write lock can be had only when nobody else holds the folder. Taking
                        // it while the box is still open shows that the command has let go
                        // already; it is released again at the end of each turn.
                        const TDatabaseLock Lock(Folder, TDatabaseLock::dlWrite);
                    } catch (const std::exception& E) {
                        State += QString(" | locked: ") + E.what();
                    }
                }
                // The search from position 0 matches a prefix only. The journal and the working
                // folders of a replacement begin with it, so any name found here is something the
                // write should have removed.
                for (const std::string& Name : Names(Target.Path()))
                    if (Name.rfind(".metastock-", 0) == 0) State += QString(" | left: ") + Name.c_str();
                Seen << State;
                Box->button(QMessageBox::Ok)->click();
            });
            Window.Button5->click();
        }
        testing::SetReplacementStepHook({});
        QCOMPARE(Seen.size(), 1);
        const QString Expected =
            Outcome == "written" ? "3 securities were written to " + FolderText(Target) + "."
            : Outcome == "cancelled"
                ? "Write Stocks was cancelled before the new database was moved in: " + FolderText(Target) +
                      " is as it was."
                : QString::fromStdString("Cannot open file " + Source.File("F2.dat") +
                                         ": No such file or directory");
        QCOMPARE(Seen[0], Expected);
    }

    // A write folder removed or renamed while it is written: the message
    // names it, not the folder the new database was built in, and nothing of
    // ours stays behind.
    void aWriteFolderGoneMeanwhileIsNamed_data() {
        QTest::addColumn<bool>("Renamed");
        QTest::newRow("removed") << false;
        QTest::newRow("renamed") << true;
    }
    void aWriteFolderGoneMeanwhileIsNamed() {
        QFETCH(bool, Renamed);
        TempDir Parent;
        const std::string Target = Parent.File("out"), Moved = Parent.File("moved");
        std::filesystem::create_directory(Target);
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(FSource.Path()));
        Window.edDirWrite->setText(QString::fromStdString(Target));
        Window.Button1->click();
        // Once the new folder is made inside it.
        testing::SetReplacementStepHook([&](const std::string& Step) {
            if (Step != "create") return;
            if (Renamed)
                std::filesystem::rename(Target, Moved);
            else
                std::filesystem::remove_all(Target);
        });
        TBoxSeen Box;
        {
            const TModalWatcher Watcher(CloseMessageBox(Box));
            Window.Button5->click();
        }
        testing::SetReplacementStepHook({});
        const QString Folder = QString::fromStdString(Target);
        // The new database is built in a folder of its own inside the target, but the message has
        // to give the place where F1.dat would have ended up, since this is the path the user
        // knows.
        QCOMPARE(Box.Text, "Cannot create file " + Folder + "/F1.dat: No such file or directory; " + Folder +
                               " was removed or renamed while it was written, and nothing was written");
        QCOMPARE(Names(Parent.Path()), Renamed ? std::set<std::string>{"moved"} : std::set<std::string>{});
        // A renamed folder lives on under its new name with what the write had begun in it,
        // although the old path leads nowhere. That has to be removed there too.
        if (Renamed) {
            std::string Left;
            for (const std::string& Name : Names(Moved)) Left += Name + " ";
            QVERIFY2(Left.empty(), Left.c_str());
        }
    }

    // A folder that a stopped writer left half changed, met by Read Stocks,
    // Read Rates, the chart or as the source of Write Stocks: the window asks
    // to recover it. Yes recovers
    // it, shows what was done and reads again; No leaves everything as it
    // is; a recovery that fails shows why and nothing else.
    void aStoppedWriteIsOfferedItsRecovery_data() {
        QTest::addColumn<QString>("Command");
        QTest::addColumn<QString>("Left");
        QTest::addColumn<bool>("Yes");
        // The boxes after the question, by the beginning of their texts (%1:
        // the folder).
        QTest::addColumn<QStringList>("After");
        // The symbols listed after Read Stocks; the closes shown after Read
        // Rates (which showed 12.5 before), in the chart or written by Write
        // Stocks.
        QTest::addColumn<QString>("Shown");
        const QString RolledBack = "rolled back the update of the database in %1/";
        const QString Completed = "completed the replacement of the database in %1/";
        const QString Changed = "%1 changed since Read Stocks; press Read Stocks again";
        const QString Refused =
            "Cannot recover the database in %1: %1/.metastock-journal is left as it is: it does not "
            "begin with our signature; it is no journal that this program wrote";
        const auto Row = [](const QString& Command, const QString& Left, bool Yes, const QStringList& After,
                            const QString& Shown) {
            // The name of a row is put together from its first three columns, for example "chart,
            // update, yes", so that a failure tells which case it was.
            QTest::addRow("%s, %s, %s", qPrintable(Command), qPrintable(Left), Yes ? "yes" : "no")
                << Command << Left << Yes << After << Shown;
        };
        Row("Read Stocks", "update", true, {RolledBack}, "ACM");
        // With No the read does not take place and the list stays empty; the read must not list a
        // database that is half changed.
        Row("Read Stocks", "update", false, {}, "");
        // The replacement had moved everything in but MASTER. Completing it gives the two new
        // securities, and ACM, which the folder held before, is gone.
        Row("Read Stocks", "replacement", true, {Completed}, "CAFE BIG");
        Row("Read Stocks", "replacement", false, {}, "");
        // The rows shown are those of before the update, not its 99 and
        // 13.5; with No they stay as they were.
        Row("Read Rates", "update", true, {RolledBack}, "12.5");
        Row("Read Rates", "update", false, {}, "12.5");
        // A journal begun before anything changed.
        Row("Read Rates", "journal alone", true, {RolledBack}, "12.5");
        Row("Read Rates", "journal alone", false, {}, "12.5");
        // Completed, the folder holds another database than the one listed.
        Row("Read Rates", "replacement", true, {Completed, Changed}, "12.5");
        Row("Read Rates", "bad journal", true, {Refused}, "12.5");
        Row("chart", "update", true, {RolledBack}, "12.5");
        Row("chart", "update", false, {}, "no chart");
        // The source of Write Stocks: written once rolled back, with the
        // values of before the update.
        Row("Write Stocks", "update", true, {RolledBack, "1 security was written to "}, "12.5");
        Row("Write Stocks", "update", false, {}, "nothing written");
    }

    void aStoppedWriteIsOfferedItsRecovery() {
        QFETCH(QString, Command);
        QFETCH(QString, Left);
        QFETCH(bool, Yes);
        QFETCH(QStringList, After);
        QFETCH(QString, Shown);
        TempDir Folder;
        const QString Name = FolderText(Folder);
        WriteDatabase(Folder.Path(), {ThreeSecurities[0]});
        const auto Original = Files(Folder.Path());
        TempDir Written;
        TForm1 Window;
        Window.edDirRead->setText(Name);
        Window.edDirWrite->setText(QString::fromStdString(Written.Path()));
        // Read Stocks is itself under test in its own rows. The other commands need a list, and it
        // has to be read while the folder is still whole.
        if (Command != "Read Stocks") {
            Window.Button1->click();
            Select(Window, 0);
        }
        // Puts the close 12.5 on show before the folder is changed, so that prices kept by the
        // window can be told from a list that was cleared.
        if (Command == "Read Rates") Window.btnReadRates->click();
        if (Left == "update") QVERIFY(StopAnAppend(Folder.Path()));
        if (Left == "replacement")
            QVERIFY(StopAReplacement(Folder.Path(), {ThreeSecurities[1], ThreeSecurities[2]}));
        if (Left == "journal alone") {
            // The journal is begun with a copy of MASTER and then nothing is written, so the
            // database itself is whole and the recovery has only the journal to deal with.
            TUpdateJournal Journal(Folder.Path());
            Journal.KeepWhole(MasterFileName, testsupport::ReadFile(Folder.File(MasterFileName)));
            Journal.Begin();
        }
        if (Left == "bad journal") testsupport::WriteFile(Folder.File(TUpdateJournal::FileName), {'n', 'o'});
        // Taken after the folder was left half changed, while Original is from before. Comparing
        // with the one shows that nothing was touched, with the other that the update was rolled
        // back.
        const auto Before = Files(Folder.Path());

        std::vector<TBoxSeen> Boxes;
        {
            const TModalWatcher Watcher(AnswerMessageBoxes(Boxes, Yes ? QMessageBox::Yes : QMessageBox::No));
            if (Command == "Read Stocks") Window.Button1->click();
            if (Command == "Read Rates") Window.btnReadRates->click();
            // Views emit this signal for a double click or Enter, depending on the platform, so
            // the chart opens through the window's own connection and errors end in a box.
            if (Command == "chart") emit Window.lvStocks->activated(Window.StockList()->index(0, 0));
            if (Command == "Write Stocks") Window.Button5->click();
        }
        // The lines below read the first box without asking, so a command that showed none has to
        // end the test here.
        QVERIFY(!Boxes.empty());
        QCOMPARE(Boxes[0].Text, Left == "replacement"
                                    ? Name +
                                          " holds a replacement of its database that did not finish. "
                                          "Complete or undo it now?"
                                    : Name + " holds an update that did not finish. Roll it back now?");
        QCOMPARE(Boxes[0].Icon, QMessageBox::Question);
        QCOMPARE(Boxes[0].Default, QMessageBox::No);
        QStringList Texts;
        for (size_t I = 1; I < Boxes.size(); ++I) Texts << Boxes[I].Text;
        // Compared before the loop, which takes the texts by the index of the expected ones and
        // would run past the end if a box were missing.
        QCOMPARE(Texts.size(), After.size());
        for (qsizetype I = 0; I < After.size(); ++I)
            QVERIFY2(Texts[I].startsWith(QString(After[I]).replace("%1", Name)), qPrintable(Texts[I]));
        if (!Yes || Left == "bad journal") QVERIFY(Files(Folder.Path()) == Before);
        // A completed replacement equals neither snapshot, so it is left out here and checked
        // through its boxes and the symbols listed.
        if (Yes && Left != "replacement" && Left != "bad journal") QVERIFY(Files(Folder.Path()) == Original);

        QStringList Seen;
        if (Command == "Read Stocks")
            for (int Row = 0; Row < Window.StockList()->rowCount(); ++Row)
                Seen << QString::fromStdString(Window.StockList()->Stock(Row).Symbol);
        if (Command == "Read Rates")
            for (const double Close : Closes(Window.RateList()->Rates())) Seen << QString::number(Close);
        if (Command == "chart") {
            const TChartWindow* Chart = Window.ChartOf({Folder.Path(), 1});
            if (!Chart) Seen << "no chart";
            for (const double Close : Chart ? Closes(Chart->Chart()->Data().Rates) : QList<double>{})
                Seen << QString::number(Close);
        }
        // What was written is read back from the folder. If nothing was, the copy stays empty and
        // the one text stands alone in Seen.
        if (Command == "Write Stocks") {
            if (Names(Written.Path()).empty()) Seen << "nothing written";
            TChartData Copy;
            if (!Names(Written.Path()).empty()) Copy = ReadChartData(Written.Path(), "ACM");
            for (const double Close : Closes(Copy.Rates)) Seen << QString::number(Close);
        }
        // One text for the whole outcome. Had the append not been undone, its corrected and its
        // added day would give "99 13.5" here in place of "12.5".
        QCOMPARE(Seen.join(' '), Shown);
    }

    // Write Stocks into a folder where a copy or an append stopped: what its
    // recovery did is told first, and the question asks about the database
    // that the recovery left; after No the folder keeps that database.
    void writeStocksTellsWhatItRecoveredBeforeItsQuestion_data() {
        QTest::addColumn<QString>("Left");
        QTest::addColumn<QString>("Done");
        QTest::addColumn<QString>("Held");
        QTest::newRow("append") << "append"
                                << "rolled back the update of the database in "
                                << "a database of 1 security";
        QTest::newRow("copy") << "copy"
                              << "completed the replacement of the database in "
                              << "a database of 3 securities";
    }

    void writeStocksTellsWhatItRecoveredBeforeItsQuestion() {
        QFETCH(QString, Left);
        QFETCH(QString, Done);
        QFETCH(QString, Held);
        TempDir Target;
        const QString Name = FolderText(Target);
        WriteDatabase(Target.Path(), {ThreeSecurities[0]});
        const auto Original = Files(Target.Path());
        // The append is undone, which leaves the one security of before. The replacement is
        // completed, which leaves the three new ones, so the question further down differs between
        // the rows.
        QVERIFY(Left == "append" ? StopAnAppend(Target.Path())
                                 : StopAReplacement(Target.Path(), ThreeSecurities));
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(FSource.Path()));
        Window.edDirWrite->setText(Name);
        Window.Button1->click();
        std::vector<TBoxSeen> Boxes;
        {
            const TModalWatcher Watcher(AnswerMessageBoxes(Boxes, QMessageBox::No));
            Window.Button5->click();
        }
        // First the report of the recovery, then the question. It is answered No, so there is no
        // third box with a result.
        QCOMPARE(Boxes.size(), size_t{2});
        QCOMPARE(Boxes[0].Icon, QMessageBox::Warning);
        const QString Told =
            "What a write that did not finish left in " + Name + " was recovered first:\n" + Done;
        QVERIFY2(Boxes[0].Text.startsWith(Told), qPrintable(Boxes[0].Text));
        QCOMPARE(Boxes[1].Icon, QMessageBox::Question);
        QCOMPARE(Boxes[1].Text, Name + " already holds " + Held + ". Replace it?");
        // The recovery has to clean up after itself even when the user then declines the write.
        for (const std::string& Entry : Names(Target.Path()))
            QVERIFY2(!Entry.starts_with(".metastock-"), Entry.c_str());
        // Rolling back restores the bytes of before. After a completed copy the old files are
        // gone, so there the count in the question is the check.
        if (Left == "append") QVERIFY(Files(Target.Path()) == Original);
    }

    // A write that fails in a folder it made itself removes that folder
    // again: the message is the failure, not a folder that someone removed
    // or renamed.
    void aFailedWriteIntoAFolderItMadeSaysWhatFailed_data() {
        QTest::addColumn<QString>("Step");
        // What the replacement adds to the failure, if anything.
        QTest::addColumn<QString>("Added");
        // A failure at this step is passed on unchanged. At the two later steps the replacement
        // adds that the folder is as it was.
        QTest::newRow("entries checked") << "check"
                                         << "";
        QTest::newRow("new files flushed") << "flush"
                                           << "; %1 is as it was";
        QTest::newRow("plan of the moves written") << "plan"
                                                   << "; %1 is as it was";
    }

    void aFailedWriteIntoAFolderItMadeSaysWhatFailed() {
        QFETCH(QString, Step);
        QFETCH(QString, Added);
        TempDir Parent;
        // Neither "made" nor "db" inside it exists, so the write has to create both. The check at
        // the end wants both gone again.
        const std::string Target = Parent.File("made/db");
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(FSource.Path()));
        Window.edDirWrite->setText(QString::fromStdString(Target));
        Window.Button1->click();
        // An exception thrown by the hook comes up through the write as if the step itself had
        // failed. The step name is copied into the hook as a std::string, the type it is compared
        // with.
        testing::SetReplacementStepHook([Stop = Step.toStdString()](const std::string& Name) {
            if (Name == Stop) throw EWriteError("Cannot write to the disk: it went away");
        });
        TBoxSeen Box;
        {
            const TModalWatcher Watcher(CloseMessageBox(Box));
            Window.Button5->click();
        }
        testing::SetReplacementStepHook({});
        QCOMPARE(Box.Icon, QMessageBox::Critical);
        QCOMPARE(Box.Text, "Cannot write to the disk: it went away" +
                               Added.replace("%1", QString::fromStdString(Target)));
        QCOMPARE(Names(Parent.Path()), std::set<std::string>{});
    }

    void securitiesSharingASymbolKeepTheirOwnPrices() {
        const std::vector<TSecurity> Twins = {
            {"FIRST",
             "DUP",
             7,
             {{EncodeDate(2005, 3, 15), 1, 2, 0.5, 1.5, 100},
              {EncodeDate(2005, 3, 16), 2, 3, 1.5, 2.5, 200}}},
            {"SECOND", "DUP", 7, {{EncodeDate(2006, 7, 3), 40, 41, 39, 40.5, 9000}}},
        };
        TempDir Source, Elsewhere, Target;
        WriteDatabase(Source.Path(), Twins);
        WriteDatabase(Elsewhere.Path(), {Twins[1]});
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.edDirWrite->setText(QString::fromStdString(Target.Path()));
        Window.Button1->click();

        // A lookup by symbol would find the first DUP, which has two prices. One row with the
        // close 40.5 shows that the prices of the selected row were read.
        Select(Window, 1);
        Window.btnReadRates->click();
        QCOMPARE(Window.RateList()->rowCount(), 1);
        QCOMPARE(Window.RateList()->Rates()[0].Close, 40.5);

        {
            TBoxSeen Box;
            const TModalWatcher Watcher(CloseMessageBox(Box));
            Window.Button5->click();
        }
        // The copy has to go by position as well, or both entries would end up with the prices of
        // the first.
        QVERIFY(Files(Target.Path()) == Files(Source.Path()));

        // Keeps the three chart windows in the order in which they open, so that they can be
        // compared as windows at the end.
        std::vector<TChartWindow*> Charts;
        for (const int Row : {0, 1}) {
            Select(Window, Row);
            Window.lvStocksDblClick();
            Charts.push_back(Window.ChartOf({Source.Path(), Row + 1}));
            QVERIFY(Charts.back());
            QCOMPARE(Charts.back()->Chart()->Data().Stock.Name, Twins[static_cast<size_t>(Row)].Name);
            QCOMPARE(Charts.back()->Chart()->Data().Rates.size(),
                     Twins[static_cast<size_t>(Row)].Rates.size());
        }
        // The other folder lists SECOND as its first security. Symbol, name and prices match a
        // chart that is already open, and only the folder and the number tell them apart.
        Window.edDirRead->setText(QString::fromStdString(Elsewhere.Path()));
        Window.Button1->click();
        Select(Window, 0);
        Window.lvStocksDblClick();
        Charts.push_back(Window.ChartOf({Elsewhere.Path(), 1}));
        QVERIFY(Charts.back());
        // The set drops repeated pointers, so three remain only if each security got a window of
        // its own.
        QCOMPARE(QSet<TChartWindow*>(Charts.begin(), Charts.end()).size(), 3);
        // The first chart is still found under its folder and number although the window lists
        // another folder by now.
        QCOMPARE(Window.ChartOf({Source.Path(), 1}), Charts[0]);
    }

private:
    TempDir FSource, FOther;
    // Members are initialised in the order of their declaration, and this path is built from that
    // of FOther, so it has to stay below it.
    std::string FLink = FOther.File("link");

private slots:
    void initTestCase() {
        // Written once and then shared by the tests that use it as their source; they take it as
        // three securities with known bytes.
        WriteDatabase(FSource.Path(), ThreeSecurities);
        WriteDatabase(FOther.Path(), {ThreeSecurities[0]});
        // Gives FSource a second path. The refusal to write into the read folder has to see
        // through it, which a comparison of the two texts would not.
        std::filesystem::create_directory_symlink(FSource.Path(), FLink);
    }
};

QTEST_MAIN(MainTest)
#include "MainTest.moc"
