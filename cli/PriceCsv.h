// The price table that `to-csv` writes and `from-csv` reads: one row per
// price record (a trading day, or a week or a month) under the header
// symbol,name,date,open,high,low,close,volume,open_interest,fields,entry,period.
// Columns are found by their names, in any order, in any letter case, with
// spaces and underscores left aside and a name's <>, [] or quotes removed;
// the names that data vendors use stand for them where the table has no
// column of the tool's own name (ticker, per, dtyyyymmdd, vol, openint, ...).
// Only date, high, low, close and volume must be there; a table without a
// symbol holds one security, named by the reader's options. A time column is
// accepted where every time is midnight. Dates are YYYY-MM-DD, YYYYMMDD or
// YYMMDD, or what a given pattern says; a row whose date and values are all
// empty lists a security without prices. fields is the security's field count (5,
// 6 or 7). The entry is the security's position in MASTER, which keeps apart
// two securities of one symbol; without that column the rows of one symbol
// are one security. period is the security's Periodicity byte, D, W or M
// (daily, weekly or monthly prices); D where no row gives one.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "Csv.h"
#include "metastock/Format.h"

namespace metastock::cli {

inline constexpr const char* PriceCsvHeader =
    "symbol,name,date,open,high,low,close,volume,open_interest,fields,entry,period";
// The header of the vendors' text form that `to-csv --format vendor` writes,
// with ",<OPENINT>" after it where a security has an open interest.
inline constexpr const char* VendorCsvHeader =
    "<TICKER>,<PER>,<DTYYYYMMDD>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>";

// Every column a table may have and the other names it is known by, for
// help texts and messages.
extern const char* const PriceCsvColumnHelp;

// How a table is read beyond what its header says.
struct TPriceCsvOptions {
    // 5, 6 or 7 for every security; 0: as the table gives it or its values
    // call for.
    int FieldCount = 0;
    TCsvEncoding Encoding = TCsvEncoding::Utf8;
    // ',', ';' or '\t'; 0: the one that splits the header into known names.
    char Separator = 0;
    // '.', or ',' for a table with decimal commas.
    char Decimal = '.';
    // A pattern of %Y, %y, %m, %d, %b (and other characters as they stand)
    // that every date matches; empty: YYYY-MM-DD, YYYYMMDD or YYMMDD.
    std::string DateFormat;
    // The columns of a table without a header row, whose first row is data.
    std::vector<std::string> Columns;
    // The symbol and name of the one security of a table without a symbol
    // column (--symbol, --name; UTF-8); an empty Name is the symbol. Where
    // Symbol is empty, FileSymbol stands for it: the symbol that the file's
    // name gives. A table without a symbol column and without either is
    // refused, as is a Symbol or Name for a table with a symbol column.
    std::string Symbol, Name, FileSymbol;
};

// Where each named column stands in a row; -1 for a missing open,
// open_interest, fields, entry or period column.
struct TPriceColumns {
    int Symbol = -1;
    int Name = -1;
    int Date = -1;
    int Open = -1;
    int High = -1;
    int Low = -1;
    int Close = -1;
    int Volume = -1;
    int OpenInterest = -1;
    int Fields = -1;
    int Entry = -1;
    int Period = -1;
    int Time = -1;     // a time of day, which must be midnight
    size_t Count = 0;  // fields in every row
};

// One security of a price table, and where its rows lie. Its symbol and name
// are the bytes a database stores, in Windows-1252.
struct TCsvSecurity {
    std::string Symbol;
    std::string Name;        // from its first row
    int Entry = 0;           // its position in MASTER, 0 without an entry column
    int FieldCount = 0;      // as it is to be written
    int Fields = 0;          // as the table gives it, 0 where it does not
    int64_t FieldsLine = 0;  // the first line that gives Fields
    // The Periodicity byte, as the table gives it ('D' where it does not),
    // and the first line that gives it; 0 when none does.
    char Periodicity = DailyPeriodicity;
    int64_t PeriodLine = 0;
    int Records = 0;
    int64_t FirstLine = 0;
    // The rows that give an open price and an open interest, with the first
    // line of each: a count of 5 fields leaves out the one, 5 or 6 the other.
    int OpenRows = 0, OpenInterestRows = 0;
    int64_t FirstOpenLine = 0, FirstOpenInterestLine = 0;
    // Rows whose date is not after the one before (a date that did not
    // decode aside), with the first such line and its two dates.
    int Disordered = 0;
    int64_t FirstDisorderedLine = 0;
    TDateTime LastDate = 0.0, DisorderedBefore = 0.0, DisorderedAfter = 0.0;
};

struct TPriceCsv {
    TPriceColumns Columns;
    std::vector<TCsvSecurity> Securities;  // in the order of their first rows
    int64_t Records = 0;
    // "SOURCE:LINE: ..." for each name or symbol that a database will not
    // give back as written (cut to its width, blanks at the ends), for each
    // security whose rows give more than one name (MASTER keeps the first),
    // for each security whose dates go backwards or repeat (its price file
    // keeps the rows' order), and one for the open prices and open
    // interests that the field counts leave out.
    std::vector<std::string> Warnings;
    // The table has no symbol column and its symbol is the file's name.
    bool SymbolFromFileName = false;
    // The table gives names (a name column or --name); where it does not,
    // Name is empty and a new security takes its symbol for a name.
    bool Named = false;
};

// Called for each row that holds a record, with its security's index in
// Securities. A missing open price is -1, as the import component reports it
// for a record without one; a missing open interest is 0.
using TPriceRowEvent = std::function<void(size_t Security, const TPriceRecord& Rate)>;
// What a row gives beside its record: its line, and whether its open price
// and open interest are given or empty.
struct TPriceRowInfo {
    int64_t Line = 0;
    bool HasOpen = false;
    bool HasOpenInterest = false;
};
using TPriceRowInfoEvent =
    std::function<void(size_t Security, const TPriceRecord& Rate, const TPriceRowInfo& Info)>;

// Reads and checks a whole price table in one pass, in any row order: the
// header, every value, and the limits of a database (255 securities, 65534
// records each; without an entry column, symbols distinct as they read
// back from MASTER; with one, one symbol to each entry), handing each
// row to OnRow. FieldCount 5, 6 or 7 is given to every security; 0 gives each
// the count its fields column gives, else 5 to a security without any open
// price or open interest and 7 to the others. A security's period column
// gives it its Periodicity, one to a security, D where it is empty. Names and symbols
// are converted to Windows-1252 from the table's Encoding. Raises Exception
// "SOURCE:LINE:COLUMN: what is wrong" at the first fault, among them bytes
// that are not UTF-8 and a name or symbol with a character that Windows-1252
// has no byte for. Memory grows with the number of securities only.
TPriceCsv ReadPriceCsv(std::istream& In, const std::string& Source, int FieldCount = 0,
                       const TPriceRowEvent& OnRow = {}, TCsvEncoding Encoding = TCsvEncoding::Utf8);
// The same, for a reader that needs to know each row's line and which values
// it gives.
TPriceCsv ReadPriceCsvRows(std::istream& In, const std::string& Source, int FieldCount,
                           const TPriceRowInfoEvent& OnRow, TCsvEncoding Encoding);
// The same, read as Options say. Warnings also name the columns that the
// tool does not use, and the values that a 4-byte real changes (45390719
// stored as 45390720), once for the table.
TPriceCsv ReadPriceCsvRows(std::istream& In, const std::string& Source, const TPriceCsvOptions& Options,
                           const TPriceRowInfoEvent& OnRow);

// Reads a date of the form YYYY-MM-DD or YYYYMMDD, the forms a table's
// dates and the options --from and --to take, into its numbers; false for
// any other form. Whether the numbers make a date is TryEncodeDate's.
bool ReadYearFirstDate(std::string_view Text, int& Year, int& Month, int& Day);

}  // namespace metastock::cli
