#include "metastock/Import.h"

#include <algorithm>
#include <filesystem>

#include "metastock/DatabaseReplacement.h"

namespace metastock {

TMetastockImport::~TMetastockImport() {
    FStocks.clear();
}

void TMetastockImport::ReadSymbols() {
    FDirectory = IncludeTrailingPathDelimiter(FDirectory);
    const TDatabaseLock Lock(FDirectory, TDatabaseLock::dlRead);
    const std::unique_ptr<TFileStream> Opened = OpenMasterForReading(FDirectory);
    TFileStream& Master = *Opened;

    // A MASTER of at most 32767 records of 53 bytes: small enough to check and
    // read whole before the list is touched.
    const int64_t Size = Master.Size();
    if (Size < static_cast<int64_t>(MasterRecordSize))
        throw EReadError("File " + Master.FileName() + " is shorter than its " + IntToStr(MasterRecordSize) +
                         "-byte header (" + IntToStr(Size) + " bytes)");
    uint8_t Header[MasterRecordSize];
    Master.ReadBuffer(Header, sizeof Header);
    const int FileCount = MasterFileCount(Header);
    if (FileCount < 0) throw ERangeError(NegativeFileCount(Master.FileName(), Header));
    const int64_t Present = (Size - static_cast<int64_t>(MasterRecordSize)) / MasterRecordSize;
    if (Present < FileCount)
        throw EReadError("File " + Master.FileName() + " holds " + IntToStr(Present) + " of the " +
                         IntToStr(FileCount) + " security records its header announces");
    std::vector<uint8_t> Records(static_cast<size_t>(FileCount) * MasterRecordSize);
    Master.ReadBuffer(Records.data(), Records.size());

    FStocks.resize(static_cast<size_t>(FileCount));
    for (int I = 0; I < FileCount; ++I) {
        TStockData& Stock = FStocks[static_cast<size_t>(I)];
        Stock = DecodeMasterRecord(Records.data() + static_cast<size_t>(I) * MasterRecordSize);
        if (FOnNewSymbol)
            FOnNewSymbol(this, Stock.ID, Stock.Valid, Stock.Name, Stock.Symbol, Stock.FirstDate,
                         Stock.LastDate);
    }
}

void TMetastockImport::GetStock(int Index, TStockData& Data) const {
    if (Index < 0 || Index >= StockCount()) throw Exception("Index out of range");
    Data = FStocks[static_cast<size_t>(Index)];
}

int TMetastockImport::FindSymbol(const std::string& Symbol, int& ID) const {
    for (size_t I = 0; I < FStocks.size(); ++I)
        if (FStocks[I].Symbol == Symbol) {
            ID = FStocks[I].ID;
            return static_cast<int>(I);
        }
    return -1;
}

void TMetastockImport::ReadRates(const std::string& Symbol) {
    int ID = 0;
    const int Index = FindSymbol(Symbol, ID);
    if (Index < 0) throw Exception("Can not find symbol file");
    ReadStockRates(Index);
}

void TMetastockImport::ReadStockRates(int Index) {
    // The entry and the handler as they are now: a handler may read the list
    // anew or change the handler while the records are reported.
    TStockData Stock;
    GetStock(Index, Stock);
    const TStockRateEvent OnStockRate = FOnStockRate;
    const size_t Length = PriceRecordLength(Stock.FieldCount);
    TDateCodeDecoder Dates;
    ReadStockRecords(Index, [&](const uint8_t* Records, size_t Count) {
        if (!OnStockRate) return;
        for (size_t I = 0; I < Count; ++I) {
            const TPriceRecord Rate = DecodePriceRecord(Records + I * Length, Stock.FieldCount, Dates);
            OnStockRate(this, Rate.Date, Rate.Open, Rate.High, Rate.Low, Rate.Close, Rate.Volume);
        }
    });
}

std::unique_ptr<TFileStream> TMetastockImport::OpenPriceFile(int Index, int& Count) const {
    if (Index < 0 || Index >= StockCount()) throw Exception("Index out of range");
    const TStockData& Stock = FStocks[static_cast<size_t>(Index)];
    // The name comes only from Directory and the file number.
    auto Data =
        std::make_unique<TFileStream>(FDirectory + PriceFileName(Stock.ID), fmOpenRead | fmShareDenyWrite);
    Count = 0;
    if (!IsSupportedFieldCount(Stock.FieldCount)) return Data;

    const int64_t Size = Data->Size();
    const int64_t HeaderLength = std::max<int64_t>(4, Stock.RecordLength);
    if (Size < HeaderLength)
        throw EReadError("File " + Data->FileName() + " is shorter than its " + IntToStr(HeaderLength) +
                         "-byte header (" + IntToStr(Size) + " bytes)");
    uint8_t Header[4];
    Data->ReadBuffer(Header, sizeof Header);
    const int Announced = std::max(0, PriceRecordCount(Header) - 1);
    const int64_t Present =
        (Size - Stock.RecordLength) / static_cast<int64_t>(PriceRecordLength(Stock.FieldCount));
    if (Present < Announced)
        throw EReadError("File " + Data->FileName() + " holds " + IntToStr(Present) + " of the " +
                         IntToStr(Announced) + " price records its header announces");
    Data->Seek(Stock.RecordLength);
    Count = Announced;
    return Data;
}

namespace {

// Hands Count records of Length bytes from Data to OnRecords, whole records
// straight from a bounded buffer.
void ReadRecordBlocks(TFileStream& Data, int Count, size_t Length, const TStockRecordsEvent& OnRecords) {
    constexpr size_t kChunkRecords = TFileStream::BufferSize / (4 * MaxFieldCount);
    std::vector<uint8_t> Chunk(kChunkRecords * Length);
    for (int Done = 0; Done < Count;) {
        const size_t Take = std::min<size_t>(kChunkRecords, static_cast<size_t>(Count - Done));
        Data.ReadBuffer(Chunk.data(), Take * Length);
        OnRecords(Chunk.data(), Take);
        Done += static_cast<int>(Take);
    }
}

}  // namespace

void TMetastockImport::ReadStockRecords(int Index, const TStockRecordsEvent& OnRecords) {
    const TDatabaseLock Lock(FDirectory, TDatabaseLock::dlRead);
    int Count;
    const std::unique_ptr<TFileStream> Data = OpenPriceFile(Index, Count);
    const int FieldCount = FStocks[static_cast<size_t>(Index)].FieldCount;
    if (Count > 0) ReadRecordBlocks(*Data, Count, PriceRecordLength(FieldCount), OnRecords);
}

void TMetastockImport::ReadStockColumns(int Index,
                                        const std::function<TRateColumns(size_t Count)>& Allocate) {
    const TDatabaseLock Lock(FDirectory, TDatabaseLock::dlRead);
    int Count;
    const std::unique_ptr<TFileStream> Data = OpenPriceFile(Index, Count);
    const int FieldCount =
        FStocks[static_cast<size_t>(Index)].FieldCount;  // before Allocate changes the list
    const TRateColumns Columns = Allocate(static_cast<size_t>(Count));
    if (Count == 0) return;
    TDateCodeDecoder Dates;
    size_t At = 0;
    ReadRecordBlocks(*Data, Count, PriceRecordLength(FieldCount), [&](const uint8_t* Records, size_t Take) {
        DecodeRateColumns(Records, Take, FieldCount, Dates, Columns, At);
        At += Take;
    });
}

std::string SecuritiesBeyondMaster(const std::string& Directory) {
    const std::string Folder = IncludeTrailingPathDelimiter(Directory);
    bool XMaster = false;
    int64_t PriceFiles = 0;
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(PathOfText(Folder), Error)) {
        std::string Name = TextOfPath(Entry.path().filename());
        std::transform(Name.begin(), Name.end(), Name.begin(),
                       [](char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; });
        if (Name == "XMASTER") XMaster = true;
        const bool Numbered = Name.size() > 5 && Name[0] == 'F' && Name.ends_with(".MWD") &&
                              Name.find_first_not_of("0123456789", 1) == Name.size() - 4;
        if (Numbered) ++PriceFiles;
    }
    if (!XMaster && PriceFiles == 0) return {};
    const std::string Files = PriceFiles == 0   ? std::string()
                              : PriceFiles == 1 ? "1 price file F<n>.MWD"
                                                : IntToStr(PriceFiles) + " price files F<n>.MWD";
    return Folder + " holds " + (XMaster ? "XMASTER" : "") + (XMaster && PriceFiles ? " and " : "") + Files +
           " of securities beyond those MASTER lists; these securities are not read";
}

}  // namespace metastock
