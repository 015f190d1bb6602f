// Weekly and monthly price records made from daily ones: one record for each
// calendar week (Monday to Sunday) or month that holds at least one daily
// record, dated with its last daily record's date, as a weekly or monthly
// security of the format stores them.
#pragma once

#include <cstdint>
#include <string>

#include "metastock/Format.h"

namespace metastock {

// A date as YYYY-MM-DD, for messages.
std::string IsoDateText(TDateTime Date);

// Gathers daily records, in date order, into the records of the weeks or
// months they fall in: open the first open, high the highest high, low the
// lowest low, close the last close, volume the sum of the volumes and open
// interest the last one. The values are taken as given (the stored reals,
// widened exactly) and the volume summed in double precision, so that a bar
// holds what the export then stores for it, rounded once.
class TPeriodResampler {
public:
    // Periodicity is 'W' or 'M'; anything else raises Exception.
    explicit TPeriodResampler(char Periodicity);

    char Periodicity() const noexcept { return FPeriodicity; }

    // Adds the next daily record, whose Date is a day (not 0.0) after the
    // last one added; the caller refuses dates that go back or repeat.
    // Returns true, with Bar the record of the period before, when Rate
    // begins a new period.
    bool Add(const TPriceRecord& Rate, TPriceRecord& Bar);
    // The record of the last period; false when no record was added. The
    // resampler is empty afterwards.
    bool Finish(TPriceRecord& Bar);

    // The period that Date falls in, as a message names it: "the week of
    // 2005-03-14 to 2005-03-20", "the month 2005-03".
    static std::string PeriodText(char Periodicity, TDateTime Date);

private:
    // A number for the period of Date: the day number of its Monday, or
    // 12 x year + month.
    int64_t PeriodOf(TDateTime Date) const noexcept;

    char FPeriodicity;
    bool FOpen = false;  // a period has records
    int64_t FPeriod = 0;
    TPriceRecord FBar;
};

}  // namespace metastock
