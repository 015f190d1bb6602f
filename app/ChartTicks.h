// Where the axes of a price chart put their ticks: round dates on the date
// axis, round values on the price and volume axes. Pure functions, so that
// the ticks can be checked without pixels.
#pragma once

#include <vector>

#include "metastock/Metastock.h"

// The unit of the round dates that the date axis ticks at, which its labels
// show: a date, a month and year, or a year.
enum class TDateUnit { Day, Month, Year };
struct TDateTicks {
    TDateUnit Unit = TDateUnit::Day;
    std::vector<metastock::TDateTime> Dates;
};
// The round dates from First to Last (both included) for at most MostTicks
// ticks, in the finest step that keeps to it: every day, every second day,
// every Monday or every second Monday; the first of every 1, 2, 3 or 6
// months; the first of January of every 1, 2, 5, 10, 20, 50, ... years
// (those divisible by the step).
TDateTicks DateTicks(metastock::TDateTime First, metastock::TDateTime Last, int MostTicks);

// The distance between the ticks of a value axis over Span, as charting
// programs place them: the smallest round number (1, 2, 2.5 or 5 times a
// power of ten) that divides Span into at most MostIntervals parts.
double TickInterval(double Span, int MostIntervals);
