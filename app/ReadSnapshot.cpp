#include "ReadSnapshot.h"

using namespace metastock;

TReadSnapshot TReadSnapshot::Take(const TMetastockImport& Import) {
    TReadSnapshot Snapshot;
    Snapshot.FDirectory = Import.Directory();
    Snapshot.FMaster = ReadMaster(Snapshot.FDirectory);
    TStockData Stock;
    for (int I = 0; I < Import.StockCount(); ++I) {
        Import.GetStock(I, Stock);
        Snapshot.FFileNumbers.push_back(Stock.ID);
        Snapshot.FPriceFiles.push_back(ReadPriceFile(Snapshot.FDirectory, Stock.ID));
    }
    return Snapshot;
}

bool TReadSnapshot::Unchanged(int Entry) const {
    if (ReadMaster(FDirectory) != FMaster) return false;
    for (size_t I = 0; I < FFileNumbers.size(); ++I)
        if ((Entry < 0 || static_cast<size_t>(Entry) == I) &&
            ReadPriceFile(FDirectory, FFileNumbers[I]) != FPriceFiles[I])
            return false;
    return true;
}

std::vector<uint8_t> TReadSnapshot::ReadMaster(const std::string& Directory) {
    // A MASTER holds at most 65535 records of 53 bytes; one that is larger
    // than that is no MASTER the list came from, and a byte tells it apart.
    try {
        TFileStream Master(Directory + "MASTER", fmOpenRead);
        const int64_t Size = Master.Size();
        if (Size > 65536 * 53) return {0xFF};
        std::vector<uint8_t> Bytes(static_cast<size_t>(Size));
        Master.ReadBuffer(Bytes.data(), Bytes.size());
        return Bytes;
    } catch (const EStreamError&) {
        return {};
    }
}

TReadSnapshot::TFileSeen TReadSnapshot::ReadPriceFile(const std::string& Directory, int FileNumber) {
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
    return Seen;
}
