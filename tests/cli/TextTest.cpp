// The tool's text end to end: names and symbols, stored in Windows-1252, go
// out as UTF-8, and a UTF-8 table gives back the same bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "CliRunner.h"
#include "PriceCsv.h"
#include "TestSupport.h"
#include "metastock/Metastock.h"

namespace metastock {
namespace {

using clitest::ReadText;
using clitest::RunTool;
using clitest::Snapshot;
using clitest::WriteText;
using testsupport::TempDir;

class TextTest : public ::testing::Test {
protected:
    std::string Folder(const std::string& Name) const { return Dir.Path() + Name; }
    TempDir Dir;
};

// "Café Société" as a program on Windows stores it, and a name of the euro
// sign and two bytes that the code page leaves undefined.
void WriteCafe(const std::string& Folder) {
    std::filesystem::create_directories(Folder);
    TMetastockExport Export;
    Export.SetDirectory(Folder);
    Export.Clear();
    Export.AddSymbol("Caf\xE9 Soci\xE9t\xE9", "CAF\xC9", 7);
    Export.AddRate(EncodeDate(2005, 3, 15), 1.0, 2.0, 0.5, 1.5, 10.0);
    Export.AddSymbol("\x80 \x81\x9D fund", "EUR\x80", 5);
    Export.AddRate(EncodeDate(2005, 3, 16), 0.0, 3.0, 2.0, 2.5, 20.0);
    Export.WriteMaster();
}

TEST_F(TextTest, ListingsAndTablesAreUtf8) {
    WriteCafe(Folder("db"));
    const std::string Rows =
        "CAF\u00C9,Caf\u00E9 Soci\u00E9t\u00E9,2005-03-15,1,2,0.5,1.5,10,0,7,1,D\n"
        "EUR\u20AC,\u20AC \u0081\u009D fund,2005-03-16,,3,2,2.5,20,,5,2,D\n";
    const std::pair<std::vector<std::string>, std::string> Cases[] = {
        // Columns line up by characters, not bytes.
        {{"list", Folder("db")},
         "id  valid  symbol  name          fields  first       last        period\n"
         " 1  true   CAF\u00C9    Caf\u00E9 Soci\u00E9t\u00E9       7  2005-03-15  2005-03-15  D\n"
         " 2  true   EUR\u20AC    \u20AC \u0081\u009D fund          5  2005-03-16  2005-03-16  D\n"},
        {{"list", Folder("db"), "--csv"},
         "id,valid,symbol,name,fields,first,last,period\n"
         "1,true,CAF\u00C9,Caf\u00E9 Soci\u00E9t\u00E9,7,2005-03-15,2005-03-15,D\n"
         "2,true,EUR\u20AC,\u20AC \u0081\u009D fund,5,2005-03-16,2005-03-16,D\n"},
        {{"to-csv", Folder("db")}, std::string(cli::PriceCsvHeader) + "\n" + Rows},
        {{"to-csv", Folder("db"), "--encoding", "windows-1252"},
         std::string(cli::PriceCsvHeader) +
             "\n"
             "CAF\xC9,Caf\xE9 Soci\xE9t\xE9,2005-03-15,1,2,0.5,1.5,10,0,7,1,D\n"
             "EUR\x80,\x80 \x81\x9D fund,2005-03-16,,3,2,2.5,20,,5,2,D\n"},
        // The symbol is given as listed.
        {{"rates", Folder("db"), "EUR\u20AC", "--csv"},
         "date,open,high,low,close,volume\n2005-03-16,-1,3,2,2.5,20\n"},
    };
    for (const auto& [Args, Out] : Cases) {
        const auto Result = RunTool(Args);
        EXPECT_EQ(Result.Status, 0) << Result.Err;
        EXPECT_EQ(Result.Out, Out) << ::testing::PrintToString(Args);
    }
    // A table in either encoding builds the same database.
    WriteText(Folder("utf8.csv"), "\xEF\xBB\xBF" + std::string(cli::PriceCsvHeader) + "\n" + Rows);
    RunTool({"to-csv", Folder("db"), "--encoding", "windows-1252", "-o", Folder("cp1252.csv")});
    for (const auto& [Csv, Encoding] :
         {std::pair{"utf8.csv", "utf-8"}, std::pair{"cp1252.csv", "windows-1252"}}) {
        const auto Built =
            RunTool({"from-csv", Folder(Csv), Folder(Csv + std::string(".db")), "--encoding", Encoding});
        EXPECT_EQ(Built.Status, 0) << Built.Err;
        EXPECT_EQ(Snapshot(Folder(Csv + std::string(".db"))), Snapshot(Folder("db"))) << Csv;
    }
}

// Every message that quotes a name, a symbol or a byte of MASTER quotes it
// as UTF-8; file names stay as given.
TEST_F(TextTest, MessagesQuoteSymbolsAsUtf8) {
    testsupport::MasterEntry Wide;
    Wide.Symbol = "CAF\xC9", Wide.FieldCount = 9, Wide.Periodicity = '\x80';
    std::filesystem::create_directories(Folder("db"));
    testsupport::WriteFile(Folder("db/MASTER"), testsupport::Master(1, {Wide}));
    const std::string Master = Folder("db") + PathDelim + "MASTER";
    const std::string Prices = Folder("db") + PathDelim + "F1.dat";
    const std::string Layout = "CAF\u00C9 (F1.dat) has 9 fields per record, not 5, 6 or 7: ";
    const std::pair<std::vector<std::string>, std::string> Cases[] = {
        {{"check", Folder("db")},
         Master +
             ": record 1 (CAF\u00C9): periodicity '\u20AC' is not D, W or M (daily, weekly or monthly)\n" +
             Master + ": record 1 (CAF\u00C9): field count 9 is not 5, 6 or 7\n" + Prices +
             " (CAF\u00C9): the price file is missing\n"},
        {{"to-csv", Folder("db"), "-o", Folder("out.csv")},
         "metastock: warning: " + Layout + "its prices are left out\n"},
        {{"copy", Folder("db"), Folder("copy")},
         "metastock: warning: " + Master +
             ": record 1 (CAF\u00C9): periodicity '\u20AC' is not D, W or M (daily, weekly or monthly)\n"},
        {{"rates", Folder("db"), "\u65E5"},
         "metastock: Can not find symbol file: no security \u65E5 in " + Master + "\n"},
    };
    for (const auto& [Args, Text] : Cases) {
        const auto Result = RunTool(Args);
        EXPECT_NE((Result.Out + Result.Err).find(Text), std::string::npos)
            << ::testing::PrintToString(Args) << "\n"
            << Result.Out << Result.Err;
    }
}

// A table that is not UTF-8, or that holds a character a database cannot
// store, stops from-csv at its place and leaves the old database as it was.
TEST_F(TextTest, TextADatabaseCannotHoldStopsFromCsv) {
    WriteCafe(Folder("old"));
    const std::string Header = "symbol,name,date,open,high,low,close,volume\n";
    const std::string Row = "A,Plain,2005-03-15,1,1,1,1,1\n";
    const std::string NoByte = ", which Windows-1252, the code page of a database, has no byte for\n";
    struct TCase {
        std::string Csv;
        std::string Encoding;
        std::string Message;  // after "metastock: FILE:"
    };
    const TCase Cases[] = {
        {Header + Row + "CAF\xC9,Caf\xE9,2005-03-15,1,1,1,1,1\n", "utf-8",
         "3:4: the byte C9 does not begin a UTF-8 character; a file in Windows-1252 reads with --encoding "
         "windows-1252\n"},
        {Header + Row + "B,Caf\u00E9 \u65E5\u672C,2005-03-15,1,1,1,1,1\n", "utf-8",
         "3:8: the name 'Caf\u00E9 \u65E5\u672C' holds '\u65E5' (U+65E5)" + NoByte},
        {Header + "\u0100,,2005-03-15,1,1,1,1,1\n", "utf-8",
         "2:1: the symbol '\u0100' holds '\u0100' (U+0100)" + NoByte},
        {"\xEF\xBB\xBF" + Header + Row, "windows-1252",
         "1:1: the file begins with a UTF-8 byte order mark: it is UTF-8, not Windows-1252\n"},
    };
    for (const TCase& Case : Cases) {
        WriteText(Folder("in.csv"), Case.Csv);
        const auto Before = Snapshot(Folder("old"));
        const auto Result =
            RunTool({"from-csv", Folder("in.csv"), Folder("old"), "--force", "--encoding", Case.Encoding});
        EXPECT_EQ(Result.Status, 1);
        EXPECT_EQ(Result.Err, "metastock: " + Folder("in.csv") + ":" + Case.Message);
        EXPECT_EQ(Snapshot(Folder("old")), Before) << Case.Message;
    }
    for (const char* Encoding : {"latin-1", ""}) {
        const auto Result = RunTool({"from-csv", Folder("in.csv"), Folder("new"), "--encoding", Encoding});
        EXPECT_EQ(Result.Status, 2) << Encoding;
    }
    EXPECT_FALSE(std::filesystem::exists(Folder("new")));
}

// Names and symbols that hold every byte from 1 to 255 go through a table in
// either encoding and come back byte for byte. Each begins and ends with a
// letter, as the import trims codes up to 32 at the ends.
TEST_F(TextTest, EveryByteComesBackThroughATable) {
    std::string Every;
    for (int Byte = 1; Byte < 256; ++Byte) Every += static_cast<char>(Byte);
    std::filesystem::create_directories(Folder("db"));
    TMetastockExport Export;
    Export.SetDirectory(Folder("db"));
    Export.SetWriteEMASTER(true);
    Export.Clear();
    const size_t NameBytes = NameWidth - 2, SymbolBytes = SymbolWidth - 2;
    for (size_t I = 0; I * SymbolBytes < Every.size(); ++I) {
        const std::string Name = "<" + Every.substr(std::min(I * NameBytes, Every.size()), NameBytes) + ">";
        const std::string Symbol = "<" + Every.substr(I * SymbolBytes, SymbolBytes) + ">";
        Export.AddSymbol(Name, Symbol, I % 2 == 0 ? 7 : 5);
        Export.AddRate(EncodeDate(2005, 3, 15), 1.0, 2.0, 0.5, 1.5, static_cast<double>(I));
    }
    Export.CloseSymbol();
    Export.WriteMaster();

    for (const char* Encoding : {"utf-8", "windows-1252"}) {
        const std::string Csv = Folder(std::string(Encoding) + ".csv");
        const std::string Copy = Folder(std::string(Encoding) + ".db");
        const auto Written = RunTool({"to-csv", Folder("db"), "-o", Csv, "--encoding", Encoding});
        EXPECT_EQ(Written.Status, 0) << Written.Err;
        const auto Built = RunTool({"from-csv", Csv, Copy, "--emaster", "--encoding", Encoding});
        EXPECT_EQ(Built.Status, 0) << Built.Err;
        EXPECT_EQ(Built.Err, "");
        EXPECT_EQ(Snapshot(Copy), Snapshot(Folder("db"))) << Encoding;
    }
    // The UTF-8 table is the Windows-1252 one, converted.
    EXPECT_EQ(ReadText(Folder("utf-8.csv")), Windows1252ToUtf8(ReadText(Folder("windows-1252.csv"))));
    std::string Back;
    EXPECT_EQ(Utf8ToWindows1252(ReadText(Folder("utf-8.csv")), Back), std::string_view::npos);
}

}  // namespace
}  // namespace metastock
