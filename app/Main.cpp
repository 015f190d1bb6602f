#include "Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <optional>

#ifndef _WIN32
#include <pwd.h>
#endif

#include "Chart.h"
#include "DirDlg.h"
#include "ListModels.h"
#include "Messages.h"
#include "TextForms.h"
#include "WriteProgress.h"
#include "metastock/DatabaseReplacement.h"
#include "metastock/Recovery.h"
#include "metastock/UpdateJournal.h"

using namespace metastock;

TForm1* Form1 = nullptr;

namespace {

// Debian's fonts-wine installs a Tahoma outside the font path.
constexpr const char* WineTahoma = "/usr/share/wine/fonts/tahoma.ttf";

// Tahoma at 11 pixels (8 points at 96 dots per inch) where it exists, the
// system's sans otherwise.
QFont WindowFont() {
    if (!QFontDatabase::hasFamily("Tahoma")) QFontDatabase::addApplicationFont(WineTahoma);
    QFont Font(QFontDatabase::hasFamily("Tahoma") ? QString("Tahoma") : QString());
    if (!QFontDatabase::hasFamily("Tahoma")) Font.setStyleHint(QFont::SansSerif);
    Font.setPixelSize(11);
    return Font;
}

// The home folder of the user named Name, as the shell finds it; empty when
// there is no such user.
QString HomeOf(const QString& Name) {
#ifdef _WIN32
    (void)Name;
    return {};
#else
    // The name as the file system writes it, as in the path typed.
    const passwd* Entry = getpwnam(ToLibraryPath(Name).c_str());
    return Entry && Entry->pw_dir ? FromLibraryPath(Entry->pw_dir) : QString();
#endif
}

// A folder's path as messages name it: without the delimiters that may end
// it, but for a root ("/", "C:\\").
QString FolderName(QString Path) {
    const auto EndsInDelimiter = [&Path] { return Path.endsWith(u'/') || Path.endsWith(QChar(PathDelim)); };
    while (Path.size() > 1 && EndsInDelimiter() && !(Path.size() == 3 && Path[1] == u':')) Path.chop(1);
    return Path;
}

// The folder that a box names, as its user means it: a leading ~ is the home
// folder and ~user the home folder of that user, as the shell reads them, and
// a relative path is taken from the home folder, since the program's working
// folder is nothing the window shows.
QString FolderOfBox(const QString& Text) {
    QString Path = Text;
    if (Path.startsWith(u'~')) {
        qsizetype End = 1;
        while (End < Path.size() && Path[End] != u'/' && Path[End] != QChar(PathDelim)) ++End;
        const QString User = Path.mid(1, End - 1);
        const QString Home = User.isEmpty() ? QDir::homePath() : HomeOf(User);
        if (!Home.isEmpty()) Path = Home + Path.mid(End);
    }
    if (QDir::isRelativePath(Path)) Path = QDir::home().filePath(Path);
    return FolderName(QDir::toNativeSeparators(Path));
}

// A message about a write with our folders inside the write folder taken out
// of its paths: the user knows the folder, not the folders we build in.
QString WithoutOurFolders(QString Text) {
    static const QRegularExpression Ours(R"([/\\]\.metastock-(?:new|old|kept)-[^/\\\s:]*(?=[/\\]))");
    return Text.replace(Ours, QString());
}

// What Folder holds that "Write Stocks" would replace: "a database of N
// securities" as its MASTER lists them, or nothing when it has no MASTER.
// What the write folder of Replacement holds, in words, or nothing.
QString DatabaseIn(const TDatabaseReplacement& Replacement) {
    int Count;
    try {
        Count = Replacement.HeldSecurities();
    } catch (const std::exception& E) {
        return "a database whose MASTER cannot be read (" + FromLibraryText(MessageWithReason(E)) + ")";
    }
    if (Count < 0) return {};
    return Count == 1 ? QString("a database of 1 security")
                      : QString("a database of %1 securities").arg(Count);
}

// What a write into Folder found and recovered of runs that stopped there,
// one note a line, before it asks anything.
QString RecoveredMessage(const QString& Folder, const QStringList& Notes) {
    return "What a write that did not finish left in " + Folder + " was recovered first:\n" +
           Notes.join("\n");
}

// The hourglass for the length of a command.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Rows as high as the ink of the font's tallest letters: capitals with
// accents reach above the font's ascent in some fonts (Tahoma's É by two
// pixels), which a row of the font's height would cut off.
class TRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        QSize Size = QStyledItemDelegate::sizeHint(Option, Index);
        Size.setHeight(std::max(Size.height(), RowHeight(Option.font)));
        return Size;
    }
};

