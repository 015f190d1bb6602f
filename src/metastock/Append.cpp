/*
 * Adds the rows of a table to a price database folder in two phases: a plan that may refuse, then
 * a write that is journaled. Run locks the folder, settles what a stopped run left, reads MASTER
 * and EMASTER, matches each security and lets PlanExisting or PlanNew describe its change in
 * FTouched. Refusals belong to this planning, before a price or index file is touched. Write then
 * hands the old state to a journal, writes the price files, then EMASTER and MASTER, flushes and
 * commits, or rolls back on an exception. Rows are read once to plan and again to write, so the
 * table must give the same ones both times.
 */
#include "metastock/Append.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "metastock/FileNames.h"
#include "metastock/Import.h"
#include "metastock/OurFiles.h"
#include "metastock/Recovery.h"
#include "metastock/ReplacementMoves.h"
#include "metastock/UpdateJournal.h"
#include "metastock/platform/Classes.h"
#include "metastock/platform/SysUtils.h"

namespace metastock {

namespace fs = std::filesystem;

namespace {

// A security's place in the update: an existing one that gets records, or a
// new one. Its rows are not kept here: they are read again from the table
// when the update is written, so that memory follows one security's rows.
struct TTouched {
    size_t Source = 0;  // the security's place in the table
    int Index = -1;     // its place in MASTER, 0 up (new ones after the old)
    int FileNumber = 0;
    int FieldCount = 0;
    bool New = false;
    TStockData Stock;            // as MASTER gives it; new ones as they will stand
    TDateTime StoredLast = 0.0;  // the date of its last stored record; 0 with none
    // Rows dated after StoredLast, appended in date order.
    int64_t Appended = 0;
    TDateTime FirstAppended = 0.0, LastAppended = 0.0;
    // With Replace: rows of stored days that correct them or fill a gap (of
    // which Inserted fill one), from FirstCorrection on, and the stored
    // records from the first day they touch on.
    int64_t Corrections = 0, Inserted = 0;
    // Meaningful only when Corrections is above 0; the tail fields below likewise stay zero or
    // empty without corrections.
    TDateTime FirstCorrection = 0.0;
    int64_t TailFrom = 0;          // index of the first stored record rewritten
    std::vector<uint8_t> OldTail;  // the stored records from there to the end
    int64_t OldRecords = 0;        // records stored before
    int64_t OldSize = 0;           // the price file's length before
    int64_t NewRecords = 0;        // records stored after
    std::vector<uint8_t> Header;   // its header record before
};

// Where the rows of a security, in date order, fall: those before Tail are
// stored already as given, those from Tail to Append are merged into the
// stored tail (with Replace), those from Append on are appended.
struct TRowSplit {
    size_t Tail = 0, Append = 0;
};

// Needs Rows sorted by date and the plan finished, since it reads StoredLast, Corrections and
// FirstCorrection. A new or empty security gives 0 and 0: every row is appended. With the last
// stored day 10, a first correction on day 5 and rows on days 3, 5, 8 and 11, Tail is 1 and Append
// is 3: day 3 is left alone, 5 and 8 are merged, 11 is appended. Planning and writing both call
// it, so they agree on the boundaries.
TRowSplit SplitRows(const TTouched& Touched, const std::vector<TAppendRow>& Rows) {
    TRowSplit Split;
    if (Touched.New || Touched.OldRecords == 0) return Split;
    // The number of leading rows for which Before holds, which is also the index of the first row
    // where it fails. The binary search is valid only because the rows ascend by date.
    const auto FirstFrom = [&Rows](auto Before) {
        return static_cast<size_t>(std::partition_point(Rows.begin(), Rows.end(), Before) - Rows.begin());
    };
    Split.Append = FirstFrom([&](const TAppendRow& Row) { return Row.Rate.Date <= Touched.StoredLast; });
    // Without corrections Tail equals Append, so the merged range is empty and rows found stored
    // as given are passed over.
    Split.Tail = Touched.Corrections == 0 ? Split.Append : FirstFrom([&](const TAppendRow& Row) {
        return Row.Rate.Date < Touched.FirstCorrection;
    });
    return Split;
}

// Goes through the date code, the form in which records hold a day, so a message shows the day as
// it is compared and stored.
std::string DateText(TDateTime Date) {
    int Year = 0, Month = 0, Day = 0;
    SplitDateCode(DateTimeToDateCode(Date), Year, Month, Day);
    // Three ints of at most 11 characters each, two dashes and the terminator need 36 bytes, so
    // even an odd date is not cut off.
    char Text[48];
    std::snprintf(Text, sizeof Text, "%04d-%02d-%02d", Year, Month, Day);
    return Text;
}

// Serves a single Run: the stocks, used numbers, plan and summary only grow and are not reset. The
// table and the options are held by reference and must outlive the object.
class TAppender {
public:
    TAppender(const std::string& Directory, TAppendTable& Table, const TAppendOptions& Options)
        : FName(Directory),
          FFolder(IncludeTrailingPathDelimiter(Directory)),
          FTable(Table),
          FOptions(Options) {}

