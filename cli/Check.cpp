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

#include "Commands.h"
#include "Csv.h"
#include "metastock/Metastock.h"

namespace metastock::cli {

namespace {

// A date code with its exact fractional part: 1050317.25, where the
// shortest text of the 4-byte real would be 1050317.2.
std::string CodeText(double Code) {
    char Text[64];
    const auto Result = std::to_chars(Text, Text + sizeof Text, Code, std::chars_format::fixed);
    return std::string(Text, Result.ptr);
}

std::string DateText(TDateTime Date) {
    std::string Out;
    AppendDate(Out, Date);
    return Out;
}

class TDatabaseCheck {
public:
    explicit TDatabaseCheck(const std::string& Directory)
        : FName(Directory), FDirectory(IncludeTrailingPathDelimiter(Directory)) {}

    void Run() {
        TMasterRecords Master;
        try {
            Master = ReadMaster();
        } catch (const EFolderInUse&) {
            throw;  // no problem of the database
        } catch (const Exception& Error) {
            FProblems.push_back(MessageWithReason(Error));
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
            if (Record[master::Periodicity] != 'D')
                Add(Where,
                    "periodicity '" +
                        Windows1252ToUtf8(std::string(1, static_cast<char>(Record[master::Periodicity]))) +
                        "' is not D (daily)");
            if (!IsSupportedFieldCount(Stock.FieldCount))
                Add(Where, "field count " + IntToStr(Stock.FieldCount) + " is not 5, 6 or 7");
            else if (Stock.RecordLength != PriceRecordLength(Stock.FieldCount))
                Add(Where, "RecordLength " + IntToStr(Stock.RecordLength) + " is not 4 x its field count " +
                               IntToStr(Stock.FieldCount));
            if (Stock.ID == 0) Add(Where, "has the file number 0; price files are numbered from 1, F1.dat");
            for (const auto& [Offset, Field] :
                 {std::pair{master::FirstDate, "FirstDate"}, {master::LastDate, "LastDate"}})
                if (const double Code = MBFToDouble(LoadU32(Record + Offset)); Code != std::trunc(Code))
                    Add(Where, std::string(Field) + " has the date code " + CodeText(Code) +
                                   " with a fractional part, which a date code never has");
            if (const auto [At, Fresh] = FileNumbers.emplace(Stock.ID, Position); !Fresh)
                Add(Where,
                    "has the file number " + IntToStr(Stock.ID) + " of record " + IntToStr(At->second));
            CheckPriceFile(Stock);
        }
        FSecurities = Master.Count();
    }

    const std::vector<std::string>& Problems() const { return FProblems; }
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
        if (Master.Count() < Master.FileCount)
            Add(Name, "holds " + IntToStr(Master.Count()) + " of the " + IntToStr(Master.FileCount) +
                          " security records its FileCount says");
        else if (Master.Excess > 0)
            Add(Name, "is " + IntToStr(Master.Excess) + " bytes longer than its FileCount of " +
                          IntToStr(Master.FileCount) + " records says");
        return Master;
    }

    void CheckPriceFile(const TStockData& Stock) {
        const std::string Name = FDirectory + PriceFileName(Stock.ID);
        const std::string Where = Name + " (" + Windows1252ToUtf8(Stock.Symbol) + ")";
        std::error_code Error;
        if (!std::filesystem::exists(PathOfText(Name), Error)) return Add(Where, "the price file is missing");
        if (!IsSupportedFieldCount(Stock.FieldCount)) return;
        try {
            TFileStream Data(Name, fmOpenRead | fmShareDenyWrite);
            CheckPrices(Data, Where, Stock);
        } catch (const Exception& Failure) {
            FProblems.push_back(MessageWithReason(Failure));
        }
    }

    void CheckPrices(TFileStream& Data, const std::string& Where, const TStockData& Stock) {
        const int64_t Size = Data.Size();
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
        CheckDates(Data, Where, Stock, std::min(Extent.Present, Extent.Announced));
    }

