// Any bytes as a price table for from-csv, read as UTF-8 and as
// Windows-1252, with the tool's defaults and with the options of vendors'
// files (a symbol from the file's name, decimal commas, a date pattern): the
// reader accepts a table within a database's limits or
// raises an Exception naming line and column (or saying that it is empty),
// and hands on exactly the records it counted, each of a security it lists
// (a security without prices has none).
#include <cmath>
#include <sstream>
#include <vector>

#include "FuzzSupport.h"
#include "PriceCsv.h"
#include "metastock/Metastock.h"

using namespace metastock;

namespace {

void ReadTable(const std::string& Text, const cli::TPriceCsvOptions& Options) {
    std::istringstream In(Text);
    cli::TPriceCsv Csv;
    std::vector<int> Rows;
    std::vector<TPriceRecord> Rates;
    try {
        Csv = cli::ReadPriceCsvRows(In, "fuzz.csv", Options,
                                    [&](size_t Security, const TPriceRecord& Rate, const cli::TPriceRowInfo&) {
                                        if (Rows.size() <= Security) Rows.resize(Security + 1);
                                        ++Rows[Security];
                                        Rates.push_back(Rate);
                                    });
    } catch (const Exception& E) {
        // A place in the table, or for no byte at all, that it is empty; a
        // table without a symbol column where no symbol is given.
        const std::string Message = E.what();
        FUZZ_CHECK(Message.rfind("fuzz.csv:", 0) == 0 ||
                   (Text.empty() && Message.rfind("fuzz.csv is empty: ", 0) == 0) ||
                   (Options.FileSymbol.empty() && Message.rfind("fuzz.csv has no symbol column", 0) == 0));
        return;
    }
    FUZZ_CHECK(Csv.Securities.size() <= static_cast<size_t>(MaxSecurities));
    // A security without prices (a row without a date or values) has no
    // records to hand on.
    FUZZ_CHECK(Rows.size() <= Csv.Securities.size());
    Rows.resize(Csv.Securities.size());
    for (size_t I = 0; I < Csv.Securities.size(); ++I) {
        const cli::TCsvSecurity& Security = Csv.Securities[I];
        FUZZ_CHECK(IsSupportedFieldCount(Security.FieldCount));
        FUZZ_CHECK(IsKnownPeriodicity(Security.Periodicity));
        FUZZ_CHECK(Security.Records >= 0 && Security.Records <= MaxPriceRecords);
        FUZZ_CHECK(Rows[I] == Security.Records);
    }
    for (const TPriceRecord& Rate : Rates) {
        FUZZ_CHECK(Rate.Date >= 0.0 && Rate.Date == std::trunc(Rate.Date));
        uint8_t Record[4 * MaxFieldCount];
        EncodePriceRecord(Record, MaxFieldCount, Rate);  // every accepted value fits the format
    }
    FUZZ_CHECK(static_cast<int64_t>(Rates.size()) == Csv.Records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    cli::TPriceCsvOptions Options;
    ReadTable(Text, Options);
    Options.Encoding = cli::TCsvEncoding::Windows1252;
    Options.FileSymbol = "FUZZ";
    ReadTable(Text, Options);
    Options.Encoding = cli::TCsvEncoding::Utf8;
    Options.Decimal = ',';
    Options.DateFormat = "%d-%b-%y";
    ReadTable(Text, Options);
    return 0;
}
