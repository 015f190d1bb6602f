// The bars that a price chart draws: the records of the shown dates,
// aggregated into weekly, monthly or yearly bars when there are more days than
// the chart has room for. Pure functions over the records, so that what is
// drawn can be checked without pixels.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "metastock/Metastock.h"

// The length of one bar.
enum class TBarPeriod { Day, Week, Month, Year };

// The width of a bar of Period on the date axis, in days: a mean month or
// year for those.
double PeriodDays(TBarPeriod Period);

// One bar per period that has records: the first open, the highest high, the
// lowest low, the last close and the summed volume, dated with the period's
// first record. Rates are in date order; weeks start on Monday.
std::vector<metastock::TPriceRecord> AggregateBars(std::span<const metastock::TPriceRecord> Rates,
                                                   TBarPeriod Period);

// What a chart draws for the records from First to Last (both included): a
// bar per day while they are at most MaxBars (records of one day merged as
// AggregateBars merges them), else the bars of the shortest period that keeps
// to MaxBars.
struct TBars {
    TBarPeriod Period = TBarPeriod::Day;
    std::vector<metastock::TPriceRecord> Bars;
};
TBars BarsToDraw(std::span<const metastock::TPriceRecord> Rates, metastock::TDateTime First,
                 metastock::TDateTime Last, size_t MaxBars);