    TAppendSummary Run();

private:
    // The closing words hold because this is called while planning, before Write begins; the
    // second reading of the rows skips the check that could come here. Line is 0 when a security
    // has no rows to point at.
    [[noreturn]] void Refuse(int64_t Line, const std::string& What) const {
        throw EAppendRefused(FOptions.Source + ":" + std::to_string(Line) + ": " + What + "; " + FName +
                             " is as it was");
    }
    void ReadIndexFiles();
    // The rows of security I in date order (the table's order within a day);
    // with Check, two rows of one day are refused.
    void ReadRows(size_t I, std::vector<TAppendRow>& Rows, bool Check) const;
    int Match(const TAppendSecurity& Security, int64_t Line) const;
    void PlanExisting(TTouched& Touched, const TAppendSecurity& Security,
                      const std::vector<TAppendRow>& Rows);
    void PlanNew(TTouched& Touched, const TAppendSecurity& Security, const std::vector<TAppendRow>& Rows);
    int FreeFileNumber();
    // The stored record of Date in the price file, by a binary search over
    // the records (their dates ascend in a price file that checks out);
    // false when none has that date.
    bool StoredRecord(const TTouched& Touched, TDateTime Date, std::vector<uint8_t>& Record) const;
    // The index of the first stored record dated Date or later.
    int64_t FirstRecordFrom(const TTouched& Touched, TDateTime Date) const;
    // The records to write from TailFrom on: the stored tail with the
    // corrections in place, then the appended rows.
    std::vector<uint8_t> RecordsFromTail(const TTouched& Touched, const std::vector<TAppendRow>& Rows) const;
    void Write();
    void WritePriceFile(const TTouched& Touched, const std::vector<TAppendRow>& Rows);
    void UpdateIndexFiles();

