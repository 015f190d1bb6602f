/*
 * Folds daily records one by one into a single open bar. Add gives each record a period number:
 * the same number merges it into the bar, another hands the bar out and starts the next. Nothing
 * marks the last period as over, so its bar comes out only through Finish.
 */
#include "metastock/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace metastock {

namespace {

// Day 2 of the day count, 1 January 1900, was a Monday.
constexpr int64_t kFirstMonday = 2;

int64_t DayNumber(TDateTime Date) noexcept {
    // Rounds down, where a plain cast would round towards zero: -0.5 gives -1.
    return static_cast<int64_t>(std::floor(Date));
}

// The Monday of the week that holds Day.
int64_t MondayOf(int64_t Day) noexcept {
    // The remainder of a negative number is negative in C++, hence the + 7. Day 10 is 1 day past
    // Monday 9; day 1 gives -1, then 6, so its Monday is -5.
    const int64_t SinceMonday = ((Day - kFirstMonday) % 7 + 7) % 7;
    return Day - SinceMonday;
}

}  // namespace

std::string IsoDateText(TDateTime Date) {
    uint16_t Year, Month, Day;
    DecodeDate(Date, Year, Month, Day);
    char Text[24];
    std::snprintf(Text, sizeof Text, "%04u-%02u-%02u", static_cast<unsigned>(Year),
                  static_cast<unsigned>(Month), static_cast<unsigned>(Day));
    return Text;
}

TPeriodResampler::TPeriodResampler(char Periodicity) : FPeriodicity(Periodicity) {
    if (Periodicity != WeeklyPeriodicity && Periodicity != MonthlyPeriodicity)
        throw Exception("Cannot resample to the periodicity '" +
                        Windows1252ToUtf8(std::string(1, Periodicity)) +
                        "': only W (weekly) and M (monthly) are made from daily prices");
}

int64_t TPeriodResampler::PeriodOf(TDateTime Date) const noexcept {
    if (FPeriodicity == WeeklyPeriodicity) return MondayOf(DayNumber(Date));
    uint16_t Year, Month, Day;
    DecodeDate(Date, Year, Month, Day);
    // Consecutive months get consecutive numbers across a year's end: December 2004 is 24060,
    // January 2005 is 24061.
    return 12 * static_cast<int64_t>(Year) + Month;
}

bool TPeriodResampler::Add(const TPriceRecord& Rate, TPriceRecord& Bar) {
    const int64_t Period = PeriodOf(Rate.Date);
    const bool Finished = FOpen && Period != FPeriod;
    // Copied out before FBar is overwritten below; Bar is untouched when no period ends.
    if (Finished) Bar = FBar;
    if (!FOpen || Finished) {
        FOpen = true;
        FPeriod = Period;
        FBar = Rate;
        return Finished;
    }
    FBar.Date = Rate.Date;
    FBar.High = std::max(FBar.High, Rate.High);
    FBar.Low = std::min(FBar.Low, Rate.Low);
    FBar.Close = Rate.Close;
    FBar.Volume += Rate.Volume;
    FBar.OpenInterest = Rate.OpenInterest;
    return false;
}

bool TPeriodResampler::Finish(TPriceRecord& Bar) {
    if (!FOpen) return false;
    Bar = FBar;
    FOpen = false;
    return true;
}

std::string TPeriodResampler::PeriodText(char Periodicity, TDateTime Date) {
    if (Periodicity == WeeklyPeriodicity) {
        const int64_t Monday = MondayOf(DayNumber(Date));
        return "the week of " + IsoDateText(static_cast<TDateTime>(Monday)) + " to " +
               IsoDateText(static_cast<TDateTime>(Monday + 6));
    }
    // The first 7 characters of 2005-03-14 are 2005-03.
    return "the month " + IsoDateText(Date).substr(0, 7);
}

}  // namespace metastock
