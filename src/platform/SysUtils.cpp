/*
 * Converts between calendar dates and day numbers, and trims and splits text. Dates pass through
 * one pair of integer routines that count days from 1 January 1970: encoding validates the date
 * first and then adds kEpochShift, decoding checks the range and then subtracts it. EncodeDate is
 * TryEncodeDate with an exception in place of false. No state is kept between calls.
 */
#include "platform/SysUtils.h"

#include <cmath>

namespace metastock {

EFOpenError::EFOpenError(const std::string& FileName) : EStreamError("Cannot open file " + FileName) {}

EFCreateError::EFCreateError(const std::string& FileName) : EStreamError("Cannot create file " + FileName) {}

namespace {

// Days from 1 January 1970 to 30 December 1899, the TDateTime epoch.
constexpr int64_t kEpochShift = 25569;
// TDateTime of 1 January 0001 and of 31 December 9999.
constexpr int64_t kMinDay = -693593;
constexpr int64_t kMaxDay = 2958465;

// Days since 1 January 1970 of a civil date (H. Hinnant's days_from_civil),
// branch-light so that price files decode quickly.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day comes last and shifts no later month. 1
    // January 1970 gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is
    // 719468, hence day 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before the division by 365. Without that, doe 1460, the 29 February
    // that ends the first four years, would give year 4 instead of 3.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

bool IsLeapYear(int Year) noexcept {
    return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
}

int DaysInMonth(int Year, int Month) noexcept {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month indexes the table unchecked, so it has to be 1 to 12; TryEncodeDate tests the month
    // before it calls this.
    return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date) noexcept {
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
        return false;
    Date = static_cast<TDateTime>(
        DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) + kEpochShift);
    return true;
}

TDateTime EncodeDate(uint16_t Year, uint16_t Month, uint16_t Day) {
    TDateTime Date = 0.0;
    if (!TryEncodeDate(Year, Month, Day, Date)) throw EConvertError("Invalid argument to date encode");
    return Date;
}

void DecodeDate(TDateTime Date, uint16_t& Year, uint16_t& Month, uint16_t& Day) noexcept {
    // The whole part is the day; a negative value's fraction is a time of day
    // too, so the day is found by truncation toward zero.
    if (!(Date > static_cast<double>(kMinDay - 1) && Date < static_cast<double>(kMaxDay + 1))) {
        // NaN fails the comparisons and ends here too. The test has to come before the cast to
        // int64_t, which is undefined for a value that does not fit.
        Year = Month = Day = 0;
        return;
    }
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(static_cast<int64_t>(std::trunc(Date)) - kEpochShift, y, m, d);
    Year = static_cast<uint16_t>(y);
    Month = static_cast<uint16_t>(m);
    Day = static_cast<uint16_t>(d);
}

std::string IntToStr(int64_t Value) {
    return std::to_string(Value);
}

std::string Trim(const std::string& S) {
    // Codes are compared as unsigned because, where char is signed, bytes above 127 would be
    // negative and trimmed as well.
    size_t First = 0, Last = S.size();
    while (First < Last && static_cast<unsigned char>(S[First]) <= 32) ++First;
    while (Last > First && static_cast<unsigned char>(S[Last - 1]) <= 32) --Last;
    return S.substr(First, Last - First);
}

std::string ExtractFilePath(const std::string& FileName) {
    const size_t Pos = FileName.find_last_of(PathDelim);
    return Pos == std::string::npos ? std::string() : FileName.substr(0, Pos + 1);
}

}  // namespace metastock