void SetUpList(QTreeView* List, TRecordListModel* Model) {
    List->setModel(Model);
    List->setItemDelegate(new TRowDelegate(List));
    List->setRootIsDecorated(false);
    List->setItemsExpandable(false);
    List->setUniformRowHeights(true);  // lets 65534 rows lay out without measuring each
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->setSortingEnabled(false);
    List->setAllColumnsShowFocus(true);
    QHeaderView* Header = List->header();
    Header->setSectionsClickable(false);
    Header->setSectionsMovable(false);
    Header->setStretchLastSection(false);
    const auto Columns = Model->Columns();
    for (size_t I = 0; I < Columns.size(); ++I) List->setColumnWidth(static_cast<int>(I), Columns[I].Width);
}

// Sets each column of List to its own width or, where a text of Rows is
// wider, to that text's: a text shows whole, never cut short with "...".
void FitColumns(QTreeView* List, const TRecordListModel* Model, const std::vector<int>& Rows) {
    // The width a cell needs as its delegate draws it, margins and all.
    QStyleOptionViewItem Option;
    Option.initFrom(List);
    Option.widget = List;
    const auto Columns = Model->Columns();
    for (size_t C = 0; C < Columns.size(); ++C) {
        int Width = Columns[C].Width;
        for (const int Row : Rows)
            Width = std::max(
                Width,
                List->itemDelegate()->sizeHint(Option, Model->index(Row, static_cast<int>(C))).width());
        List->setColumnWidth(static_cast<int>(C), Width);
    }
}

// The frame of a window as the window manager reports it now: a widget's
// own frameGeometry() learns of a new frame only with its next move.
QRect FrameOf(const QWidget* Window) {
    return Window->windowHandle() ? Window->geometry().marginsAdded(Window->windowHandle()->frameMargins())
                                  : Window->frameGeometry();
}

// Places a new chart beside the main window, or where it leaves the main
// window's lists in sight; a step on from Last, the chart opened before, when
// that is still open. Its frame is what must fit the screen.
void PlaceBeside(QWidget* Chart, const TForm1* Main, const QWidget* Last) {
    // The smallest chart still worth shrinking a chart to.
    constexpr QSize LeastChart(400, 250);
    constexpr int Step = 24;
    const QRect Screen = Main->screen()->availableGeometry();
    const QRect Lists = Main->lvStocks->geometry().united(Main->lvRates->geometry());
    // A window not yet shown has no frame: it will get one like the main
    // window's, from the same window manager (the chart keeps its frame on
    // the screen once it knows it, see TChartWindow).
    const QRect MainFrame = FrameOf(Main);
    const QSize Frame = MainFrame.size() - Main->geometry().size();
    QRect Placed = ChartWindowGeometry(Screen, MainFrame, Lists.translated(Main->mapToGlobal(QPoint(0, 0))),
                                       Chart->size() + Frame, LeastChart, 0);
    if (Last && Last->isVisible())
        Placed = NextChartGeometry(Screen, Placed, FrameOf(Last), Step, LeastChart);
    Chart->resize(Placed.size() - Frame);
    Chart->move(Placed.topLeft());
}

}  // namespace

TForm1::TForm1() : TForm1(FormatSettingsFromLocale(QLocale::system())) {}