    std::string FName, FFolder;
    TAppendTable& FTable;
    const TAppendOptions& FOptions;
    // The index files as read before the update. They go into the journal as the state to return
    // to, so UpdateIndexFiles changes copies and leaves these alone.
    std::vector<uint8_t> FMaster, FEMaster;
    bool FHasEMaster = false, FHasXMaster = false;
    std::vector<TStockData> FStocks;
    // Numbers a new price file may not take: those in MASTER, those of price files found in the
    // folder, and those already given to new securities in this run.
    std::set<int> FUsedNumbers;
    // The plan, in table order. It holds only securities that change something, and Write relies
    // on it alone to know which files to journal, write and flush.
    std::vector<TTouched> FTouched;
    TAppendSummary FSummary;
};

void TAppender::ReadIndexFiles() {
    FMaster = ReadWholeFile(FFolder + MasterFileName);
    // The header must be there before the count is read out of it.
    if (FMaster.size() < MasterRecordSize)
        throw EReadError("File " + FFolder + MasterFileName + " is shorter than its header");
    const int Count = MasterFileCount(FMaster.data());
    // The header fills one record slot, so 3 securities need 4 slots. The negative test must come
    // first: a count of -1, cast to size_t and raised by 1, would wrap to 0 and pass the size
    // test.
    if (Count < 0 || FMaster.size() < (static_cast<size_t>(Count) + 1) * MasterRecordSize)
        throw EReadError("File " + FFolder + MasterFileName + " does not hold the " + IntToStr(Count) +
                         " security records its header announces");
    for (int I = 0; I < Count; ++I) {
        FStocks.push_back(
            DecodeMasterRecord(FMaster.data() + (static_cast<size_t>(I) + 1) * MasterRecordSize));
        FUsedNumbers.insert(FStocks.back().ID);
    }
    FHasEMaster = replacement::EntryExists(FFolder + EMasterFileName);
    // EMASTER is optional, but once present it must have a slot for each security of MASTER,
    // because UpdateIndexFiles finds a security at the same index in both.
    if (FHasEMaster) {
        FEMaster = ReadWholeFile(FFolder + EMasterFileName);
        if (FEMaster.size() < (static_cast<size_t>(Count) + 1) * EMasterRecordSize)
            throw EReadError("File " + FFolder + EMasterFileName + " does not hold the " + IntToStr(Count) +
                             " security records of MASTER");
    }
    std::error_code Error;
    for (const fs::directory_entry& Entry : fs::directory_iterator(PathOfText(FFolder), Error)) {
        const auto File = ParseDatabaseFileName(TextOfPath(Entry.path().filename()));
        if (!File) continue;
        if (File->Kind == TDatabaseFileKind::XMaster) FHasXMaster = true;
        // A price file takes its number even when MASTER does not list it, so that a new security
        // is not given the number of a file already lying in the folder.
        if (File->Kind == TDatabaseFileKind::PriceFile || File->Kind == TDatabaseFileKind::MwdPriceFile)
            FUsedNumbers.insert(File->Number);
    }
}

void TAppender::ReadRows(size_t I, std::vector<TAppendRow>& Rows, bool Check) const {
    // Callers pass the same vector for one security after another, so the previous rows have to go
    // first.
    Rows.clear();
    FTable.ReadRows(I, Rows);
    // Stable, so that of two rows for one day the one given later comes second and the refusal can
    // name the earlier line after it.
    std::stable_sort(Rows.begin(), Rows.end(),
                     [](const TAppendRow& A, const TAppendRow& B) { return A.Rate.Date < B.Rate.Date; });
    if (!Check) return;
    // Once sorted, rows of one day are neighbours, so comparing each with the one before finds
    // them. The date codes are compared, not the dates, because the code is what a record stores.
    for (size_t R = 1; R < Rows.size(); ++R)
        if (DateTimeToDateCode(Rows[R].Rate.Date) == DateTimeToDateCode(Rows[R - 1].Rate.Date))
            Refuse(Rows[R].Line, "a second row of " + Windows1252ToUtf8(FTable.Security(I).Symbol) + " for " +
                                     DateText(Rows[R].Rate.Date) + ", after line " +
                                     std::to_string(Rows[R - 1].Line));
}

// Gives the security's index in MASTER, or -1 for a new one. Entry counts from 1, and 0 means the
// table names none. With 4 securities stored, entry 4 gives index 3 if the symbols agree, and
// entry 6 gives -1 if the symbol is not stored yet. Contradictions are refused rather than
// resolved by guessing.
int TAppender::Match(const TAppendSecurity& Security, int64_t Line) const {
    int Found = -1;
    for (int I = 0; I < static_cast<int>(FStocks.size()); ++I) {
        if (FStocks[static_cast<size_t>(I)].Symbol != Security.Symbol) continue;
        // A symbol that occurs twice is ambiguous only without an entry; with one, the search goes
        // on and the entry decides below.
        if (Found >= 0 && Security.Entry == 0)
            Refuse(Line, "entries " + IntToStr(Found + 1) + " and " + IntToStr(I + 1) + " of " + FName +
                             " both have the symbol " + Windows1252ToUtf8(Security.Symbol) +
                             "; an entry column says which one is meant");
        if (Found < 0) Found = I;
    }
    if (Security.Entry == 0) return Found;
    // An entry beyond MASTER's records is a new security, as a table that
    // to-csv wrote gives its securities to an empty database; one within
    // them must be the security of that symbol.
    const int Count = static_cast<int>(FStocks.size());
    if (Security.Entry <= Count) {
        if (FStocks[static_cast<size_t>(Security.Entry - 1)].Symbol != Security.Symbol)
            Refuse(Line, "entry " + IntToStr(Security.Entry) + " of " + FName + " is " +
                             Windows1252ToUtf8(FStocks[static_cast<size_t>(Security.Entry - 1)].Symbol) +
                             ", not " + Windows1252ToUtf8(Security.Symbol));
        return Security.Entry - 1;
    }
    // The symbol is stored already, so taking the entry as a new security would list it twice.
    if (Found >= 0)
        Refuse(Line, "entry " + IntToStr(Security.Entry) + " lies beyond the " + IntToStr(Count) +
                         " securities of " + FName + ", but " + Windows1252ToUtf8(Security.Symbol) +
                         " is its entry " + IntToStr(Found + 1));
    return -1;
}

// Needs FieldCount, FileNumber and OldRecords set. Record is meaningful only when the result is
// true: after a miss it holds whatever was read last. With no stored records the loop does not run
// and the result is false.
bool TAppender::StoredRecord(const TTouched& Touched, TDateTime Date, std::vector<uint8_t>& Record) const {
    const size_t Length = PriceRecordLength(Touched.FieldCount);
    TFileStream File(FFolder + PriceFileName(Touched.FileNumber), fmOpenRead);
    Record.resize(Length);
    int64_t Low = 0, High = Touched.OldRecords - 1;
    TDateCodeDecoder Dates;
    while (Low <= High) {
        const int64_t Middle = Low + (High - Low) / 2;
        // Record 0 follows the header, which is as long as a record, so record i starts at Length
        // * (i + 1). With 7 records the first probe is record 3, at 4 * Length.
        File.Seek(static_cast<int64_t>(Length) * (Middle + 1));
        File.ReadBuffer(Record.data(), Length);
        // Only the date is decoded to steer the search, but the whole record is read because the
        // caller compares all its bytes.
        const TDateTime Stored = Dates(MBFToDouble(LoadU32(Record.data() + price::Date)));
        if (Stored == Date) return true;
        if (Stored < Date)
            Low = Middle + 1;
        else
            High = Middle - 1;
    }
    return false;
}

// Checks that the price file, MASTER and the table agree, then sorts the rows into appended,
// skipped and corrected ones. Expects Touched.Stock to be set and Rows to be non-empty and
// ascending by date. Reads files but writes none, so a refusal at any point leaves nothing to
// undo.
void TAppender::PlanExisting(TTouched& Touched, const TAppendSecurity& Security,
                             const std::vector<TAppendRow>& Rows) {
    const TStockData& Stock = Touched.Stock;
    const std::string Path = FFolder + PriceFileName(Stock.ID);
    const int64_t First = Rows.front().Line;
    // Offsets in this class are computed from the field count, so they point at records only if
    // MASTER's record length agrees with it.
    if (!IsSupportedFieldCount(Stock.FieldCount) || Stock.RecordLength != PriceRecordLength(Stock.FieldCount))
        Refuse(First, Windows1252ToUtf8(Stock.Symbol) + " (" + Path + ") has " + IntToStr(Stock.FieldCount) +
                          " fields per record of " + IntToStr(Stock.RecordLength) +
                          " bytes, which this program does not add to");
    // A field count of 0 means that the table does not give one, and so does a periodicity of 0
    // below; only a stated value can conflict.
    if (Security.FieldCount != 0 && Security.FieldCount != Stock.FieldCount)
        Refuse(First, "the table gives " + Windows1252ToUtf8(Stock.Symbol) + " " +
                          IntToStr(Security.FieldCount) + " fields, but " + Path + " holds " +
                          IntToStr(Stock.FieldCount));
    if (Security.Periodicity != 0 && Security.Periodicity != Stock.Periodicity)
        Refuse(First, "the table gives " + Windows1252ToUtf8(Stock.Symbol) + " the period " +
                          std::string(1, Security.Periodicity) + ", but MASTER holds it as " +
                          std::string(1, static_cast<char>(Stock.Periodicity)));
    // A different name does no harm to the prices, so it is noted and not refused.
    if (!Security.Name.empty() && Security.Name != Stock.Name)
        FSummary.Notes.push_back(FOptions.Source + ":" + std::to_string(First) + ": the table names " +
                                 Windows1252ToUtf8(Stock.Symbol) + " " + Windows1252ToUtf8(Security.Name) +
                                 ", the database " + Windows1252ToUtf8(Stock.Name) +
                                 "; the database's name stays");
    Touched.FieldCount = Stock.FieldCount;
    Touched.FileNumber = Stock.ID;
    // Only the header and the last record are read: the cost follows what is
    // added, not the database.
    const size_t Length = PriceRecordLength(Stock.FieldCount);
    TFileStream File(Path, fmOpenRead);
    Touched.OldSize = File.Size();
    Touched.Header.assign(Length, 0);
    if (Touched.OldSize < static_cast<int64_t>(Length))
        Refuse(First, "the price file " + Path + " is shorter than its header");
    File.ReadBuffer(Touched.Header.data(), Length);
    const TPriceFileExtent Extent = PriceFileExtent(Stock, Touched.OldSize, Touched.Header.data());
    // The length must fit the header's count exactly. That lets OldRecords locate the last record
    // and OldSize serve as the place where appended rows start.
    if (Extent.ExpectedSize != Touched.OldSize)
        Refuse(First, "the price file " + Path + " holds " + IntToStr(Extent.Present) +
                          " records, its header says " + IntToStr(Extent.Announced) + "; `check` tells more");
    Touched.OldRecords = Extent.Announced;
    if (Touched.OldRecords > 0) {
        std::vector<uint8_t> Record(Length);
        // The last record has index OldRecords - 1, which behind the header starts at Length *
        // OldRecords.
        File.Seek(static_cast<int64_t>(Length) * Touched.OldRecords);
        File.ReadBuffer(Record.data(), Length);
        Touched.StoredLast = DecodePriceRecord(Record.data(), Stock.FieldCount).Date;
        // StoredLast decides which rows are appended, so a disagreement with MASTER about it is
        // refused before any row is sorted by it.
        if (DateTimeToDateCode(Touched.StoredLast) != DateTimeToDateCode(Stock.LastDate))
            Refuse(First, "the last record of " + Path + " is dated " + DateText(Touched.StoredLast) +
                              ", but MASTER says " + DateText(Stock.LastDate) + "; `check` tells more");
    }
    std::vector<uint8_t> Stored, Given(Length);
    for (const TAppendRow& Row : Rows) {
        // A value that the record has no field for is refused, as it would otherwise be lost
        // without a word; the same goes for open interest below.
        if (Row.HasOpen && Stock.FieldCount == MinFieldCount)
            Refuse(Row.Line, "an open price for " + Windows1252ToUtf8(Stock.Symbol) +
                                 ", which is stored with 5 fields and no open price");
        if (Row.HasOpenInterest && Stock.FieldCount != MaxFieldCount)
            Refuse(Row.Line, "an open interest for " + Windows1252ToUtf8(Stock.Symbol) +
                                 ", which is stored with " + IntToStr(Stock.FieldCount) +
                                 " fields and no open interest");
        // With no stored records StoredLast is only a default, so the record count is tested
        // first.
        if (Touched.OldRecords == 0 || Row.Rate.Date > Touched.StoredLast) {
            // Rows ascend, so the first one to get here has the earliest date and each later one
            // moves LastAppended on.
            if (Touched.Appended++ == 0) Touched.FirstAppended = Row.Rate.Date;
            Touched.LastAppended = Row.Rate.Date;
            continue;
        }
        // A day stored already: the same values as stored are skipped, so
        // that a table given twice changes nothing; others are refused.
        EncodePriceRecord(Given.data(), Stock.FieldCount, Row.Rate);
        const bool Found = StoredRecord(Touched, Row.Rate.Date, Stored);
        if (Found && Stored == Given) {
            // Skipped rows enter neither Appended nor Corrections; a security with nothing but
            // such rows is not touched at all.
            ++FSummary.Skipped;
            continue;
        }
        if (FOptions.Replace) {
            // The first correction is also the earliest, again because the rows ascend. A row for
            // a day not stored counts both as a correction and as inserted; only the latter makes
            // the file longer.
            if (Touched.Corrections++ == 0) Touched.FirstCorrection = Row.Rate.Date;
            if (!Found) ++Touched.Inserted;
            continue;
        }
        std::string Values = "none is stored for that day, which lies before its last record";
        if (Found) {
            const TPriceRecord Rate = DecodePriceRecord(Stored.data(), Stock.FieldCount);
            Values = "stored:";
            for (const double Value :
                 {Rate.Open, Rate.High, Rate.Low, Rate.Close, Rate.Volume, Rate.OpenInterest}) {
                char Text[32];
                std::snprintf(Text, sizeof Text, " %.7g", Value);  // a 4-byte real's digits
                Values += Text;
            }
        }
        Refuse(Row.Line, Windows1252ToUtf8(Stock.Symbol) + " already holds " + DateText(Row.Rate.Date) +
                             " with other values (" + Values + ") and --replace was not given");
    }
    // Replaced records do not change the number. Stored days 1, 2, 4 and 5 with a changed row for
    // 2 and rows for 3 and 6 give 2 corrections, 1 inserted and 1 appended: 4 + 1 + 1 = 6 records.
    // FirstCorrection is day 2, so TailFrom becomes 1 and OldTail takes 3 records.
    Touched.NewRecords = Touched.OldRecords + Touched.Inserted + Touched.Appended;
    if (Touched.Corrections == 0) return;
    // The price file is rewritten from the first day corrected on: the
    // records before it stay as they are.
    Touched.TailFrom = FirstRecordFrom(Touched, Touched.FirstCorrection);
    // A correction is never dated after the last stored record, so the tail holds at least that
    // record. These bytes serve twice: RecordsFromTail merges into them, and the journal keeps
    // them for a rollback.
    Touched.OldTail.resize(static_cast<size_t>(Touched.OldRecords - Touched.TailFrom) * Length);
    File.Seek(static_cast<int64_t>(Length) * (Touched.TailFrom + 1));
    File.ReadBuffer(Touched.OldTail.data(), Touched.OldTail.size());
}

// A lower bound over the half-open range from Low to High; it gives OldRecords when all stored
// dates are earlier. For stored days 1, 2, 4, 5, 8 and day 3 it reads record 2 (day 4), then
// record 1 (day 2), and returns 2, the place where day 3 belongs.
int64_t TAppender::FirstRecordFrom(const TTouched& Touched, TDateTime Date) const {
    const size_t Length = PriceRecordLength(Touched.FieldCount);
    TFileStream File(FFolder + PriceFileName(Touched.FileNumber), fmOpenRead);
    std::vector<uint8_t> Record(Length);
    TDateCodeDecoder Dates;
    int64_t Low = 0, High = Touched.OldRecords;
    while (Low < High) {
        const int64_t Middle = Low + (High - Low) / 2;
        File.Seek(static_cast<int64_t>(Length) * (Middle + 1));
        File.ReadBuffer(Record.data(), Length);
        if (Dates(MBFToDouble(LoadU32(Record.data() + price::Date))) < Date)
            Low = Middle + 1;
        else
            High = Middle;
    }
    return Low;
}

// Gives the lowest free number, or 0 when none is left. The insertion both tests and claims it, so
// two new securities in one run get different files: with 1, 2 and 4 used, the calls give 3 and
// then 5.
int TAppender::FreeFileNumber() {
    for (int Number = 1; Number <= MaxSecurities; ++Number)
        if (FUsedNumbers.insert(Number).second) return Number;
    return 0;
}

// Plans a security that MASTER does not hold. Rows may be empty: it then gets a price file with a
// header and no records. OldRecords and OldSize stay 0, so all its rows count as appended.
void TAppender::PlanNew(TTouched& Touched, const TAppendSecurity& Security,
                        const std::vector<TAppendRow>& Rows) {
    const int64_t First = Rows.empty() ? 0 : Rows.front().Line;
    // The option is both switch and message: any text in it forbids new securities and is the
    // reason given.
    if (!FOptions.NewSecurityRefusal.empty()) Refuse(First, FOptions.NewSecurityRefusal);
    if (FHasXMaster)
        Refuse(First, Windows1252ToUtf8(Security.Symbol) + " is no security of MASTER, and " + FFolder +
                          XMasterFileName + " may list it: no security is added to a database with XMASTER");
    bool Open = false, OpenInterest = false;
    for (const TAppendRow& Row : Rows) {
        Open = Open || Row.HasOpen;
        OpenInterest = OpenInterest || Row.HasOpenInterest;
    }
    Touched.New = true;
    // A count given by the table wins. Otherwise the rows decide, and open interest is looked at
    // before the open price, because the layout that holds open interest has room for the open
    // price too. One row with the value is enough to choose the layout for the whole file.
    Touched.FieldCount = Security.FieldCount != 0 ? Security.FieldCount
                         : OpenInterest           ? MaxFieldCount
                         : Open                   ? MaxFieldCount - 1
                                                  : MinFieldCount;
    // Taken only after the refusals above, as the call marks the number as used.
    Touched.FileNumber = FreeFileNumber();
    if (Touched.FileNumber == 0)
        Refuse(First, "no file number from 1 to " + IntToStr(MaxSecurities) + " is free in " + FName +
                          " for " + Windows1252ToUtf8(Security.Symbol));
    // Symbol and name are cut to the width of their fields; without a name the symbol stands in
    // for it.
    Touched.Stock.Symbol = Security.Symbol.substr(0, SymbolWidth);
    Touched.Stock.Name = (Security.Name.empty() ? Security.Symbol : Security.Name).substr(0, NameWidth);
    Touched.Stock.FieldCount = Touched.FieldCount;
    Touched.Stock.Periodicity = Security.Periodicity != 0 ? Security.Periodicity : DailyPeriodicity;
    Touched.Stock.ID = Touched.FileNumber;
    Touched.Appended = static_cast<int64_t>(Rows.size());
    if (!Rows.empty())
        Touched.FirstAppended = Rows.front().Rate.Date, Touched.LastAppended = Rows.back().Rate.Date;
    Touched.NewRecords = Touched.Appended;
}

TAppendSummary TAppender::Run() {
    // Held until Run returns, so the sizes, offsets and free numbers found while planning still
    // hold against other holders of the lock when the files are written.
    const TDatabaseLock Lock(FName, TDatabaseLock::dlWrite);
    // A dry run writes nothing, recovery included: it refuses what a stopped
    // run left, as a reader does.
    if (FOptions.DryRun)
        RefuseUnfinishedWrite(FName);
    else if (std::vector<std::string> Done =
                 replacement::RecoverLocked(FFolder, "Cannot add to the database in " + FName);
             FOptions.OnRecovered && !Done.empty())
        FOptions.OnRecovered(Done);
    else
        FSummary.Notes = std::move(Done);
    // Must follow the recovery, which can change the files in the folder; bytes read earlier could
    // describe a half-written update. Recovery notes are put into the summary before planning adds
    // its own.
    ReadIndexFiles();
    // The index for the next new security. With 3 stored, the first new one gets index 3, the slot
    // right after the last old record.
    int NewCount = static_cast<int>(FStocks.size());
    std::vector<TAppendRow> Rows;
    for (size_t I = 0; I < FTable.Count(); ++I) {
        const TAppendSecurity& Security = FTable.Security(I);
        ReadRows(I, Rows, true);
        TTouched Touched;
        Touched.Source = I;
        Touched.Index = Match(Security, Rows.empty() ? 0 : Rows.front().Line);
        if (Touched.Index >= 0) {
            // An existing security without rows has nothing to change, whereas a new one without
            // rows is still added.
            if (Rows.empty()) continue;
            Touched.Stock = FStocks[static_cast<size_t>(Touched.Index)];
            PlanExisting(Touched, Security, Rows);
        } else {
            Touched.Index = NewCount++;
            PlanNew(Touched, Security, Rows);
        }
        const TRowSplit Split = SplitRows(Touched, Rows);
        // Only rows that will be encoded are checked. Those before Tail are stored already and are
        // not written again.
        for (size_t R = Split.Tail; R < Rows.size(); ++R) {
            double Value = 0.0;
            if (const char* What = UnstorableValue(Rows[R].Rate, Touched.FieldCount, Value))
                Refuse(Rows[R].Line, std::string("its ") + What + " " + UnstorableValueText);
        }
        // The price file keeps its record count in 16 bits, so the limit is enforced here, before
        // anything is written.
        if (Touched.NewRecords > MaxPriceRecords)
            Refuse(Rows.back().Line, Windows1252ToUtf8(Touched.Stock.Symbol) + " would hold more than " +
                                         IntToStr(MaxPriceRecords) +
                                         " records, which a price file holds at most");
        // A security whose rows were all skipped stays out of the plan: its file is not journaled
        // or opened for writing, and it is not counted as extended.
        if (Touched.New || Touched.Appended > 0 || Touched.Corrections > 0)
            FTouched.push_back(std::move(Touched));
    }
    // Checked after the loop, when the full number of new securities is known and can be named in
    // the message.
    if (NewCount > MaxSecurities)
        throw Exception("Cannot add " + IntToStr(NewCount - static_cast<int>(FStocks.size())) +
                        " securities to " + FName + ": it holds " +
                        IntToStr(static_cast<int>(FStocks.size())) + ", and a database holds at most " +
                        IntToStr(MaxSecurities) + "; " +
                        IntToStr(MaxSecurities - static_cast<int>(FStocks.size())) + " more fit");
    for (const TTouched& Touched : FTouched) {
        FSummary.Appended += Touched.Appended;
        FSummary.Corrected += Touched.Corrections;
        ++(Touched.New ? FSummary.Added : FSummary.Extended);
    }
    // A dry run has gone through the same checks and returns the same counts, but stops here. An
    // empty plan skips the journal as well.
    if (!FOptions.DryRun && !FTouched.empty()) Write();
    return FSummary;
}

// Merges two ascending sequences, the stored tail and the rows from Split.Tail to Split.Append,
// and adds the rest. With stored days 2, 4 and 5 in the tail and rows for 2, 3 and 6, the result
// is the new 2, then 3, the stored 4 and 5, and 6: five records, which with the one kept before
// the tail make six.
std::vector<uint8_t> TAppender::RecordsFromTail(const TTouched& Touched,
                                                const std::vector<TAppendRow>& Rows) const {
    const size_t Length = PriceRecordLength(Touched.FieldCount);
    const TRowSplit Split = SplitRows(Touched, Rows);
    std::vector<uint8_t> Out, Record(Length);
    TDateCodeDecoder Dates;
    TDateCodeEncoder Codes;
    size_t Next = Split.Tail;  // the next row merged into the tail; a row
                               // stored as given replaces its record by the same bytes
    const auto Put = [&](const TAppendRow& Row) {
        EncodePriceRecord(Record.data(), Touched.FieldCount, Row.Rate, Codes);
        Out.insert(Out.end(), Record.begin(), Record.end());
    };
    for (size_t At = 0; At < Touched.OldTail.size(); At += Length) {
        const TDateTime Stored = Dates(MBFToDouble(LoadU32(Touched.OldTail.data() + At + price::Date)));
        while (Next < Split.Append && Rows[Next].Rate.Date < Stored) Put(Rows[Next++]);
        if (Next < Split.Append && Rows[Next].Rate.Date == Stored) {
            Put(Rows[Next++]);  // in place of the stored record
            continue;
        }
        // No row for this day, so the stored bytes are copied as they are, without a round through
        // decoding and encoding.
        Out.insert(Out.end(), Touched.OldTail.begin() + static_cast<std::ptrdiff_t>(At),
                   Touched.OldTail.begin() + static_cast<std::ptrdiff_t>(At + Length));
    }
    // Rows up to Split.Append are dated no later than the last stored record and were used up in
    // the loop, so what remains are the appended ones.
    for (; Next < Rows.size(); ++Next) Put(Rows[Next]);
    return Out;
}

// Writes one price file in one of three ways: a new file, the existing file in place, or a copy
// that is renamed over it. WriteRecords is shared by all three and expects the file to stand right
// after the old records, or after the header of a new file.
void TAppender::WritePriceFile(const TTouched& Touched, const std::vector<TAppendRow>& Rows) {
    const std::string Name = PriceFileName(Touched.FileNumber);
    const std::string Path = FFolder + Name;
    const size_t Length = PriceRecordLength(Touched.FieldCount);
    const auto WriteRecords = [&](TFileStream& File) {
        if (Touched.Corrections == 0) {
            TDateCodeEncoder Dates;
            for (size_t R = SplitRows(Touched, Rows).Append; R < Rows.size(); ++R) {
                EncodePriceRecord(File.Reserve(Length), Touched.FieldCount, Rows[R].Rate, Dates);
                File.Commit(Length);
            }
        } else {
            const std::vector<uint8_t> Records = RecordsFromTail(Touched, Rows);
            // Goes back to the first changed record. The merge replaces or keeps stored records
            // but drops none, so the new bytes reach at least as far as the old ones and no stale
            // record is left at the end.
            File.Seek(static_cast<int64_t>(Length) * (Touched.TailFrom + 1));
            File.WriteBuffer(Records.data(), Records.size());
        }
        uint8_t Count[2];
        // The stored count includes the header: 6 records are written as 7, and a security without
        // prices as 1.
        StoreU16(Count, static_cast<uint16_t>(Touched.NewRecords + 1));
        // The count goes in after the records, so the header does not announce a record before it
        // has been written.
        File.Seek(price::RecordCount);
        File.WriteBuffer(Count, sizeof Count);
        File.Close();
    };
    if (Touched.New) {
        replacement::Step("create " + Name);
        // A name taken since the folder was listed is refused, never reused.
        TFileStream File(Path, fmCreateNew);
        // The rights of the database's other files, not the user's mask's:
        // a group that shares the folder may write it as it writes MASTER.
        SetFileRights(File, 0644, FFolder + MasterFileName);
        // The header is zero but for the count that WriteRecords puts into it.
        const std::vector<uint8_t> Header(Length, 0);
        File.WriteBuffer(Header.data(), Header.size());
        WriteRecords(File);
        return;
    }
    replacement::Step("append " + Name);
    std::unique_ptr<TFileStream> InPlace;
    try {
        // Only opening stands inside the try. An error while writing in place must not lead to the
        // copy below; it passes on to Write, which rolls back.
        InPlace = std::make_unique<TFileStream>(Path, fmOpenReadWrite);
    } catch (const EFOpenError&) {
        // Refused for a link or a file that other links share (a
        // snapshot's), which is not written into: it is copied beside with
        // the new records and renamed in. Any other reason fails there too.
    }
    if (InPlace) {
        InPlace->Seek(Touched.OldSize);
        WriteRecords(*InPlace);
        return;
    }
    const std::string Scratch = FFolder + TUpdateJournal::ScratchFileName;
    {
        TFileStream Source(Path, fmOpenRead);
        const std::unique_ptr<TFileStream> File = ours::CreateOurFile(Scratch, 0644, Path);
        // Copies exactly the length that was planned for and leaves the file at its end, where
        // WriteRecords goes on. The block closes both files before the rename.
        File->CopyFrom(Source, 0, static_cast<size_t>(Touched.OldSize));
        WriteRecords(*File);
    }
    // One scratch name serves all files, so each copy must be moved into place before the next is
    // made.
    replacement::Step("rename " + Name);
    replacement::MoveEntry(Scratch, Path);
}

// Builds both index files in memory from the bytes read at the start, then replaces them whole.
// Runs after the price files are written, so that a security or date announced here has its
// records in place.
void TAppender::UpdateIndexFiles() {
    const int Count = static_cast<int>(FStocks.size()) +
                      static_cast<int>(std::count_if(FTouched.begin(), FTouched.end(),
                                                     [](const TTouched& T) { return T.New; }));
    std::vector<uint8_t> Master = FMaster, EMaster = FEMaster;
    // Slots beyond the old end come filled with blanks, and bytes past the last counted record are
    // cut off.
    Master.resize((static_cast<size_t>(Count) + 1) * MasterRecordSize, ' ');
    if (FHasEMaster) EMaster.resize((static_cast<size_t>(Count) + 1) * EMasterRecordSize, ' ');
    StoreIndexHeader(Master.data(), Count);
    if (FHasEMaster) StoreIndexHeader(EMaster.data(), Count);
    for (const TTouched& Touched : FTouched) {
        TStockData Stock = Touched.Stock;
        // The export's date range: the first record sets it, later ones
        // widen it.
        if (Touched.Appended == 0 && Touched.Corrections > 0) {
            // Corrections lie no later than the last stored day, so LastDate cannot change; only a
            // day inserted before the first one moves FirstDate.
            Stock.FirstDate = std::min(Stock.FirstDate, Touched.FirstCorrection);
        } else if (Touched.Appended == 0) {
            // A new security without prices, as the export lists one.
            Stock.FirstDate = 99999.0;
            Stock.LastDate = 0.0;
        } else if (Touched.OldRecords == 0) {
            // Without stored records the old dates describe no prices, so they are set afresh;
            // widening them with min and max could keep a date that no record has.
            Stock.FirstDate = Touched.FirstAppended;
            Stock.LastDate = Touched.LastAppended;
        } else {
            Stock.FirstDate = std::min(Stock.FirstDate, Touched.FirstAppended);
            Stock.LastDate = std::max(Stock.LastDate, Touched.LastAppended);
            if (Touched.Corrections > 0) Stock.FirstDate = std::min(Stock.FirstDate, Touched.FirstCorrection);
        }
        // The header takes the first slot, so index 3 lies in slot 4, in MASTER and EMASTER alike.
        uint8_t* Record = Master.data() + (static_cast<size_t>(Touched.Index) + 1) * MasterRecordSize;
        uint8_t* ERecord = FHasEMaster
                               ? EMaster.data() + (static_cast<size_t>(Touched.Index) + 1) * EMasterRecordSize
                               : nullptr;
        if (Touched.New) {
            FillMasterRecord(Record, Stock, Touched.FileNumber);
            if (ERecord) FillEMasterRecord(ERecord, Stock, Touched.FileNumber);
            continue;
        }
        // Only the dates change; every other byte of the record stays.
        StoreU32(Record + master::FirstDate, DoubleToMBF(DateTimeToDateCode(Stock.FirstDate)));
        StoreU32(Record + master::LastDate, DoubleToMBF(DateTimeToDateCode(Stock.LastDate)));
        if (ERecord) {
            StoreU32(ERecord + emaster::FirstDate, DateCodeToSingle(DateTimeToDateCode(Stock.FirstDate)));
            StoreU32(ERecord + emaster::LastDate, DateCodeToSingle(DateTimeToDateCode(Stock.LastDate)));
        }
    }
    if (FHasEMaster) {
        replacement::Step(EMasterFileName);
        ReplaceFileBytes(FFolder, EMasterFileName, EMaster);
    }
    // MASTER comes last, after EMASTER and the price files, because it is the file from which this
    // code learns which securities exist.
    replacement::Step(MasterFileName);
    ReplaceFileBytes(FFolder, MasterFileName, Master);
}

// Carries out the plan in FTouched. All that is needed to return to the old state is handed to the
// journal before Begin, and Begin comes before the first change to a price or index file; moving a
// write ahead of it would leave that write without a way back.
void TAppender::Write() {
    TUpdateJournal Journal(FFolder);
    Journal.KeepWhole(MasterFileName, FMaster);
    if (FHasEMaster) Journal.KeepWhole(EMasterFileName, FEMaster);
    for (const TTouched& Touched : FTouched) {
        if (Touched.New)
            Journal.WillCreate(PriceFileName(Touched.FileNumber));
        else
            Journal.KeepLength(
                PriceFileName(Touched.FileNumber), Touched.OldSize, Touched.Header,
                (Touched.TailFrom + 1) * static_cast<int64_t>(PriceRecordLength(Touched.FieldCount)),
                Touched.OldTail);
    }
    try {
        replacement::Step("journal");
        Journal.Begin();
        // The records before each file's RecordCount, the price files before
        // MASTER: a reader without our lock sees the old database or a file
        // longer than its header says, never a header beyond the data.
        std::vector<TAppendRow> Rows;
        for (const TTouched& Touched : FTouched) {
            // No second check for duplicate days: the same rows passed it while planning.
            ReadRows(Touched.Source, Rows, false);
            WritePriceFile(Touched, Rows);
        }
        UpdateIndexFiles();
        replacement::Step("flush");
        // The changed files are flushed before the commit. Otherwise a power failure could leave
        // an update marked as done whose data never reached the disk.
        std::vector<std::string> Files{FFolder + MasterFileName};
        if (FHasEMaster) Files.push_back(FFolder + EMasterFileName);
        for (const TTouched& Touched : FTouched) Files.push_back(FFolder + PriceFileName(Touched.FileNumber));
        FlushFolder(FFolder, Files);
        replacement::Step("commit");
        Journal.Commit();
    } catch (const std::exception& Failure) {
        std::string Message = MessageWithReason(Failure);
        try {
            // Has its own try, so that a failing rollback adds to the message and does not hide
            // the first error, which is what RaiseWriteFailure gets in either case.
            Journal.RollBack("Cannot roll back the update of " + FName);
            Message += "; " + FName + " is as it was";
        } catch (const std::exception& Back) {
            Message += "; rolling it back failed too (" + MessageWithReason(Back) +
                       "): recovering the folder rolls it back";
        }
        RaiseWriteFailure(std::move(Message), Failure);
    }
}

}  // namespace

TAppendSummary AppendToDatabase(const std::string& Directory, TAppendTable& Table,
                                const TAppendOptions& Options) {
    return TAppender(Directory, Table, Options).Run();
}

TAppendSummary AppendToDatabase(const std::string& Directory, std::vector<TAppendSecurity> Securities,
                                const TAppendOptions& Options) {
    // Presents securities already in memory as a table, so both overloads share one path. It
    // refers to the Securities parameter, which lives until the call below returns.
    class TTableInMemory : public TAppendTable {
    public:
        explicit TTableInMemory(const std::vector<TAppendSecurity>& Securities) : FSecurities(Securities) {}
        size_t Count() const override { return FSecurities.size(); }
        const TAppendSecurity& Security(size_t I) const override { return FSecurities[I]; }
        // Hands out a copy: Run sorts what it gets, while the list stays in its own order and
        // gives the same rows at the second reading.
        void ReadRows(size_t I, std::vector<TAppendRow>& Rows) override { Rows = FSecurities[I].Rows; }

    private:
        const std::vector<TAppendSecurity>& FSecurities;
    } Table(Securities);
    return AppendToDatabase(Directory, Table, Options);
}

}  // namespace metastock
