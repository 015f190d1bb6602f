// metastock-gui: lists the securities of a Metastock database, shows their
// prices and charts, and copies the database. With --chart it draws one chart
// into a file instead (ChartCommand.h).
#include "Main.h"

#include <QApplication>

#include "ChartCommand.h"

int main(int argc, char** argv) {
    const bool ChartOnly = IsChartCommand(argc, argv);
    // The picture is drawn off screen: no display needed, no window shown.
    if (ChartOnly) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication Application(argc, argv);
    if (ChartOnly) return RunChartCommand(argc, argv);
    Form1 = new TForm1;
    Form1->setAttribute(Qt::WA_DeleteOnClose);
    Form1->show();
    return QApplication::exec();
}
