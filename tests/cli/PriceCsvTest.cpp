// The price table reader, called directly: what it accepts and where it
// points when it does not.
#include <gtest/gtest.h>

#include <sstream>

#include "Csv.h"
#include "PriceCsv.h"

namespace metastock::cli {
namespace {

const std::string kHeader = "symbol,name,date,open,high,low,close,volume\n";

TPriceCsv Read(const std::string& Text, int FieldCount = 0) {
    std::istringstream In(Text);
    return ReadPriceCsv(In, "in.csv", FieldCount);
}

std::string ErrorOf(const std::string& Text) {
    try {
        Read(Text);
    } catch (const Exception& Error) {
        return Error.what();
    }
    return "no error";
}

TEST(PriceCsvTest, FaultsAreReportedWithLineAndColumn) {
    const std::string Row = "A,,2005-03-15,1,1,1,1,1\n";
    const std::pair<std::string, std::string> Cases[] = {
        {"", "in.csv:1:1: the header row is missing: symbol,name,date,open,high,low,close,volume"},
        {"symbol,name,date,open,high,low,volume\n", "in.csv:1:1: the header has no column close"},
        {"symbol,name,date,high,low,close,volume,Close\n", "in.csv:1:40: the column close appears twice"},
        {kHeader + Row + "A,,2005-02-30,1,1,1,1,1\n",
         "in.csv:3:4: '2005-02-30' is not a date of the form YYYY-MM-DD or YYYYMMDD"},
        {kHeader + "A,,2005/03/15,1,1,1,1,1\n",
         "in.csv:2:4: '2005/03/15' is not a date of the form YYYY-MM-DD or YYYYMMDD"},
        {kHeader + "A,,1899-12-31,1,1,1,1,1\n",
         "in.csv:2:4: '1899-12-31' lies outside the years 1900 to 3577 of a date code"},
        {kHeader + "A,,3578-01-01,1,1,1,1,1\n",
         "in.csv:2:4: '3578-01-01' lies outside the years 1900 to 3577 of a date code"},
        {kHeader + "A,,2005-03-15,1,1,x1,1,1\n", "in.csv:2:19: 'x1' is not a number"},
        {kHeader + "A,,2005-03-15,1,1,1,1,1.5.1\n", "in.csv:2:23: '1.5.1' is not a number"},
        {kHeader + "A,,2005-03-15,1,1,1,1,\n", "in.csv:2:23: '' is not a number"},
        {kHeader + "A,,2005-03-15,1e39,1,1,1,1\n", "in.csv:2:15: '1e39' is too large for a 4-byte real"},
        {kHeader + "A,,2005-03-15,1,1,1,1,1.7014118e38\n",
         "in.csv:2:23: '1.7014118e38' is too large for a 4-byte real"},
        {kHeader + "A,,2005-03-15,1,1,1,1\n", "in.csv:2:1: the row has 7 fields, the header 8"},
        {kHeader + ",,2005-03-15,1,1,1,1,1\n", "in.csv:2:1: the symbol is empty"},
        {kHeader + "\"A,,2005-03-15,1,1,1,1,1\n", "in.csv:2:1: the quoted field has no closing quote"},
        {kHeader + "A,N\"x\",2005-03-15,1,1,1,1,1\n",
         "in.csv:2:4: a quote inside a field that is not quoted"},
        {kHeader + "A,\"N\"x,2005-03-15,1,1,1,1,1\n",
         "in.csv:2:6: a closing quote must be followed by a comma or a line break"},
        // A quoted line break moves the columns of the fields after it.
        {kHeader + "A,\"two\nlines\",2005-13-15,1,1,1,1,1\n",
         "in.csv:3:8: '2005-13-15' is not a date of the form YYYY-MM-DD or YYYYMMDD"},
        {kHeader + "ABCDEFGHIJKLMN1,,2005-03-15,1,1,1,1,1\n" + "ABCDEFGHIJKLMN2,,2005-03-15,1,1,1,1,1\n",
         "in.csv:3:1: the symbol 'ABCDEFGHIJKLMN2' and 'ABCDEFGHIJKLMN1' of line 2 are the same in their "
         "first 14 "
         "characters, all that a database keeps"},
    };
    for (const auto& [Text, Message] : Cases) EXPECT_EQ(ErrorOf(Text), Message) << Text;
}

TEST(PriceCsvTest, LimitsOfADatabase) {
    std::string Securities = kHeader;
    for (int I = 1; I <= 256; ++I) Securities += "S" + std::to_string(I) + ",,2005-03-15,1,1,1,1,1\n";
    EXPECT_EQ(ErrorOf(Securities), "in.csv:257:1: a 256th security, 'S256'; a database holds at most 255");

    std::string Records = kHeader;
    for (int I = 1; I <= 65535; ++I) Records += "A,,2005-03-15,1,1,1,1,1\n";
    EXPECT_EQ(ErrorOf(Records), "in.csv:65536:1: record 65535 of 'A'; a price file holds at most 65534");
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
    const TPriceCsv Csv = ReadPriceCsv(In, "in.csv");
    std::vector<TPriceRecord> Rows;
    ReadSecurityRows(In, "in.csv", Csv, 0, [&](const TPriceRecord& Rate) { Rows.push_back(Rate); });
    ASSERT_EQ(Rows.size(), 2u);
    EXPECT_EQ(Rows[0].Date, EncodeDate(2005, 3, 15));
    EXPECT_EQ(Rows[1].Date, EncodeDate(2005, 3, 16));
    EXPECT_EQ(Rows[1].Open, -1.0);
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

}  // namespace
}  // namespace metastock::cli
