// The price table reader, called directly: what it accepts and where it
// points when it does not.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <random>
#include <sstream>

#include "Csv.h"
#include "PriceCsv.h"
#include "TestSupport.h"

namespace metastock::cli {
namespace {

using testsupport::MessageOf;

const std::string kHeader = "symbol,name,date,open,high,low,close,volume\n";
const std::string kEntryHeader = "symbol,name,date,open,high,low,close,volume,entry\n";
const std::string kPeriodHeader = "symbol,name,date,open,high,low,close,volume,period\n";

TPriceCsv Read(const std::string& Text, int FieldCount = 0, TCsvEncoding Encoding = TCsvEncoding::Utf8) {
    std::istringstream In(Text);
    return ReadPriceCsv(In, "in.csv", FieldCount, {}, Encoding);
}

std::string Repeated(const std::string& Text, size_t Count) {
    std::string Out;
    while (Count-- > 0) Out += Text;
    return Out;
}

TEST(PriceCsvTest, FaultsAreReportedWithLineAndColumn) {
    const std::string Row = "A,,2005-03-15,1,1,1,1,1\n";
    const std::string kNotUtf8 =
        " does not begin a UTF-8 character; a file in Windows-1252 reads with --encoding windows-1252";
    const std::string kNoByte = ", which Windows-1252, the code page of a database, has no byte for";
    const std::string kUtf16 =
        ": it is UTF-16, which the tool does not read; save it as UTF-8 (or Windows-1252) and try again";
    const std::string kTooLong =
        " for more than 65536 bytes, longer than any row of a price table; is this a CSV table?";
    const std::string kSameStored =
        " read back the same from a database, which keeps 14 characters up to a zero byte, without blanks at "
        "the ends";
    const std::pair<std::string, std::string> Cases[] = {
        {"",
         "in.csv is empty: a price table begins with the header row "
         "symbol,name,date,open,high,low,close,volume,open_interest,fields,entry,period"},
        {"\n\r\n",
         "in.csv:1:1: the header row is missing: "
         "symbol,name,date,open,high,low,close,volume,open_interest,fields,entry,period"},
        // UTF-16, either byte order, is named as such.
        {std::string("\xFF\xFEs\0y\0", 6),
         "in.csv:1:1: the file begins with a UTF-16 byte order mark" + kUtf16},
        {std::string("\xFE\xFF\0s\0y", 6),
         "in.csv:1:1: the file begins with a UTF-16 byte order mark" + kUtf16},
        // A row or a quoted field beyond the bound stops at once, where it
        // begins.
        {kHeader + Row + std::string(MaxRowBytes + 1, '\0'), "in.csv:3:1: the row runs on" + kTooLong},
        {kHeader + Row + std::string(MaxRowBytes + 1, ','), "in.csv:3:1: the row runs on" + kTooLong},
        {kHeader + "A,\"" + std::string(MaxRowBytes, 'x'),
         "in.csv:2:3: the quoted field that begins here runs on for more than 65536 bytes: its closing quote "
         "is "
         "missing"},
        // A leading plus is a sign; a second sign is not.
        {kHeader + "A,,2005-03-15,1,1,1,1,+-1\n", "in.csv:2:23: '+-1' is not a number"},
        {kHeader + "A,,2005-03-15,1,1,1,1,++1\n", "in.csv:2:23: '++1' is not a number"},
        {kHeader + "A,,2005-03-15,1,1,1,1,+\n", "in.csv:2:23: '+' is not a number"},
        {"symbol,name,date,open,high,low,volume\n", "in.csv:1:1: the header has no column close"},
        {"symbol,name,date,high,low,close,volume,Close\n", "in.csv:1:40: the column close appears twice"},
        {kHeader + Row + "A,,2005-02-30,1,1,1,1,1\n",
         "in.csv:3:4: '2005-02-30' is not a date of the form YYYY-MM-DD, YYYYMMDD or YYMMDD; --date-format reads other forms"},
        {kHeader + "A,,2005/03/15,1,1,1,1,1\n",
         "in.csv:2:4: '2005/03/15' is not a date of the form YYYY-MM-DD, YYYYMMDD or YYMMDD; --date-format reads other forms"},
        {kHeader + "A,,1899-12-31,1,1,1,1,1\n",
         "in.csv:2:4: '1899-12-31' lies outside the years 1900 to 3577 of a date code"},
        {kHeader + "A,,3578-01-01,1,1,1,1,1\n",
         "in.csv:2:4: '3578-01-01' lies outside the years 1900 to 3577 of a date code"},
        {kHeader + "A,,2005-03-15,1,1,x1,1,1\n", "in.csv:2:19: 'x1' is not a number"},
        {kEntryHeader + "A,,2005-03-15,1,1,1,1,1,0\n",
         "in.csv:2:25: '0' is not an entry, a position in MASTER from 1 to 255"},
        {kEntryHeader + "A,,2005-03-15,1,1,1,1,1,256\n",
         "in.csv:2:25: '256' is not an entry, a position in MASTER from 1 to 255"},
        {kEntryHeader + "A,,2005-03-15,1,1,1,1,1,\n",
         "in.csv:2:25: '' is not an entry, a position in MASTER from 1 to 255"},
        {kEntryHeader + "A,,2005-03-15,1,1,1,1,1,1\nB,,2005-03-15,1,1,1,1,1,1\n",
         "in.csv:3:1: the entry 1 has the symbol 'A' on line 2, here 'B'"},
        // A period is one of the format's three letters, one to a security.
        {kPeriodHeader + "A,,2005-03-15,1,1,1,1,1,x\n",
         "in.csv:2:25: 'x' is not a period: D (daily), W (weekly) or M (monthly)"},
        {kPeriodHeader + "A,,2005-03-15,1,1,1,1,1,WM\n",
         "in.csv:2:25: 'WM' is not a period: D (daily), W (weekly) or M (monthly)"},
        {kPeriodHeader + "A,,2005-03-15,1,1,1,1,1,\\x58\n",
         "in.csv:2:25: '\\x58' is not a period: D (daily), W (weekly) or M (monthly)"},
        {kPeriodHeader + "A,,2005-03-15,1,1,1,1,1,W\nA,,2005-03-22,1,1,1,1,1,\nA,,2005-03-29,1,1,1,1,1,M\n",
         "in.csv:4:25: the security 'A' has the period W on line 2, here M"},
        {kHeader + "A,,2005-03-15,1,1,1,1,1.5.1\n", "in.csv:2:23: '1.5.1' is not a number"},
        {kHeader + "A,,2005-03-15,1,1,1,1,\n", "in.csv:2:23: '' is not a number"},
        {kHeader + "A,,2005-03-15,1e39,1,1,1,1\n", "in.csv:2:15: '1e39' is too large for a 4-byte real"},
        {kHeader + "A,,2005-03-15,1,1,1,1,1.7014118e38\n",
         "in.csv:2:23: '1.7014118e38' is too large for a 4-byte real"},
        {kHeader + "A,,2005-03-15,1,1,1,1,1e400\n", "in.csv:2:23: '1e400' is too large for a 4-byte real"},
        {kHeader + "A,,2005-03-15,1,1,1,1,0.001e309\n",
         "in.csv:2:23: '0.001e309' is too large for a 4-byte real"},
        // A message quotes at most 40 characters of a field.
        {kHeader + "A,,2005-03-15,1,1,1,1," + std::string(50, '7') + "x\n",
         "in.csv:2:23: '" + std::string(40, '7') + "...' is not a number"},
        // A byte order mark is no part of the first field, quoted or not.
        {"\xEF\xBB\xBF\"symbol\",name,date,open,high,low,close,volume\n" + Row + "A,,2005-13-01,1,1,1,1,1\n",
         "in.csv:3:4: '2005-13-01' is not a date of the form YYYY-MM-DD, YYYYMMDD or YYMMDD; --date-format reads other forms"},
        {kHeader + "A,,2005-03-15,1,1,1,1\n", "in.csv:2:1: the row has 7 fields, the header 8"},
        {kHeader + ",,2005-03-15,1,1,1,1,1\n", "in.csv:2:1: the symbol is empty"},
        {kHeader + "\"A,,2005-03-15,1,1,1,1,1\n", "in.csv:2:1: the quoted field has no closing quote"},
        {kHeader + "A,N\"x\",2005-03-15,1,1,1,1,1\n",
         "in.csv:2:4: a quote inside a field that is not quoted"},
        {kHeader + "A,\"N\"x,2005-03-15,1,1,1,1,1\n",
         "in.csv:2:6: a closing quote must be followed by a comma or a line break"},
        // A quoted line break moves the columns of the fields after it.
        {kHeader + "A,\"two\nlines\",2005-13-15,1,1,1,1,1\n",
         "in.csv:3:8: '2005-13-15' is not a date of the form YYYY-MM-DD, YYYYMMDD or YYMMDD; --date-format reads other forms"},
        {kHeader + "ABCDEFGHIJKLMN1,,2005-03-15,1,1,1,1,1\n" + "ABCDEFGHIJKLMN2,,2005-03-15,1,1,1,1,1\n",
         "in.csv:3:1: the symbol 'ABCDEFGHIJKLMN2' and 'ABCDEFGHIJKLMN1' of line 2" + kSameStored},
        {kHeader + Row + "\"A \",,2005-03-15,1,1,1,1,1\n",
         "in.csv:3:1: the symbol 'A ' and 'A' of line 2" + kSameStored},
        {kHeader + Row + "\"\tA\",,2005-03-15,1,1,1,1,1\n",
         "in.csv:3:1: the symbol '\tA' and 'A' of line 2" + kSameStored},
        {kHeader + Row + std::string("A\0B,,2005-03-15,1,1,1,1,1\n", 26),
         "in.csv:3:1: the symbol 'A\\0B' and 'A' of line 2" + kSameStored},
        // Columns count characters, and a message cuts a field after a
        // whole character.
        {kHeader + "\u00C9,Caf\u00E9,2005-03-15,1,1,x1,1,1\n", "in.csv:2:23: 'x1' is not a number"},
        {kHeader + "\u00C9,N\u00E9\"x\",2005-03-15,1,1,1,1,1\n",
         "in.csv:2:5: a quote inside a field that is not quoted"},
        {kHeader + "\u00C9,\"N\u00E9\"x,2005-03-15,1,1,1,1,1\n",
         "in.csv:2:7: a closing quote must be followed by a comma or a line break"},
        {kHeader + "\u00C9,\"N\u00E9,2005-03-15,1,1,1,1,1\n",
         "in.csv:2:3: the quoted field has no closing quote"},
        {kHeader + "A,,2005-03-15,1,1,1,1," + Repeated("\u00E9", 41) + "\n",
         "in.csv:2:23: '" + Repeated("\u00E9", 40) + "...' is not a number"},
        // Bytes that are not UTF-8 are found where they stand, also after a
        // quoted line break or doubled quotes.
        {kHeader + "CAF\xC9,,2005-03-15,1,1,1,1,1\n", "in.csv:2:4: the byte C9" + kNotUtf8},
        {kHeader + "A,\"two\nli\xE9\",2005-03-15,1,1,1,1,1\n", "in.csv:3:3: the byte E9" + kNotUtf8},
        {kHeader + "A,\"\"\"Q\"\" \u00E9\xE9\",2005-03-15,1,1,1,1,1\n",
         "in.csv:2:11: the byte E9" + kNotUtf8},
        {kHeader + "A,,2005-03-15,1,1,1,1,\xED\xA0\x80\n", "in.csv:2:23: the byte ED" + kNotUtf8},
        // A name or symbol that a database cannot store; other fields may
        // hold any character.
        {kHeader + "\u0100,,2005-03-15,1,1,1,1,1\n",
         "in.csv:2:1: the symbol '\u0100' holds '\u0100' (U+0100)" + kNoByte},
        {kHeader + "A,\"\u20AC \"\"\U0001F600\"\"\",2005-03-15,1,1,1,1,1\n",
         "in.csv:2:8: the name '\u20AC \"\U0001F600\"' holds '\U0001F600' (U+1F600)" + kNoByte},
    };
    for (const auto& [Text, Message] : Cases)
        EXPECT_EQ(MessageOf<Exception>([&] { Read(Text); }), Message) << Text;
}

// A name or symbol that the database will not give back as written gets a
// warning naming its first line.
TEST(PriceCsvTest, WarnsOfNamesAndSymbolsThatWillNotReadBack) {
    const TPriceCsv Csv = Read(kHeader + "A,Plain,2005-03-15,1,1,1,1,1\n" +
                               "ABCDEFGHIJKLMNOP,A name of twenty chars,2005-03-15,1,1,1,1,1\n" +
                               "\" B\",\"Blank \",2005-03-15,1,1,1,1,1\n" +
                               "C,Soci\u00E9t\u00E9 G\u00E9n\u00E9rale SA,2005-03-15,1,1,1,1,1\n");
    EXPECT_EQ(
        Csv.Warnings,
        (std::vector<std::string>{
            "in.csv:3: the symbol 'ABCDEFGHIJKLMNOP' reads back from the database as 'ABCDEFGHIJKLMN'",
            "in.csv:3: the name 'A name of twenty chars' reads back from the database as 'A name of twenty'",
            "in.csv:4: the symbol ' B' reads back from the database as 'B'",
            "in.csv:4: the name 'Blank ' reads back from the database as 'Blank'",
            "in.csv:5: the name 'Soci\u00E9t\u00E9 G\u00E9n\u00E9rale SA' reads back from the database as "
            "'Soci\u00E9t\u00E9 G\u00E9n\u00E9rale'",
        }));
}

// MASTER keeps one name for a security: rows that give another are said
// once, naming the line of each name.
TEST(PriceCsvTest, WarnsOfASecurityWithTwoNames) {
    const TPriceCsv Csv = Read(kHeader + "A,First,2005-03-15,1,1,1,1,1\n" + "B,Bee,2005-03-15,1,1,1,1,1\n" +
                               "A,First,2005-03-16,1,1,1,1,1\n" + "A,Second,2005-03-17,1,1,1,1,1\n" +
                               "A,Third,2005-03-18,1,1,1,1,1\n" + "B,Bee,2005-03-16,1,1,1,1,1\n");
    EXPECT_EQ(Csv.Securities.at(0).Name, "First");
    EXPECT_EQ(Csv.Warnings,
              (std::vector<std::string>{"in.csv:5: the name 'Second' of 'A' differs from 'First' on "
                                        "line 2; the database keeps the name of line 2"}));
}

// Names and symbols are stored in Windows-1252, read from either encoding;
// only the text that goes into the database needs a byte for each character.
TEST(PriceCsvTest, NamesAndSymbolsAreStoredInWindows1252) {
    const std::string Header = "symbol,name,note,date,open,high,low,close,volume\n";
    struct TCase {
        std::string Row;  // before ",2005-03-15,1,1,1,1,1"
        TCsvEncoding Encoding;
        std::string Symbol, Name;
    };
    const TCase Cases[] = {
        {"CAF\u00C9,Caf\u00E9 Soci\u00E9t\u00E9,\u65E5\u672C", TCsvEncoding::Utf8, "CAF\xC9",
         "Caf\xE9 Soci\xE9t\xE9"},
        {"EUR\u20AC,\u0081\u009D\u00FF,", TCsvEncoding::Utf8, "EUR\x80", "\x81\x9D\xFF"},
        {"CAF\xC9,Caf\xE9 \x80\x81,\xFF", TCsvEncoding::Windows1252, "CAF\xC9", "Caf\xE9 \x80\x81"},
    };
    for (const TCase& Case : Cases) {
        const TPriceCsv Csv = Read(Header + Case.Row + ",2005-03-15,1,1,1,1,1\n", 0, Case.Encoding);
        ASSERT_EQ(Csv.Securities.size(), 1u) << Case.Row;
        EXPECT_EQ(Csv.Securities[0].Symbol, Case.Symbol);
        EXPECT_EQ(Csv.Securities[0].Name, Case.Name);
    }
    // Messages quote a Windows-1252 table's text as UTF-8, columns counting
    // its bytes, one to a character.
    const std::string Latin = kHeader +
                              "CAF\xC9,,2005-03-15,1,1,\xE9"
                              "1,1,1\n";
    EXPECT_EQ(MessageOf<Exception>([&] { Read(Latin, 0, TCsvEncoding::Windows1252); }),
              "in.csv:2:22: '\u00E91' is not a number");
}

// Numbers read as strtod reads them, a leading plus included; too small for
// a 4-byte real is stored as 0, as DoubleToMBF stores it, however far below
// the range of a double the text goes.
TEST(PriceCsvTest, NumbersReadAsStrtodReadsThemAndTooSmallIsZero) {
    const std::pair<std::string, uint32_t> Cases[] = {
        {"+1.5", DoubleToMBF(1.5)},          {" +2e3 ", DoubleToMBF(2000.0)},
        {"+1e-400", DoubleToMBF(0.0)},       {"1e-46", DoubleToMBF(0.0)},
        {"1e-400", DoubleToMBF(0.0)},        {"-1e-400", DoubleToMBF(-0.0)},
        {"0.000001e-320", DoubleToMBF(0.0)}, {"1e-99999999999999999999", DoubleToMBF(0.0)},
    };
    for (const auto& [Text, Word] : Cases) {
        std::istringstream In(kHeader + "A,,2005-03-15,1,1,1,1," + Text + "\n");
        uint32_t Stored = 0;
        ReadPriceCsv(In, "in.csv", 0,
                     [&](size_t, const TPriceRecord& Rate) { Stored = DoubleToMBF(Rate.Volume); });
        EXPECT_EQ(Stored, Word) << Text;
    }
}

TEST(PriceCsvTest, LimitsOfADatabase) {
    std::string Securities = kHeader;
    for (int I = 1; I <= 256; ++I) Securities += "S" + std::to_string(I) + ",,2005-03-15,1,1,1,1,1\n";
    EXPECT_EQ(MessageOf<Exception>([&] { Read(Securities); }),
              "in.csv:257:1: a 256th security, 'S256'; a database holds at most 255");

    std::string Records = kHeader;
    for (int I = 1; I <= 65535; ++I) Records += "A,,2005-03-15,1,1,1,1,1\n";
    EXPECT_EQ(MessageOf<Exception>([&] { Read(Records); }),
              "in.csv:65536:1: record 65535 of 'A'; a price file holds at most 65534");
    Records.resize(Records.size() - std::string("A,,2005-03-15,1,1,1,1,1\n").size());
    EXPECT_EQ(Read(Records).Securities.at(0).Records, 65534);
}

TEST(PriceCsvTest, SecuritiesInOrderOfFirstRowWithTheirFieldCounts) {
    const std::string Text = kHeader +
                             "B,Bee,2005-03-15,,1,1,1,1\n"
                             "A,Ay,2005-03-15,2,1,1,1,1\n"
                             "B,Other name,2005-03-16,,1,1,1,1\n"
                             "C,,20050315,  ,1,1,1,1\n";
    const TPriceCsv ByContent = Read(Text);
    ASSERT_EQ(ByContent.Securities.size(), 3u);
    EXPECT_EQ(ByContent.Records, 4);
    const auto& B = ByContent.Securities[0];
    EXPECT_EQ(B.Symbol, "B");
    EXPECT_EQ(B.Name, "Bee");  // from its first row
    EXPECT_EQ(B.Records, 2);
    EXPECT_EQ(B.FieldCount, 5);
    EXPECT_EQ(ByContent.Securities[1].FieldCount, 7);
    EXPECT_EQ(ByContent.Securities[2].FieldCount, 5);  // a blank open is no open
    for (const auto& Security : Read(Text, 6).Securities) EXPECT_EQ(Security.FieldCount, 6);

    // Each security's rows come back in file order, values as given.
    std::istringstream In(Text);
    std::vector<TPriceRecord> Rows;
    ReadPriceCsv(In, "in.csv", 0, [&](size_t Security, const TPriceRecord& Rate) {
        if (Security == 0) Rows.push_back(Rate);
    });
    ASSERT_EQ(Rows.size(), 2u);
    EXPECT_EQ(Rows[0].Date, EncodeDate(2005, 3, 15));
    EXPECT_EQ(Rows[1].Date, EncodeDate(2005, 3, 16));
    EXPECT_EQ(Rows[1].Open, -1.0);
}

// Each security's period is the one its rows give, D where they give none
// or the table has no period column; blanks around it do not count.
TEST(PriceCsvTest, EachSecurityGetsThePeriodItsRowsGive) {
    const std::string Text = kPeriodHeader +
                             "D,,2005-03-15,1,1,1,1,1,\n"
                             "W,,2005-03-18,1,1,1,1,1,\n"
                             "W,,2005-03-25,1,1,1,1,1, W \n"
                             "M,,2005-03-31,1,1,1,1,1,M\n"
                             "X,,,,,,,,D\n";
    const TPriceCsv Csv = Read(Text);
    std::string Periods;
    for (const TCsvSecurity& Security : Csv.Securities) Periods += Security.Periodicity;
    EXPECT_EQ(Periods, "DWMD");
    EXPECT_EQ(Read(kHeader + "A,,2005-03-15,1,1,1,1,1\n").Securities.at(0).Periodicity, 'D');
}

// Without a count given, an open price or an open interest in any row makes
// 7 fields; a count given, by --fields or the fields column, leaves out the
// values it has no place for, all of them said in one warning.
TEST(PriceCsvTest, FieldCountsAndTheValuesTheyLeaveOut) {
    const std::string Header = "symbol,name,date,open,high,low,close,volume,open_interest,fields\n";
    struct TCase {
        std::string Rows;
        int FieldCount;           // --fields, 0 without
        std::string FieldCounts;  // of each security, in order
        std::vector<std::string> Warnings;
    };
    const TCase Cases[] = {
        {"A,,2005-03-15,,1,1,1,1,,\n"
         "B,,2005-03-15,,1,1,1,1,9,\n"
         "C,,2005-03-15,2,1,1,1,1,,\n",
         0,
         "577",
         {}},
        {"A,,2005-03-15,2,1,1,1,1,9,\n"
         "A,,2005-03-16,2,1,1,1,1,9,\n"
         "B,,2005-03-15,,1,1,1,1,9,\n",
         5,
         "55",
         {"in.csv:2: 2 open prices and 3 open interests are left out, the first on this line: 5 fields hold "
          "no open price, 5 or 6 no open interest (7 fields keep them)"}},
        {"A,,2005-03-15,2,1,1,1,1,,\n"
         "A,,2005-03-16,2,1,1,1,1,9,\n",
         6,
         "6",
         {"in.csv:3: 1 open interest is left out on this line: 5 or 6 fields hold no open "
          "interest "
          "(7 fields keep it)"}},
        {"A,,2005-03-15,2,1,1,1,1,9,\n", 7, "7", {}},
        // The column's count may come after the rows it leaves values out
        // of; the first line is the first among all securities.
        {"A,,2005-03-15,,1,1,1,1,,6\n"
         "B,,2005-03-15,2,1,1,1,1,,\n"
         "A,,2005-03-16,,1,1,1,1,9,\n"
         "B,,2005-03-16,,1,1,1,1,,5\n",
         0,
         "65",
         {"in.csv:3: 1 open price and 1 open interest are left out, the first on this line: 5 fields hold no "
          "open price, 5 or 6 no open interest (7 fields keep them)"}},
    };
    for (const TCase& Case : Cases) {
        const TPriceCsv Csv = Read(Header + Case.Rows, Case.FieldCount);
        std::string FieldCounts;
        for (const TCsvSecurity& Security : Csv.Securities)
            FieldCounts += std::to_string(Security.FieldCount);
        EXPECT_EQ(FieldCounts, Case.FieldCounts) << Case.Rows;
        EXPECT_EQ(Csv.Warnings, Case.Warnings) << Case.Rows;
    }
}

// Dates that go back or repeat within a security are said once for it,
// naming its first such line; a date that did not decode (1899-12-30) is
// left aside, as check leaves it, and other securities' rows in between
// do not count.
TEST(PriceCsvTest, WarnsOfDatesOutOfOrderWithinASecurity) {
    const std::pair<std::string, std::vector<std::string>> Cases[] = {
        {"A,,2005-03-15,1,1,1,1,1\nB,,2005-03-14,1,1,1,1,1\nA,,2005-03-16,1,1,1,1,1\n"
         "A,,1899-12-30,1,1,1,1,1\nA,,2005-03-17,1,1,1,1,1\n",
         {}},
        {"A,,2005-03-15,1,1,1,1,1\nA,,2005-03-14,1,1,1,1,1\n",
         {"in.csv:3: 'A' has a row out of date order on this line (2005-03-14 after 2005-03-15); the price "
          "file keeps the rows' order"}},
        {"A,,2005-03-15,1,1,1,1,1\nB,,2005-03-15,1,1,1,1,1\nA,,2005-03-15,1,1,1,1,1\n"
         "A,,2005-03-01,1,1,1,1,1\nB,,2005-03-15,1,1,1,1,1\n",
         {"in.csv:4: 'A' has 2 rows out of date order, the first on this line (2005-03-15 again); the price "
          "file keeps the rows' order",
          "in.csv:6: 'B' has a row out of date order on this line (2005-03-15 again); the price file keeps "
          "the "
          "rows' order"}},
    };
    for (const auto& [Rows, Warnings] : Cases) EXPECT_EQ(Read(kHeader + Rows).Warnings, Warnings) << Rows;
}

// With an entry column, symbols that read back the same (or are the same)
// are securities of their own, one to each entry.
TEST(PriceCsvTest, EntriesKeepSecuritiesOfOneSymbolApart) {
    const TPriceCsv Csv = Read(kEntryHeader +
                               "ACM,,2005-03-15,1,1,1,1,1,2\n"
                               "ACM ,,2005-03-15,1,1,1,1,1,1\n"
                               "ACM,,2005-03-16,1,1,1,1,1,2\n"
                               "ACM ,,2005-03-16,1,1,1,1,1,3\n");
    ASSERT_EQ(Csv.Securities.size(), 3u);
    const std::pair<int, int> EntriesAndRecords[] = {{2, 2}, {1, 1}, {3, 1}};
    for (size_t I = 0; I < 3; ++I) {
        EXPECT_EQ(Csv.Securities[I].Entry, EntriesAndRecords[I].first) << I;
        EXPECT_EQ(Csv.Securities[I].Records, EntriesAndRecords[I].second) << I;
    }
    EXPECT_EQ(Csv.Warnings.size(), 2u);  // 'ACM ' reads back as 'ACM'
}

TEST(PriceCsvTest, FieldsAreQuotedOnlyWhenTheyNeedIt) {
    const std::pair<std::string, std::string> Cases[] = {
        {"ACME", "ACME"},
        {"", ""},
        {"A,B", "\"A,B\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {" pad ", " pad "},
    };
    for (const auto& [Field, Written] : Cases) {
        std::string Out;
        AppendCsvField(Out, Field);
        EXPECT_EQ(Out, Written);
        // And the reader takes it back as it was, beside a second field.
        std::istringstream In(Out + ",x\n");
        TCsvReader Reader(In, "in.csv");
        ASSERT_TRUE(Reader.Next());
        ASSERT_EQ(Reader.Size(), 2u);
        EXPECT_EQ(Reader.Field(0), Field);
    }
}

// A stored value is written as the shortest text that reads back to the same
// 4-byte real; from-csv takes every such text back to the same MBF word.
TEST(PriceCsvTest, NumbersAreWrittenAsStoredAndReadBackToTheSameWord) {
    const std::pair<uint32_t, std::string> Cases[] = {
        // IEEE single bits of the value, and its text.
        {0x4229851f, "42.38"},
        {0x42c7e666, "99.95"},
        {0xbf800000, "-1"},
        {0x49742400, "1000000"},
        {0x4b800000, "16777216"},
        {0x3dcccccd, "0.1"},
        {0x00000000, "0"},
        {0x80000000, "-0"},
        // Next to powers of ten.
        {0x4479ffff, "999.99994"},
        {0x447a0001, "1000.00006"},
        {0x3a83126e, "0.0009999999"},
        // The largest magnitude an MBF word holds, and the smallest. Whole
        // numbers have as many digits as their exact value, and then the
        // exact value is the nearest text.
        {0x7effffff, "170141173319264429905852091742258462720"},
        {0xfeffffff, "-170141173319264429905852091742258462720"},
        {0x4e932c06, "1234567936"},
        {0x00000001, "0.000000000000000000000000000000000000000000001"},
        // Around the least normal single: subnormal-sized values.
        {0x007fffff, "0.000000000000000000000000000000000000011754942"},
        {0x00800000, "0.000000000000000000000000000000000000011754944"},
        {0x00400000, "0.000000000000000000000000000000000000005877472"},
        // The one magnitude whose shortest text reads as the double halfway
        // to the next single, which rounds away from it: one digit more.
        {0x15ae43fd, "0.000000000000000000000000070385307"},
        {0x95ae43fd, "-0.000000000000000000000000070385307"},
    };
    std::string Csv = kHeader;
    std::vector<uint32_t> Words;
    const auto AddRow = [&](const std::array<uint32_t, 4>& Row) {  // high, low, close, volume
        Csv += "A,,2005-03-15,";
        for (uint32_t Word : Row) {
            Words.push_back(Word);
            Csv += ',';
            AppendNumber(Csv, MBFToDouble(Word));
        }
        Csv += '\n';
    };
    for (const auto& [Bits, Text] : Cases) {
        const double Value = std::bit_cast<float>(Bits);
        std::string Out;
        AppendNumber(Out, Value);
        EXPECT_EQ(Out, Text) << std::hex << Bits;
        const uint32_t Word = DoubleToMBF(Value);
        AddRow({Word, Word, Word, Word});
    }
    // And a large sample of words of every exponent byte that holds a value
    // (0 and 1 read as zero).
    std::mt19937 Random(42);
    std::uniform_int_distribution<uint32_t> Low(0, 0xFFFFFF), Exponent(2, 255);
    const auto AnyWord = [&] { return Exponent(Random) << 24 | Low(Random); };
    while (Words.size() < 4 * static_cast<size_t>(MaxPriceRecords))
        AddRow({AnyWord(), AnyWord(), AnyWord(), AnyWord()});

    std::istringstream In(Csv);
    size_t Next = 0;
    ReadPriceCsv(In, "in.csv", 5, [&](size_t, const TPriceRecord& Rate) {
        for (double Value : {Rate.High, Rate.Low, Rate.Close, Rate.Volume}) {
            ASSERT_EQ(DoubleToMBF(Value), Words[Next]) << std::hex << Words[Next];
            ++Next;
        }
    });
    EXPECT_EQ(Next, Words.size());
}

}  // namespace
}  // namespace metastock::cli
