// How the window turns the library's values into text and back: the user's
// regional settings as a TFormatSettings, the library's text and paths, and
// the ANSI bytes of names and symbols. Every value that crosses between the
// library and Qt goes through one of these, chosen by what the value is.
#pragma once

#include <QLocale>
#include <QString>
#include <string>

#include "metastock/platform/SysUtils.h"

// The decimal separator and the short date format of a locale. The date
// format always shows the year with four digits, so that no date is shown a
// century off.
metastock::TFormatSettings FormatSettingsFromLocale(const QLocale& Locale);

// The library's text, UTF-8: its messages (also those that name a path),
// security names after Windows1252ToUtf8, the formats of TFormatSettings and
// what they give.
QString FromLibraryText(const std::string& Text);
std::string ToLibraryText(const QString& Text);

// A path in the library's form: the file system's bytes, which Qt maps to file
// names as QFile::decodeName and QFile::encodeName do; on Windows, where the
// library takes UTF-8 and Qt's 8-bit file names are in the ANSI code page,
// UTF-8.
QString FromLibraryPath(const std::string& Path);
std::string ToLibraryPath(const QString& Path);

// Text stored in the Windows-1252 code page, the ANSI code page of the
// databases' home platform. Bytes that the code page leaves undefined map to
// the control characters of the same number, as Windows maps them.
QString FromWindows1252(const std::string& Bytes);
