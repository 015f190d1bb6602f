// The text files that data vendors ship, read as they come: other names and
// spellings of the columns, other date forms and separators, tables without a
// header or without a symbol column, and the vendors' form written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliRunner.h"
#include "TestSupport.h"

using clitest::RunTool;
using clitest::Snapshot;
using clitest::WriteText;
using testsupport::TempDir;

namespace {

// Runs the command-line tool on small text tables and checks its exit status, its warnings and
// errors, and the database that comes out. A test writes its tables into a temporary folder,
// passes them to from-csv or append through RunTool, and judges the result with Snapshot, list or
// to-csv. Databases are compared with one another rather than with fixed bytes. Later steps of a
// test build on the files and databases of earlier ones, so their order matters.
class VendorTextTest : public ::testing::Test {
protected:
    // Joins by plain concatenation, so Dir.Path() must end in a separator. The same string goes to
    // the tool and into the expected messages, which is why those can be compared whole.
    std::string Folder(const std::string& Name) const { return Dir.Path() + Name; }
    // GoogleTest builds a new fixture for each test, so names such as db can recur from test to
    // test without meeting an older database.
    TempDir Dir;
};

// Two securities of two days each, as the tool writes them. Every spelling
// below holds the same values.
const char* const kCanonical =
    "symbol,name,date,open,high,low,close,volume,open_interest,period\n"
    "ACM,ACM,2024-01-02,1.25,2,0.5,1.5,100,7,D\n"
    "ACM,ACM,2024-01-03,1.5,2.25,1,2,200,8,D\n"
    "BEE,BEE,2024-01-02,3,4,2.5,3.5,300,9,D\n"
    "BEE,BEE,2024-01-03,3.25,4.5,3,4,400,10,D\n";

// Imports the canonical table once and holds the snapshot of each other spelling's database
// against it, so a date, decimal or column read wrongly shows as a difference.
TEST_F(VendorTextTest, EveryHeaderSpellingAndDateFormReadsAsTheToolsOwnTable) {
    WriteText(Folder("canonical.csv"), kCanonical);
    ASSERT_EQ(RunTool({"from-csv", Folder("canonical.csv"), Folder("canonical")}).Status, 0);
    const auto Expected = Snapshot(Folder("canonical"));

    struct TCase {
        const char* What;
        std::string Table;
        // Put after the table and the database on the command line; empty where the tool must
        // recognise the form unaided.
        std::vector<std::string> Options;
    };
    // The fourth table has both symbol and ticker, with X under ticker in each row, so taking the
    // wrong column would change the database. The first gives the time as 000000, 0 and nothing,
    // and the period as D, d and daily; these must read alike. In the third, 1,25 stands for 1.25
    // and 02.01.2024 for 2024-01-02, which takes two options to say.
    const TCase Cases[] = {
        {"the vendors' header, YYYYMMDD and a midnight time",
         "<TICKER>,<PER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>,<OPENINT>\n"
         "ACM,D,20240102,000000,1.25,2,0.5,1.5,100,7\nACM,D,20240103,0,1.5,2.25,1,2,200,8\n"
         "BEE,d,20240102,,3,4,2.5,3.5,300,9\nBEE,daily,20240103,000000,3.25,4.5,3,4,400,10\n",
         {}},
        {"a download's header in mixed case, with spaces, brackets and quotes",
         "Ticker,[Date],\"Open\",HIGH,low,Close,Volume,Open Interest,Periodicity\n"
         "ACM,2024-01-02,1.25,2,0.5,1.5,100,7,Day\nACM,2024-01-03,1.5,2.25,1,2,200,8,D\n"
         "BEE,2024-01-02,3,4,2.5,3.5,300,9,D\nBEE,2024-01-03,3.25,4.5,3,4,400,10,D\n",
         {}},
        {"semicolons and decimal commas, day.month.year",
         "ticker;date;open;high;low;close;vol;OI\n"
         "ACM;02.01.2024;1,25;2;0,5;1,5;100;7\nACM;03.01.2024;1,5;2,25;1;2;200;8\n"
         "BEE;02.01.2024;3;4;2,5;3,5;300;9\nBEE;03.01.2024;3,25;4,5;3;4;400;10\n",
         {"--decimal", ",", "--date-format", "%d.%m.%Y"}},
        {"tabs, YYMMDD, and the tool's names beside others that go unused",
         "symbol\tticker\tdate\topen\thigh\tlow\tclose\tvolume\topen_interest\tvwap\n"
         "ACM\tX\t240102\t1.25\t2\t0.5\t1.5\t100\t7\t1\nACM\tX\t240103\t1.5\t2.25\t1\t2\t200\t8\t1\n"
         "BEE\tX\t240102\t3\t4\t2.5\t3.5\t300\t9\t1\nBEE\tX\t240103\t3.25\t4.5\t3\t4\t400\t10\t1\n",
         {}},
        {"no header, named by --columns, month names",
         "ACM,02-Jan-2024,1.25,2,0.5,1.5,100,7\nACM,03-JAN-2024,1.5,2.25,1,2,200,8\n"
         "BEE,02-jan-2024,3,4,2.5,3.5,300,9\nBEE,03-Jan-2024,3.25,4.5,3,4,400,10\n",
         {"--columns", "ticker,date,open,high,low,close,volume,openint", "--date-format", "%d-%b-%Y"}},
        {"month/day/year with one digit",
         "Ticker,Date,Open,High,Low,Close,Volume,OpenInt\n"
         "ACM,1/2/2024,1.25,2,0.5,1.5,100,7\nACM,1/3/2024,1.5,2.25,1,2,200,8\n"
         "BEE,01/02/2024,3,4,2.5,3.5,300,9\nBEE,1/03/2024,3.25,4.5,3,4,400,10\n",
         {"--date-format", "%m/%d/%Y"}},
    };
    // Numbers the files in the order of Cases: the fourth becomes table4.txt, which the check
    // after the loop reads by name. Moving a case before it breaks that check.
    int Number = 0;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        const std::string Table = Folder("table" + std::to_string(++Number) + ".txt");
        const std::string Db = Folder("db" + std::to_string(Number));
        WriteText(Table, Case.Table);
        std::vector<std::string> Args{"from-csv", Table, Db};
        Args.insert(Args.end(), Case.Options.begin(), Case.Options.end());
        const auto Result = RunTool(Args);
        ASSERT_EQ(Result.Status, 0) << Result.Err;
        EXPECT_EQ(Snapshot(Db), Expected);
    }
    // The columns that go unused are named once.
    const auto Result = RunTool({"from-csv", Folder("table4.txt"), Folder("again")});
    // The warning is one line for the whole table, although all four rows carry the two columns.
    // The names come in the order of the header.
    EXPECT_EQ(Result.Err, "metastock: warning: " + Folder("table4.txt") +
                              ": the columns 'ticker', 'vwap' are not used and left out\n");
}

