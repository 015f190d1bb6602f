#include "ChartCommand.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>
#include <cstdio>
#include <cstring>
#include <exception>

#include "ChartPicture.h"

namespace {

constexpr const char* Usage = "usage: metastock-gui --chart DIR SYMBOL -o FILE.png [--size WxH]";
constexpr QSize DefaultSize(1000, 600);
constexpr int LargestSide = 10000;

void PrintError(const QString& Message) {
    std::fprintf(stderr, "metastock-gui: %s\n", Message.toLocal8Bit().constData());
}

int UsageError(const QString& Message) {
    PrintError(Message);
    std::fprintf(stderr, "%s\n", Usage);
    return 2;
}

// WxH with both sides from 1 to LargestSide pixels; an empty size otherwise.
QSize ParseSize(const QString& Text) {
    const QRegularExpressionMatch Match = QRegularExpression("^(\\d{1,5})x(\\d{1,5})$").match(Text);
    if (!Match.hasMatch()) return {};
    const QSize Size(Match.captured(1).toInt(), Match.captured(2).toInt());
    const auto Fits = [](int Side) { return Side >= 1 && Side <= LargestSide; };
    return Fits(Size.width()) && Fits(Size.height()) ? Size : QSize();
}

}  // namespace

bool IsChartCommand(int argc, char** argv) {
    for (int I = 1; I < argc; ++I)
        if (std::strcmp(argv[I], "--chart") == 0 || std::strncmp(argv[I], "--chart=", 8) == 0) return true;
    return false;
}

int RunChartCommand(const QStringList& Arguments) {
    QCommandLineParser Parser;
    const QCommandLineOption Chart("chart", "Draw a security of the database in DIR.", "DIR");
    const QCommandLineOption Output("o", "Write the chart to FILE as PNG.", "FILE");
    const QCommandLineOption Size("size", "Picture size in pixels (default 1000x600).", "WxH");
    Parser.addOptions({Chart, Output, Size});
    Parser.addPositionalArgument("SYMBOL", "The symbol of the security.");
    if (!Parser.parse(Arguments)) return UsageError(Parser.errorText());
    if (Parser.positionalArguments().size() != 1)
        return UsageError("expected one SYMBOL, got " + QString::number(Parser.positionalArguments().size()));
    if (!Parser.isSet(Output)) return UsageError("missing -o FILE.png");
    const QSize PictureSize = Parser.isSet(Size) ? ParseSize(Parser.value(Size)) : DefaultSize;
    if (PictureSize.isEmpty())
        return UsageError("--size wants WxH from 1x1 to 10000x10000, not " + Parser.value(Size));

    try {
        SaveChartImage(ReadChartData(QFile::encodeName(Parser.value(Chart)).toStdString(),
                                     Parser.positionalArguments().constFirst()),
                       PictureSize, Parser.value(Output));
    } catch (const std::exception& E) {
        PrintError(QString::fromLocal8Bit(metastock::MessageWithReason(E)));
        return 1;
    }
    return 0;
}
