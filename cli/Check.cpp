// `check`: reads a database byte by byte with the format functions, in
// bounded buffers, and reports every problem it finds where the import
// component would stop at the first one.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "CommandSupport.h"
#include "Commands.h"
#include "Csv.h"
#include "metastock/Metastock.h"

namespace metastock::cli {

namespace {

// A date code with its exact fractional part: 1050317.25, where the
// shortest text of the 4-byte real would be 1050317.2.
std::string CodeText(double Code) {
    char Text[64];
    // Fixed notation keeps an exponent out of the text, and the double gets as many digits as it
    // takes to read back the same value.
    const auto Result = std::to_chars(Text, Text + sizeof Text, Code, std::chars_format::fixed);
    return std::string(Text, Result.ptr);
}

std::string DateText(TDateTime Date) {
    std::string Out;
    AppendDate(Out, Date);
    return Out;
}

// A price file as a problem names it: "DIR/F3.dat (SYMBOL)".
std::string PriceFileWhere(const std::string& Directory, const TStockData& Stock) {
    // Directory must already end in its delimiter, as the file name is appended directly. The
    // symbol is stored as Windows-1252, while messages are UTF-8.
    return Directory + PriceFileName(Stock.ID) + " (" + Windows1252ToUtf8(Stock.Symbol) + ")";
}

// Run goes through MASTER and then each entry's price file, and gathers problems in that order;
// Problems and Summary are read afterwards. An object serves one run, as neither the problems nor
// the record total is reset.
class TDatabaseCheck {
public:
    // Without WalkDates the price files' records are left to a reader of
    // its own (TPriceDateCheck); their number and the files' sizes are
    // still checked.
    TDatabaseCheck(const std::string& Directory, bool WalkDates)
        : FName(Directory), FDirectory(IncludeTrailingPathDelimiter(Directory)), FWalkDates(WalkDates) {}

    void Run() {
        TMasterRecords Master;
        try {
            Master = ReadMaster();
        } catch (const EFolderInUse&) {
            throw;  // no problem of the database
        } catch (const Exception& Error) {
            // Without MASTER there is no list of price files to go through, so this one message is
            // the whole result.
            FProblems.push_back(ToolMessage(Error));
            return;
        }
        // Entries may share a symbol, as each is chosen by its position;
        // a price file may belong to one entry only.
        std::map<int, int> FileNumbers;
        for (int I = 0; I < Master.Count(); ++I) {
            const uint8_t* Record = Master.Record(I);
            const TStockData Stock = DecodeMasterRecord(Record);
            const int Position = I + 1;
            const std::string Where = FDirectory + "MASTER: record " + IntToStr(Position) + " (" +
                                      Windows1252ToUtf8(Stock.Symbol) + ")";
            if (!IsKnownPeriodicity(Stock.Periodicity))
                Add(Where, "periodicity '" + Windows1252ToUtf8(std::string(1, Stock.Periodicity)) +
                               "' is not D, W or M (daily, weekly or monthly)");
            // The record length is compared only for a field count that the format knows, as only
            // then is there a length to expect: 28 bytes for 7 fields.
            if (!IsSupportedFieldCount(Stock.FieldCount))
                Add(Where,
                    "field count " + IntToStr(Stock.FieldCount) + " is not " + SupportedFieldCountsText);
            else if (Stock.RecordLength != PriceRecordLength(Stock.FieldCount))
                Add(Where, "RecordLength " + IntToStr(Stock.RecordLength) + " is not 4 x its field count " +
                               IntToStr(Stock.FieldCount));
            if (Stock.ID == 0) Add(Where, "has the file number 0; price files are numbered from 1, F1.dat");
            // The raw words are read again here because Stock holds the dates already decoded,
            // where a fraction in the code may no longer show.
            for (const auto& [Offset, Field] :
                 {std::pair{master::FirstDate, "FirstDate"}, {master::LastDate, "LastDate"}})
                if (const double Code = MBFToDouble(LoadU32(Record + Offset)); Code != std::trunc(Code))
                    Add(Where, std::string(Field) + " has the date code " + CodeText(Code) +
                                   " with a fractional part, which a date code never has");
            // emplace keeps the entry that is already there, so later ones are all measured
            // against the first: if records 2, 5 and 9 share a file number, 5 and 9 are both
            // reported as having that of record 2.
            if (const auto [At, Fresh] = FileNumbers.emplace(Stock.ID, Position); !Fresh)
                Add(Where,
                    "has the file number " + IntToStr(Stock.ID) + " of record " + IntToStr(At->second));
            // A file shared by two entries is checked for each, and its records are counted twice.
            // That total is not printed, since the shared number is itself a problem.
            CheckPriceFile(Stock);
        }
        FSecurities = Master.Count();
    }

    const std::vector<std::string>& Problems() const { return FProblems; }
    // The text says "no problems found" whatever the list holds, so a caller must first see that
    // Problems is empty.
    std::string Summary() const {
        return FName + ": " + IntToStr(FSecurities) + " securities, " + IntToStr(FRecords) +
               " price records, no problems found";
    }

private:
    void Add(const std::string& Where, const std::string& What) { FProblems.push_back(Where + ": " + What); }

