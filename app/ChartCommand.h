// metastock-gui --chart DIR SYMBOL -o FILE.png [--size WxH]: draws the chart
// of one security into a PNG file without a window, for scripts and the
// README. The command-line tool stays free of Qt; this mode lives in the app.
#pragma once

#include <QStringList>

// Whether the program was started in this mode. Asked before QApplication
// exists, so that the offscreen platform can be chosen and no display is
// needed.
bool IsChartCommand(int argc, char** argv);

// Runs the mode on the program's arguments (QCoreApplication::arguments()).
// Returns the exit code: 0 when the file is written, 1 when the database or
// the file fails, 2 on wrong usage; errors go to stderr as
// "metastock-gui: MESSAGE".
int RunChartCommand(const QStringList& Arguments);