TForm1::TForm1(const TFormatSettings& Settings, QWidget* Parent)
    : QWidget(Parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      MetastockImport1(new TMetastockImport(&FComponents)),
      MetastockExport1(new TMetastockExport(&FComponents)),
      FStocks(new TStockListModel(Settings, this)),
      FRates(new TRateListModel(Settings, this)) {
    MetastockImport1->SetOnStockRate(
        [this](TObject* Sender, TDateTime Date, double Open, double High, double Low, double Close,
               double Volume) { MetastockImport1StockRate(Sender, Date, Open, High, Low, Close, Volume); });
    MetastockExport1->SetWriteEMASTER(false);
    CreateControls();
    ConnectCommands();
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
    setWindowTitle(QGuiApplication::applicationDisplayName());
    setFixedSize(791, 467);
    setFont(WindowFont());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    const auto Place = [this](auto* Control, int Left, int Top, int Width, int Height) {
        Control->setParent(this);
        Control->setGeometry(Left, Top, Width, Height);
        return Control;
    };
    // The underlined letters are the accelerators, Alt and the letter: one
    // per command, and one per box through the label in front of it.
    lvStocks = Place(new QTreeView, 0, 0, 393, 365);
    lvRates = Place(new QTreeView, 396, 0, 393, 365);
    Button1 = Place(new QPushButton("&Read Stocks"), 4, 376, 75, 25);
    Label1 = Place(new QLabel("&Directory"), 84, 380, 44, 13);
    edDirRead = Place(new QLineEdit, 136, 376, 237, 21);
    Button2 = Place(new QPushButton("..."), 376, 376, 21, 21);
    btnReadRates = Place(new QPushButton("Read R&ates"), 4, 408, 75, 25);
    Button5 = Place(new QPushButton("&Write Stocks"), 4, 440, 75, 25);
    Label2 = Place(new QLabel("D&irectory"), 84, 444, 44, 13);
    edDirWrite = Place(new QLineEdit, 136, 440, 237, 21);
    Button6 = Place(new QPushButton("..."), 376, 440, 21, 21);
    Button4 = Place(new QPushButton("&Close"), 712, 440, 75, 25);
    Label1->setBuddy(edDirRead);
    Label2->setBuddy(edDirWrite);
    Button2->setToolTip("Choose the folder to read");
    Button6->setToolTip("Choose the folder to write into");
    SetUpList(lvStocks, FStocks);
    SetUpList(lvRates, FRates);

    // Tab goes in screen order: the lists left to right, then each row of
    // controls left to right, Close last.
    QWidget* const TabOrder[] = {lvStocks,     lvRates, Button1,    edDirRead, Button2,
                                 btnReadRates, Button5, edDirWrite, Button6,   Button4};
    for (size_t I = 0; I + 1 < std::size(TabOrder); ++I) setTabOrder(TabOrder[I], TabOrder[I + 1]);
}

void TForm1::ConnectCommands() {
    const std::pair<QPushButton*, void (TForm1::*)()> Commands[] = {
        {Button1, &TForm1::Button1Click}, {btnReadRates, &TForm1::btnReadRatesClick},
        {Button2, &TForm1::Button2Click}, {Button6, &TForm1::Button6Click},
        {Button5, &TForm1::Button5Click}, {Button4, &TForm1::Button4Click},
    };
    for (const auto& [Button, Command] : Commands) {
        // Enter and Esc on a button start no command.
        Button->setAutoDefault(false);
        Button->setDefault(false);
        connect(Button, &QPushButton::clicked, this, [this, Command = Command] { RunCommand(Command); });
    }
    // Enter in a box runs its command: the read box reads, the write box
    // writes (after its question).
    connect(edDirRead, &QLineEdit::returnPressed, this, [this] { RunCommand(&TForm1::Button1Click); });
    connect(edDirWrite, &QLineEdit::returnPressed, this, [this] { RunCommand(&TForm1::Button5Click); });
    // Double-click or Enter, as the platform activates an item.
    connect(lvStocks, &QAbstractItemView::activated, this, [this] { RunCommand(&TForm1::lvStocksDblClick); });
}

void TForm1::RunCommand(void (TForm1::*Command)()) {
    // A command that lets events through (Write Stocks) takes no other
    // meanwhile: the controls are off, and what was queued for them before
    // is dropped here.
    if (FBusy) return;
    // A folder that a stopped writer left half changed is not read: the
    // user is offered its recovery, after which the command runs again.
    for (;;) {
        try {
            (this->*Command)();
        } catch (const EUnfinishedWrite& E) {
            if (OfferRecovery(E)) continue;
        } catch (const std::exception& E) {
            ShowException(E);
        }
        return;
    }
}

bool TForm1::OfferRecovery(const EUnfinishedWrite& Unfinished) {
    const QString Folder = FromLibraryPath(Unfinished.Folder());
    const QString Question =
        Unfinished.Kind() == EUnfinishedWrite::TKind::Update
            ? Folder + " holds an update that did not finish. Roll it back now?"
            : Folder + " holds a replacement of its database that did not finish. Complete or undo it now?";
    if (!Confirm(this, Question, Folder)) return false;
    QStringList Done;
    try {
        const TWaitCursor Wait;
        for (const std::string& Note : RecoverDatabase(Unfinished.Folder())) Done << FromLibraryText(Note);
    } catch (const std::exception& E) {
        ShowError(this, FromLibraryText(MessageWithReason(E)));
        return false;
    }
    // Nothing done: another program recovered the folder meanwhile.
    if (!Done.isEmpty()) ShowInformation(this, Done.join("\n"), Folder);
    return true;
}

// The window's controls off while a command runs that lets events through,
// so that none is clicked or typed into meanwhile; back as they were, with
// the focus, after.
class TForm1::TBusy {
public:
    explicit TBusy(TForm1* Window) : FWindow(Window), FFocus(QApplication::focusWidget()) {
        FWindow->FBusy = true;
        for (QWidget* Control :
             {static_cast<QWidget*>(Window->lvStocks), static_cast<QWidget*>(Window->lvRates),
              static_cast<QWidget*>(Window->Button1), static_cast<QWidget*>(Window->Label1),
              static_cast<QWidget*>(Window->edDirRead), static_cast<QWidget*>(Window->Button2),
              static_cast<QWidget*>(Window->btnReadRates), static_cast<QWidget*>(Window->Button5),
              static_cast<QWidget*>(Window->Label2), static_cast<QWidget*>(Window->edDirWrite),
              static_cast<QWidget*>(Window->Button6), static_cast<QWidget*>(Window->Button4)})
            if (Control->isEnabled()) {
                Control->setEnabled(false);
                FDisabled.push_back(Control);
            }
    }
    ~TBusy() {
        for (QWidget* Control : FDisabled) Control->setEnabled(true);
        FWindow->FBusy = false;
        if (FFocus) FFocus->setFocus();
    }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    TForm1* FWindow;
    QPointer<QWidget> FFocus;
    std::vector<QWidget*> FDisabled;
};

void TForm1::showEvent(QShowEvent* Event) {
    if (!FShown) {
        FShown = true;
        QRect Frame = frameGeometry();
        Frame.moveCenter(screen()->availableGeometry().center());
        move(Frame.topLeft());
    }
    QWidget::showEvent(Event);
}

void TForm1::FormCreate() {
    edDirRead->setText(
        FromLibraryPath(ExtractFilePath(ToLibraryPath(QCoreApplication::applicationFilePath()))));
#ifdef _WIN32
    edDirWrite->setText("c:\\");
#else
    edDirWrite->setText(QDir::homePath() + QChar(PathDelim));
#endif
}

void TForm1::Button1Click() {
    // Both lists go first: a failed read leaves nothing of another folder,
    // and the prices shown always belong to the list shown.
    FRead.reset();
    FStocks->Clear();
    FRates->BeginFill();
    FRates->EndFill();
    const QString Folder = FolderOfBox(edDirRead->text());
    MetastockImport1->SetDirectory(ToLibraryPath(Folder));
    {
        // What the list is read from is what the snapshot sees.
        const TDatabaseLock Lock(ToLibraryPath(Folder), TDatabaseLock::dlRead);
        MetastockImport1->ReadSymbols();
        FRead = TReadSnapshot::Take(*MetastockImport1);
    }
    FReadFolder = Folder;
    std::vector<int> Rows;
    for (int I = 0; I < MetastockImport1->StockCount(); ++I) {
        TStockData Stock;
        MetastockImport1->GetStock(I, Stock);
        FStocks->Append(std::move(Stock));
        Rows.push_back(I);
    }
    FitColumns(lvStocks, FStocks, Rows);
    const std::string Beyond = SecuritiesBeyondMaster(MetastockImport1->Directory());
    if (!Beyond.empty()) ShowWarning(this, FromLibraryText(Beyond));
    if (MetastockImport1->StockCount() == 0)
        ShowInformation(this, Folder + " holds no securities: its MASTER lists none.", Folder);
}

void TForm1::LockUnchanged(std::optional<TDatabaseLock>& Lock, int Entry) const {
    if (!FRead) return;
    const std::string& Directory = FRead->Directory();
    Lock.emplace(Directory, TDatabaseLock::dlRead);
    // Under the read lock a journal is an update that stopped, whose
    // rollback gives back the database listed: it is refused before the
    // comparison and before anything is read. A replacement that stopped is
    // what explains a change, if one did.
    if (HoldsJournal(Directory)) RefuseUnfinishedWrite(Directory);
    if (!FRead->Unchanged(Entry)) {
        RefuseUnfinishedWrite(Directory);
        throw Exception(ToLibraryText(FReadFolder + " changed since Read Stocks; press Read Stocks again"));
    }
}

void TForm1::btnReadRatesClick() {
    const QModelIndexList Selected = lvStocks->selectionModel()->selectedRows();
    if (Selected.isEmpty()) return;
    const int Row = Selected.constFirst().row();
    {
        std::optional<TDatabaseLock> Lock;
        LockUnchanged(Lock, Row);
        ShowRatesOf(Row);
    }
    const TStockData& Stock = FStocks->Stock(Row);
    if (!IsSupportedFieldCount(Stock.FieldCount))
        ShowError(this, FromLibraryText(UnreadableFieldCount(Stock)) + ": its prices cannot be shown");
}

void TForm1::ShowRatesOf(int Row) {
    // One reset for the whole fill, also when ReadRates fails half-way; then
    // the columns fit the widest texts, which are those of the largest and
    // the smallest values (and the first row's date).
    struct TFill {
        TRateListModel* Rates;
        QTreeView* List;
        ~TFill() {
            Rates->EndFill();
            const std::vector<TPriceRecord>& Shown = Rates->Rates();
            std::vector<int> Rows;
            if (!Shown.empty()) Rows.push_back(0);
            for (double TPriceRecord::*Field : {&TPriceRecord::Open, &TPriceRecord::High, &TPriceRecord::Low,
                                                &TPriceRecord::Close, &TPriceRecord::Volume}) {
                const auto [Least, Most] = std::minmax_element(
                    Shown.begin(), Shown.end(),
                    [Field](const TPriceRecord& A, const TPriceRecord& B) { return A.*Field < B.*Field; });
                if (Least == Shown.end()) continue;
                Rows.push_back(static_cast<int>(Least - Shown.begin()));
                Rows.push_back(static_cast<int>(Most - Shown.begin()));
            }
            FitColumns(List, Rates, Rows);
        }
    } Fill{FRates, lvRates};
    FRates->BeginFill();
    // By position: the row is the import's entry of the same number, also
    // when another entry has the same symbol.
    MetastockImport1->ReadStockRates(Row);
}

void TForm1::MetastockImport1StockRate(TObject* /*Sender*/, TDateTime Date, double Open, double High,
                                       double Low, double Close, double Volume) {
    FRates->Append(TPriceRecord{Date, Open, High, Low, Close, Volume});
}

void TForm1::Button2Click() {
    std::string Folder;
    if (BrowseForFolder("Select directory", ToLibraryPath(edDirRead->text()), "", Folder))
        edDirRead->setText(FromLibraryPath(Folder));
}

void TForm1::Button6Click() {
    std::string Folder;
    if (BrowseForFolder("Select directory", ToLibraryPath(edDirWrite->text()), "", Folder))
        edDirWrite->setText(FromLibraryPath(Folder));
}

void TForm1::Button5Click() {
    // From the first step to the last message the window takes no input.
    const TBusy Busy(this);
    const QString WriteText = edDirWrite->text();
    // An empty text would name the root folder.
    if (WriteText.trimmed().isEmpty()) {
        ShowError(this, "Write directory is empty: choose the folder to write the database into");
        return;
    }
    const QString Folder = FolderOfBox(WriteText);
    const std::string WriteDirectory = ToLibraryPath(Folder);
    const std::string& LastRead = MetastockImport1->Directory();
    if (SameDirectory(WriteDirectory, ToLibraryPath(FolderOfBox(edDirRead->text()))) ||
        (!LastRead.empty() && SameDirectory(WriteDirectory, LastRead))) {
        ShowError(this, SameFolderMessage, "Error");
        return;
    }
    // The list as it is now: what is written, whatever the window shows later.
    const int Count = FStocks->rowCount();
    if (Count > MaxSecurities) {
        ShowError(this,
                  QString("%1 securities are listed, but a database holds at most %2; nothing was written")
                      .arg(Count)
                      .arg(MaxSecurities));
        return;
    }

    // The messages come once the locks are given up and our folders are
    // gone: the user may look at both folders while they show.
    QString Result;
    bool Warn = false;
    {
        // The source under its read lock, unchanged since it was listed,
        // from before the question to the last move.
        std::optional<TDatabaseLock> SourceLock;
        if (Count > 0) LockUnchanged(SourceLock);
        // A folder that the write makes, the replacement removes again when
        // the write fails: then its absence says nothing.
        const bool Existed = QFileInfo(Folder).isDir();
        bool Made = false;
        try {
            // Under the write folder's lock from the question to the last
            // move: no other program writes the folder meanwhile, and what
            // it holds is what the question says. A folder that is a file,
            // or where nothing can be made, is refused here, before the
            // question.
            // The files in the way are named in the question, which
            // decides instead of a refusal.
            TNewDatabase How;
            How.Overwrite = true;
            How.Export = MetastockExport1;
            QStringList Notes, WithoutPrices;
            How.OnRecovered = [&Notes](const std::string& Note) { Notes << FromLibraryText(Note); };
            bool Confirmed = false;
            How.OnReady = [&](const TDatabaseReplacement& Replacement) {
                Made = true;
                // The folder changed already, whatever the answer: the user
                // hears what was recovered before the question, which asks
                // about the database that the recovery left.
                if (!Notes.isEmpty()) ShowWarning(this, RecoveredMessage(Folder, Notes), Folder);
                return Confirmed = ConfirmWrite(Folder, Replacement, Count);
            };
            std::optional<TWriteProgress> Progress;
            How.OnWritten = [&](TDatabaseReplacement& Replacement) {
                // A program that ignores the lock may have changed the
                // source meanwhile: nothing moves in then.
                if (Count > 0 && !FRead->Unchanged())
                    throw Exception(
                        ToLibraryText(FReadFolder + " changed since Read Stocks; press Read Stocks again"));
                Replacement.SetOnFlush([&Progress](int Done, int Total) { Progress->Flushed(Done, Total); });
            };
            try {
                WriteNewDatabase(WriteDirectory, How, [&](TMetastockExport& Export) {
                    Progress.emplace(this, Folder, Count);
                    WithoutPrices = WriteStocks(Export, *Progress, Count);
                });
                Progress.reset();
                if (!Confirmed) return;
            } catch (const EAbort&) {
                Progress.reset();
                Result = "Write Stocks was cancelled before the new database was moved in: " + Folder +
                         " is as it was.";
            }
            if (Result.isEmpty()) {
                Result = (Count == 1 ? QString("1 security was written to %1.")
                                     : QString("%1 securities were written to %2.").arg(Count))
                             .arg(Folder);
                if (!WithoutPrices.isEmpty())
                    Result +=
                        "\n\nThe prices of these securities could not be copied, because their price records "
                        "hold a number of fields other than " +
                        QString(SupportedFieldCountsText) + "; they were written without prices:\n" +
                        WithoutPrices.join("\n");
                Warn = !WithoutPrices.isEmpty();
            }
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception& E) {
            // Raised from here, the replacement and the locks are gone
            // before the message shows.
            QString Text = WithoutOurFolders(FromLibraryText(MessageWithReason(E)));
            if (Made && Existed && !QFileInfo(Folder).isDir())
                Text +=
                    "; " + Folder + " was removed or renamed while it was written, and nothing was written";
            throw Exception(ToLibraryText(Text));
        }
    }
    if (Warn)
        ShowWarning(this, Result, Folder);
    else
        ShowInformation(this, Result, Folder);
}

bool TForm1::ConfirmWrite(const QString& Folder, const TDatabaseReplacement& Replacement, int Count) {
    const QString Held = DatabaseIn(Replacement);
    const bool Empty = Count == 0;
    QStringList Unlisted;
    for (const std::string& File : Replacement.UnlistedFiles(Count)) Unlisted << FromLibraryPath(File);
    if (Held.isEmpty() && !Empty && Unlisted.isEmpty()) return true;
    QString Question =
        Held.isEmpty()
            ? Empty ? "No security is listed. Write an empty database into " + Folder + "?" : QString()
            : Folder + " already holds " + Held + ". Replace it" +
                  (Empty ? QString(" with an empty database?") : QString("?"));
    // Price files that no database lists, which the new one would replace.
    if (!Unlisted.isEmpty())
        Question += QString(Question.isEmpty() ? "" : "\n\n") +
                    "These files are in the way of the new database and " +
                    "are listed by no MASTER; they will be replaced:\n" + Unlisted.join("\n") +
                    (Held.isEmpty() ? "\n\nReplace them?" : "");
    return Confirm(this, Question, Folder);
}

QStringList TForm1::WriteStocks(TMetastockExport& Export, TWriteProgress& Progress, int Count) {
    const TWaitCursor Wait;
    // Built beside the folder's own files and moved in only when complete:
    // whatever fails before, the folder keeps the database it had. The list
    // and the prices shown stay as the user left them.
    QStringList WithoutPrices;
    // From a list of its own, read again from the MASTER that the snapshot
    // vouches for: the same entries as the rows, whatever the window does.
    TMetastockImport Import;
    if (Count > 0) {
        Import.SetDirectory(FRead->Directory());
        Import.ReadSymbols();
    }
    // The records as they are stored, open interest included, not the texts
    // shown for them; the rows are the import's entries of the same number.
    TCopyEvents Events;
    Events.OnRecords = [&Progress](int, const uint8_t*, size_t) { Progress.Tick(); };
    Events.OnSecurity = [&Progress](int Done, int) { Progress.Written(Done); };
    Events.OnWithoutPrices = [&WithoutPrices](int, const TStockData& Stock) {
        WithoutPrices << FromWindows1252(Stock.Symbol) + " (" + FromWindows1252(Stock.Name) + ")";
    };
    CopySecurities(Import, Export, Events, Count);
    return WithoutPrices;
}

void TForm1::Button4Click() {
    close();
}

void TForm1::lvStocksDblClick() {
    const QModelIndexList Selected = lvStocks->selectionModel()->selectedRows();
    if (Selected.isEmpty()) return;
    // From the folder of the last "Read Stocks", with an import of its own:
    // the window's import and both lists stay as they are.
    const int Row = Selected.constFirst().row();
    const TChartEntry Entry{MetastockImport1->Directory(), FStocks->Stock(Row).ID};
    TChartData Data;
    {
        std::optional<TDatabaseLock> Lock;
        LockUnchanged(Lock, Row);
        Data = ReadChartData(Entry);
    }
    QPointer<TChartWindow>& Chart = FCharts[Entry];
    if (!Chart) {
        Chart = new TChartWindow(this);
        PlaceBeside(Chart, this, FLastChart);
        FLastChart = Chart;
    }
    Chart->SetData(std::move(Data));
    Chart->show();
    Chart->raise();
    Chart->activateWindow();
}

TChartWindow* TForm1::ChartOf(const TChartEntry& Entry) const {
    const auto Found = FCharts.find(Entry);
    return Found == FCharts.end() ? nullptr : Found->second.data();
}

void TForm1::closeEvent(QCloseEvent* Event) {
    // Not while a write runs: it ends first, and says how.
    if (FBusy) return Event->ignore();
    for (const auto& [Entry, Chart] : FCharts)
        if (Chart) Chart->close();
    QWidget::closeEvent(Event);
}
