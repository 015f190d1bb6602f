/*
 * Records what a database folder holds and later tells whether it still holds the same. Take and
 * Unchanged both read through ReadMaster and ReadPriceFile, so like is compared with like. Those
 * two turn a stream error into a value of its own, so an unreadable file is compared, not
 * reported.
 */
#include "ReadSnapshot.h"

#include <algorithm>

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
    // A MASTER holds at most 65535 records of 53 bytes, which are what the
    // list comes from; bytes beyond them count by the file's size, which
    // ends what is kept.
    constexpr int64_t Most = 65536 * 53;
    try {
        TFileStream Master(Directory + MasterFileName, fmOpenRead);
        const int64_t Size = Master.Size();
        std::vector<uint8_t> Bytes(static_cast<size_t>(std::min(Size, Most)));
        Master.ReadBuffer(Bytes.data(), Bytes.size());
        // The size follows as eight bytes, lowest first, so an empty MASTER gives eight zeros and
        // differs from the empty result of a failed read.
        for (int Shift = 0; Shift < 64; Shift += 8) Bytes.push_back(static_cast<uint8_t>(Size >> Shift));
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
        // A read can fail after Size is set; the reset makes that equal to a file that never
        // opened.
        Seen = {};
    }
    return Seen;
}