// A price series of one security as R's write.csv gives it: no symbol column,
// so the file's name or --symbol names the security, and an extra column that
// is left out with a word.
TEST_F(VendorTextTest, AFileOfOneSecurityIsNamedByItsFileOrBySymbol) {
    // The header and the dates are quoted while the numbers are not. Adj Close differs from Close
    // (1.4 against 1.5), so reading it as the close would show in the output below.
    const std::string Series =
        "\"Date\",\"Open\",\"High\",\"Low\",\"Close\",\"Adj Close\",\"Volume\"\n"
        "\"2024-01-02\",1.25,2,0.5,1.5,1.4,100\n\"2024-01-03\",1.5,2.25,1,2,1.9,200\n";
    WriteText(Folder("acm.csv"), Series);
    auto Result = RunTool({"from-csv", Folder("acm.csv"), Folder("db")});
    ASSERT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_EQ(Result.Err,
              "metastock: warning: " + Folder("acm.csv") + ": the column 'Adj Close' is not used and left out\n");
    // The symbol is the file's name without its extension, in capitals: acm.csv gives ACM. The
    // table has no open interest, so it comes back as 0, and the security still has 7 fields.
    EXPECT_EQ(RunTool({"to-csv", Folder("db")}).Out,
              "symbol,name,date,open,high,low,close,volume,open_interest,fields,entry,period\n"
              "ACM,ACM,2024-01-02,1.25,2,0.5,1.5,100,0,7,1,D\n"
              "ACM,ACM,2024-01-03,1.5,2.25,1,2,200,0,7,1,D\n");
    // The dash makes the tool read standard input, which RunTool's second argument feeds from the
    // file. No file name is known then, so --symbol has to name the security.
    Result = RunTool({"from-csv", "-", Folder("named"), "--symbol", "AAPL", "--name", "Apple Inc"}, Folder("acm.csv"));
    ASSERT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_NE(RunTool({"list", Folder("named")}).Out.find("Apple Inc"), std::string::npos);

    // The next day's file adds to the security of its name; a file whose
    // name is no security adds none unless --symbol says so.
    WriteText(Folder("acm.csv"), "Date,Open,High,Low,Close,Volume\n2024-01-04,2,3,1.5,2.5,300\n");
    Result = RunTool({"append", Folder("acm.csv"), Folder("db")});
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_NE(Result.Out.find("appended 1 record to 1 security"), std::string::npos) << Result.Out;
    WriteText(Folder("bee.csv"), "Date,Open,High,Low,Close,Volume\n2024-01-04,2,3,1.5,2.5,300\n");
    const auto Before = Snapshot(Folder("db"));
    Result = RunTool({"append", Folder("bee.csv"), Folder("db")});
    EXPECT_EQ(Result.Status, 1);
    EXPECT_EQ(Result.Err, "metastock: " + Folder("bee.csv") + ":2: the symbol BEE that the file's name gives is no "
                                                              "security of " +
                              Folder("db") + "; --symbol BEE adds it as a new security; " + Folder("db") +
                              " is as it was\n");
    EXPECT_EQ(Snapshot(Folder("db")), Before);
    // The same file and database again: only the option differs, and it turns the refusal into a
    // new security.
    Result = RunTool({"append", Folder("bee.csv"), Folder("db"), "--symbol", "BEE"});
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_NE(Result.Out.find("added 1 new security"), std::string::npos) << Result.Out;
}

