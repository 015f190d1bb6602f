#include "ChartTicks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

using namespace metastock;

namespace {

// The ticks of a step of Days days from First to Last: the days that are a
// whole number of steps from day Anchor. Stops once past MostTicks.
std::vector<TDateTime> DayTicks(TDateTime First, TDateTime Last, int64_t Days, int64_t Anchor,
                                size_t MostTicks) {
    std::vector<TDateTime> Ticks;
    const auto Start = static_cast<int64_t>(std::ceil(First));
    int64_t Day = Start + ((Anchor - Start) % Days + Days) % Days;
    for (; Day <= Last && Ticks.size() <= MostTicks; Day += Days)
        Ticks.push_back(static_cast<TDateTime>(Day));
    return Ticks;
}

// The ticks of a step of Months months: the first day of every month whose
// number, counted from January of year 0, the step divides, so that steps of
// 12 fall on the years that the step in years divides. Stops once past
// MostTicks.
std::vector<TDateTime> MonthTicks(TDateTime First, TDateTime Last, int Months, size_t MostTicks) {
    std::vector<TDateTime> Ticks;
    uint16_t Year = 0, Month = 0, Day = 0;
    DecodeDate(First, Year, Month, Day);
    int64_t Index = int64_t{Year} * 12 + (Month - 1) + (Day > 1 || First > std::floor(First) ? 1 : 0);
    Index += ((-Index) % Months + Months) % Months;
    for (TDateTime Date = 0.0; Ticks.size() <= MostTicks; Index += Months) {
        if (!TryEncodeDate(static_cast<int>(Index / 12), static_cast<int>(Index % 12) + 1, 1, Date) ||
            Date > Last)
            break;
        Ticks.push_back(Date);
    }
    return Ticks;
}

}  // namespace

TDateTicks DateTicks(TDateTime First, TDateTime Last, int MostTicks) {
    const auto Most = static_cast<size_t>(std::max(1, MostTicks));
    // TDateTime 2, 1 January 1900, was a Monday: weeks are counted from it.
    for (const int Days : {1, 2, 7, 14}) {
        std::vector<TDateTime> Ticks = DayTicks(First, Last, Days, Days >= 7 ? 2 : 0, Most);
        if (Ticks.size() <= Most) return {TDateUnit::Day, std::move(Ticks)};
    }
    for (const int Months : {1, 2, 3, 6}) {
        std::vector<TDateTime> Ticks = MonthTicks(First, Last, Months, Most);
        if (Ticks.size() <= Most) return {TDateUnit::Month, std::move(Ticks)};
    }
    for (int Years = 1;; Years *= 10)
        for (const int Step : {Years, 2 * Years, 5 * Years}) {
            std::vector<TDateTime> Ticks = MonthTicks(First, Last, 12 * Step, Most);
            if (Ticks.size() <= Most || Step >= 10000) return {TDateUnit::Year, std::move(Ticks)};
        }
}

double TickInterval(double Span, int MostIntervals) {
    if (!(Span > 0.0) || !std::isfinite(Span) || MostIntervals < 1) return 1.0;
    const double Least = Span / MostIntervals;
    const double Power = std::pow(10.0, std::floor(std::log10(Least)));
    for (const double Step : {1.0, 2.0, 2.5, 5.0})
        if (Step * Power >= Least * (1.0 - 1e-9)) return Step * Power;
    return 10.0 * Power;
}