    // The MASTER records that are present, up to FileCount of them; a file
    // that holds more or fewer records than FileCount says is a problem.
    TMasterRecords ReadMaster() {
        const std::unique_ptr<TFileStream> Opened = OpenMasterForReading(FDirectory);
        TMasterRecords Master = ReadMasterRecords(*Opened);
        const std::string& Name = Opened->FileName();
        // Reading goes on with the records that are present: with a FileCount of 10 and 8 records,
        // this adds one problem and Run checks the 8.
        if (Master.Count() < Master.FileCount)
            Add(Name, "holds " + IntToStr(Master.Count()) + " of the " + IntToStr(Master.FileCount) +
                          " security records its FileCount says");
        else if (Master.Excess > 0)
            Add(Name, "is " + IntToStr(Master.Excess) + " bytes longer than its FileCount of " +
                          IntToStr(Master.FileCount) + " records says");
        return Master;
    }

    // Each way out of here leaves the loop in Run going, so one bad price file does not hide the
    // problems of the next.
    void CheckPriceFile(const TStockData& Stock) {
        const std::string Name = FDirectory + PriceFileName(Stock.ID);
        const std::string Where = PriceFileWhere(FDirectory, Stock);
        std::error_code Error;
        if (!std::filesystem::exists(PathOfText(Name), Error)) return Add(Where, "the price file is missing");
        // Without a known field count the records cannot be told apart. Run has already reported
        // the count.
        if (!IsSupportedFieldCount(Stock.FieldCount)) return;
        try {
            TFileStream Data(Name, fmOpenRead | fmShareDenyWrite);
            CheckPrices(Data, Where, Stock);
        } catch (const Exception& Failure) {
            FProblems.push_back(ToolMessage(Failure));
        }
    }

    void CheckPrices(TFileStream& Data, const std::string& Where, const TStockData& Stock) {
        const int64_t Size = Data.Size();
        // Just long enough to reach the end of the 2-byte RecordCount. For a smaller file the
        // zeros stay, as reading the full length would fail.
        uint8_t Header[price::RecordCount + 2] = {};
        if (Size >= static_cast<int64_t>(sizeof Header)) Data.ReadBuffer(Header, sizeof Header);
        const TPriceFileExtent Extent = PriceFileExtent(Stock, Size, Header);
        if (Extent.HeaderShort)
            return Add(Where, "is " + IntToStr(Size) + " bytes, shorter than its " +
                                  IntToStr(Extent.HeaderLength) + "-byte header");
        if (Extent.Present < Extent.Announced)
            Add(Where, "holds " + IntToStr(Extent.Present) + " of the " + IntToStr(Extent.Announced) +
                           " price records its RecordCount of " + IntToStr(Extent.RecordCount) + " says");
        else if (Size > Extent.ExpectedSize)
            Add(Where, "is " + IntToStr(Size - Extent.ExpectedSize) +
                           " bytes longer than its RecordCount of " + IntToStr(Extent.RecordCount) + " says");
        // Only records that are both announced and present are read: with 100 announced and 60
        // present, 60. So a cut file is not read past its end, and surplus bytes are not taken for
        // records.
        const int64_t Count = std::min(Extent.Present, Extent.Announced);
        FRecords += Count;
        if (!FWalkDates) return;
        TPriceDateCheck Dates(FDirectory, Stock);
        const size_t Length = PriceRecordLength(Stock.FieldCount);
        // Bounds the memory whatever the file's size: 2048 records of 28 bytes are 57344 bytes. A
        // file of 5000 records is read as 2048, 2048 and 904.
        constexpr int64_t kBlock = 2048;
        std::vector<uint8_t> Block(static_cast<size_t>(kBlock) * Length);
        // The first record starts one RecordLength into the file, after the header.
        Data.Seek(Stock.RecordLength);
        for (int64_t Done = 0; Done < Count;) {
            const int64_t Take = std::min(kBlock, Count - Done);
            Data.ReadBuffer(Block.data(), static_cast<size_t>(Take) * Length);
            Dates.Add(Block.data(), static_cast<size_t>(Take));
            Done += Take;
        }
        for (std::string& Problem : Dates.Problems()) FProblems.push_back(std::move(Problem));
    }

