/*
 * Loads a folder's MASTER whole into FStocks, then uses an index into that list to find, check and
 * stream one security's price file. ReadSymbols has to run first: it fills the list and puts the
 * trailing delimiter on FDirectory that the price paths are built from. The price readers share
 * one path: HasReadableRecords filters the field count, OpenPriceFile checks the file against its
 * header, and ReadRecordBlocks passes bounded blocks to a callback, which may decode them. Folders
 * left in mid-write are refused with EUnfinishedWrite, a journal being looked for before a file is
 * opened and a replacement only once opening has failed.
 */
#include "metastock/Import.h"

#include <algorithm>
#include <filesystem>

#include "metastock/ReplacementFolders.h"
#include "metastock/UpdateJournal.h"

namespace metastock {

// Nothing here seeks, so the stream has to stand at its start. The header takes the space of one
// record, which puts the first security at offset 53.
TMasterRecords ReadMasterRecords(TFileStream& Master) {
    // A MASTER of at most 32767 records of 53 bytes: small enough to check and
    // read whole.
    TMasterRecords Read;
    Read.Size = Master.Size();
    if (Read.Size < static_cast<int64_t>(MasterRecordSize))
        throw EReadError("File " + Master.FileName() + " is shorter than its " + IntToStr(MasterRecordSize) +
                         "-byte header (" + IntToStr(Read.Size) + " bytes)");
    uint8_t Header[MasterRecordSize];
    Master.ReadBuffer(Header, sizeof Header);
    const TMasterExtent Extent = MasterExtent(Read.Size, Header);
    // Has to come before the resize below, where a negative count would turn into a huge size_t.
    if (Extent.FileCount < 0) throw ERangeError(NegativeFileCount(Master.FileName(), Header));
    Read.FileCount = Extent.FileCount;
    Read.Excess = Extent.Excess;
    // The smaller number wins: with 10 records announced and 7 present, 7 x 53 = 371 bytes are
    // read, Count() gives 7 and FileCount stays 10. ReadSymbols recognises a truncated MASTER by
    // that difference.
    Read.Records.resize(static_cast<size_t>(std::min<int64_t>(Extent.Present, Extent.FileCount)) *
                        MasterRecordSize);
    Master.ReadBuffer(Read.Records.data(), Read.Records.size());
    return Read;
}

namespace {

// A folder as the user typed it, before the delimiter that the components
// add: "db/." for "db/./", "db" for "db/", "/" for "/".
std::string Typed(const std::string& Directory) {
    // Only one delimiter comes off, so "db//" gives "db/". The size test also keeps back() from
    // being called on an empty string.
    return Directory.size() > 1 && Directory.back() == PathDelim ? Directory.substr(0, Directory.size() - 1)
                                                                 : Directory;
}

}  // namespace

// Directory must end in the delimiter, as MasterFileName is appended to it directly. The text is
// put together from the Kind parameter because FKind is not yet set while the base is being
// constructed, so State() and Mends() cannot be called here. Their phrases are repeated in this
// text, so a change of wording belongs in both places.
EUnfinishedWrite::EUnfinishedWrite(const std::string& Directory, const std::string& Folder, TKind Kind)
    : EFOpenError(
          Directory + MasterFileName,
          {0, std::string(Kind == TKind::Update
                              ? "the folder holds an update of its database that did not finish"
                              : "the folder holds a replacement of its database that did not finish") +
                  "; recovering the folder " +
                  (Kind == TKind::Update ? "rolls it back" : "completes or undoes it")}),
      FFolder(Folder),
      FKind(Kind) {}

// Returns a string literal, so the pointer stays valid after the exception object is gone.
const char* EUnfinishedWrite::State() const noexcept {
    return FKind == TKind::Update ? "the folder holds an update of its database that did not finish"
                                  : "the folder holds a replacement of its database that did not finish";
}

const char* EUnfinishedWrite::Mends() const noexcept {
    return FKind == TKind::Update ? "rolls it back" : "completes or undoes it";
}

void RefuseUnfinishedWrite(const std::string& Directory) {
    const std::string Folder = IncludeTrailingPathDelimiter(Directory);
    // The journal is looked for first, so a folder that holds both kinds of leftover is reported
    // as an update.
    if (HoldsJournal(Folder))
        throw EUnfinishedWrite(Folder, Typed(Directory), EUnfinishedWrite::TKind::Update);
    if (replacement::HoldsUnfinishedReplacement(Folder))
        throw EUnfinishedWrite(Folder, Typed(Directory), EUnfinishedWrite::TKind::Replacement);
}

std::unique_ptr<TFileStream> OpenMasterForReading(const std::string& Directory) {
    // Tested before opening, because a stopped update can leave a MASTER that still opens
    // normally.
    if (HoldsJournal(IncludeTrailingPathDelimiter(Directory)))
        throw EUnfinishedWrite(Directory, Typed(Directory), EUnfinishedWrite::TKind::Update);
    try {
        return std::make_unique<TFileStream>(Directory + MasterFileName, fmOpenRead | fmShareDenyWrite);
    } catch (const EFOpenError&) {
        if (replacement::HoldsUnfinishedReplacement(IncludeTrailingPathDelimiter(Directory)))
            throw EUnfinishedWrite(Directory, Typed(Directory), EUnfinishedWrite::TKind::Replacement);
        // No replacement explains the failure, so the original error goes on unchanged.
        // EUnfinishedWrite derives from EFOpenError, so a caller that catches the latter gets
        // both.
        throw;
    }
}

void TMetastockImport::ReadSymbols() {
    FDirectory = IncludeTrailingPathDelimiter(FDirectory);
    // Declared before Master and so released after the file is closed. The lock is still held
    // while OnNewSymbol runs.
    const TDatabaseLock Lock(FDirectory, TDatabaseLock::dlRead);
    const std::unique_ptr<TFileStream> Master = OpenMasterForReading(FDirectory);
    // Checked and read whole before the list is touched.
    const TMasterRecords Read = ReadMasterRecords(*Master);
    if (Read.Count() < Read.FileCount)
        throw EReadError("File " + Master->FileName() + " holds " + IntToStr(Read.Count()) + " of the " +
                         IntToStr(Read.FileCount) + " security records its header announces");

    // StockCount() gives the new total from here on, but entries are filled one by one: a handler
    // called for entry 3 still finds older or default values from entry 4 onwards.
    FStocks.resize(static_cast<size_t>(Read.FileCount));
    for (int I = 0; I < Read.FileCount; ++I) {
        TStockData& Stock = FStocks[static_cast<size_t>(I)];
        Stock = DecodeMasterRecord(Read.Record(I));
        if (FOnNewSymbol)
            FOnNewSymbol(this, Stock.ID, Stock.Valid, Stock.Name, Stock.Symbol, Stock.FirstDate,
                         Stock.LastDate);
    }
}

void TMetastockImport::GetStock(int Index, TStockData& Data) const {
    if (Index < 0 || Index >= StockCount()) throw Exception("Index out of range");
    Data = FStocks[static_cast<size_t>(Index)];
}

// Symbols are held as Windows-1252 bytes (UnreadableFieldCount converts them for display), so the
// argument has to use the same encoding: "É" is the one byte C9 there, but C3 89 in UTF-8, which
// would not match.
int TMetastockImport::IndexOfSymbol(const std::string& Symbol) const noexcept {
    for (size_t I = 0; I < FStocks.size(); ++I)
        if (FStocks[I].Symbol == Symbol) return static_cast<int>(I);
    return -1;
}

void TMetastockImport::ReadRates(const std::string& Symbol) {
    const int Index = IndexOfSymbol(Symbol);
    if (Index < 0) throw Exception("Can not find symbol file");
    ReadStockRates(Index);
}

void TMetastockImport::ReadStockRates(int Index) {
    // The entry and the handler as they are now: a handler may read the list
    // anew or change the handler while the records are reported.
    TStockData Stock;
    GetStock(Index, Stock);
    const TStockRateEvent OnStockRate = FOnStockRate;
    // The step between records in a block: 7 fields give 28 bytes, so record 2 of a block starts
    // at byte 56.
    const size_t Length = PriceRecordLength(Stock.FieldCount);
    TDateCodeDecoder Dates;
    ReadStockRecords(Index, [&](const uint8_t* Records, size_t Count) {
        // Without a handler the file is still opened, checked and read, so its errors are raised
        // all the same.
        if (!OnStockRate) return;
        for (size_t I = 0; I < Count; ++I) {
            const TPriceRecord Rate = DecodePriceRecord(Records + I * Length, Stock.FieldCount, Dates);
            OnStockRate(this, Rate.Date, Rate.Open, Rate.High, Rate.Low, Rate.Close, Rate.Volume);
        }
    });
}

// The caller must already hold the read lock. Count is set only once the file is open, so it has
// no meaning when opening raises.
std::unique_ptr<TFileStream> TMetastockImport::OpenPriceFile(int Index, int& Count) const {
    if (Index < 0 || Index >= StockCount()) throw Exception("Index out of range");
    const TStockData& Stock = FStocks[static_cast<size_t>(Index)];
    // Under the folder's read lock no writer of ours is at work: a journal
    // there is an update that stopped, whose records may be half written.
    // A replacement moves whole files, MASTER last, so a price file that
    // cannot be opened is where one shows.
    if (HoldsJournal(FDirectory))
        throw EUnfinishedWrite(FDirectory, Typed(FDirectory), EUnfinishedWrite::TKind::Update);
    // The name comes only from Directory and the file number.
    std::unique_ptr<TFileStream> Data;
    try {
        Data = std::make_unique<TFileStream>(FDirectory + PriceFileName(Stock.ID),
                                             fmOpenRead | fmShareDenyWrite);
    } catch (const EFOpenError&) {
        if (replacement::HoldsUnfinishedReplacement(FDirectory))
            throw EUnfinishedWrite(FDirectory, Typed(FDirectory), EUnfinishedWrite::TKind::Replacement);
        throw;
    }
    Count = 0;
    if (!IsSupportedFieldCount(Stock.FieldCount)) return Data;

    const int64_t Size = Data->Size();
    // Covers the header only as far as the two bytes at offset price::RecordCount. A file too
    // short even for these leaves the array zeroed, and its Size is passed on to PriceFileExtent
    // as well.
    uint8_t Header[price::RecordCount + 2] = {};
    if (Size >= static_cast<int64_t>(sizeof Header)) Data->ReadBuffer(Header, sizeof Header);
    const TPriceFileExtent Extent = PriceFileExtent(Stock, Size, Header);
    if (Extent.HeaderShort)
        throw EReadError("File " + Data->FileName() + " is shorter than its " +
                         IntToStr(Extent.HeaderLength) + "-byte header (" + IntToStr(Size) + " bytes)");
    // Only missing records are an error: 80 present of 100 announced raises, while 120 present
    // passes and the last 20 are not read.
    if (Extent.Present < Extent.Announced)
        throw EReadError("File " + Data->FileName() + " holds " + IntToStr(Extent.Present) + " of the " +
                         IntToStr(Extent.Announced) + " price records its header announces");
    // The header is Stock.RecordLength bytes long, so the first price record starts there, beyond
    // the few header bytes read above.
    Data->Seek(Stock.RecordLength);
    Count = static_cast<int>(Extent.Announced);
    return Data;
}

namespace {

// Hands Count records of Length bytes from Data to OnRecords, whole records
// straight from a bounded buffer, with where each block was read.
void ReadRecordBlocks(TFileStream& Data, int Count, size_t Length, const TStockRecordBlocksEvent& OnRecords) {
    // Divides by the widest record so that a full block of any supported width fits in BufferSize:
    // 65536 bytes and 7 fields, for example, would give 65536 / 28 = 2340 records.
    constexpr size_t kChunkRecords = TFileStream::BufferSize / (4 * MaxFieldCount);
    const size_t Room = std::min<size_t>(kChunkRecords, static_cast<size_t>(Count));
    // Every byte handed on is read first: no need to clear the buffer.
    const auto Chunk = std::make_unique_for_overwrite<uint8_t[]>(Room * Length);
    // With Room 1000 and Count 2500 the blocks hold 1000, 1000 and 500 records.
    for (int Done = 0; Done < Count;) {
        const size_t Take = std::min<size_t>(Room, static_cast<size_t>(Count - Done));
        // The position is taken before ReadBuffer moves it past the block.
        const TRecordsOrigin Origin{Data, Data.Position()};
        Data.ReadBuffer(Chunk.get(), Take * Length);
        // The buffer is reused for the next block, so Records is valid only during the call.
        // Reading goes on from wherever the stream then stands, so a callback that moves
        // Origin.File has to put it back.
        OnRecords(Chunk.get(), Take, Origin);
        Done += static_cast<int>(Take);
    }
}

}  // namespace

void TMetastockImport::ReadStockRecords(int Index, const TStockRecordsEvent& OnRecords) {
    ReadStockRecordBlocks(Index, [&OnRecords](const uint8_t* Records, size_t Count, const TRecordsOrigin&) {
        OnRecords(Records, Count);
    });
}

void TMetastockImport::ReadStockRecordBlocks(int Index, const TStockRecordBlocksEvent& OnRecords) {
    // An unsupported field count ends here, before the lock is taken. A bad index raises inside
    // the call, so FStocks can be indexed directly below.
    if (!HasReadableRecords(Index)) return;
    const TDatabaseLock Lock(FDirectory, TDatabaseLock::dlRead);
    int Count;
    const std::unique_ptr<TFileStream> Data = OpenPriceFile(Index, Count);
    // Copied before the first callback, which may rebuild FStocks.
    const int FieldCount = FStocks[static_cast<size_t>(Index)].FieldCount;
    if (Count > 0) ReadRecordBlocks(*Data, Count, PriceRecordLength(FieldCount), OnRecords);
}

void TMetastockImport::ReadStockColumns(int Index,
                                        const std::function<TRateColumns(size_t Count)>& Allocate) {
    if (!HasReadableRecords(Index)) {
        Allocate(0);
        return;
    }
    const TDatabaseLock Lock(FDirectory, TDatabaseLock::dlRead);
    int Count;
    const std::unique_ptr<TFileStream> Data = OpenPriceFile(Index, Count);
    const int FieldCount =
        FStocks[static_cast<size_t>(Index)].FieldCount;  // before Allocate changes the list
    // Runs after the checks in OpenPriceFile, so a file that is refused never reaches Allocate.
    // The columns returned need room for Count values each.
    const TRateColumns Columns = Allocate(static_cast<size_t>(Count));
    if (Count == 0) return;
    TDateCodeDecoder Dates;
    size_t At = 0;
    ReadRecordBlocks(*Data, Count, PriceRecordLength(FieldCount),
                     [&](const uint8_t* Records, size_t Take, const TRecordsOrigin&) {
                         // At is the row where the block starts: blocks of 1000, 1000 and 500
                         // records go to rows 0, 1000 and 2000.
                         DecodeRateColumns(Records, Take, FieldCount, Dates, Columns, At);
                         At += Take;
                     });
}

bool TMetastockImport::HasReadableRecords(int Index) const {
    if (Index < 0 || Index >= StockCount()) throw Exception("Index out of range");
    return IsSupportedFieldCount(FStocks[static_cast<size_t>(Index)].FieldCount);
}

std::string UnreadableFieldCount(const TStockData& Stock, const std::string& Directory) {
    return Windows1252ToUtf8(Stock.Symbol) + " (" + Directory + PriceFileName(Stock.ID) + ") has " +
           IntToStr(Stock.FieldCount) + " fields per record, not " + SupportedFieldCountsText;
}

std::string SecuritiesBeyondMaster(const std::string& Directory) {
    const std::string Folder = IncludeTrailingPathDelimiter(Directory);
    bool XMaster = false;
    int64_t PriceFiles = 0;
    std::error_code Error;
    // With the error_code argument a folder that cannot be opened gives no entries instead of an
    // exception, and so an empty warning.
    for (const auto& Entry : std::filesystem::directory_iterator(PathOfText(Folder), Error)) {
        const auto File = ParseDatabaseFileName(TextOfPath(Entry.path().filename()));
        if (File && File->Kind == TDatabaseFileKind::XMaster) XMaster = true;
        if (File && File->Kind == TDatabaseFileKind::MwdPriceFile) ++PriceFiles;
    }
    if (!XMaster && PriceFiles == 0) return {};
    // Left empty without .MWD files, so that the sentence reads "holds XMASTER of securities
    // beyond"; with both kinds it reads "holds XMASTER and 3 price files F<n>.MWD of securities
    // beyond".
    const std::string Files = PriceFiles == 0   ? std::string()
                              : PriceFiles == 1 ? "1 price file F<n>.MWD"
                                                : IntToStr(PriceFiles) + " price files F<n>.MWD";
    return Folder + " holds " + (XMaster ? XMasterFileName : "") + (XMaster && PriceFiles ? " and " : "") +
           Files + " of securities beyond those MASTER lists; these securities are not read";
}

}  // namespace metastock
