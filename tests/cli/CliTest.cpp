// The commands end to end, through the built binary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "CliRunner.h"
#include "Commands.h"
#include "PriceCsv.h"
#include "TestSupport.h"
#include "metastock/Metastock.h"

namespace metastock {
namespace {

using clitest::ReadText;
using clitest::RunTool;
using clitest::Snapshot;
using clitest::WriteText;
using testsupport::MasterEntry;
using testsupport::TempDir;

// A database of every record layout, a name and a symbol that need quoting
// in CSV, a price that a 4-byte real cannot hold exactly, and a security
// without prices.
void WriteSample(const std::string& Folder, bool EMaster = false) {
    std::filesystem::create_directories(PathOfText(Folder));
    TMetastockExport Export;
    Export.SetDirectory(Folder);
    Export.SetWriteEMASTER(EMaster);
    Export.Clear();
    Export.AddSymbol("ACME CORP", "ACM", 7);
    Export.AddRate(EncodeDate(2005, 3, 15), 12.25, 13.0, 12.0, 12.5, 1000000.0);
    Export.AddRate(EncodeDate(2005, 3, 16), 99.95, 100.5, 99.0, 100.25, 250.0);
    Export.AddSymbol("Quote \"Q\", Inc", "Q,1", 5);
    Export.AddRate(EncodeDate(2005, 3, 15), 0.0, 7.5, -1.5, 7.0, 3.0);
    Export.AddSymbol("SIX", "SIX", 6);
    Export.AddRate(EncodeDate(1999, 12, 31), 1.0, 2.0, 0.5, 1.5, 10.0);
    Export.AddSymbol("EMPTY", "EMP", 7);
    Export.CloseSymbol();
    Export.WriteMaster();
}

class CliTest : public ::testing::Test {
protected:
    std::string Folder(const std::string& Name) const { return Dir.Path() + Name; }
    TempDir Dir;
};

// The sample's table as to-csv writes it; EMP, without prices, has a row
// without a date.
const char* const kSampleCsv =
    "symbol,name,date,open,high,low,close,volume,open_interest,fields,entry,period\n"
    "ACM,ACME CORP,2005-03-15,12.25,13,12,12.5,1000000,0,7,1,D\n"
    "ACM,ACME CORP,2005-03-16,99.95,100.5,99,100.25,250,0,7,1,D\n"
    "\"Q,1\",\"Quote \"\"Q\"\", Inc\",2005-03-15,,7.5,-1.5,7,3,,5,2,D\n"
    "SIX,SIX,1999-12-31,1,2,0.5,1.5,10,,6,3,D\n"
    "EMP,EMPTY,,,,,,,,7,4,D\n";

TEST_F(CliTest, ListShowsEverySecurityAsTableAndCsv) {
    WriteSample(Folder("db"));
    const auto Csv = RunTool({"list", Folder("db"), "--csv"});
    EXPECT_EQ(Csv.Status, 0) << Csv.Err;
    EXPECT_EQ(Csv.Out,
              "id,valid,symbol,name,fields,first,last,period\n"
              "1,true,ACM,ACME CORP,7,2005-03-15,2005-03-16,D\n"
              "2,true,\"Q,1\",\"Quote \"\"Q\"\", Inc\",5,2005-03-15,2005-03-15,D\n"
              "3,true,SIX,SIX,6,1999-12-31,1999-12-31,D\n"
              "4,true,EMP,EMPTY,7,2173-10-13,1899-12-30,D\n");
    const auto Table = RunTool({"list", Folder("db")});
    EXPECT_EQ(Table.Status, 0);
    EXPECT_EQ(Table.Out,
              "id  valid  symbol  name            fields  first       last        period\n"
              " 1  true   ACM     ACME CORP            7  2005-03-15  2005-03-16  D\n"
              " 2  true   Q,1     Quote \"Q\", Inc       5  2005-03-15  2005-03-15  D\n"
              " 3  true   SIX     SIX                  6  1999-12-31  1999-12-31  D\n"
              " 4  true   EMP     EMPTY                7  2173-10-13  1899-12-30  D\n");
}

// Weekly and monthly securities are not valid, the import's word for daily
// ones of 5, 6 or 7 fields, and say what they are in their period; a byte
// the format does not define is shown escaped, in a table and in CSV.
TEST_F(CliTest, ListShowsInvalidListingsAndUndecodedDates) {
    MasterEntry Weekly, Wide, Monthly, Lower, Zero, Euro;
    Weekly.Symbol = "WK", Weekly.Periodicity = 'W', Weekly.FirstDate = 0;
    Wide.FileNumber = 2, Wide.Symbol = "WIDE", Wide.FieldCount = 9, Wide.LastDate = 0x95003659;  // 1050315.x
    Monthly.FileNumber = 3, Monthly.Symbol = "MO", Monthly.Periodicity = 'M';
    Lower.FileNumber = 4, Lower.Symbol = "LO", Lower.Periodicity = 'w';
    Zero.FileNumber = 5, Zero.Symbol = "NUL", Zero.Periodicity = '\0';
    Euro.FileNumber = 6, Euro.Symbol = "EUR", Euro.Periodicity = '\x80';
    std::filesystem::create_directories(Folder("db"));
    testsupport::WriteFile(Folder("db/MASTER"),
                           testsupport::Master(6, {Weekly, Wide, Monthly, Lower, Zero, Euro}));
    const auto Result = RunTool({"list", Folder("db"), "--csv"});
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_EQ(Result.Out,
              "id,valid,symbol,name,fields,first,last,period\n"
              "1,false,WK,,7,1899-12-30,2005-03-17,W\n"
              "2,false,WIDE,,9,2005-03-15,2005-03-15,D\n"
              "3,false,MO,,7,2005-03-15,2005-03-17,M\n"
              "4,false,LO,,7,2005-03-15,2005-03-17,\\x77\n"
              "5,false,NUL,,7,2005-03-15,2005-03-17,\\x00\n"
              "6,false,EUR,,7,2005-03-15,2005-03-17,\\x80\n");
    const auto Table = RunTool({"list", Folder("db")});
    EXPECT_EQ(Table.Status, 0) << Table.Err;
    EXPECT_EQ(Table.Out,
              "id  valid  symbol  name  fields  first       last        period\n"
              " 1  false  WK                 7  1899-12-30  2005-03-17  W\n"
              " 2  false  WIDE               9  2005-03-15  2005-03-15  D\n"
              " 3  false  MO                 7  2005-03-15  2005-03-17  M\n"
              " 4  false  LO                 7  2005-03-15  2005-03-17  \\x77\n"
              " 5  false  NUL                7  2005-03-15  2005-03-17  \\x00\n"
              " 6  false  EUR                7  2005-03-15  2005-03-17  \\x80\n");
}

TEST_F(CliTest, RatesShowsTheRecordsAsTheImportComponentReportsThem) {
    WriteSample(Folder("db"));
    const auto Seven = RunTool({"rates", Folder("db"), "ACM", "--csv"});
    EXPECT_EQ(Seven.Status, 0) << Seven.Err;
    EXPECT_EQ(Seven.Out,
              "date,open,high,low,close,volume,open_interest\n"
              "2005-03-15,12.25,13,12,12.5,1000000,0\n"
              "2005-03-16,99.95,100.5,99,100.25,250,0\n");
    const auto Five = RunTool({"rates", Folder("db"), "Q,1", "--csv"});
    EXPECT_EQ(Five.Out, "date,open,high,low,close,volume\n2005-03-15,-1,7.5,-1.5,7,3\n");
    const auto Table = RunTool({"rates", Folder("db"), "ACM"});
    EXPECT_EQ(Table.Out,
              "date         open   high  low   close   volume  open_interest\n"
              "2005-03-15  12.25     13   12    12.5  1000000              0\n"
              "2005-03-16  99.95  100.5   99  100.25      250              0\n");
    const auto Six = RunTool({"rates", Folder("db"), "SIX"});
    EXPECT_EQ(Six.Out,
              "date        open  high  low  close  volume\n1999-12-31     1     2  0.5    1.5      10\n");
    const auto Unknown = RunTool({"rates", Folder("db"), "acm"});
    EXPECT_EQ(Unknown.Status, 1);
    EXPECT_EQ(Unknown.Err, "metastock: Can not find symbol file: no security acm in " + Folder("db") +
                               PathDelim + "MASTER\n");
    testsupport::WriteFile(Folder("db/MASTER"), testsupport::Master(0x8000, {}));
    const auto Range = RunTool({"list", Folder("db")});
    EXPECT_EQ(Range.Status, 1);
    EXPECT_EQ(Range.Err, "metastock: Range check error: the FileCount of " + Folder("db") + PathDelim +
                             "MASTER is 32768, negative as a signed 16-bit number\n");
    EXPECT_EQ(Unknown.Out, "");
}

TEST_F(CliTest, CopyOfAnExportedDatabaseIsIdenticalByteForByte) {
    WriteSample(Folder("src"), true);
    const auto WithEMaster = RunTool({"copy", Folder("src"), Folder("a"), "--emaster"});
    EXPECT_EQ(WithEMaster.Status, 0) << WithEMaster.Err;
    EXPECT_EQ(WithEMaster.Err, "");  // no progress in a pipe
    EXPECT_EQ(Snapshot(Folder("a")), Snapshot(Folder("src")));

    const auto MasterOnly = RunTool({"copy", Folder("src"), Folder("b")});
    EXPECT_EQ(MasterOnly.Status, 0) << MasterOnly.Err;
    auto Expected = Snapshot(Folder("src"));
    Expected.erase("EMASTER");
    EXPECT_EQ(Snapshot(Folder("b")), Expected);
}

TEST_F(CliTest, CopyKeepsFieldCountsAndListsAnUnreadableLayoutWithoutPrices) {
    // Two securities share a symbol; the one in the middle has 9 fields and
    // no price file at all.
    MasterEntry Five, Nine, Six;
    Five.Symbol = "DUP", Five.FieldCount = 5, Five.RecordLength = 20, Five.Name = "FIVE";
    Nine.FileNumber = 7, Nine.Symbol = "NINE", Nine.FieldCount = 9, Nine.RecordLength = 36;
    Six.FileNumber = 3, Six.Symbol = "DUP", Six.FieldCount = 6, Six.RecordLength = 24, Six.Name = "SIX";
    const uint32_t Day = DoubleToMBF(1050315), Price = DoubleToMBF(12.25);
    std::filesystem::create_directories(Folder("src"));
    testsupport::WriteFile(Folder("src/MASTER"), testsupport::Master(3, {Five, Nine, Six}));
    const auto FiveFile = testsupport::PriceFile(20, 2, {{Day, Price, Price, Price, Price}});
    const auto SixFile = testsupport::PriceFile(24, 3, {{Day, 1, 2, 3, 4, 5}, {Day, Price, 0, 0, 0, 0}});
    testsupport::WriteFile(Folder("src/F1.dat"), FiveFile);
    testsupport::WriteFile(Folder("src/F3.dat"), SixFile);

    // Every problem that check reports is a warning: those of MASTER and the
    // files' sizes first, those of each file's dates as the copy reads it.
    // --strict refuses before the copy moves in.
    const std::string Source = "metastock: warning: " + Folder("src") + PathDelim;
    const std::string Listing = Source + "MASTER: record 2 (NINE): field count 9 is not 5, 6 or 7\n" +
                                Source + "F7.dat (NINE): the price file is missing\n";
    const std::string FirstDates =
        Source + "F1.dat (DUP): MASTER gives the last date 2005-03-17, the file 2005-03-15\n";
    const std::string WithoutPrices =
        "metastock: warning: NINE (F7.dat) has 9 fields per record, not 5, 6 or 7: copied its listing "
        "without "
        "prices\n";
    const std::string ThirdDates =
        Source + "F3.dat (DUP): MASTER gives the last date 2005-03-17, the file 2005-03-15\n";
    std::string Checked;
    for (const std::string& Problem : cli::DatabaseProblems(Folder("src")))
        Checked += "metastock: warning: " + Problem + "\n";
    EXPECT_EQ(Checked, FirstDates + Listing + ThirdDates);

    const auto Strict = RunTool({"copy", Folder("src"), Folder("dst"), "--strict"});
    EXPECT_EQ(Strict.Status, 1);
    EXPECT_EQ(Strict.Err, Listing + FirstDates + WithoutPrices + ThirdDates + "metastock: Not copying " +
                              Folder("src") + ": check finds 4 problems in it (--strict)\n");
    EXPECT_FALSE(std::filesystem::exists(Folder("dst")));

    const auto Result = RunTool({"copy", Folder("src"), Folder("dst")});
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_EQ(Result.Err, Listing + FirstDates + WithoutPrices + ThirdDates);
    EXPECT_EQ(RunTool({"list", Folder("dst"), "--csv"}).Out,
              "id,valid,symbol,name,fields,first,last,period\n"
              "1,true,DUP,FIVE,5,2005-03-15,2005-03-15,D\n"
              "2,true,NINE,,7,2173-10-13,1899-12-30,D\n"
              "3,true,DUP,SIX,6,2005-03-15,2005-03-15,D\n");
    EXPECT_EQ(testsupport::ReadFile(Folder("dst/F1.dat")), FiveFile);
    EXPECT_EQ(testsupport::ReadFile(Folder("dst/F2.dat")), testsupport::PriceFile(28, 1, {}));
    // Values as read: the zero-exponent words read as 0.0 and are written so.
    EXPECT_EQ(testsupport::ReadFile(Folder("dst/F3.dat")),
              testsupport::PriceFile(24, 3,
                                     {{Day, 0x02000000, 0x02000000, 0x02000000, 0x02000000, 0x02000000},
                                      {Day, Price, 0x02000000, 0x02000000, 0x02000000, 0x02000000}}));
}

TEST_F(CliTest, FailedCopyCompletesThePriceFileItLeftOpen) {
    WriteSample(Folder("src"));
    const auto Whole = testsupport::ReadFile(Folder("src/F3.dat"));
    testsupport::WriteFile(Folder("src/F3.dat"), testsupport::Bytes(Whole.begin(), Whole.end() - 1));
    const auto Result = RunTool({"copy", Folder("src"), Folder("dst")});
    EXPECT_EQ(Result.Status, 1);
    EXPECT_NE(Result.Err.find("\nmetastock: File " + Folder("src") + PathDelim + "F3.dat"), std::string::npos)
        << Result.Err;
    EXPECT_FALSE(std::filesystem::exists(Folder("dst")));
}

// --force replaces the old database whole: its price files that the new
// MASTER does not list and its EMASTER go; files that are not part of it
// (an F9.dat that the old MASTER does not list) stay.
TEST_F(CliTest, ForceReplacesTheWholeDatabaseAndNothingElse) {
    WriteSample(Folder("src"));
    WriteText(Folder("prices.csv"), kSampleCsv);
    const std::vector<std::string> Commands[] = {{"copy", Folder("src")}, {"from-csv", Folder("prices.csv")}};
    for (const auto& Command : Commands) {
        SCOPED_TRACE(Command[0]);
        TempDir Fresh, Old;
        auto Args = Command;
        Args.push_back(Fresh.Path());
        ASSERT_EQ(RunTool(Args).Status, 0);
        auto Expected = Snapshot(Fresh.Path());

        TMetastockExport Export;
        Export.SetDirectory(Old.Path());
        Export.SetWriteEMASTER(true);
        for (int I = 0; I < 6; ++I) {
            Export.AddSymbol("OLD", "OLD" + IntToStr(I), 5);
            Export.AddRate(EncodeDate(2001, 1, 2), 1, 2, 3, 4, 5);
        }
        Export.CloseSymbol();
        Export.WriteMaster();
        WriteText(Old.File("notes.txt"), "mine");
        WriteText(Old.File("F9.dat"), "not listed");
        Expected["notes.txt"] = "mine";
        Expected["F9.dat"] = "not listed";

        Args.back() = Old.Path();
        Args.push_back("--force");
        const auto Result = RunTool(Args);
        EXPECT_EQ(Result.Status, 0) << Result.Err;
        EXPECT_EQ(Snapshot(Old.Path()), Expected);
    }
}

TEST_F(CliTest, RefusalsLeaveTheTargetUntouched) {
    WriteSample(Folder("src"));
    WriteSample(Folder("old"));
    // Wine, and Windows without the right to make them, have no symbolic links.
    std::error_code NoLinks;
    std::filesystem::create_directory_symlink(Folder("src"), Folder("link"), NoLinks);
    WriteText(Folder("prices.csv"), kSampleCsv);
    WriteText(Folder("bad.csv"),
              "symbol,name,date,high,low,close,volume\nA,,2005-03-15,1,1,1,1\nA,,2005-13-01,1,1,1,1\n");
    struct TCase {
        std::vector<std::string> Args;
        std::string Target;
        std::string Message;
    };
    const std::string Same = "metastock: Write directory can not be same as Read\n";
    const std::string Occupied = "metastock: Folder " + Folder("old") +
                                 " already holds a database (MASTER); use --force to replace it\n";
    // What a damaged database or a stray file leaves: a price file without
    // MASTER, or EMASTER alone, is not replaced without a word either.
    std::filesystem::create_directory(Folder("stray"));
    WriteText(Folder("stray/F2.dat"), "not mine to lose");
    std::filesystem::create_directory(Folder("emaster"));
    WriteText(Folder("emaster/EMASTER"), "an index of its own");
    const std::string Stray = "metastock: Folder " + Folder("stray") +
                              " already holds F2.dat, which the new database would replace; use --force to "
                              "replace it\n";
    // A source without some of the price files its MASTER lists: every one
    // is named before anything is written.
    WriteSample(Folder("holes"));
    for (const char* Name : {"F1.dat", "F3.dat", "F4.dat"}) std::filesystem::remove(Folder("holes/") + Name);
    const std::string Holes = Folder("holes") + PathDelim;
    const auto Missing = [&](const std::string& Target) {
        return "metastock: Cannot copy " + Folder("holes") + ": the price files " + Holes + "F1.dat (ACM), " +
               Holes + "F3.dat (SIX) and " + Holes + "F4.dat (EMP) that its MASTER lists are missing; " +
               Target + " is untouched\n";
    };
    const TCase Cases[] = {
        {{"copy", Folder("src"), Folder("src")}, Folder("src"), Same},
        {{"copy", Folder("src"), Folder("src/")}, Folder("src"), Same},
        {{"copy", Folder("src"), Folder("old/../src")}, Folder("src"), Same},
        {{"copy", Folder("src"), Folder("link")}, Folder("src"), Same},
        {{"copy", Folder("new/../src/"), Folder("src")}, Folder("src"), Same},
        {{"copy", Folder("src"), Folder("old")}, Folder("old"), Occupied},
        {{"from-csv", Folder("prices.csv"), Folder("old")}, Folder("old"), Occupied},
        {{"from-csv", Folder("bad.csv"), Folder("old"), "--force"},
         Folder("old"),
         "metastock: " + Folder("bad.csv") +
             ":3:4: '2005-13-01' is not a date of the form YYYY-MM-DD, YYYYMMDD or YYMMDD; --date-format reads other forms\n"},
        {{"from-csv", Folder("prices.csv"), Folder("stray")}, Folder("stray"), Stray},
        {{"copy", Folder("src"), Folder("stray")}, Folder("stray"), Stray},
        {{"copy", Folder("src"), Folder("emaster")},
         Folder("emaster"),
         "metastock: Folder " + Folder("emaster") +
             " already holds a database (EMASTER); use --force to replace it\n"},
        {{"from-csv", Folder("bad.csv"), Folder("new")},
         Folder("new"),
         "metastock: " + Folder("bad.csv") +
             ":3:4: '2005-13-01' is not a date of the form YYYY-MM-DD, YYYYMMDD or YYMMDD; --date-format reads other forms\n"},
        {{"copy", Folder("holes"), Folder("old"), "--force"}, Folder("old"), Missing(Folder("old"))},
        {{"copy", Folder("holes"), Folder("new")}, Folder("new"), Missing(Folder("new"))},
    };
    for (const TCase& Case : Cases) {
        if (NoLinks && Case.Args[2] == Folder("link")) continue;
        const auto Before = Snapshot(Case.Target);
        const auto Result = RunTool(Case.Args);
        EXPECT_EQ(Result.Status, 1) << Case.Args[2];
        EXPECT_EQ(Result.Err, Case.Message);
        EXPECT_EQ(Snapshot(Case.Target), Before) << Case.Args[2];
    }
    EXPECT_FALSE(std::filesystem::exists(Folder("new")));
}

// A target that shares files with the source, through hard links, a
// symbolic link or a path through a link, never costs the source a byte.
TEST_F(CliTest, WritesNeverReachTheSourceThroughLinks) {
    namespace fs = std::filesystem;
    WriteSample(Folder("src"));
    fs::create_directory(Folder("src/sub"));
    const auto Source = Snapshot(Folder("src"));
    // The files as the tool names them, with the system's delimiter.
    const auto Native = [&](std::string Name) {
        std::replace(Name.begin(), Name.end(), '/', PathDelim);
        return Folder(Name);
    };
    const auto Refused = [&](const std::string& Replaced, const std::string& Shared) {
        return "metastock: Cannot replace " + Native(Replaced) + ": it is the same file as " +
               Native(Shared) + " of the source\n";
    };
    struct TCase {
        const char* What;
        std::function<bool()> Prepare;  // false where links cannot be made
        std::vector<std::string> Args;
        std::string Message;
    };
    const TCase Cases[] = {
        {"a hard-linked copy (cp -al)",
         [&] {
             fs::create_directory(Folder("dst"));
             for (const char* Name : {"MASTER", "F1.dat", "F2.dat", "F3.dat", "F4.dat"})
                 fs::create_hard_link(Folder("src/") + Name, Folder("dst/") + Name);
             return true;
         },
         {"copy", Folder("src"), Folder("dst"), "--force"},
         Refused("dst/F1.dat", "src/F1.dat")},
        {"only MASTER hard-linked",
         [&] {
             WriteSample(Folder("dst"));
             fs::remove(Folder("dst/MASTER"));
             fs::create_hard_link(Folder("src/MASTER"), Folder("dst/MASTER"));
             return true;
         },
         {"copy", Folder("src"), Folder("dst"), "--force"},
         Refused("dst/MASTER", "src/MASTER")},
        {"a stray symbolic link to a price file",
         [&] {
             fs::create_directory(Folder("dst"));
             return testsupport::MakeSymlink(Folder("src/F1.dat"), Folder("dst/F1.dat"));
         },
         {"copy", Folder("src"), Folder("dst"), "--force"},
         Refused("dst/F1.dat", "src/F1.dat")},
        {"a path through a link into the source",
         [&] {
             fs::create_directory(Folder("dst"));
             std::error_code Error;
             fs::create_directory_symlink(Folder("src/sub"), Folder("dst/link"), Error);
             return !Error;
         },
         {"copy", Folder("src"), Folder("dst/link/..")},
         "metastock: Write directory can not be same as Read\n"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        fs::remove_all(Folder("dst"));
        if (!Case.Prepare()) continue;
        const auto Target = Snapshot(Folder("dst"));
        const auto Result = RunTool(Case.Args);
        EXPECT_EQ(Result.Status, 1);
        EXPECT_EQ(Result.Err, Case.Message);
        EXPECT_EQ(Snapshot(Folder("src")), Source);
        EXPECT_EQ(Snapshot(Folder("dst")), Target);
    }
}

// from-csv reads its table once, front to back: from standard input ("-"),
// from a pipe, and with the rows of its securities mixed, it builds what a
// grouped file gives.
TEST_F(CliTest, FromCsvReadsPipesAndMixedRowsInOnePass) {
    WriteText(Folder("prices.csv"), kSampleCsv);
    WriteText(Folder("mixed.csv"),
              "symbol,name,date,open,high,low,close,volume,fields,open_interest,entry\n"
              "ACM,ACME CORP,2005-03-15,12.25,13,12,12.5,1000000,7,0,1\n"
              "EMP,EMPTY,,,,,,,7,,4\n"
              "\"Q,1\",\"Quote \"\"Q\"\", Inc\",2005-03-15,,7.5,-1.5,7,3,5,,2\n"
              "ACM,ACME CORP,2005-03-16,99.95,100.5,99,100.25,250,7,0,1\n"
              "SIX,SIX,1999-12-31,1,2,0.5,1.5,10,6,,3\n");
    ASSERT_EQ(RunTool({"from-csv", Folder("prices.csv"), Folder("grouped")}).Status, 0);
    const auto Expected = Snapshot(Folder("grouped"));
    ASSERT_EQ(Expected.count("MASTER"), 1u);
    const std::pair<std::vector<std::string>, std::string> Runs[] = {
        {{"from-csv", Folder("mixed.csv"), Folder("out")}, ""},
        {{"from-csv", "-", Folder("out")}, Folder("prices.csv")},
        {{"from-csv", "-", Folder("out")}, Folder("mixed.csv")},
    };
    for (const auto& [Args, Input] : Runs) {
        SCOPED_TRACE(Args[1] + " " + Input);
        std::filesystem::remove_all(Folder("out"));
        const auto Result = RunTool(Args, Input);
        EXPECT_EQ(Result.Status, 0) << Result.Err;
        EXPECT_EQ(Snapshot(Folder("out")), Expected);
    }
    // Standard input passes byte for byte: line ends of "\r\n", and a byte
    // 1A, which ends a file read in Windows' text mode.
    WriteText(Folder("control.csv"),
              "symbol,name,date,high,low,close,volume\r\nSUB,A\x1A"
              "B,2005-03-15,1,1,1,1\r\nSUB,A\x1A"
              "B,2005-03-16,2,2,2,2\r\n");
    std::filesystem::remove_all(Folder("out"));
    ASSERT_EQ(RunTool({"from-csv", Folder("control.csv"), Folder("from-file")}).Status, 0);
    const auto Piped = RunTool({"from-csv", "-", Folder("out")}, Folder("control.csv"));
    EXPECT_EQ(Piped.Status, 0) << Piped.Err;
    EXPECT_EQ(Snapshot(Folder("out")), Snapshot(Folder("from-file")));
    EXPECT_EQ(RunTool({"list", Folder("out"), "--csv"}).Out,
              "id,valid,symbol,name,fields,first,last,period\n1,true,SUB,A\x1A"
              "B,5,2005-03-15,2005-03-16,D\n");

    // A fault in a table on standard input names it and leaves nothing.
    WriteText(Folder("bad.csv"), "symbol,name,date,high,low,close,volume\nA,,2005-13-01,1,1,1,1\n");
    std::filesystem::remove_all(Folder("out"));
    const auto Bad = RunTool({"from-csv", "-", Folder("out")}, Folder("bad.csv"));
    EXPECT_EQ(Bad.Status, 1);
    EXPECT_EQ(
        Bad.Err,
        "metastock: standard input:2:4: '2005-13-01' is not a date of the form YYYY-MM-DD, YYYYMMDD or YYMMDD; --date-format reads other forms\n");
    EXPECT_FALSE(std::filesystem::exists(Folder("out")));
#ifndef _WIN32
    // A pipe, which cannot seek, given as "-" and as /dev/stdin.
    const std::string Tool = METASTOCK_BINARY;
    const std::string Commands[] = {
        "cat " + Folder("prices.csv") + " | " + Tool + " from-csv - " + Folder("out"),
        "cat " + Folder("mixed.csv") + " | " + Tool + " from-csv /dev/stdin " + Folder("out"),
    };
    for (const std::string& Command : Commands) {
        std::filesystem::remove_all(Folder("out"));
        EXPECT_EQ(std::system(Command.c_str()), 0) << Command;
        EXPECT_EQ(Snapshot(Folder("out")), Expected) << Command;
    }
#endif
}

#ifndef _WIN32
// A pipe, a device or a folder where MASTER or a price file belongs is
// refused at once with its name and what it is, never waited on (pipes and
// devices made the POSIX way); check lists it as a problem.
TEST_F(CliTest, ReadersRefuseWhatIsNoRegularFile) {
    namespace fs = std::filesystem;
    for (const testsupport::NotRegularFile& Kind : testsupport::NotRegularFiles()) {
        for (const char* Name : {"MASTER", "F1.dat"}) {
            SCOPED_TRACE(std::string(Kind.What) + " as " + Name);
            fs::remove_all(Folder("db"));
            WriteSample(Folder("db"));
            Kind.Make(Folder("db/") + Name);
            const std::string Message =
                "Cannot open file " + Folder("db/") + Name + ": " + Kind.Reason + "\n";
            for (const std::vector<std::string>& Args :
                 {std::vector<std::string>{"to-csv", Folder("db")}, {"rates", Folder("db"), "ACM"}}) {
                const auto Result = RunTool(Args);
                EXPECT_EQ(Result.Status, 1);
                EXPECT_EQ(Result.Err, "metastock: " + Message);
            }
            const auto Checked = RunTool({"check", Folder("db")});
            EXPECT_EQ(Checked.Status, 1);
            EXPECT_NE(Checked.Out.find(Message), std::string::npos) << Checked.Out;
        }
    }
}
#endif

// An empty folder or file argument, as an unset shell variable gives, is
// wrong usage, not the root folder nor standard output.
TEST_F(CliTest, EmptyFolderArgumentsAreWrongUsage) {
    WriteSample(Folder("db"));
    const std::pair<std::vector<std::string>, const char*> Commands[] = {
        {{"list", ""}, "a folder name is empty"},
        {{"rates", "", "ACM"}, "a folder name is empty"},
        {{"check", ""}, "a folder name is empty"},
        {{"to-csv", ""}, "a folder name is empty"},
        {{"copy", "", "dst"}, "a folder name is empty"},
        {{"copy", Folder("db"), ""}, "a folder name is empty"},
        {{"from-csv", Folder("db/MASTER"), ""}, "a folder name is empty"},
        {{"to-csv", Folder("db"), "-o", ""}, "a file name is empty"},
        {{"from-csv", "", Folder("new")}, "a file name is empty"},
    };
    for (const auto& [Args, Message] : Commands) {
        const auto Result = RunTool(Args);
        EXPECT_EQ(Result.Status, 2) << ::testing::PrintToString(Args);
        EXPECT_NE(Result.Err.find(Message), std::string::npos) << Result.Err;
        EXPECT_EQ(Result.Out, "") << ::testing::PrintToString(Args);
    }
    EXPECT_FALSE(std::filesystem::exists(Folder("new")));
}

// -o FILE replaces what FILE names and nothing else: a symbolic link's
// target, a regular file with its mode kept, one name of a file with two;
// a device is written as it is.
TEST_F(CliTest, ToCsvOutputReplacesTheFileItNames) {
    namespace fs = std::filesystem;
    WriteSample(Folder("db"));
    WriteText(Folder("target.csv"), "old");
    if (testsupport::MakeSymlink(Folder("target.csv"), Folder("link.csv"))) {
        EXPECT_EQ(RunTool({"to-csv", Folder("db"), "-o", Folder("link.csv")}).Status, 0);
        EXPECT_TRUE(fs::is_symlink(Folder("link.csv")));
        EXPECT_EQ(ReadText(Folder("target.csv")), kSampleCsv);
    }

    WriteText(Folder("shared.csv"), "old");
    fs::create_hard_link(Folder("shared.csv"), Folder("other-name.csv"));
    EXPECT_EQ(RunTool({"to-csv", Folder("db"), "-o", Folder("shared.csv")}).Status, 0);
    EXPECT_EQ(ReadText(Folder("shared.csv")), kSampleCsv);
    EXPECT_EQ(ReadText(Folder("other-name.csv")), "old");

#ifdef _WIN32
    const std::string NullDevice = "NUL";
#else
    const std::string NullDevice = "/dev/null";
    WriteText(Folder("private.csv"), "old");
    fs::permissions(Folder("private.csv"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(RunTool({"to-csv", Folder("db"), "-o", Folder("private.csv")}).Status, 0);
    EXPECT_EQ(ReadText(Folder("private.csv")), kSampleCsv);
    EXPECT_EQ(fs::status(Folder("private.csv")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    const auto Null = RunTool({"to-csv", Folder("db"), "-o", NullDevice});
    EXPECT_EQ(Null.Status, 0) << Null.Err;

    // No temporary is left beside the files.
    for (const auto& Entry : fs::directory_iterator(Dir.Path()))
        EXPECT_NE(Entry.path().filename().string()[0], '.') << Entry.path();
#ifndef _WIN32
    // A full disk names FILE.
    const auto Full = RunTool({"to-csv", Folder("db"), "-o", "/dev/full"});
    EXPECT_EQ(Full.Status, 1);
    EXPECT_EQ(Full.Err, "metastock: Cannot write to file /dev/full: No space left on device\n");
#endif
}

// An output file that is the database's own is refused before anything is
// read or written: a typo must not cost the database.
TEST_F(CliTest, ToCsvRefusesToWriteOverTheDatabaseItReads) {
    namespace fs = std::filesystem;
    WriteSample(Folder("db"));
    fs::create_hard_link(Folder("db/F2.dat"), Folder("linked.csv"));
    const auto Before = Snapshot(Folder("db"));
    const std::string Db = Folder("db");
    const std::pair<std::string, std::string> Cases[] = {
        {Db + "/MASTER", "MASTER"},         {Db + "/F1.dat", "F1.dat"},
        {Db + "/../db/f3.DAT", "f3.DAT"},    // the folder by another path, the name in another case
        {Db + "/EMASTER", "EMASTER"},        // not there yet, but a file of a database
        {Db + "/F65535.mwd", "F65535.mwd"},  // the largest number of a price file
        {Folder("linked.csv"), "F2.dat"},    // the same file under another name
    };
    for (const auto& [Output, Name] : Cases) {
        const auto Result = RunTool({"to-csv", Db, "-o", Output});
        EXPECT_EQ(Result.Status, 1) << Output;
        EXPECT_EQ(Result.Err, "metastock: Cannot write the table to " + Output + ": it is " + Name +
                                  " of the database " + Db + " being read\n");
        EXPECT_EQ(Snapshot(Folder("db")), Before) << Output;
    }
    // Any other name is fine, also when the table is written there again:
    // a number with leading zeros or beyond 65535 names no price file.
    for (const char* Name : {"prices.csv", "prices.csv", "f0001.dat", "F65536.MWD", "F1.dat.csv"}) {
        const auto Result = RunTool({"to-csv", Db, "-o", Folder("db/") + Name});
        EXPECT_EQ(Result.Status, 0) << Name << ": " << Result.Err;
        EXPECT_EQ(ReadText(Folder("db/") + Name), kSampleCsv) << Name;
    }
}

#ifndef _WIN32
// A file of the database that the shell opens for the tool (standard output
// appended to it, a descriptor opened for reading and writing) is refused as
// a named one is, before a byte is written: the shell's own redirection
// leaves the file as it was.
TEST_F(CliTest, ToCsvRefusesDescriptorsOnTheDatabaseItReads) {
    namespace fs = std::filesystem;
    WriteSample(Folder("db"));
    fs::create_hard_link(Folder("db/F4.dat"), Folder("linked.csv"));
    const auto Before = Snapshot(Folder("db"));
    const std::string Tool = METASTOCK_BINARY, Db = Folder("db");
    struct TCase {
        std::string Redirection;  // what follows `metastock to-csv DB`
        std::string Output;       // as the message names it
        std::string File;
    };
    const TCase Cases[] = {
        {" >> " + Db + "/F1.dat", "standard output", "F1.dat"},
        {" -o - >> " + Db + "/MASTER", "standard output", "MASTER"},
        {" -o /dev/stdout >> " + Db + "/F2.dat", "/dev/stdout", "F2.dat"},
        {" -o /dev/fd/3 3<> " + Db + "/MASTER", "/dev/fd/3", "MASTER"},
        {" -o /proc/self/fd/4 4<> " + Db + "/F3.dat", "/proc/self/fd/4", "F3.dat"},
        {" >> " + Folder("linked.csv"), "standard output", "F4.dat"},
    };
    for (const TCase& Case : Cases) {
        const std::string Command = Tool + " to-csv " + Db + Case.Redirection + " 2> " + Folder("err.txt");
        const int Status = std::system(Command.c_str());
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 1) << Command;
        EXPECT_EQ(ReadText(Folder("err.txt")), "metastock: Cannot write the table to " + Case.Output +
                                                   ": it is " + Case.File + " of the database " + Db +
                                                   " being read\n");
        EXPECT_EQ(Snapshot(Db), Before) << Command;
    }
}
#endif

#ifndef _WIN32
// Names of open descriptors are written as they are; a link to a file that
// is still to be made is followed.
TEST_F(CliTest, ToCsvWritesToDescriptorsAndThroughLinksToNewFiles) {
    namespace fs = std::filesystem;
    WriteSample(Folder("db"));
    const std::string Tool = METASTOCK_BINARY;
    fs::create_directory(Folder("cwd"));
    WriteText(Folder("log.csv"), "earlier\n");
    const std::string Commands[] = {
        "cd " + Folder("cwd") + " && " + Tool + " to-csv " + Folder("db") + " -o /dev/stdout >> " +
            Folder("log.csv"),
        "cd " + Folder("cwd") + " && " + Tool + " to-csv " + Folder("db") + " -o /dev/stdout | cat > " +
            Folder("piped.csv"),
        Tool + " to-csv " + Folder("db") + " -o /proc/self/fd/2 2> " + Folder("stderr.csv"),
        Tool + " to-csv " + Folder("db") + " -o - > " + Folder("dash.csv"),
    };
    for (const std::string& Command : Commands) EXPECT_EQ(std::system(Command.c_str()), 0) << Command;
    EXPECT_EQ(ReadText(Folder("log.csv")), std::string("earlier\n") + kSampleCsv);
    EXPECT_EQ(ReadText(Folder("piped.csv")), kSampleCsv);
    EXPECT_EQ(ReadText(Folder("stderr.csv")), kSampleCsv);
    EXPECT_EQ(ReadText(Folder("dash.csv")), kSampleCsv);
    EXPECT_TRUE(fs::is_empty(Folder("cwd")));  // no temporary left where the tool ran

    ASSERT_TRUE(testsupport::MakeSymlink(Folder("new.csv"), Folder("to-new.csv")));
    EXPECT_EQ(RunTool({"to-csv", Folder("db"), "-o", Folder("to-new.csv")}).Status, 0);
    EXPECT_TRUE(fs::is_symlink(Folder("to-new.csv")));
    EXPECT_EQ(ReadText(Folder("new.csv")), kSampleCsv);
}
#endif

TEST_F(CliTest, ToCsvWritesEverySecurityAndReplacesItsFileOnlyWhenComplete) {
    WriteSample(Folder("db"));
    const auto Out = RunTool({"to-csv", Folder("db")});
    EXPECT_EQ(Out.Status, 0) << Out.Err;
    EXPECT_EQ(Out.Out, kSampleCsv);
    EXPECT_EQ(Out.Err, "");

    const auto ToFile = RunTool({"to-csv", Folder("db"), "-o", Folder("out.csv")});
    EXPECT_EQ(ToFile.Status, 0) << ToFile.Err;
    EXPECT_EQ(ToFile.Out, "");
    EXPECT_EQ(ReadText(Folder("out.csv")), kSampleCsv);

    // A price file gone missing halfway: the old table stays, no half file.
    std::filesystem::remove(Folder("db/F3.dat"));
    WriteText(Folder("out.csv"), "old");
    const auto Before = Snapshot(Dir.Path());
    const auto Failed = RunTool({"to-csv", Folder("db"), "-o", Folder("out.csv")});
    EXPECT_EQ(Failed.Status, 1);
    EXPECT_EQ(Failed.Err, "metastock: Cannot open file " + Folder("db") + PathDelim +
                              "F3.dat: " + testsupport::MissingFileReason() + "\n");
    EXPECT_EQ(Snapshot(Dir.Path()), Before);
}

TEST_F(CliTest, FromCsvThenToCsvGivesTheSameCsv) {
    const std::string Csv = std::string(kSampleCsv) + "LB,\"Line\nbreak\",2005-03-15,,1,1,1,1,,5,5,W\n";
    WriteText(Folder("in.csv"), Csv);
    const auto Built = RunTool({"from-csv", Folder("in.csv"), Folder("db"), "--emaster"});
    EXPECT_EQ(Built.Status, 0) << Built.Err;
    EXPECT_EQ(Built.Err, "");
    EXPECT_TRUE(std::filesystem::exists(Folder("db/EMASTER")));
    EXPECT_EQ(RunTool({"to-csv", Folder("db")}).Out, Csv);
    EXPECT_EQ(RunTool({"check", Folder("db")}).Status, 0);
}

// Every database this toolkit writes comes back from its table byte for
// byte, and from copy: every field count, the open interest, daily, weekly
// and monthly securities, alone and mixed, securities without prices, two
// entries of one symbol, names and symbols of every byte, EMASTER.
TEST_F(CliTest, ToCsvThenFromCsvGivesBackEveryFileByteForByte) {
    struct TSecurity {
        std::string Name, Symbol;
        int Fields;
        int Rates;  // records, each with an open interest of its own
        char Periodicity = 'D';
    };
    // A record a day, a week or a month: the periods' last trading days.
    const auto Date = [](char Periodicity, int Record) {
        const TDateTime Start = EncodeDate(2005, 3, 15);
        return Periodicity == 'D'   ? Start + Record
               : Periodicity == 'W' ? Start + 3 + 7 * Record
                                    : EncodeDate(2005 + (2 + Record) / 12, 1 + (2 + Record) % 12, 28);
    };
    std::vector<TSecurity> EveryByte;
    // Bytes 1 to 255 inside names and symbols; the ends stay letters, as
    // codes up to 32 at the ends are trimmed on reading.
    for (int First = 1; First < 256; First += 14) {
        std::string Inside;
        for (int B = First; B < First + 14 && B < 256; ++B) Inside += static_cast<char>(B);
        EveryByte.push_back({"N" + Inside + "N", "S" + Inside.substr(0, 12) + "S", 7, 2});
    }
    const std::pair<const char*, std::vector<TSecurity>> Databases[] = {
        {"layouts",
         {{"FUTURE", "FUT", 7, 300},
          {"SIX", "SIX", 6, 20},
          {"FIVE", "FIVE", 5, 20},
          {"NONE SEVEN", "N7", 7, 0},
          {"NONE FIVE", "N5", 5, 0},
          {"FUTURE TOO", "FUT", 7, 3}}},
        {"weekly",
         {{"WEEKLY SEVEN", "W7", 7, 60, 'W'},
          {"WEEKLY SIX", "W6", 6, 20, 'W'},
          {"WEEKLY FIVE", "W5", 5, 20, 'W'},
          {"WEEKLY NONE", "W0", 7, 0, 'W'}}},
        {"monthly",
         {{"MONTHLY SEVEN", "M7", 7, 40, 'M'},
          {"MONTHLY SIX", "M6", 6, 12, 'M'},
          {"MONTHLY FIVE", "M5", 5, 12, 'M'},
          {"MONTHLY NONE", "M0", 5, 0, 'M'}}},
        {"mixed",
         {{"ACME DAILY", "ACM", 7, 30, 'D'},
          {"ACME WEEKLY", "ACM", 6, 10, 'W'},
          {"ACME MONTHLY", "ACM", 5, 5, 'M'},
          {"WEEKLY FIVE", "W5", 5, 7, 'W'},
          {"DAILY NONE", "D0", 6, 0, 'D'},
          {"MONTHLY SEVEN", "M7", 7, 3, 'M'}}},
        {"every byte", EveryByte},
    };
    for (const auto& [What, Securities] : Databases) {
        for (const bool EMaster : {false, true}) {
            SCOPED_TRACE(std::string(What) + (EMaster ? " with EMASTER" : ""));
            const std::string Source = Folder(std::string(What) + (EMaster ? "-e" : "")),
                              Table = Source + ".csv", Back = Source + "-back";
            std::filesystem::create_directories(Source);
            TMetastockExport Export;
            Export.SetDirectory(Source);
            Export.SetWriteEMASTER(EMaster);
            for (const TSecurity& S : Securities) {
                Export.AddSymbol(S.Name, S.Symbol, S.Fields, S.Periodicity);
                for (int R = 0; R < S.Rates; ++R)
                    Export.AddCheckedRate(TPriceRecord{Date(S.Periodicity, R), 10.5 + R, 11.0 + R, 9.25 + R,
                                                       10 + R * 0.01, 1000.0 * R, 5000.0 + 7 * R});
            }
            Export.CloseSymbol();
            Export.WriteMaster();
            ASSERT_EQ(RunTool({"to-csv", Source, "-o", Table}).Status, 0);
            std::vector<std::string> Args{"from-csv", Table, Back};
            if (EMaster) Args.push_back("--emaster");
            const auto Built = RunTool(Args);
            ASSERT_EQ(Built.Status, 0) << Built.Err;
            EXPECT_EQ(Snapshot(Back), Snapshot(Source));
            // copy keeps the same bytes.
            Args = {"copy", Source, Source + "-copy"};
            if (EMaster) Args.push_back("--emaster");
            ASSERT_EQ(RunTool(Args).Status, 0);
            EXPECT_EQ(Snapshot(Source + "-copy"), Snapshot(Source));
            // Each security keeps its period, as the import reads it.
            std::string Periods, Read;
            for (const TSecurity& S : Securities) Periods += S.Periodicity;
            TMetastockImport Import;
            Import.SetDirectory(Back);
            Import.ReadSymbols();
            for (int I = 0; I < Import.StockCount(); ++I) {
                TStockData Stock;
                Import.GetStock(I, Stock);
                Read += Stock.Periodicity;
            }
            EXPECT_EQ(Read, Periods);
        }
    }
}

// A period the format does not define is kept by copy as it is, written
// by to-csv escaped with a warning, and refused by from-csv, naming it.
TEST_F(CliTest, APeriodTheFormatDoesNotDefineIsCopiedAndNamed) {
    std::filesystem::create_directories(Folder("src"));
    TMetastockExport Export;
    Export.SetDirectory(Folder("src"));
    Export.SetWriteEMASTER(true);
    Export.AddSymbol("ODD", "ODD", 6, 'x');
    Export.AddRate(EncodeDate(2005, 3, 15), 1.0, 2.0, 0.5, 1.5, 10.0);
    Export.CloseSymbol();
    Export.WriteMaster();
    const std::string Check = "metastock: warning: " + Folder("src") + PathDelim +
                              "MASTER: record 1 (ODD): periodicity 'x' is not D, W or M (daily, weekly or "
                              "monthly)\n";
    const auto Copy = RunTool({"copy", Folder("src"), Folder("copy"), "--emaster"});
    EXPECT_EQ(Copy.Status, 0) << Copy.Err;
    EXPECT_EQ(Copy.Err, Check);
    EXPECT_EQ(Snapshot(Folder("copy")), Snapshot(Folder("src")));
    const auto Table = RunTool({"to-csv", Folder("src"), "-o", Folder("odd.csv")});
    EXPECT_EQ(Table.Status, 0) << Table.Err;
    EXPECT_EQ(Table.Err,
              "metastock: warning: ODD (F1.dat) has the period \\x78, not D, W or M: from-csv will not take "
              "its rows back\n");
    EXPECT_EQ(ReadText(Folder("odd.csv")),
              std::string(cli::PriceCsvHeader) + "\nODD,ODD,2005-03-15,1,2,0.5,1.5,10,,6,1,\\x78\n");
    const auto Back = RunTool({"from-csv", Folder("odd.csv"), Folder("back")});
    EXPECT_EQ(Back.Status, 1);
    EXPECT_EQ(Back.Err, "metastock: " + Folder("odd.csv") +
                            ":2:40: '\\x78' is not a period: D (daily), W (weekly) or M (monthly)\n");
    EXPECT_FALSE(std::filesystem::exists(Folder("back")));
}

// A table that says what it holds in two ways is refused at the row that
// disagrees.
TEST_F(CliTest, FromCsvRefusesFieldsAndRowsThatDisagree) {
    const std::string Header = "symbol,name,date,open,high,low,close,volume,open_interest,fields,entry\n";
    const std::pair<std::string, std::string> Cases[] = {
        {Header + "A,,2005-03-15,1,1,1,1,1,,7,1\nA,,2005-03-16,1,1,1,1,1,,6,1\n",
         ":3:26: the security 'A' has 7 fields on line 2, here 6"},
        {Header + "A,,2005-03-15,1,1,1,1,1,,8,1\n", ":2:26: '8' is not a field count of 5, 6 or 7"},
        {Header + "A,,,1,1,1,1,1,,7,1\n",
         ":2:4: the date is empty, but the row gives prices; a row without a date lists a security without "
         "prices and leaves every value empty"},
        {Header + "A,,2005-03-15,1,1,1,1,1,nan,7,1\n", ":2:25: 'nan' is not a number"},
        {Header + "A,,2005-03-15,1,1,1,1,1,2e38,7,1\n", ":2:25: '2e38' is too large for a 4-byte real"},
    };
    for (const auto& [Table, Message] : Cases) {
        WriteText(Folder("in.csv"), Table);
        const auto Result = RunTool({"from-csv", Folder("in.csv"), Folder("out")});
        EXPECT_EQ(Result.Status, 1);
        EXPECT_EQ(Result.Err, "metastock: " + Folder("in.csv") + Message + "\n");
        EXPECT_FALSE(std::filesystem::exists(Folder("out")));
    }
}

// A folder that holds more than MASTER lists says so in every command that
// reads the whole database.
TEST_F(CliTest, SecuritiesBeyondMasterAreNamed) {
    WriteSample(Folder("db"));
    WriteText(Folder("db/XMASTER"), "x");
    WriteText(Folder("db/F256.MWD"), "x");
    WriteText(Folder("db/f300.mwd"), "x");
    const std::string Warning = "metastock: warning: " + Folder("db") + PathDelim +
                                " holds XMASTER and 2 price files F<n>.MWD of securities beyond those MASTER "
                                "lists; these securities are not read\n";
    for (const std::vector<std::string>& Args :
         std::vector<std::vector<std::string>>{{"list", Folder("db")},
                                               {"to-csv", Folder("db")},
                                               {"check", Folder("db")},
                                               {"copy", Folder("db"), Folder("copy")}}) {
        const auto Result = RunTool(Args);
        EXPECT_EQ(Result.Status, 0) << Args[0];
        EXPECT_EQ(Result.Err, Warning) << Args[0];
    }
    EXPECT_EQ(RunTool({"list", Folder("copy")}).Err, "");
}

// Tables without an entry column, as older versions and people write them:
// the rows of one symbol are one security.
TEST_F(CliTest, FromCsvFindsColumnsByNameAndKeepsTheOrderOfFirstRows) {
    struct TCase {
        std::string Csv;
        std::vector<std::string> Options;
        std::string Listing;  // symbol and fields of every security
        std::string Prices;   // to-csv afterwards
        std::string Err = "";
    };
    const TCase Cases[] = {
        // Another column order, no open column, both date forms, CR LF line
        // ends, a byte order mark, and the rows of two securities mixed.
        {"\xEF\xBB\xBF"
         "Volume,Close,Low,High,Date,Name,Symbol,Note\r\n"
         "1,2,3,4,20050316,Bee,B,x\r\n"
         "5,6,7,8,2005-03-15,Ay,A,y\r\n"
         "9,10,11,12,2005-03-17,Bee,B,z\r\n",
         {},
         "B 5\nA 5\n",
         "symbol,name,date,open,high,low,close,volume,open_interest,fields,entry,period\n"
         "B,Bee,2005-03-16,,4,3,2,1,,5,1,D\n"
         "B,Bee,2005-03-17,,12,11,10,9,,5,1,D\n"
         "A,Ay,2005-03-15,,8,7,6,5,,5,2,D\n",
         "metastock: warning: IN: the column 'Note' is not used and left out\n"},
        // An open price in any row makes 7 fields; --fields decides for all.
        {"symbol,name,date,open,high,low,close,volume\n"
         "A,,2005-03-15,,1,1,1,1\n"
         "A,,2005-03-16,2,1,1,1,1\n"
         "B,,2005-03-15,,1,1,1,1\n",
         {},
         "A 7\nB 5\n",
         "symbol,name,date,open,high,low,close,volume,open_interest,fields,entry,period\n"
         "A,,2005-03-15,-1,1,1,1,1,0,7,1,D\n"
         "A,,2005-03-16,2,1,1,1,1,0,7,1,D\n"
         "B,,2005-03-15,,1,1,1,1,,5,2,D\n"},
        {"symbol,name,date,open,high,low,close,volume\n"
         "A,,2005-03-15,3,1,1,1,1\n"
         "B,,2005-03-15,,1,1,1,1\n",
         {"--fields", "6"},
         "A 6\nB 6\n",
         "symbol,name,date,open,high,low,close,volume,open_interest,fields,entry,period\n"
         "A,,2005-03-15,3,1,1,1,1,,6,1,D\n"
         "B,,2005-03-15,-1,1,1,1,1,,6,2,D\n"},
        // An open interest in any row makes 7 fields too; one that a count
        // given leaves out is said, and so are dates that go back.
        {"symbol,name,date,high,low,close,volume,open_interest\n"
         "A,,2005-03-15,1,1,1,1,5000\n"
         "B,,2005-03-16,1,1,1,1,\n"
         "B,,2005-03-15,1,1,1,1,\n",
         {},
         "A 7\nB 5\n",
         "symbol,name,date,open,high,low,close,volume,open_interest,fields,entry,period\n"
         "A,,2005-03-15,-1,1,1,1,1,5000,7,1,D\n"
         "B,,2005-03-16,,1,1,1,1,,5,2,D\n"
         "B,,2005-03-15,,1,1,1,1,,5,2,D\n",
         "metastock: warning: IN:4: 'B' has a row out of date order on this line (2005-03-15 after "
         "2005-03-16); the price file keeps the rows' order\n"},
        {"symbol,name,date,high,low,close,volume,open_interest\n"
         "A,,2005-03-15,1,1,1,1,5000\n",
         {"--fields", "6"},
         "A 6\n",
         "symbol,name,date,open,high,low,close,volume,open_interest,fields,entry,period\n"
         "A,,2005-03-15,-1,1,1,1,1,,6,1,D\n",
         "metastock: warning: IN:2: 1 open interest is left out on this line: 5 or 6 fields hold "
         "no "
         "open interest (7 fields keep it)\n"},
    };
    int Number = 0;
    for (const TCase& Case : Cases) {
        const std::string Csv = Folder("in" + std::to_string(++Number) + ".csv");
        const std::string Db = Folder("db" + std::to_string(Number));
        WriteText(Csv, Case.Csv);
        std::vector<std::string> Args{"from-csv", Csv, Db};
        Args.insert(Args.end(), Case.Options.begin(), Case.Options.end());
        const auto Built = RunTool(Args);
        ASSERT_EQ(Built.Status, 0) << Built.Err;
        std::string Err = Case.Err;
        if (const size_t In = Err.find("IN:"); In != std::string::npos) Err.replace(In, 2, Csv);
        EXPECT_EQ(Built.Err, Err) << Number;
        TMetastockImport Import;
        Import.SetDirectory(Db);
        Import.ReadSymbols();
        std::string Listing;
        for (int I = 0; I < Import.StockCount(); ++I) {
            TStockData Stock;
            Import.GetStock(I, Stock);
            Listing += Stock.Symbol + " " + std::to_string(Stock.FieldCount) + "\n";
        }
        EXPECT_EQ(Listing, Case.Listing) << Number;
        EXPECT_EQ(RunTool({"to-csv", Db}).Out, Case.Prices) << Number;
    }
}

// copy --resample makes a weekly or monthly database of a daily one with the
// safety of every copy: a refusal names what is wrong and leaves DST as it
// was, a database in DST is replaced only with --force.
TEST_F(CliTest, CopyResampleMakesWeeklyAndMonthlyDatabases) {
    std::filesystem::create_directories(Folder("daily"));
    TMetastockExport Export;
    Export.SetDirectory(Folder("daily"));
    Export.AddSymbol("ACME CORP", "ACM", 7);
    for (int Day = 0; Day < 40; ++Day)  // from Tuesday 15 March 2005
        Export.AddRate(EncodeDate(2005, 3, 15) + Day, 10, 11, 9, 10.5, 100);
    Export.AddSymbol("UNDATED", "UND", 5);
    Export.AddRate(0.0, 0, 1, 1, 1, 1);
    Export.AddRate(EncodeDate(2005, 3, 15), 0, 1, 1, 1, 1);
    Export.CloseSymbol();
    Export.WriteMaster();
    WriteSample(Folder("old"));
    const std::string Undated =
        "metastock: warning: UND (" + Folder("daily") + PathDelim +
        "F2.dat): its daily record 1, whose date does not decode, is left out of its ";
    // The problems that check finds in the source are warnings, as in any copy.
    const std::string Checked = "metastock: warning: " + Folder("daily") + PathDelim +
                                "F2.dat (UND): 1 record(s) with a date that does not decode, the first is "
                                "record 1\nmetastock: warning: " +
                                Folder("daily") + PathDelim +
                                "F2.dat (UND): MASTER gives the first date 1899-12-30, the file 2005-03-15\n";
    struct TCase {
        std::vector<std::string> Args;
        int Status;
        std::string Err;
        std::string Periods;  // of the listing of the target, which else is not made
    };
    const TCase Cases[] = {
        {{"copy", "--resample", "W", Folder("daily"), Folder("w")},
         0,
         Undated + "weekly prices\n" + Checked,
         "WW"},
        {{"copy", "--resample", "m", Folder("daily"), Folder("m")},
         0,
         Undated + "monthly prices\n" + Checked,
         "MM"},
        {{"copy", "--resample", "M", Folder("w"), Folder("mw")},
         1,
         "metastock: Cannot make monthly prices of " + Folder("w") +
             ": the securities ACM (F1.dat, weekly) and "
             "UND (F2.dat, weekly) are not daily; " +
             Folder("mw") +
             " is untouched; use --keep-others to copy the securities that are not daily as they are\n",
         ""},
        {{"copy", "--resample", "M", "--keep-others", Folder("w"), Folder("kept")}, 0, "", "WW"},
        {{"copy", "--keep-others", Folder("daily"), Folder("k")},
         2,
         "metastock: --keep-others requires --resample\nRun with --help for more information.\n",
         ""},
        {{"copy", "--resample", "D", Folder("daily"), Folder("d")},
         2,
         "metastock: --resample: D not in {W,M}\nRun with --help for more information.\n",
         ""},
        {{"copy", "--resample", "W", Folder("daily"), Folder("old")},
         1,
         "metastock: Folder " + Folder("old") +
             " already holds a database (MASTER); use --force to replace it\n",
         ""},
    };
    const auto Before = Snapshot(Folder("old"));
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(::testing::PrintToString(Case.Args));
        const auto Result = RunTool(Case.Args);
        EXPECT_EQ(Result.Status, Case.Status);
        EXPECT_EQ(Result.Err, Case.Err);
        const std::string& Target = Case.Args.back();
        if (Case.Periods.empty()) {
            EXPECT_TRUE(Target == Folder("old") || !std::filesystem::exists(Target));
            continue;
        }
        TMetastockImport Import;
        Import.SetDirectory(Target);
        Import.ReadSymbols();
        std::string Periods;
        for (int I = 0; I < Import.StockCount(); ++I) {
            TStockData Stock;
            Import.GetStock(I, Stock);
            Periods += Stock.Periodicity;
        }
        EXPECT_EQ(Periods, Case.Periods);
        EXPECT_EQ(RunTool({"check", Target}).Status, 0);
    }
    EXPECT_EQ(Snapshot(Folder("old")), Before);
    // Six weeks, from the one of 14 March to the one of 18 April.
    EXPECT_EQ(RunTool({"rates", Folder("w"), "ACM", "--csv"}).Out,
              "date,open,high,low,close,volume,open_interest\n2005-03-20,10,11,9,10.5,600,0\n"
              "2005-03-27,10,11,9,10.5,700,0\n2005-04-03,10,11,9,10.5,700,0\n"
              "2005-04-10,10,11,9,10.5,700,0\n2005-04-17,10,11,9,10.5,700,0\n"
              "2005-04-23,10,11,9,10.5,600,0\n");
    EXPECT_EQ(Snapshot(Folder("kept")), Snapshot(Folder("w")));
    const auto Forced = RunTool({"copy", "--resample", "W", "--force", Folder("daily"), Folder("old")});
    EXPECT_EQ(Forced.Status, 0) << Forced.Err;
    EXPECT_EQ(Snapshot(Folder("old")), Snapshot(Folder("w")));
}

// Two entries may share a symbol: check and copy --strict take such a
// database as sound, and to-csv and from-csv keep its entries apart.
TEST_F(CliTest, EntriesSharingASymbolStayApart) {
    std::filesystem::create_directories(Folder("src"));
    TMetastockExport Export;
    Export.SetDirectory(Folder("src"));
    Export.Clear();
    Export.AddSymbol("FIRST", "DUP", 7);
    Export.AddRate(EncodeDate(2005, 3, 15), 1.0, 2.0, 0.5, 1.5, 10.0);
    Export.AddSymbol("OTHER", "OTH", 7);
    Export.AddRate(EncodeDate(2005, 3, 15), 3.0, 4.0, 2.5, 3.5, 30.0);
    Export.AddSymbol("SECOND", "DUP", 5);
    Export.AddRate(EncodeDate(2005, 3, 16), 0.0, 3.0, 2.0, 2.5, 20.0);
    Export.CloseSymbol();
    Export.WriteMaster();
    const auto Source = Snapshot(Folder("src"));

    EXPECT_EQ(RunTool({"check", Folder("src")}).Status, 0);
    const auto Copy = RunTool({"copy", Folder("src"), Folder("copy"), "--strict"});
    EXPECT_EQ(Copy.Status, 0) << Copy.Err;
    EXPECT_EQ(Copy.Err, "");
    EXPECT_EQ(Snapshot(Folder("copy")), Source);

    const std::string Table =
        "symbol,name,date,open,high,low,close,volume,open_interest,fields,entry,period\n"
        "DUP,FIRST,2005-03-15,1,2,0.5,1.5,10,0,7,1,D\n"
        "OTH,OTHER,2005-03-15,3,4,2.5,3.5,30,0,7,2,D\n"
        "DUP,SECOND,2005-03-16,,3,2,2.5,20,,5,3,D\n";
    ASSERT_EQ(RunTool({"to-csv", Folder("src"), "-o", Folder("all.csv")}).Status, 0);
    EXPECT_EQ(ReadText(Folder("all.csv")), Table);
    // The rows in another order: MASTER keeps the order of the entries.
    const std::string Reordered =
        "entry,symbol,name,date,open,high,low,close,volume\n"
        "3,DUP,SECOND,2005-03-16,,3,2,2.5,20\n"
        "1,DUP,FIRST,2005-03-15,1,2,0.5,1.5,10\n"
        "2,OTH,OTHER,2005-03-15,3,4,2.5,3.5,30\n";
    WriteText(Folder("reordered.csv"), Reordered);
    for (const char* Csv : {"all.csv", "reordered.csv"}) {
        const std::string Back = Folder(std::string("back-") + Csv);
        const auto Built = RunTool({"from-csv", Folder(Csv), Back});
        EXPECT_EQ(Built.Status, 0) << Built.Err;
        EXPECT_EQ(Built.Err, "") << Csv;
        EXPECT_EQ(Snapshot(Back), Source) << Csv;
    }
}

// Windows has no pseudo-terminals to run the tool on.
#ifndef _WIN32
TEST_F(CliTest, ProgressOnlyOnATerminal) {
    WriteSample(Folder("src"));
    WriteText(Folder("in.csv"), kSampleCsv);
    const std::vector<std::vector<std::string>> Commands = {
        {"copy", Folder("src"), Folder("dst")},
        {"to-csv", Folder("src"), "-o", Folder("out.csv")},
        {"from-csv", Folder("in.csv"), Folder("db")},
    };
    const std::string Ends[] = {"copy: 4 of 4 securities", "to-csv: 4 of 4 securities",
                                "from-csv: 4 of 4 securities"};
    for (size_t I = 0; I < Commands.size(); ++I) {
        const auto Result = clitest::RunToolOnTerminal(Commands[I]);
        EXPECT_EQ(Result.Status, 0) << Result.Err;
        EXPECT_NE(Result.Err.find("\rmetastock: " + Ends[I] + "\r\n"), std::string::npos) << Result.Err;
    }
}
#endif

TEST_F(CliTest, WrongUsageExitsWithTwo) {
    const std::vector<std::vector<std::string>> Cases = {
        {},
        {"frobnicate"},
        {"list"},
        {"list", "a", "b"},
        {"list", "a", "--bogus"},
        {"rates", "a"},
        {"copy", "a"},
        {"from-csv", "a.csv", "b", "--fields", "8"},
        {"from-csv", "a.csv", "b", "--fields", "x"},
        {"check"},
    };
    for (const auto& Args : Cases) {
        const auto Result = RunTool(Args);
        EXPECT_EQ(Result.Status, 2) << ::testing::PrintToString(Args);
        EXPECT_EQ(Result.Err.rfind("metastock: ", 0), 0u) << Result.Err;
        EXPECT_EQ(Result.Out, "");
    }
}

// Each mistake gets a message that says what is wrong and, where it helps,
// what to do; nothing is left behind.
TEST_F(CliTest, MessagesSayWhatIsWrongAndWhatToDo) {
    WriteSample(Folder("db"));
    WriteText(Folder("afile"), "mine");
    WriteText(Folder("utf16.csv"), std::string("\xFF\xFEs\0y\0", 6));
    WriteText(Folder("empty.csv"), "");
    const std::string Commands = "list, rates, copy, to-csv, from-csv, append, check, recover";
    const std::string Help = "\nRun with --help for more information.\n";
    const std::string Header =
        "symbol,name,date,open,high,low,close,volume,open_interest,fields,entry,period";
    struct TCase {
        std::vector<std::string> Args;
        int Status;
        std::string Err;
    };
    const TCase Cases[] = {
        {{}, 2, "metastock: a command is required: " + Commands + Help},
        {{"bogus"}, 2, "metastock: unknown command 'bogus'; the commands are " + Commands + Help},
        {{"--bogus"}, 2, "metastock: unknown option --bogus; the commands are " + Commands + Help},
        {{"rates", Folder("db"), "-X"},
         2,
         "metastock: unknown option -X of rates; a value that begins with '-', such as a symbol, goes after "
         "--: "
         "metastock rates ... -- -X" +
             Help},
        {{"rates", Folder("db"), "--", "-X"},
         1,
         "metastock: Can not find symbol file: no security -X in " +
             IncludeTrailingPathDelimiter(Folder("db")) + "MASTER\n"},
        {{"copy", Folder("db"), Folder("afile")},
         1,
         "metastock: Cannot write a database into " + Folder("afile") + ": it is not a folder\n"},
        {{"recover", Folder("afile")},
         1,
         "metastock: Cannot recover " + Folder("afile") + ": it is not a folder\n"},
        {{"recover", Folder("afile/")},
         1,
         "metastock: Cannot recover " + Folder("afile/") + ": it is not a folder\n"},
        {{"rates", Folder("db"), ""},
         1,
         "metastock: Can not find symbol file: no security with an empty symbol in " +
             IncludeTrailingPathDelimiter(Folder("db")) + "MASTER\n"},
        {{"from-csv", Folder("empty.csv"), Folder("new")},
         1,
         "metastock: " + Folder("empty.csv") + " is empty: a price table begins with the header row " +
             Header + "\n"},
        {{"from-csv", "-", Folder("new")},
         1,
         "metastock: standard input is empty: a price table begins with the header row " + Header + "\n"},
        {{"from-csv", Folder("utf16.csv"), Folder("new")},
         1,
         "metastock: " + Folder("utf16.csv") +
             ":1:1: the file begins with a UTF-16 byte order mark: it is UTF-16, which the tool does not "
             "read; "
             "save it as UTF-8 (or Windows-1252) and try again\n"},
    };
    for (const TCase& Case : Cases) {
        const auto Result = RunTool(Case.Args);
        EXPECT_EQ(Result.Status, Case.Status) << ::testing::PrintToString(Case.Args);
        EXPECT_EQ(Result.Err, Case.Err);
        EXPECT_EQ(Result.Out, "");
    }
    EXPECT_EQ(ReadText(Folder("afile")), "mine");
    EXPECT_FALSE(std::filesystem::exists(Folder("new")));
}

// A failed copy or from-csv removes the folders it made for its target, and
// only those.
TEST_F(CliTest, FailedWritesRemoveTheFoldersTheyMade) {
    WriteSample(Folder("db"));
    std::filesystem::remove(Folder("db/F2.dat"));
    WriteText(Folder("bad.csv"), "symbol,name,date,high,low,close,volume\nA,,2005-13-01,1,1,1,1\n");
    std::filesystem::create_directory(Folder("par"));
    const std::vector<std::string> Commands[] = {
        {"copy", Folder("db"), Folder("par/x/y/db")},
        {"from-csv", Folder("bad.csv"), Folder("par/x/y/db")},
        {"from-csv", Folder("bad.csv"), Folder("par/x")},
    };
    for (const auto& Args : Commands) {
        const auto Result = RunTool(Args);
        EXPECT_EQ(Result.Status, 1) << Result.Err;
        EXPECT_EQ(Snapshot(Folder("par")), (std::map<std::string, std::string>{})) << Args[0];
    }
    // A folder that was there stays, also when empty.
    std::filesystem::create_directories(Folder("par/x"));
    EXPECT_EQ(RunTool(Commands[1]).Status, 1);
    EXPECT_EQ(Snapshot(Folder("par")), (std::map<std::string, std::string>{{"x/", ""}}));
}

#ifndef _WIN32
// A standard stream that fails or is closed is named with the system's
// reason, help included.
TEST_F(CliTest, FailedStandardStreamsAreNamedWithTheirReason) {
    WriteSample(Folder("db"));
    struct TCase {
        std::vector<std::string> Args;
        std::string In, Out, Err;
    };
    const std::string Full = "metastock: Cannot write to standard output: No space left on device\n";
    const TCase Cases[] = {
        {{"list", Folder("db")}, "/dev/null", "/dev/full", Full},
        {{"--help"}, "/dev/null", "/dev/full", Full},
        {{"to-csv", Folder("db")}, "/dev/null", "/dev/full", Full},
        {{"rates", Folder("db"), "ACM"},
         "/dev/null",
         "",
         "metastock: Cannot write to standard output: Bad file descriptor\n"},
        {{"from-csv", "-", Folder("new")},
         "",
         "/dev/null",
         "metastock: Cannot read standard input: it is closed; give the table as a file, or - with the table "
         "piped in\n"},
    };
    for (const TCase& Case : Cases) {
        const auto Result = clitest::RunToolWithStreams(Case.Args, Case.In, Case.Out);
        EXPECT_EQ(Result.Status, 1) << Case.Args[0];
        EXPECT_EQ(Result.Err, Case.Err);
    }
    // With standard output and standard error closed, from-csv builds the
    // database it builds otherwise; its warning (two names of ACM) goes
    // nowhere.
    WriteText(Folder("in.csv"), std::string(kSampleCsv) + "ACM,OTHER,2005-03-17,1,1,1,1,1,0,7,1,D\n");
    EXPECT_EQ(RunTool({"from-csv", Folder("in.csv"), Folder("seen")}).Status, 0);
    const auto Quiet =
        clitest::RunToolWithStreams({"from-csv", Folder("in.csv"), Folder("quiet")}, "/dev/null", "", true);
    EXPECT_EQ(Quiet.Status, 0);
    EXPECT_EQ(Snapshot(Folder("quiet")), Snapshot(Folder("seen")));
    EXPECT_FALSE(std::filesystem::exists(Folder("new")));
}

// Control characters in names and symbols reach a terminal escaped; CSV, and
// output that is no terminal, give them as stored.
TEST_F(CliTest, ControlCharactersAreEscapedOnATerminalOnly) {
    std::filesystem::create_directories(Folder("db"));
    TMetastockExport Export;
    Export.SetDirectory(Folder("db"));
    Export.Clear();
    Export.AddSymbol("Bell\x07 and \x9D", "E\x1B[2J", 5);
    Export.AddRate(EncodeDate(2005, 3, 15), 1.0, 1.0, 1.0, 1.0, 1.0);
    Export.WriteMaster();

    const auto Shown = clitest::RunToolOnTerminal({"list", Folder("db")}, true);
    EXPECT_EQ(Shown.Status, 0);
    EXPECT_NE(Shown.Err.find("E\\x1B[2J  Bell\\x07 and \\u009D"), std::string::npos) << Shown.Err;
    EXPECT_EQ(Shown.Err.find('\x1B'), std::string::npos);
    const auto Missing = clitest::RunToolOnTerminal({"rates", Folder("db"), "--", "N\x1B]0;x\x07"}, true);
    EXPECT_EQ(Missing.Status, 1);
    EXPECT_NE(Missing.Err.find("no security N\\x1B]0;x\\x07 in"), std::string::npos) << Missing.Err;

    for (const std::vector<std::string>& Args :
         {std::vector<std::string>{"list", Folder("db")}, {"list", Folder("db"), "--csv"}}) {
        const auto Stored = RunTool(Args);
        EXPECT_NE(Stored.Out.find("E\x1B[2J"), std::string::npos) << Stored.Out;
        EXPECT_NE(Stored.Out.find("Bell\x07 and \u009D"), std::string::npos) << Stored.Out;
    }
}
#endif

// Every command that the main help lists has help of its own, found by
// walking that list rather than a list kept here.
TEST_F(CliTest, EveryCommandHasHelp) {
    const auto Main = RunTool({"--help"});
    ASSERT_EQ(Main.Status, 0);
    const size_t Start = Main.Out.find("Subcommands:\n");
    ASSERT_NE(Start, std::string::npos) << Main.Out;
    std::istringstream Lines(Main.Out.substr(Start + 13));
    std::vector<std::string> Commands;
    for (std::string Line; std::getline(Lines, Line) && Line.starts_with("  ");)
        Commands.push_back(Line.substr(2, Line.find(' ', 2) - 2));
    EXPECT_GE(Commands.size(), 8u) << Main.Out;
    for (const std::string& Command : Commands) {
        const auto Result = RunTool({Command, "--help"});
        EXPECT_EQ(Result.Status, 0) << Command;
        EXPECT_NE(Result.Out.find("Usage:"), std::string::npos) << Command;
    }
}

// Paths are UTF-8 in every command, also where the tool opens files itself
// (the CSV it reads, the file -o replaces) rather than through the library.
TEST_F(CliTest, PathsOutsideAsciiWorkInEveryCommand) {
    const std::string Db = Folder("Kurse \xE2\x82\xAC \xE6\x97\xA5"), Csv = Folder("Tabelle-\xC3\xA9.csv");
    WriteSample(Db);
    const auto List = RunTool({"list", Db, "--csv"});
    EXPECT_EQ(List.Status, 0) << List.Err;
    EXPECT_NE(List.Out.find("ACME CORP"), std::string::npos);
    const std::vector<std::string> Runs[] = {
        {"check", Db},
        {"to-csv", Db, "-o", Csv},
        {"to-csv", Db, "-o", Csv},  // replaces it
        {"from-csv", Csv, Folder("Neu-\xC3\xA9")},
        {"copy", Db, Folder("Kopie-\xC3\xA9")},
    };
    for (const auto& Args : Runs) {
        const auto Result = RunTool(Args);
        EXPECT_EQ(Result.Status, 0) << Args[0] << ": " << Result.Err;
    }
    EXPECT_EQ(ReadText(Csv), kSampleCsv);
    EXPECT_EQ(Snapshot(Folder("Kopie-\xC3\xA9")), Snapshot(Db));
    EXPECT_EQ(RunTool({"to-csv", Folder("Neu-\xC3\xA9")}).Out, kSampleCsv);
}

// The nightly update: a day's table added in place, given again without
// change, and a day whose values disagree with the stored ones refused.
TEST_F(CliTest, AppendAddsADayInPlaceAndTellsWhatItDid) {
    const std::string Head = "symbol,name,date,open,high,low,close,volume\n";
    WriteText(Folder("old.csv"),
              Head + "ACM,ACME,2024-01-02,1,2,0.5,1.5,100\nACM,ACME,2024-01-03,1,2,0.5,1.5,100\n");
    WriteText(Folder("all.csv"),
              Head +
                  "ACM,ACME,2024-01-02,1,2,0.5,1.5,100\nACM,ACME,2024-01-03,1,2,0.5,1.5,100\n"
                  "ACM,ACME,2024-01-04,1,2,0.5,1.75,100\nNEW,NEW,2024-01-04,,3,2,2.5,10\n");
    WriteText(Folder("day.csv"), Head +
                                     "NEW,NEW,2024-01-04,,3,2,2.5,10\nACM,ACME,2024-01-04,1,2,0.5,1.75,100\n"
                                     "ACM,ACME,2024-01-03,1,2,0.5,1.5,100\n");
    ASSERT_EQ(RunTool({"from-csv", Folder("old.csv"), Folder("db")}).Status, 0);
    ASSERT_EQ(RunTool({"from-csv", Folder("all.csv"), Folder("whole")}).Status, 0);
    const auto Before = Snapshot(Folder("db"));

    auto Result = RunTool({"append", Folder("day.csv"), Folder("db"), "--dry-run"});
    EXPECT_EQ(Result.Out, Folder("db") +
                              ": would append 2 records to 1 security, would add 1 new security, "
                              "skipped 1 row already stored\n");
    EXPECT_EQ(Snapshot(Folder("db")), Before);
    Result = RunTool({"append", "-", Folder("db")}, Folder("day.csv"));
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_EQ(Result.Out,
              Folder("db") +
                  ": appended 2 records to 1 security, added 1 new security, skipped 1 row already stored\n");
    EXPECT_EQ(Snapshot(Folder("db")), Snapshot(Folder("whole")));
    Result = RunTool({"append", Folder("day.csv"), Folder("db")});
    EXPECT_EQ(Result.Status, 0);
    EXPECT_NE(Result.Out.find("skipped 3 rows already stored"), std::string::npos) << Result.Out;

    WriteText(Folder("wrong.csv"), Head + "ACM,ACME,2024-01-03,1,2,0.5,9,100\n");
    const auto After = Snapshot(Folder("db"));
    Result = RunTool({"append", Folder("wrong.csv"), Folder("db")});
    EXPECT_EQ(Result.Status, 1);
    EXPECT_EQ(Result.Err,
              "metastock: " + Folder("wrong.csv") +
                  ":2: ACM already holds 2024-01-03 with other values (stored: 1 2 0.5 1.5 100 0) and "
                  "--replace was not given; " +
                  Folder("db") + " is as it was\n");
    EXPECT_EQ(Snapshot(Folder("db")), After);
    // As a correction, it replaces the stored day.
    Result = RunTool({"append", Folder("wrong.csv"), Folder("db"), "--replace"});
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_NE(Result.Out.find("corrected 1 day"), std::string::npos) << Result.Out;
    EXPECT_NE(RunTool({"rates", Folder("db"), "ACM"}).Out.find("9"), std::string::npos);
}

// A table far larger than a day's: its rows wait in a scratch file of the
// temporary folder, come in any order, and give what from-csv gives for the
// whole; a correction among them is merged in from the spooled rows, and the
// scratch file goes away.
TEST_F(CliTest, AppendOfALargeTableGivesWhatFromCsvGivesForTheWhole) {
    namespace fs = std::filesystem;
    const std::string Head = "symbol,name,date,open,high,low,close,volume\n";
    // NEW has no open prices: 5 fields, as from-csv and append both choose.
    const auto Row = [](const char* Symbol, int Day, double Close) {
        char Date[16];
        std::snprintf(Date, sizeof Date, "%04d%02d%02d", 1990 + Day / 336, Day / 28 % 12 + 1, Day % 28 + 1);
        const char* Open = std::string(Symbol) == "NEW" ? "" : "1";
        return std::string(Symbol) + "," + Symbol + "," + Date + "," + Open + ",2,0.5," + std::to_string(Close) +
               ",100\n";
    };
    std::string Old = Head, All = Head, Table = Head;
    for (int Day = 0; Day < 4000; ++Day) {
        if (Day < 10) Old += Row("OLD", Day, Day == 5 ? 9 : 1.5);
        All += Row("OLD", Day, 1.5);
        // Both securities' rows interleaved and from the last day back; the
        // sixth day corrects the stored one.
        const int Back = 3999 - Day;
        if (Back >= 5) Table += Row("OLD", Back, 1.5);
        Table += Row("NEW", Back, 0.75);
    }
    for (int Day = 0; Day < 4000; ++Day) All += Row("NEW", Day, 0.75);
    WriteText(Folder("old.csv"), Old);
    WriteText(Folder("all.csv"), All);
    WriteText(Folder("table.csv"), Table);
    ASSERT_EQ(RunTool({"from-csv", Folder("old.csv"), Folder("db")}).Status, 0);
    ASSERT_EQ(RunTool({"from-csv", Folder("all.csv"), Folder("whole")}).Status, 0);

    // The system's temporary folder, for the run, is one of the test's.
#ifdef _WIN32
    const char* const Variable = "TMP";
    const auto Set = [](const char* Name, const std::string& Value) { ::_putenv_s(Name, Value.c_str()); };
#else
    const char* const Variable = "TMPDIR";
    const auto Set = [](const char* Name, const std::string& Value) {
        Value.empty() ? ::unsetenv(Name) : ::setenv(Name, Value.c_str(), 1);
    };
#endif
    fs::create_directory(PathOfText(Folder("tmp")));
    const char* Saved = std::getenv(Variable);
    const std::string Previous = Saved ? Saved : "";
    Set(Variable, Folder("tmp"));
    const auto Result = RunTool({"append", Folder("table.csv"), Folder("db"), "--replace"});
    Set(Variable, Previous);
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_EQ(Result.Out, Folder("db") +
                              ": appended 7990 records to 1 security, added 1 new security, corrected 1 day, "
                              "skipped 4 rows already stored\n");
    EXPECT_EQ(Snapshot(Folder("db")), Snapshot(Folder("whole")));
    EXPECT_TRUE(fs::is_empty(PathOfText(Folder("tmp"))));
}

// What to-csv writes, entries and all, added to an empty database gives the
// same securities back.
TEST_F(CliTest, AppendOfWhatToCsvWroteFillsAnEmptyDatabase) {
    WriteSample(Folder("src"));
    const std::string Table = RunTool({"to-csv", Folder("src")}).Out;
    WriteText(Folder("all.csv"), Table);
    WriteText(Folder("empty.csv"), "symbol,name,date,open,high,low,close,volume\n");
    ASSERT_EQ(RunTool({"from-csv", Folder("empty.csv"), Folder("db")}).Status, 0);
    const auto Result = RunTool({"append", Folder("all.csv"), Folder("db")});
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_EQ(RunTool({"to-csv", Folder("db")}).Out, Table);
}

// A nightly job that meets another program at the folder waits for it when
// told to, and is refused at once when not.
TEST_F(CliTest, WaitWaitsForAFolderThatAnotherProgramHolds) {
    WriteSample(Folder("db"));
    auto Holder = std::make_unique<TDatabaseLock>(Folder("db"), TDatabaseLock::dlWrite);
    EXPECT_EQ(RunTool({"list", Folder("db")}).Status, 1);
    EXPECT_EQ(RunTool({"list", Folder("db"), "--wait", "0.2"}).Status, 1);
    std::thread Release([&Holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Holder.reset();
    });
    const auto Result = RunTool({"list", Folder("db"), "--wait", "30"});
    Release.join();
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_NE(Result.Out.find("ACM"), std::string::npos);
}

}  // namespace
}  // namespace metastock