    std::string FName;       // as the user gave it
    std::string FDirectory;  // ending in the delimiter, for file names
    bool FWalkDates;
    std::vector<std::string> FProblems;
    int FSecurities = 0;
    int64_t FRecords = 0;
};

}  // namespace

// The field count must be a supported one, since FLength is the step from record to record in Add.
// The stock is kept for its MASTER dates, which Problems compares with those found.
TPriceDateCheck::TPriceDateCheck(const std::string& Directory, const TStockData& Stock)
    : FWhere(PriceFileWhere(IncludeTrailingPathDelimiter(Directory), Stock)),
      FStock(Stock),
      FLength(PriceRecordLength(Stock.FieldCount)) {}

// May be called block after block: the counts and the previous day carry over, so the order is
// also checked across block borders and record numbers run through the whole file. Nothing of
// Records is kept.
void TPriceDateCheck::Add(const uint8_t* Records, size_t Count) noexcept {
    // Days are compared by their codes, which order as the days do: a word
    // that the export writes for a day gives its code at once, any other the
    // code of the day it decodes to, if any.
    for (size_t I = 0; I < Count; ++I) {
        // Numbers start at 1 and include records whose date does not decode, so a reported number
        // is the position in the file.
        const int64_t Number = ++FCount;
        const uint32_t Word = LoadU32(Records + I * FLength + price::Date);
        int32_t Code = FDays(Word);
        if (Code == 0) [[unlikely]] {
            const double Stored = MBFToDouble(Word);
            // Only the first such record is remembered, the others just counted. The record goes
            // on below, so it can also count as undecoded or out of order.
            if (Stored != std::trunc(Stored) && FFractional++ == 0)
                FFirstFractional = Number, FFractionalCode = Stored;
            const TDateTime Date = FDecode(Stored);
            if (Date == 0.0) {
                if (FUndecoded++ == 0) FFirstUndecoded = Number;
                // FPrevious is left alone, so the next record is compared with the last one that
                // had a day.
                continue;
            }
            // Encoding the day again gives a whole code, which compares directly with those from
            // FDays.
            Code = DateTimeToDateCode(Date);
        }
        // Equal days are in order. FPrevious follows every dated record, so 1050317, 1050315,
        // 1050316 counts one record, the second; the third is later than the one before it.
        if (Code < FPrevious && FDisordered++ == 0)
            FFirstDisordered = Number, FBefore = FPrevious, FAfter = Code;
        FEarliest = std::min(FEarliest, Code);
        FLatest = std::max(FLatest, Code);
        FPrevious = Code;
    }
}

// Changes nothing in the object, but the comparison with MASTER is only meaningful once all
// records have been added.
std::vector<std::string> TPriceDateCheck::Problems() const {
    std::vector<std::string> Found;
    const auto Add = [this, &Found](const std::string& What) { Found.push_back(FWhere + ": " + What); };
    const auto Day = [](int32_t Code) { return DateCodeToDateTime(Code); };
    if (FUndecoded > 0)
        Add(IntToStr(FUndecoded) + " record(s) with a date that does not decode, the first is record " +
            IntToStr(FFirstUndecoded));
    if (FDisordered > 0)
        Add(IntToStr(FDisordered) + " record(s) out of date order, the first is record " +
            IntToStr(FFirstDisordered) + " (" + DateText(Day(FAfter)) + " after " + DateText(Day(FBefore)) +
            ")");
    if (FFractional > 0)
        Add(IntToStr(FFractional) +
            " record(s) with a date code that has a fractional part, the first is record " +
            IntToStr(FFirstFractional) + " (" + CodeText(FFractionalCode) + ")");
    if (FLatest == 0) {
        // Without a dated record MASTER gives no dates: the start values of
        // the export (13 October 2173 and 30 December 1899), or none.
        const bool NoDates =
            (FStock.FirstDate == TMetastockExport::kNoFirstDate || FStock.FirstDate == 0.0) &&
            FStock.LastDate == 0.0;
        // Where records exist but none has a day, the undecoded ones are already reported above,
        // and there is no range to hold against MASTER.
        if (FCount == 0 && !NoDates)
            Add("holds no price records, but MASTER gives the dates " + DateText(FStock.FirstDate) + " to " +
                DateText(FStock.LastDate));
        return Found;
    }
    // The earliest and latest days count, not those of the first and last records, so a file out
    // of order is not reported again here if MASTER has its true range.
    if (FStock.FirstDate != Day(FEarliest))
        Add("MASTER gives the first date " + DateText(FStock.FirstDate) + ", the file " +
            DateText(Day(FEarliest)));
    if (FStock.LastDate != Day(FLatest))
        Add("MASTER gives the last date " + DateText(FStock.LastDate) + ", the file " +
            DateText(Day(FLatest)));
    return Found;
}

// The read lock is held until the problems are copied out. With WalkDates false the caller has to
// feed the records to a TPriceDateCheck itself, as the copy command does while it reads them.
std::vector<std::string> DatabaseProblems(const std::string& Directory, bool WalkDates) {
    const TDatabaseLock Lock(Directory, TDatabaseLock::dlRead);
    TDatabaseCheck Check(Directory, WalkDates);
    Check.Run();
    return Check.Problems();
}

// True means that no problem was found, and only then is the summary written.
bool CheckDatabase(const std::string& Directory, std::ostream& Out) {
    const TDatabaseLock Lock(Directory, TDatabaseLock::dlRead);
    TDatabaseCheck Check(Directory, true);
    Check.Run();
    for (const std::string& Problem : Check.Problems()) Out << Problem << '\n';
    if (Check.Problems().empty()) Out << Check.Summary() << '\n';
    return Check.Problems().empty();
}

}  // namespace metastock::cli
