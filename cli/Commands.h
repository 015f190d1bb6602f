// The commands of the `metastock` tool. Each writes its output to the streams
// it is given and raises a metastock::Exception for a failure; main turns
// that into a message and the exit status.
#pragma once

#include <iosfwd>
#include <limits>
#include <string>
#include <vector>

#include "Csv.h"
#include "PriceCsv.h"
#include "metastock/Format.h"

namespace metastock::cli {

// Where warnings and progress go. On a terminal (Terminal true) progress is
// shown and control characters in warnings are escaped.
struct TConsole {
    std::ostream& Err;
    bool Terminal = false;
};

// Text goes out as UTF-8: names and symbols, stored in Windows-1252, are
// converted, file names are written as the system gives them.

// How list and rates write: CSV or an aligned table, and whether the table
// goes to a terminal, where control characters in names and symbols are
// escaped (CSV gives them as stored).
struct TListOptions {
    bool Csv = false;
    bool Terminal = false;
};

// Every security of MASTER, in file order: an aligned table, or CSV with the
// header id,valid,symbol,name,fields,first,last,period. The period is the
// Periodicity byte, D, W or M, any other byte written as \xHH.
void ListSecurities(const std::string& Directory, const TListOptions& Options, std::ostream& Out);

// The price records of the first security listed with Symbol (UTF-8), as the
// import component reports them: a table, or CSV with the header
// date,open,high,low,close,volume (and open_interest for 7 fields).
void ListRates(const std::string& Directory, const std::string& Symbol, const TListOptions& Options,
               std::ostream& Out);

struct TWriteOptions {
    bool EMaster = false;  // write EMASTER beside MASTER
    bool Force = false;    // replace a database, or price files, already in the target folder
    bool Strict = false;   // copy: refuse a source that check finds problems in
    // copy: 'W' or 'M' to make a weekly or monthly database of a daily one,
    // 0 for a copy as stored; KeepOthers copies the securities that are not
    // daily as they are, rather than refuse the source.
    char Resample = 0;
    bool KeepOthers = false;
};

// Copies every security with its prices into Target, values as read. The
// database is built in a temporary folder inside Target and moved in whole
// (see TDatabaseReplacement); so is the one that ImportCsv builds. Every
// problem that check finds in Source is a warning (those of the records'
// dates as each security is copied), and with Strict an error before the
// copy moves in. A security whose field count is not 5, 6 or 7 gets its
// listing and an empty price file of 7 fields, and a warning. With Resample,
// each daily security becomes weekly or monthly (metastock::CopySecurities).
void CopyDatabase(const std::string& Source, const std::string& Target, const TWriteOptions& Options,
                  const TConsole& Console);

// What to-csv writes: the form, and which part of the database.
struct TCsvWriteOptions {
    TCsvEncoding Encoding = TCsvEncoding::Utf8;
    // The vendors' text form (VendorCsvHeader): symbol, period and values,
    // without names, field counts or entries, and without the securities
    // that have no prices.
    bool Vendor = false;
    std::vector<std::string> Symbols;  // only every entry of these symbols (UTF-8); empty: all
    TDateTime From = 0.0, To = 0.0;    // only the records dated within; 0: no bound
};

// Every security's prices as one price table in Encoding (see PriceCsv.h),
// with its field count, entry and period, to OutputFile
// (replaced only once it is complete) or, when that is empty, to Out. An
// output that is a file of the database, named or handed over as an open
// descriptor (standard output, /dev/fd/N), is refused before anything is
// read; then securities that only XMASTER lists are a warning.
void ExportCsv(const std::string& Source, const std::string& OutputFile, std::ostream& Out,
               const TConsole& Console, const TCsvWriteOptions& Write = {});

// Builds a database in Target from a price table, read once and checked
// whole before the database is moved in. CsvFile "-" is StandardInput.
// FieldCount 0 lets each security's rows decide.
void ImportCsv(const std::string& CsvFile, const std::string& Target, const TPriceCsvOptions& Table,
               const TWriteOptions& Options, const TConsole& Console, std::istream& StandardInput);
// The same with the table's defaults but for FieldCount and Encoding.
void ImportCsv(const std::string& CsvFile, const std::string& Target, int FieldCount,
               const TWriteOptions& Options, const TConsole& Console, std::istream& StandardInput,
               TCsvEncoding Encoding = TCsvEncoding::Utf8);

// Adds the rows of the price table CsvFile (- for StandardInput) to the
// database in Target, in place (AppendToDatabase): new days of its
// securities, and new securities. FieldCount 5, 6 or 7 is the field count of
// new securities and must be that of the others; 0 takes the table's fields
// column, else what the values need. Says on Out what it did, or would do
// with DryRun. With Replace, rows of stored days correct them.
// A table without a symbol column whose symbol is its file's name only
// extends the security of that symbol; --symbol (Table.Symbol) adds one.
void AppendCsv(const std::string& CsvFile, const std::string& Target, const TPriceCsvOptions& Table,
               bool DryRun, bool Replace, const TConsole& Console, std::istream& StandardInput,
               std::ostream& Out);

// Completes or undoes a replacement of the database in Directory that a
// stopped run left unfinished, and says what it did.
void RecoverFolder(const std::string& Directory, std::ostream& Out);

// Every problem that CheckDatabase reports for a database, one a line.
// Without WalkDates, the problems of the price records' dates are left out,
// for a reader that walks the records anyway (TPriceDateCheck).
std::vector<std::string> DatabaseProblems(const std::string& Directory, bool WalkDates = true);

// The check of one price file's dates: each record's date must decode and
// none may come before the one it follows; the earliest and the latest must
// be the dates that MASTER gives. Fed the file's records in order, in
// blocks; Problems gives what CheckDatabase reports for them.
class TPriceDateCheck {
public:
    // Stock is the security's MASTER entry, of a field count of 5, 6 or 7.
    TPriceDateCheck(const std::string& Directory, const TStockData& Stock);
    void Add(const uint8_t* Records, size_t Count) noexcept;
    std::vector<std::string> Problems() const;

private:
    std::string FWhere;
    TStockData FStock;
    size_t FLength;
    TDayCodeReader FDays;
    TDateCodeDecoder FDecode;
    int64_t FCount = 0;
    int64_t FUndecoded = 0, FFirstUndecoded = 0, FDisordered = 0, FFirstDisordered = 0;
    int64_t FFractional = 0, FFirstFractional = 0;
    double FFractionalCode = 0.0;
    // Codes of the days seen: the last, the earliest and the latest (0 while
    // there is none), and the pair of the first that came out of order.
    int32_t FPrevious = 0, FEarliest = std::numeric_limits<int32_t>::max(), FLatest = 0, FBefore = 0,
            FAfter = 0;
};

// Lists every problem of a database, one a line, and returns false; or prints
// a one-line summary and returns true.
bool CheckDatabase(const std::string& Directory, std::ostream& Out);

}  // namespace metastock::cli
