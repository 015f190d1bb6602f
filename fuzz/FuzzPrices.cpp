// A price file of any bytes behind a MASTER record whose field count and
// record length come from the input's first two bytes: ReadRates reports at
// most what the file holds, or raises an Exception before any event.
#include <cmath>
#include <cstring>

#include "FuzzSupport.h"
#include "metastock/Metastock.h"

using namespace metastock;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 2) return 0;
    uint8_t Master[2 * MasterRecordSize] = {};
    StoreIndexHeader(Master, 1);
    uint8_t* Record = Master + MasterRecordSize;
    std::memset(Record, ' ', MasterRecordSize);
    Record[0] = 1;
    Record[3] = Data[1];  // RecordLength
    Record[4] = Data[0];  // FieldCount
    Record[33] = 'D';
    std::memcpy(Record + 36, "FUZZ", 4);
    fuzzsupport::WriteFile("MASTER", Master, sizeof Master);
    fuzzsupport::WriteFile("F1.dat", Data + 2, Size - 2);

    TMetastockImport Import;
    Import.SetDirectory(fuzzsupport::ScratchDir());
    Import.ReadSymbols();
    size_t Events = 0;
    Import.SetOnStockRate([&](TObject*, TDateTime Date, double, double, double, double, double) {
        FUZZ_CHECK(Date == 0.0 || (Date >= -693593.0 && Date <= 2958465.0 && Date == std::trunc(Date)));
        ++Events;
    });
    const int FieldCount = Data[0];
    const size_t FileSize = Size - 2;
    try {
        Import.ReadRates("FUZZ");
    } catch (const Exception&) {
        FUZZ_CHECK(Events == 0);
        return 0;
    }
    if (!IsSupportedFieldCount(FieldCount)) {
        FUZZ_CHECK(Events == 0);
        return 0;
    }
    const size_t RecordCount = FileSize >= 4 ? LoadU16(Data + 2 + 2) : 0;
    FUZZ_CHECK(Events == (RecordCount > 1 ? RecordCount - 1 : 0));
    FUZZ_CHECK(Data[1] + Events * PriceRecordLength(FieldCount) <= FileSize);
    return 0;
}
