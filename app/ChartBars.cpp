/*
 * Cuts the records down to the shown dates by binary search and merges them into bars, trying
 * days, weeks and months in turn until the count fits, else years. PeriodKey numbers the period of
 * a date; counting and merging both start a bar where that number changes, so they agree. Both
 * compare neighbours only, so the records must come in date order.
 */
#include "ChartBars.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

using namespace metastock;

namespace {

// A number that is the same for every date of one period and grows with it.
int64_t PeriodKey(TDateTime Date, TBarPeriod Period) {
    const auto Day = static_cast<int64_t>(std::floor(Date));
    if (Period == TBarPeriod::Day) return Day;
    // TDateTime 2, 1 January 1900, was a Monday. Days before it count
    // negative, and their weeks round down too.
    if (Period == TBarPeriod::Week) return (Day - 2 >= 0 ? Day - 2 : Day - 8) / 7;
    // Months count on across years: December 1999 gives 1999 * 12 + 12 = 24000, January 2000 gives
    // 24001.
    uint16_t Year = 0, Month = 0, DayOfMonth = 0;
    DecodeDate(Date, Year, Month, DayOfMonth);
    return Period == TBarPeriod::Month ? Year * 12 + Month : Year;
}

size_t CountBars(std::span<const TPriceRecord> Rates, TBarPeriod Period) {
    size_t Count = 0;
    int64_t Last = 0;
    for (const TPriceRecord& R : Rates) {
        const int64_t Key = PeriodKey(R.Date, Period);
        // Last starts as 0, which is also the key of the week of 1 January 1900, so the first
        // record is told by Count instead.
        if (Count == 0 || Key != Last) ++Count;
        Last = Key;
    }
    return Count;
}

}  // namespace

double PeriodDays(TBarPeriod Period) {
    switch (Period) {
        case TBarPeriod::Day:
            return 1.0;
        case TBarPeriod::Week:
            return 7.0;
        case TBarPeriod::Month:
            return 365.25 / 12.0;
        case TBarPeriod::Year:
            return 365.25;
    }
    return 1.0;
}

std::vector<TPriceRecord> AggregateBars(std::span<const TPriceRecord> Rates, TBarPeriod Period) {
    std::vector<TPriceRecord> Bars;
    int64_t Current = 0;
    for (const TPriceRecord& R : Rates) {
        const int64_t Key = PeriodKey(R.Date, Period);
        if (Bars.empty() || Key != Current) {
            Bars.push_back(R);
            Current = Key;
            continue;
        }
        TPriceRecord& Bar = Bars.back();
        Bar.High = std::max(Bar.High, R.High);
        Bar.Low = std::min(Bar.Low, R.Low);
        Bar.Close = R.Close;
        Bar.Volume += R.Volume;
    }
    return Bars;
}

TBars BarsToDraw(std::span<const TPriceRecord> Rates, TDateTime First, TDateTime Last, size_t MaxBars) {
    const auto Begin = std::lower_bound(Rates.begin(), Rates.end(), First,
                                        [](const TPriceRecord& R, TDateTime D) { return R.Date < D; });
    // Searching from Begin keeps End from falling before it: with Last before First the span is
    // empty.
    const auto End = std::upper_bound(Begin, Rates.end(), Last,
                                      [](TDateTime D, const TPriceRecord& R) { return D < R.Date; });
    const std::span<const TPriceRecord> Shown(Begin, End);
    // Records of one day make one bar, as the days of a week do.
    for (const TBarPeriod Period : {TBarPeriod::Day, TBarPeriod::Week, TBarPeriod::Month})
        if (CountBars(Shown, Period) <= MaxBars) return {Period, AggregateBars(Shown, Period)};
    // Years are taken uncounted, as the last resort, even when they exceed MaxBars.
    return {TBarPeriod::Year, AggregateBars(Shown, TBarPeriod::Year)};
}
