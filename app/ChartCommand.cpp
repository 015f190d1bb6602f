/*
 * Turns one command line into one picture: Qt parses the arguments, the checks follow, and only
 * then is the database read and the file written. Wrong usage therefore ends before any data is
 * touched, and an exception from reading or drawing becomes a message on stderr. The folder alone
 * is looked up again in the raw arguments, so that its bytes survive Qt's decoding.
 * RunChartCommand needs the application object, IsChartCommand does not.
 */
#include "ChartCommand.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <cstdio>
#include <cstring>
#include <exception>

#include "ChartPicture.h"
#include "TextForms.h"

namespace {

constexpr const char* Usage = "usage: metastock-gui --chart DIR SYMBOL -o FILE.png [--size WxH]";
constexpr QSize DefaultSize(1000, 600);
// The usage error for --size spells this limit out as 10000x10000, so the two change together.
constexpr int LargestSide = 10000;

// Message is library text: written as it is, as the command-line tool
// writes its messages, so that a path in it keeps its bytes.
void PrintError(const std::string& Message) {
    // Passed as an argument, so that a % in a path is printed, not read as a format.
    std::fprintf(stderr, "metastock-gui: %s\n", Message.c_str());
}

int UsageError(const QString& Message) {
    PrintError(ToLibraryText(Message));
    std::fprintf(stderr, "%s\n", Usage);
    return 2;
}

// WxH with both sides from 1 to LargestSide pixels; an empty size otherwise.
QSize ParseSize(const QString& Text) {
    // Five digits at most keep toInt from overflowing; 99999 still matches and is then refused by
    // Fits.
    const QRegularExpressionMatch Match = QRegularExpression("^(\\d{1,5})x(\\d{1,5})$").match(Text);
    if (!Match.hasMatch()) return {};
    const QSize Size(Match.captured(1).toInt(), Match.captured(2).toInt());
    const auto Fits = [](int Side) { return Side >= 1 && Side <= LargestSide; };
    return Fits(Size.width()) && Fits(Size.height()) ? Size : QSize();
}

// The program's arguments in the library's form: argv as the system gave it,
// but on Windows, where argv is in the ANSI code page, Qt's arguments, which
// it reads in wide characters.
std::vector<std::string> LibraryArguments(int argc, char** argv) {
    std::vector<std::string> Raw;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    for (const QString& Argument : QCoreApplication::arguments()) Raw.push_back(ToLibraryPath(Argument));
#else
    for (int I = 0; I < argc; ++I) Raw.emplace_back(argv[I]);
#endif
    return Raw;
}

}  // namespace

std::string ChartFolder(const QString& Value, const std::vector<std::string>& Raw) {
    std::string Folder = ToLibraryPath(Value);
    constexpr std::string_view Joined = "--chart=";
    for (size_t I = 1; I < Raw.size() && Raw[I] != "--"; ++I) {
        std::string Given;
        // The value is stepped over with its option, so a folder named like an option is not read
        // as one; a --chart at the very end has no value and is passed by.
        if (Raw[I] == "--chart" && I + 1 < Raw.size())
            Given = Raw[++I];
        else if (Raw[I].starts_with(Joined))
            Given = Raw[I].substr(Joined.size());
        else
            continue;
        // No break here: a later match replaces an earlier one.
        if (FromLibraryPath(Given) == Value) Folder = Given;
    }
    return Folder;
}

bool IsChartCommand(int argc, char** argv) {
    // The 8 characters compared include the equals sign, so --chartx does not count.
    for (int I = 1; I < argc; ++I)
        if (std::strcmp(argv[I], "--chart") == 0 || std::strncmp(argv[I], "--chart=", 8) == 0) return true;
    return false;
}

int RunChartCommand(int argc, char** argv) {
    const QStringList Arguments = QCoreApplication::arguments();
    QCommandLineParser Parser;
    const QCommandLineOption Chart("chart", "Draw a security of the database in DIR.", "DIR");
    const QCommandLineOption Output("o", "Write the chart to FILE as PNG.", "FILE");
    const QCommandLineOption Size("size", "Picture size in pixels (default 1000x600).", "WxH");
    Parser.addOptions({Chart, Output, Size});
    Parser.addPositionalArgument("SYMBOL", "The symbol of the security.");
    // parse, unlike process, leaves the program running on an error, so the exit code is chosen
    // here.
    if (!Parser.parse(Arguments)) return UsageError(Parser.errorText());
    if (Parser.positionalArguments().size() != 1)
        return UsageError("expected one SYMBOL, got " + QString::number(Parser.positionalArguments().size()));
    if (!Parser.isSet(Output)) return UsageError("missing -o FILE.png");
    const QSize PictureSize = Parser.isSet(Size) ? ParseSize(Parser.value(Size)) : DefaultSize;
    if (PictureSize.isEmpty())
        return UsageError("--size wants WxH from 1x1 to 10000x10000, not " + Parser.value(Size));

    try {
        SaveChartImage(ReadChartData(ChartFolder(Parser.value(Chart), LibraryArguments(argc, argv)),
                                     Parser.positionalArguments().constFirst()),
                       PictureSize, Parser.value(Output));
    } catch (const std::exception& E) {
        PrintError(metastock::MessageWithReason(E));
        return 1;
    }
    return 0;
}
