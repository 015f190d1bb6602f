// TMetastockImport: reads the securities of a database directory from MASTER
// and the prices of one security from its price file, reporting them through
// events.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "metastock/Format.h"
#include "metastock/platform/Classes.h"

namespace metastock {

using TNewSymbolEvent = std::function<void(TObject* Sender, int ID, bool Valid, std::string Name,
                                           std::string Symbol, TDateTime FirstDate, TDateTime LastDate)>;
using TStockRateEvent = std::function<void(TObject* Sender, TDateTime Date, double Open, double High,
                                           double Low, double Close, double Volume)>;
// A block of Count whole price records as stored, 4 x FieldCount bytes each.
using TStockRecordsEvent = std::function<void(const uint8_t* Records, size_t Count)>;
// Where such a block was read: its price file, open for reading, and the
// offset of its first record, for a copy that lets the system move the
// bytes (TFileStream::CopyFrom).
struct TRecordsOrigin {
    TFileStream& File;
    int64_t Offset;
};
using TStockRecordBlocksEvent =
    std::function<void(const uint8_t* Records, size_t Count, const TRecordsOrigin& Origin)>;

// Each read holds the folder's database lock shared (TDatabaseLock) and opens
// its files shared with other readers: readers never refuse each other, and
// a folder that a writer holds raises EFolderInUse at once.
class TMetastockImport : public TComponent {
public:
    explicit TMetastockImport(TComponent* AOwner = nullptr) : TComponent(AOwner) {}

    const std::string& Directory() const noexcept { return FDirectory; }
    void SetDirectory(std::string Value) { FDirectory = std::move(Value); }
    const TNewSymbolEvent& OnNewSymbol() const noexcept { return FOnNewSymbol; }
    void SetOnNewSymbol(TNewSymbolEvent Value) { FOnNewSymbol = std::move(Value); }
    const TStockRateEvent& OnStockRate() const noexcept { return FOnStockRate; }
    void SetOnStockRate(TStockRateEvent Value) { FOnStockRate = std::move(Value); }

    // Rebuilds the list from Directory's MASTER, firing OnNewSymbol per entry.
    // Directory is first made to end in the path delimiter. A MASTER shorter
    // than its header or its FileCount records raises EReadError before the
    // list changes or any event fires. A folder without MASTER that holds a
    // replacement a run left unfinished says so (EFOpenError).
    void ReadSymbols();
    int StockCount() const noexcept { return static_cast<int>(FStocks.size()); }
    // Copies entry Index into Data; "Index out of range" when there is none.
    void GetStock(int Index, TStockData& Data) const;
    // The entry of the first security listed with Symbol (compared exactly,
    // byte for byte); -1 when none is.
    int IndexOfSymbol(const std::string& Symbol) const noexcept;
    // Reports every price record of the first security listed with Symbol
    // through OnStockRate, in file order; "Can not find symbol file" when
    // none is. A price file shorter than its header or its RecordCount - 1
    // records raises EReadError before any event fires. For a field count
    // other than 5, 6 or 7 the file is opened and closed, nothing reported.
    void ReadRates(const std::string& Symbol);
    // Reports every price record of entry Index, as ReadRates does for the
    // entry it finds; "Index out of range" when there is none. For callers that
    // walk the whole list, where two entries may share one symbol.
    void ReadStockRates(int Index);
    // Hands the price records of entry Index as stored to OnRecords, in file
    // order and in blocks of bounded size, after the checks ReadStockRates
    // makes. For a field count other than 5, 6 or 7 the price file is not
    // opened: records of unknown length are none to hand on (see
    // UnreadableFieldCount). For a copy that need not decode every value (see
    // TPriceRecordRecoder).
    void ReadStockRecords(int Index, const TStockRecordsEvent& OnRecords);
    // ReadStockRecords that also says where each block was read.
    void ReadStockRecordBlocks(int Index, const TStockRecordBlocksEvent& OnRecords);
    // Decodes every price record of entry Index into the columns that
    // Allocate returns for their number, in file order and in blocks of
    // bounded size, after the checks ReadStockRecords makes. Allocate is
    // called once, before any record is read, with 0 for a field count other
    // than 5, 6 or 7, whose price file is not opened. For callers that keep
    // every value of many records.
    void ReadStockColumns(int Index, const std::function<TRateColumns(size_t Count)>& Allocate);

private:
    // Whether entry Index has records this library reads: a field count of
    // 5, 6 or 7. "Index out of range" when there is no such entry.
    bool HasReadableRecords(int Index) const;
    // Opens the price file of entry Index, checks it against its header and
    // moves to the first record; Count gets the number of records to read, 0
    // for a field count other than 5, 6 or 7.
    std::unique_ptr<TFileStream> OpenPriceFile(int Index, int& Count) const;

