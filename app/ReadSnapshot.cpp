#include "ReadSnapshot.h"

using namespace metastock;

TReadSnapshot TReadSnapshot::Take(const TMetastockImport& Import) {
    std::vector<int> FileNumbers;
    FileNumbers.reserve(static_cast<size_t>(Import.StockCount()));
    TStockData Stock;
    for (int I = 0; I < Import.StockCount(); ++I) {
        Import.GetStock(I, Stock);
        FileNumbers.push_back(Stock.ID);
    }
    return Read(Import.Directory(), FileNumbers);
}

bool TReadSnapshot::Unchanged() const {
    return Read(FDirectory, FFileNumbers) == *this;
}

TReadSnapshot TReadSnapshot::Read(const std::string& Directory, const std::vector<int>& FileNumbers) {
    TReadSnapshot Snapshot;
    Snapshot.FDirectory = Directory;
    Snapshot.FFileNumbers = FileNumbers;
    // A MASTER holds at most 65535 records of 53 bytes; one that is larger
    // than that is no MASTER the list came from, and its size tells it apart.
    try {
        TFileStream Master(Directory + "MASTER", fmOpenRead);
        const int64_t Size = Master.Size();
        if (Size <= 65536 * 53) {
            Snapshot.FMaster.resize(static_cast<size_t>(Size));
            Master.ReadBuffer(Snapshot.FMaster.data(), Snapshot.FMaster.size());
        } else {
            Snapshot.FMaster.assign({0xFF});
        }
    } catch (const EStreamError&) {
        Snapshot.FMaster.clear();
    }
    Snapshot.FPriceFiles.reserve(FileNumbers.size());
    for (const int FileNumber : FileNumbers) {
        TFileSeen Seen;
        try {
            TFileStream Prices(Directory + PriceFileName(FileNumber), fmOpenRead);
            Seen.Size = Prices.Size();
            uint8_t Header[price::RecordCount + 2] = {};
            if (Seen.Size >= static_cast<int64_t>(sizeof Header)) {
                Prices.ReadBuffer(Header, sizeof Header);
                Seen.RecordCount = PriceRecordCount(Header);
            }
        } catch (const EStreamError&) {
            Seen = {};
        }
        Snapshot.FPriceFiles.push_back(Seen);
    }
    return Snapshot;
}
