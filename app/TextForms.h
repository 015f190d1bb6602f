// How the window turns the library's values into text: the user's regional
// settings as a TFormatSettings, and the ANSI bytes of names and symbols.
#pragma once

#include <QLocale>
#include <QString>
#include <string>

#include "platform/SysUtils.h"

// The decimal separator and the short date format of a locale. The date
// format always shows the year with four digits, so that no date is shown a
// century off.
metastock::TFormatSettings FormatSettingsFromLocale(const QLocale& Locale);

// Text stored in the Windows-1252 code page, the ANSI code page of the
// databases' home platform. Bytes that the code page leaves undefined map to
// the control characters of the same number, as Windows maps them.
QString FromWindows1252(const std::string& Bytes);