    std::string FDirectory;
    std::vector<TStockData> FStocks;
    TNewSymbolEvent FOnNewSymbol;
    TStockRateEvent FOnStockRate;
};

// The records of a MASTER as stored: FileCount, and the security records
// that are there, up to FileCount of them.
struct TMasterRecords {
    int64_t Size = 0;    // of the file, in bytes
    int FileCount = 0;   // as the header announces it
    int64_t Excess = 0;  // bytes after the announced records; 0 when some are missing
    std::vector<uint8_t> Records;

    int Count() const noexcept { return static_cast<int>(Records.size() / MasterRecordSize); }
    const uint8_t* Record(int I) const noexcept {
        return Records.data() + static_cast<size_t>(I) * MasterRecordSize;
    }
};
// Reads an open MASTER from its start: the one reader of the index that the
// import component, the check and the replacement share. Raises EReadError
// for a file shorter than its header and ERangeError for a FileCount that
// is negative as a signed 16-bit number; a file that ends before its
// FileCount records gives those that are there.
TMasterRecords ReadMasterRecords(TFileStream& Master);

// What a security whose field count the format does not define is, for a
// warning: "SYMBOL (DIRECTORYF7.dat) has 9 fields per record, not 5, 6 or
// 7". Directory may be empty, to name the price file alone.
std::string UnreadableFieldCount(const TStockData& Stock, const std::string& Directory = {});

// A warning for a folder that holds securities beyond those MASTER lists:
// the further index XMASTER or price files F<n>.MWD (names in any letter
// case), which this library does not read. It names XMASTER and counts the
// .MWD files; empty when there are none.
std::string SecuritiesBeyondMaster(const std::string& Directory);

// A folder whose database a stopped writer left half changed: an update in
// place (its journal is there) or a replacement. Readers refuse it;
// recovering the folder (RecoverDatabase) rolls the update back, or
// completes or undoes the replacement. The reason says so without naming a
// program's command: a front end adds its own from State and Mends.
class EUnfinishedWrite : public EFOpenError {
public:
    enum class TKind { Update, Replacement };
    // Folder as the user gave it, without a trailing delimiter.
    EUnfinishedWrite(const std::string& Directory, const std::string& Folder, TKind Kind);
    TKind Kind() const noexcept { return FKind; }
    const std::string& Folder() const noexcept { return FFolder; }
    // "the folder holds an update of its database that did not finish"
    const char* State() const noexcept;
    // What recovering does about it: "rolls it back", "completes or undoes it".
    const char* Mends() const noexcept;

private:
    std::string FFolder;
    TKind FKind;
};

// Raises EUnfinishedWrite when Directory holds an update that did not
// finish or a replacement that recovery would complete or undo: for a
// command that must refuse before anything is recovered or written.
void RefuseUnfinishedWrite(const std::string& Directory);

// Opens the MASTER of Directory (ending in the delimiter) for reading, shared
// with other readers. A folder that holds an update that did not finish, or
// whose MASTER cannot be opened because a replacement did not finish, is
// refused with EUnfinishedWrite.
std::unique_ptr<TFileStream> OpenMasterForReading(const std::string& Directory);

}  // namespace metastock
