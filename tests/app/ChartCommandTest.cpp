// Runs the built metastock-gui --chart as a user's script would: no display,
// no platform chosen in the environment.
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <filesystem>

#include "ChartCommand.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "TextForms.h"

using namespace metastock;
using testsupport::TempDir;

namespace {

// ExitCode stays -1 when the program did not start, did not end in time or crashed. ErrorBytes is
// kept because decoding loses bytes that are not valid in the local encoding.
struct TRun {
    int ExitCode = -1;
    QString Errors;
    // Errors as written.
    QByteArray ErrorBytes;
};

// Program with Arguments, without a display.
TRun Run(const QString& Program, const QStringList& Arguments) {
    QProcess Gui;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    // Taking these out of the inherited environment leaves the program to find a way to draw
    // without a screen by itself. A QT_QPA_PLATFORM set for the test run would hide a failure to
    // do so.
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) Environment.remove(Name);
    Gui.setProcessEnvironment(Environment);
    Gui.start(Program, Arguments);
    // False after 30 seconds, or when the program could not be started. The destructor of QProcess
    // kills what still runs.
    if (!Gui.waitForFinished(30000)) return {};
    const QByteArray Errors = Gui.readAllStandardError();
    return {Gui.exitStatus() == QProcess::NormalExit ? Gui.exitCode() : -1, QString::fromLocal8Bit(Errors),
            Errors};
}

TRun RunGui(const QStringList& Arguments) {
    return Run(METASTOCK_GUI, Arguments);
}

}  // namespace

class ChartCommandTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests, which share this database. The field counts 7 and 5 select
    // candlesticks and the close line, and NIL has no price record at all.
    void initTestCase() {
        std::vector<TPriceRecord> Rates;
        for (int Day = 0; Day < 300; ++Day)
            Rates.push_back({EncodeDate(2020, 1, 1) + Day, 10.0 + Day % 9, 12.0 + Day % 9, 9.0 + Day % 9,
                             11.0, 500.0 + Day});
        WriteDatabase(
            FDatabase.Path(),
            {{"ACME CORP", "ACM", 7, Rates}, {"LINE ONLY", "LIN", 5, Rates}, {"NO PRICES", "NIL", 7, {}}});
    }

    void writesThePictureWithoutADisplay_data() {
        QTest::addColumn<QString>("Symbol");
        QTest::addColumn<QStringList>("SizeArguments");
        QTest::addColumn<QSize>("Size");
        QTest::newRow("candlesticks, default size") << "ACM" << QStringList{} << QSize(1000, 600);
        QTest::newRow("close line, --size") << "LIN" << QStringList{"--size", "320x200"} << QSize(320, 200);
        // A security without records still gives a picture of the default size and exit code 0,
        // not an error.
        QTest::newRow("no records") << "NIL" << QStringList{} << QSize(1000, 600);
    }
    void writesThePictureWithoutADisplay() {
        QFETCH(QString, Symbol);
        QFETCH(QStringList, SizeArguments);
        QFETCH(QSize, Size);
        const QString File = QString::fromStdString(FOutput.File(Symbol.toStdString() + ".png"));
        const TRun Run =
            RunGui(QStringList{"--chart", QString::fromStdString(FDatabase.Path()), Symbol, "-o", File} +
                   SizeArguments);
        QVERIFY2(Run.ExitCode == 0, qPrintable(Run.Errors));
        const QImage Image(File);
        QCOMPARE(Image.size(), Size);
        QSet<QRgb> Colours;
        // Every second pixel in both directions is enough: 150,000 samples of a picture of 1000 x
        // 600. An evenly filled picture would give a single colour.
        for (int Y = 0; Y < Image.height(); Y += 2)
            for (int X = 0; X < Image.width(); X += 2) Colours.insert(Image.pixel(X, Y));
        QVERIFY2(Colours.size() > 10, "the picture is nearly blank");
    }

    // Exit code 1 stands for a command that was understood but failed, 2 for a command line that
    // cannot be used.
    void failsWithAMessageAndItsExitCode_data() {
        QTest::addColumn<QStringList>("Arguments");
        QTest::addColumn<int>("ExitCode");
        QTest::addColumn<QString>("Message");
        const QString Database = QString::fromStdString(FDatabase.Path());
        const QString Missing = QString::fromStdString(FOutput.File("missing"));
        const QString Png = QString::fromStdString(FOutput.File("x.png"));
        QTest::newRow("missing folder")
            << QStringList{"--chart", Missing, "ACM", "-o", Png} << 1
            << "metastock-gui: Cannot open file " + Missing + "/MASTER: No such file or directory";
        // FDatabase.Path() ends with a delimiter, so MASTER follows it directly. Missing has none,
        // which is why the row above adds the slash.
        QTest::newRow("unknown symbol") << QStringList{"--chart", Database, "NONE", "-o", Png} << 1
                                        << "metastock-gui: " + Database + "MASTER lists no security NONE";
        QTest::newRow("unwritable file")
            << QStringList{"--chart", Database, "ACM", "-o", Missing + "/x.png"} << 1
            << "metastock-gui: Cannot create file " + Missing + "/x.png: No such file or directory";
        QTest::newRow("no symbol") << QStringList{"--chart", Database, "-o", Png} << 2
                                   << "metastock-gui: expected one SYMBOL";
        QTest::newRow("no output") << QStringList{"--chart", Database, "ACM"} << 2
                                   << "metastock-gui: missing -o";
        QTest::newRow("bad size") << QStringList{"--chart", Database, "ACM", "-o", Png, "--size", "0x10"} << 2
                                  << "metastock-gui: --size wants WxH";
        QTest::newRow("unknown option") << QStringList{"--chart", Database, "ACM", "-o", Png, "--colour"} << 2
                                        << "metastock-gui: Unknown option 'colour'";
    }
    void failsWithAMessageAndItsExitCode() {
        QFETCH(QStringList, Arguments);
        QFETCH(int, ExitCode);
        QFETCH(QString, Message);
        const TRun Run = RunGui(Arguments);
        QCOMPARE(Run.ExitCode, ExitCode);
        QVERIFY2(Run.Errors.contains(Message), qPrintable(Run.Errors));
        // The rows share FOutput, so a picture left behind by one failing command would also fail
        // the rows after it.
        QVERIFY(!QFile::exists(QString::fromStdString(FOutput.File("x.png"))));
    }

    // The folder of --chart as the program was given it, when Qt's decoding
    // of the arguments reads it as Value.
    void chartFolderKeepsTheBytesGiven_data() {
        QTest::addColumn<QByteArrayList>("Raw");
        QTest::addColumn<QByteArray>("Folder");
        QTest::newRow("UTF-8") << QByteArrayList{"gui", "--chart", "/d/caf\xC3\xA9", "ACM"}
                               << QByteArray("/d/caf\xC3\xA9");
        // In UTF-8 the byte E9 must be followed by two more, so at the end of a name it is invalid
        // and cannot be recovered from the decoded text.
        QTest::newRow("not UTF-8") << QByteArrayList{"gui", "--chart", "/d/caf\xE9", "ACM", "-o", "x.png"}
                                   << QByteArray("/d/caf\xE9");
        QTest::newRow("joined by =") << QByteArrayList{"gui", "ACM", "--chart=/d/caf\xE9"}
                                     << QByteArray("/d/caf\xE9");
        // When the option is repeated, the bytes must come from the last one, here E9 at the end
        // of caf and not of a.
        QTest::newRow("the last one")
            << QByteArrayList{"gui", "--chart", "/d/a\xE9", "ACM", "--chart", "/d/caf\xE9"}
            << QByteArray("/d/caf\xE9");
        // The bytes E9 and E8 are both invalid here and decode to the same text, so only the place
        // after --chart tells the folder from the output.
        QTest::newRow("not the output, which reads the same")
            << QByteArrayList{"gui", "--chart", "/d/caf\xE9", "ACM", "-o", "/d/caf\xE8"}
            << QByteArray("/d/caf\xE9");
        // Arguments after -- are positional, even one that looks like the option.
        QTest::newRow("not an argument after --")
            << QByteArrayList{"gui", "--chart", "/d/caf\xE9", "--", "--chart=/d/caf\xE8"}
            << QByteArray("/d/caf\xE9");
        // With no raw arguments to search, ChartFolder has only Value left to turn back into
        // bytes.
        QTest::newRow("none given: the value's own path") << QByteArrayList{} << QByteArray("/d/caf\xC3\xA9");
    }
    void chartFolderKeepsTheBytesGiven() {
        QFETCH(QByteArrayList, Raw);
        QFETCH(QByteArray, Folder);
        std::vector<std::string> Arguments;
        for (const QByteArray& Argument : Raw) Arguments.push_back(Argument.toStdString());
        // The folder as the parser finds it in Qt's arguments.
        const QString Value = FromLibraryPath(Folder.toStdString());
        QCOMPARE(QByteArray::fromStdString(ChartFolder(Value, Arguments)), Folder);
    }

    // A folder whose name is not UTF-8 is the folder drawn from, and named
    // with its bytes in the error, as the command-line tool names it.
    void readsAFolderWhoseNameIsNotUtf8_data() {
        QTest::addColumn<QString>("Symbol");
        QTest::addColumn<int>("ExitCode");
        QTest::addColumn<QByteArray>("Message");
        // The empty Message is contained in every output, so this row is judged by its exit code
        // and picture alone.
        QTest::newRow("chart written") << "ACM" << 0 << QByteArray();
        QTest::newRow("unknown symbol")
            << "NONE" << 1
            << QByteArray::fromStdString("metastock-gui: " + FDatabase.Path() +
                                         "caf\xE9/MASTER lists no security NONE\n");
    }
    void readsAFolderWhoseNameIsNotUtf8() {
#ifdef _WIN32
        QSKIP("Windows names files in UTF-16");
#else
        QFETCH(QString, Symbol);
        QFETCH(int, ExitCode);
        QFETCH(QByteArray, Message);
        const std::string Folder = FDatabase.Path() + "caf\xE9/";
        std::error_code Error;
        // Both rows use the same folder, so finding it there is no failure. Some file systems
        // accept only valid UTF-8 names, and then the test is skipped.
        if (!std::filesystem::exists(Folder) && !std::filesystem::create_directory(Folder, Error))
            QSKIP("the file system takes no such name");
        WriteDatabase(Folder, {{"ACME CORP", "ACM", 7, {{EncodeDate(2020, 1, 2), 10, 12, 9, 11, 500}}}});
        // Qt hands a program only what UTF-8 reads, so the shell makes the byte.
        const QString File = QString::fromStdString(FOutput.File(Symbol.toStdString() + "-latin.png"));
        // The first argument after the script becomes $0, the program to run, and the rest $1 to
        // $3. Octal 351 is the byte E9. exec replaces the shell, so the exit code and the error
        // output are those of the program itself.
        const TRun Ran =
            Run("/bin/sh", {"-c", R"(exec "$0" --chart "$1$(printf 'caf\351')/" "$2" -o "$3")", METASTOCK_GUI,
                            QString::fromStdString(FDatabase.Path()), Symbol, File});
        QCOMPARE(Ran.ExitCode, ExitCode);
        QVERIFY2(Ran.ErrorBytes.contains(Message), Ran.ErrorBytes.constData());
        // The picture must exist after success and be absent after a failure.
        QCOMPARE(QFile::exists(File), ExitCode == 0);
        if (ExitCode == 0) QCOMPARE(QImage(File).size(), QSize(1000, 600));
#endif
    }

private:
    TempDir FDatabase, FOutput;
};

// Starts only a QCoreApplication, so the test needs no display either. QImage works without a GUI
// application.
QTEST_GUILESS_MAIN(ChartCommandTest)
#include "ChartCommandTest.moc"
