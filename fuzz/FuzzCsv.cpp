// Any bytes as a price table for from-csv: the reader accepts a table within
// a database's limits or raises an Exception naming line and column, and
// reading the rows again hands on exactly the records it counted.
#include <sstream>

#include "FuzzSupport.h"
#include "PriceCsv.h"
#include "metastock/Metastock.h"

using namespace metastock;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    std::istringstream In(Text);
    cli::TPriceCsv Csv;
    try {
        Csv = cli::ReadPriceCsv(In, "fuzz.csv");
    } catch (const Exception& E) {
        FUZZ_CHECK(std::string(E.what()).rfind("fuzz.csv:", 0) == 0);
        return 0;
    }
    FUZZ_CHECK(Csv.Securities.size() <= static_cast<size_t>(MaxSecurities));
    int64_t Total = 0;
    for (size_t I = 0; I < Csv.Securities.size(); ++I) {
        const cli::TCsvSecurity& Security = Csv.Securities[I];
        FUZZ_CHECK(IsSupportedFieldCount(Security.FieldCount));
        FUZZ_CHECK(Security.Records >= 1 && Security.Records <= MaxPriceRecords);
        int Rows = 0;
        std::istringstream Again(Text);
        cli::ReadSecurityRows(Again, "fuzz.csv", Csv, I, [&](const TPriceRecord& Rate) {
            FUZZ_CHECK(Rate.Date >= 0.0 && Rate.Date == std::trunc(Rate.Date));
            uint8_t Record[4 * MaxFieldCount];
            EncodePriceRecord(Record, Security.FieldCount, Rate);  // every accepted value fits the format
            ++Rows;
        });
        FUZZ_CHECK(Rows == Security.Records);
        Total += Rows;
    }
    FUZZ_CHECK(Total == Csv.Records);
    return 0;
}