TEST_F(VendorTextTest, WhatCannotBeReadIsRefusedWithWhatToAdd) {
    struct TCase {
        const char* What;
        std::string Table;
        std::vector<std::string> Options;
        std::string Message;  // after "metastock: ", with IN for the table's name
    };
    // Positions are row and character, both from 1. In ACM,20240102,093000 the time follows 4 and
    // 9 characters, so it stands at 2:14. Messages about an option alone have no position.
    const TCase Cases[] = {
        {"a table without a header", "ACM,20240102,1,2,0.5,1.5,100\n", {},
         "IN:1:1: the first row names no column of a price table (it reads 'ACM', '20240102', '1', '2', "
         "'0.5', '1.5', '100'); a table begins with a header row of these columns: symbol (or ticker), name, "
         "date (or dtyyyymmdd, dtyymmdd), open, high, low, close, volume (or vol), open_interest (or openint, "
         "oi), fields, entry, period (or per, periodicity, interval), time (or hhmmss). A table without a "
         "header row reads with --columns, as in --columns ticker,date,open,high,low,close,volume"},
        {"a time of day", "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>\n"
         "ACM,20240102,093000,1,2,0.5,1.5,100\n", {},
         "IN:2:14: the time '093000' is not midnight: this toolkit keeps end-of-day records only, one a day, "
         "week or month"},
        {"a decimal comma unasked", "ticker;date;open;high;low;close;volume\nACM;20240102;1,5;2;0,5;1,5;100\n",
         {}, "IN:2:14: '1,5' has a decimal comma; --decimal , reads a table that has them"},
        {"a date that the pattern does not fit", "ticker,date,open,high,low,close,volume\n"
         "ACM,2024-01-02,1,2,0.5,1.5,100\n", {"--date-format", "%d.%m.%Y"},
         "IN:2:5: '2024-01-02' is not a date of the form %d.%m.%Y that --date-format gives"},
        {"a pattern without a day", "ticker,date,open,high,low,close,volume\n", {"--date-format", "%m/%Y"},
         "--date-format '%m/%Y': a date pattern gives the year, the month and the day once each, as in "
         "%d.%m.%Y"},
        {"two other names of one column", "ticker,date,high,low,close,vol,openint,oi\n", {},
         "IN:1:40: the columns openint and oi both give the open_interest; keep one of them"},
        {"a column named twice", "Ticker,Date,High,Low,Close,Volume,VOLUME\n", {},
         "IN:1:35: the column volume appears twice"},
        {"a symbol column and --symbol", "ticker,date,high,low,close,volume\n", {"--symbol", "X"},
         "--symbol is for a table without a symbol column; IN has one"},
    };
    int Number = 0;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        const std::string Table = Folder("t" + std::to_string(++Number) + ".csv");
        WriteText(Table, Case.Table);
        std::vector<std::string> Args{"from-csv", Table, Folder("db")};
        Args.insert(Args.end(), Case.Options.begin(), Case.Options.end());
        const auto Result = RunTool(Args);
        std::string Message = Case.Message;
        // Only the first IN is replaced, and the case about the date pattern has none. A message
        // with these capitals earlier in its text would be filled in at the wrong place.
        if (const size_t In = Message.find("IN"); In != std::string::npos) Message.replace(In, 2, Table);
        EXPECT_EQ(Result.Status, 1);
        EXPECT_EQ(Result.Err, "metastock: " + Message + "\n");
    }
    // Standard input has no file name to take a symbol from.
    WriteText(Folder("series.csv"), "Date,Open,High,Low,Close,Volume\n2024-01-02,1,2,0.5,1.5,100\n");
    const auto Result = RunTool({"from-csv", "-", Folder("db")}, Folder("series.csv"));
    EXPECT_EQ(Result.Err,
              "metastock: standard input has no symbol column, so it holds one security: --symbol names it\n");
}

