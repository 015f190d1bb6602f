// Runs the built metastock-gui --chart as a user's script would: no display,
// no platform chosen in the environment.
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTest>

#include "TestDatabase.h"
#include "TestSupport.h"

using namespace metastock;
using testsupport::TempDir;

namespace {

struct TRun {
    int ExitCode = -1;
    QString Errors;
};

TRun RunGui(const QStringList& Arguments) {
    QProcess Gui;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) Environment.remove(Name);
    Gui.setProcessEnvironment(Environment);
    Gui.start(METASTOCK_GUI, Arguments);
    if (!Gui.waitForFinished(30000)) return {};
    return {Gui.exitStatus() == QProcess::NormalExit ? Gui.exitCode() : -1,
            QString::fromLocal8Bit(Gui.readAllStandardError())};
}

}  // namespace

class ChartCommandTest : public QObject {
    Q_OBJECT

private slots:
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
        for (int Y = 0; Y < Image.height(); Y += 2)
            for (int X = 0; X < Image.width(); X += 2) Colours.insert(Image.pixel(X, Y));
        QVERIFY2(Colours.size() > 10, "the picture is nearly blank");
    }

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
        QVERIFY(!QFile::exists(QString::fromStdString(FOutput.File("x.png"))));
    }

private:
    TempDir FDatabase, FOutput;
};

QTEST_GUILESS_MAIN(ChartCommandTest)
#include "ChartCommandTest.moc"
