// Any bytes as MASTER: ReadSymbols gives a list that agrees with the file, or
// an Exception; the record decoder takes any 53 bytes.
#include "FuzzSupport.h"
#include "metastock/Metastock.h"

using namespace metastock;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    for (size_t At = 0; At + MasterRecordSize <= Size; At += MasterRecordSize) {
        const TStockData Stock = DecodeMasterRecord(Data + At);
        FUZZ_CHECK(Stock.Name.size() <= NameWidth && Stock.Symbol.size() <= SymbolWidth);
        FUZZ_CHECK(Trim(Stock.Name) == Stock.Name && Trim(Stock.Symbol) == Stock.Symbol);
    }

    fuzzsupport::WriteFile("MASTER", Data, Size);
    TMetastockImport Import;
    Import.SetDirectory(fuzzsupport::ScratchDir());
    int Events = 0;
    Import.SetOnNewSymbol([&](TObject*, int ID, bool, std::string, std::string, TDateTime, TDateTime) {
        FUZZ_CHECK(ID >= 0 && ID <= 255);
        ++Events;
    });
    try {
        Import.ReadSymbols();
    } catch (const Exception&) {
        FUZZ_CHECK(Events == 0);  // every refusal comes before the first event
        return 0;
    }
    FUZZ_CHECK(Size >= MasterRecordSize);
    const int FileCount = MasterFileCount(Data);
    FUZZ_CHECK(Import.StockCount() == FileCount && Events == FileCount);
    FUZZ_CHECK(Size >= MasterRecordSize * (static_cast<size_t>(FileCount) + 1));
    return 0;
}