    // Walks the dates of the records in bounded blocks: each must decode and
    // none may come before the one it follows; the earliest and the latest
    // must be the dates MASTER gives.
    void CheckDates(TFileStream& Data, const std::string& Where, const TStockData& Stock, int64_t Count) {
        const size_t Length = PriceRecordLength(Stock.FieldCount);
        constexpr int64_t kBlock = 2048;
        std::vector<uint8_t> Block(static_cast<size_t>(kBlock) * Length);
        int64_t Undecoded = 0, FirstUndecoded = 0, Disordered = 0, FirstDisordered = 0;
        int64_t Fractional = 0, FirstFractional = 0;
        double FractionalCode = 0.0;
        TDateTime Previous = 0.0, Earliest = 0.0, Latest = 0.0, Before = 0.0, After = 0.0;
        TDateCodeDecoder Decode;
        Data.Seek(Stock.RecordLength);
        for (int64_t Done = 0; Done < Count;) {
            const int64_t Take = std::min(kBlock, Count - Done);
            Data.ReadBuffer(Block.data(), static_cast<size_t>(Take) * Length);
            for (int64_t I = 0; I < Take; ++I) {
                const int64_t Number = Done + I + 1;
                const double Code = MBFToDouble(LoadU32(Block.data() + I * Length + price::Date));
                if (Code != std::trunc(Code) && Fractional++ == 0)
                    FirstFractional = Number, FractionalCode = Code;
                const TDateTime Date = Decode(Code);
                if (Date == 0.0) {
                    if (Undecoded++ == 0) FirstUndecoded = Number;
                    continue;
                }
                if (Previous != 0.0 && Date < Previous && Disordered++ == 0)
                    FirstDisordered = Number, Before = Previous, After = Date;
                if (Earliest == 0.0 || Date < Earliest) Earliest = Date;
                Latest = std::max(Latest, Date);
                Previous = Date;
            }
            Done += Take;
        }
        FRecords += Count;
        if (Undecoded > 0)
            Add(Where, IntToStr(Undecoded) +
                           " record(s) with a date that does not decode, the first is record " +
                           IntToStr(FirstUndecoded));
        if (Disordered > 0)
            Add(Where, IntToStr(Disordered) + " record(s) out of date order, the first is record " +
                           IntToStr(FirstDisordered) + " (" + DateText(After) + " after " + DateText(Before) +
                           ")");
        if (Fractional > 0)
            Add(Where, IntToStr(Fractional) +
                           " record(s) with a date code that has a fractional part, the first is record " +
                           IntToStr(FirstFractional) + " (" + CodeText(FractionalCode) + ")");
        if (Earliest == 0.0) {
            // Without a dated record MASTER gives no dates: the start values
            // of the export (13 October 2173 and 30 December 1899), or none.
            const bool NoDates =
                (Stock.FirstDate == TMetastockExport::kNoFirstDate || Stock.FirstDate == 0.0) &&
                Stock.LastDate == 0.0;
            if (Count == 0 && !NoDates)
                Add(Where, "holds no price records, but MASTER gives the dates " + DateText(Stock.FirstDate) +
                               " to " + DateText(Stock.LastDate));
            return;
        }
        if (Stock.FirstDate != Earliest)
            Add(Where, "MASTER gives the first date " + DateText(Stock.FirstDate) + ", the file " +
                           DateText(Earliest));
        if (Stock.LastDate != Latest)
            Add(Where,
                "MASTER gives the last date " + DateText(Stock.LastDate) + ", the file " + DateText(Latest));
    }

    std::string FName;       // as the user gave it
    std::string FDirectory;  // ending in the delimiter, for file names
    std::vector<std::string> FProblems;
    int FSecurities = 0;
    int64_t FRecords = 0;
};

}  // namespace

std::vector<std::string> DatabaseProblems(const std::string& Directory) {
    const TDatabaseLock Lock(Directory, TDatabaseLock::dlRead);
    TDatabaseCheck Check(Directory);
    Check.Run();
    return Check.Problems();
}

bool CheckDatabase(const std::string& Directory, std::ostream& Out) {
    const TDatabaseLock Lock(Directory, TDatabaseLock::dlRead);
    TDatabaseCheck Check(Directory);
    Check.Run();
    for (const std::string& Problem : Check.Problems()) Out << Problem << '\n';
    if (Check.Problems().empty()) Out << Check.Summary() << '\n';
    return Check.Problems().empty();
}

}  // namespace metastock::cli
