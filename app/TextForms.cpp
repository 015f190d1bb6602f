#include "TextForms.h"

#include <QFile>

namespace {

// Converts a Qt date pattern into the short date format of TFormatSettings:
// runs of d and M keep their length (one or two), any run of y becomes yyyy,
// quoted text stays quoted, and every other character stands for itself.
std::string ShortDateFormatFromPattern(const QString& Pattern) {
    std::string Format;
    for (qsizetype I = 0; I < Pattern.size();) {
        const QChar C = Pattern[I];
        if (C == u'\'') {
            // Qt quotes with '...' and writes a quote itself as ''.
            const qsizetype End = Pattern.indexOf(u'\'', I + 1);
            const QString Literal = Pattern.mid(I + 1, End < 0 ? -1 : End - I - 1);
            Format += '"';
            Format += Literal.isEmpty() ? std::string("'") : ToLibraryText(Literal);
            Format += '"';
            I = End < 0 ? Pattern.size() : End + 1;
            continue;
        }
        qsizetype Run = 1;
        while (I + Run < Pattern.size() && Pattern[I + Run] == C) ++Run;
        if (C == u'd' || C == u'M')
            Format += std::string(Run >= 2 ? 2 : 1, C == u'd' ? 'd' : 'm');
        else if (C == u'y')
            Format += "yyyy";
        else
            Format += ToLibraryText(QString(Run, C));
        I += Run;
    }
    return Format;
}

}  // namespace

metastock::TFormatSettings FormatSettingsFromLocale(const QLocale& Locale) {
    metastock::TFormatSettings Settings;
    const QString Point = Locale.decimalPoint();
    if (Point.size() == 1 && Point[0].unicode() < 0x80) Settings.DecimalSeparator = Point[0].toLatin1();
    // A pattern that names the month (the C locale's does) keeps the default,
    // numeric format: the lists show dates as numbers only.
    const QString Pattern = Locale.dateFormat(QLocale::ShortFormat);
    if (!Pattern.contains(QLatin1String("MMM")))
        Settings.ShortDateFormat = ShortDateFormatFromPattern(Pattern);
    return Settings;
}

QString FromLibraryText(const std::string& Text) {
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

std::string ToLibraryText(const QString& Text) {
    return Text.toUtf8().toStdString();
}

QString FromLibraryPath(const std::string& Path) {
#ifdef _WIN32
    return FromLibraryText(Path);
#else
    return QFile::decodeName(QByteArray(Path.data(), static_cast<qsizetype>(Path.size())));
#endif
}

std::string ToLibraryPath(const QString& Path) {
#ifdef _WIN32
    return ToLibraryText(Path);
#else
    return QFile::encodeName(Path).toStdString();
#endif
}

QString FromWindows1252(const std::string& Bytes) {
    // Every character of the code page lies in the Basic Multilingual Plane.
    QString Text(static_cast<qsizetype>(Bytes.size()), Qt::Uninitialized);
    for (size_t I = 0; I < Bytes.size(); ++I) {
        Text[static_cast<qsizetype>(I)] = QChar(
            static_cast<char16_t>(metastock::Windows1252ToUnicode(static_cast<unsigned char>(Bytes[I]))));
    }
    return Text;
}
