// The copy of a database's securities from an import component into an
// export component: the one way the tool's copy, the app's Write Stocks and
// the Python package copy a database.
#pragma once

#include <functional>

#include "metastock/Export.h"
#include "metastock/Import.h"

namespace metastock {

struct TCopyEvents {
    // After each block of records: for a display that stays drawn while a
    // long security is copied, and may raise EAbort to stop.
    std::function<void()> OnRecords;
    // After each security, Done of Total.
    std::function<void(int Done, int Total)> OnSecurity;
    // For a security whose field count the format does not define: it is
    // copied with its listing and an empty price file of 7 fields, its price
    // file not read (see UnreadableFieldCount).
    std::function<void(int Index, const TStockData& Stock)> OnWithoutPrices;
};

// Copies the first Count entries of Import's list (all of them when Count is
// -1), in list order, into Export, whose Directory is set and whose list is
// empty: each security's name, symbol and field count, and its price records
// as stored, open interest included; a record is re-encoded only where it
// is not in the form the export writes (TPriceRecordRecoder). The caller
// writes the index files (WriteMaster) after. A failure completes the price
// file left open before it leaves.
void CopySecurities(TMetastockImport& Import, TMetastockExport& Export, const TCopyEvents& Events = {},
                    int Count = -1);

}  // namespace metastock
