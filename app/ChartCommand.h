// metastock-gui --chart DIR SYMBOL -o FILE.png [--size WxH]: draws the chart
// of one security into a PNG file without a window, for scripts and the
// README. The command-line tool stays free of Qt; this mode lives in the app.
#pragma once

#include <QStringList>
#include <string>
#include <vector>

// Whether the program was started in this mode. Asked before QApplication
// exists, so that the offscreen platform can be chosen and no display is
// needed.
bool IsChartCommand(int argc, char** argv);

// Runs the mode on the program's arguments, once QApplication has taken out
// its own from argc and argv. Returns the exit code: 0 when the file is
// written, 1 when the database or the file fails, 2 on wrong usage; errors go
// to stderr as "metastock-gui: MESSAGE", in UTF-8 as the command-line tool
// writes them.
int RunChartCommand(int argc, char** argv);

// The folder of --chart in the library's form, for the folder Value that the
// parser found in Arguments, Raw's arguments as Qt decoded them: the last
// "--chart DIR" or "--chart=DIR" of Raw before "--" that reads as Value. Qt
// decodes a name that is not UTF-8 with replacement characters, which name
// another folder; Raw keeps its bytes. Value itself when no argument of Raw
// reads as it.
std::string ChartFolder(const QString& Value, const std::vector<std::string>& Raw);
