// Run on a real X display under a window manager (with-window-manager.sh):
// the frames that the window manager draws, not only the windows, lie on the
// available screen, for the main window, every chart and the message boxes.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <filesystem>
#include <set>

#include "Chart.h"
#include "ListModels.h"
#include "Main.h"
#include "TestDatabase.h"
#include "TestSupport.h"

using namespace metastock;
using testsupport::TempDir;

namespace {

QString Text(const QRect& R) {
    return QString("%1,%2 %3x%4").arg(R.x()).arg(R.y()).arg(R.width()).arg(R.height());
}

// The frame of Window as the window manager reports it now (a widget's own
// frameGeometry() learns of it only with the next move), and whether it has
// framed Window yet.
QRect FrameOf(const QWidget* Window) {
    return Window->windowHandle() ? Window->geometry().marginsAdded(Window->windowHandle()->frameMargins())
                                  : Window->geometry();
}
bool Framed(const QWidget* Window) {
    return FrameOf(Window) != Window->geometry();
}

}  // namespace

class ScreenFitTest : public QObject {
    Q_OBJECT

private slots:
    // The window manager may take the screen over a while after it says it
    // started (on a busy machine): a window shown before is framed then.
    void initTestCase() {
        QWidget Probe;
        Probe.resize(100, 100);
        Probe.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Probe));
        QTRY_VERIFY_WITH_TIMEOUT(Framed(&Probe), 60000);
    }

    void everyWindowFitsTheScreen() {
        TempDir Source;
        std::vector<TSecurity> Securities;
        for (int I = 0; I < 10; ++I)
            Securities.push_back(
                {"SECURITY", "S" + std::to_string(I), 7, {{EncodeDate(2005, 3, 1) + I, 1, 2, 0.5, 1.5, 9}}});
        WriteDatabase(Source.Path(), Securities);
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.Button1->click();
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        QTRY_VERIFY2(Framed(&Window), qPrintable(Text(FrameOf(&Window)) + " " + Text(Window.geometry())));
        const QRect Screen = Window.screen()->availableGeometry();
        qInfo("screen %s", qPrintable(Text(Screen)));
        QTRY_VERIFY2(Screen.contains(FrameOf(&Window)), qPrintable(Text(FrameOf(&Window))));

        // Nine charts, more than a round of steps: each whole on the screen,
        // none where the one before it is.
        QRect Before;
        for (int Row = 0; Row < 9; ++Row) {
            Window.lvStocks->selectionModel()->setCurrentIndex(
                Window.StockList()->index(Row, 0),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            Window.lvStocksDblClick();
            TChartWindow* Chart = Window.ChartOf({Window.MetastockImport1->Directory(), Row + 1});
            QVERIFY(Chart);
            QVERIFY(QTest::qWaitForWindowExposed(Chart));
            QTRY_VERIFY(Framed(Chart));
            QTRY_VERIFY2(Screen.contains(FrameOf(Chart)),
                         qPrintable(QString("chart %1 at %2").arg(Row + 1).arg(Text(FrameOf(Chart)))));
            QVERIFY2(FrameOf(Chart).topLeft() != Before.topLeft(),
                     qPrintable(QString("chart %1 at %2").arg(Row + 1).arg(Text(FrameOf(Chart)))));
            Before = FrameOf(Chart);
        }

        // A message box with a long path, and the question of a write into
        // a long folder that holds a database (answered No).
        std::string Missing = Source.Path();
        while (Missing.size() < 250) Missing += "a-long-folder-name/";
        Window.edDirRead->setText(QString::fromStdString(Missing));
        QStringList Seen;
        QTimer Watch;
        int Waited = 0;
        QObject::connect(&Watch, &QTimer::timeout, [&] {
            auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!Box || !Box->isVisible()) return;
            // A box the window manager does not frame in ten seconds is
            // looked at as it is, so that the test ends.
            if (!Framed(Box) && ++Waited < 500) return;
            Seen << Text(FrameOf(Box));
            if (!Framed(Box)) Seen.back() += " not framed";
            if (!Screen.contains(FrameOf(Box))) Seen.back() += " off the screen";
            Waited = 0;
            (Box->button(QMessageBox::No) ? Box->button(QMessageBox::No) : Box->button(QMessageBox::Ok))
                ->click();
        });
        Watch.start(20);
        Window.Button1->click();
        TempDir Parent;
        std::string Target = Parent.Path();
        while (Target.size() < 250) Target += "a-long-folder-name/";
        std::filesystem::create_directories(Target);
        WriteDatabase(Target, {Securities[0]});
        Window.edDirRead->setText(QString::fromStdString(Source.Path()));
        Window.Button1->click();
        Window.edDirWrite->setText(QString::fromStdString(Target));
        Window.Button5->click();
        Watch.stop();
        QCOMPARE(Seen.size(), 2);
        for (const QString& Box : Seen)
            QVERIFY2(!Box.contains("not framed") && !Box.contains("off the screen"), qPrintable(Box));
    }
};

QTEST_MAIN(ScreenFitTest)
#include "ScreenFitTest.moc"