// Values that a 4-byte real cannot hold as given are stored as the nearest
// one and named in one warning; values that read back as given are not.
TEST_F(VendorTextTest, ValuesThatStoringChangesAreNamedOnce) {
    // A 24-bit mantissa holds whole numbers exactly up to 16777216. Between 2^25 and 2^26 the step
    // is 4, so 45390719 becomes 45390720, and 16777217 cannot be held either; these are the 2
    // values. A price such as 12.1 is not exact, but it reads back as 12.1 and is not counted.
    WriteText(Folder("in.csv"),
              "ticker,date,open,high,low,close,volume\n"
              "ACM,20240102,12.1,13.37,0.001,99999.99,45390719\n"
              "ACM,20240103,12.1,13.37,0.001,99999.99,16777217\n"
              "ACM,20240104,12.1,13.37,0.001,99999.99,16777216\n");
    auto Result = RunTool({"from-csv", Folder("in.csv"), Folder("db")});
    ASSERT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_EQ(Result.Err, "metastock: warning: " + Folder("in.csv") +
                              ":2:40: 2 values change when stored as a 4-byte real, the first here: 45390719 is "
                              "stored as 45390720\n");
    // Near 123456789 the step is 8, so the nearest value is 123456792, 3 away.
    WriteText(Folder("day.csv"), "ticker,date,open,high,low,close,volume\nACM,20240105,1,2,0.5,1.5,123456789\n");
    Result = RunTool({"append", Folder("day.csv"), Folder("db")});
    EXPECT_EQ(Result.Err, "metastock: warning: " + Folder("day.csv") +
                              ":2:26: a value changes when stored as a 4-byte real, here: 123456789 is stored as "
                              "123456792\n");
}

// The vendors' form, written whole or in part, reads back into the same
// records.
TEST_F(VendorTextTest, TheVendorsFormRoundTripsAndToCsvWritesAPart) {
    WriteText(Folder("canonical.csv"), kCanonical);
    ASSERT_EQ(RunTool({"from-csv", Folder("canonical.csv"), Folder("db")}).Status, 0);
    auto Result = RunTool({"to-csv", Folder("db"), "--format", "vendor"});
    ASSERT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_EQ(Result.Out,
              "<TICKER>,<PER>,<DTYYYYMMDD>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>,<OPENINT>\n"
              "ACM,D,20240102,1.25,2,0.5,1.5,100,7\nACM,D,20240103,1.5,2.25,1,2,200,8\n"
              "BEE,D,20240102,3,4,2.5,3.5,300,9\nBEE,D,20240103,3.25,4.5,3,4,400,10\n");
    WriteText(Folder("vendor.txt"), Result.Out);
    ASSERT_EQ(RunTool({"from-csv", Folder("vendor.txt"), Folder("back")}).Status, 0);
    // The vendors' form carries no name column; the databases agree because kCanonical gives each
    // security its symbol as its name.
    EXPECT_EQ(Snapshot(Folder("back")), Snapshot(Folder("db")));

    Result = RunTool({"to-csv", Folder("db"), "--symbol", "BEE", "--from", "2024-01-03", "--format", "vendor"});
    EXPECT_EQ(Result.Out, "<TICKER>,<PER>,<DTYYYYMMDD>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>,<OPENINT>\n"
                          "BEE,D,20240103,3.25,4.5,3,4,400,10\n");
    // Both ends of a range are included, as here and with --from above, and its dates can be
    // written with or without dashes.
    Result = RunTool({"to-csv", Folder("db"), "--symbol", "ACM", "--symbol", "BEE", "--to", "20240102"});
    EXPECT_EQ(Result.Out, "symbol,name,date,open,high,low,close,volume,open_interest,fields,entry,period\n"
                          "ACM,ACM,2024-01-02,1.25,2,0.5,1.5,100,7,7,1,D\n"
                          "BEE,BEE,2024-01-02,3,4,2.5,3.5,300,9,7,2,D\n");
    Result = RunTool({"to-csv", Folder("db"), "--symbol", "NOPE"});
    EXPECT_EQ(Result.Status, 1);
    EXPECT_NE(Result.Err.find("no security NOPE in"), std::string::npos) << Result.Err;
    // An impossible month is a fault of the command line and ends with 2, where a symbol that the
    // database lacks ends with 1.
    EXPECT_EQ(RunTool({"to-csv", Folder("db"), "--from", "2024-13-01"}).Status, 2);
}

}  // namespace
