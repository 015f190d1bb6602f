// `check` on databases broken on purpose, byte by byte: each kind of problem
// is found and named, and a sound database gets its summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "CliRunner.h"
#include "TestSupport.h"
#include "metastock/Format.h"

namespace metastock {
namespace {

using testsupport::Bytes;
using testsupport::Master;
using testsupport::MasterEntry;
using testsupport::PriceFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A date code is (year - 1900) x 10000 + month x 100 + day, stored as a 4-byte MBF real:
// 2005-03-15 gives 105 x 10000 + 315 = 1050315.
const uint32_t kDay15 = DoubleToMBF(1050315), kDay16 = DoubleToMBF(1050316), kDay17 = DoubleToMBF(1050317);
const uint32_t kPrice = DoubleToMBF(12.25);

// Two sound securities: ACM with 7 fields from the 15th to the 17th, BCD
// with 5 fields on the 15th.
struct TDatabase {
    // The members stand apart from each other, so a case can change one and leave the rest
    // contradicting it; nothing is written until Write runs.
    std::vector<MasterEntry> Entries;
    // Kept apart from Entries.size() so that the count in MASTER can disagree with the records
    // that follow it.
    uint16_t FileCount = 2;
    Bytes MasterTail;  // bytes after the records
    // One word per field after the date; the last, the open interest, is 0x02000000, the word the
    // library writes for 0.0.
    std::vector<std::vector<uint32_t>> AcmRecords{
        {kDay15, kPrice, kPrice, kPrice, kPrice, kPrice, 0x02000000},
        {kDay17, kPrice, kPrice, kPrice, kPrice, kPrice, 0x02000000}};
    // One more than the records held, as the count takes in the header: 3 stands for two price
    // records. A case that adds or removes a record must move this too, or a size problem joins
    // the one it is after.
    uint16_t AcmRecordCount = 3;
    Bytes AcmTail;
    bool WriteBcd = true;

    TDatabase() {
        // ACM keeps the MasterEntry defaults for file number, field count and record length, which
        // describe F1.dat with 7 fields of 4 bytes, 28 in all.
        MasterEntry Acm, Bcd;
        Acm.Symbol = "ACM", Acm.FirstDate = kDay15, Acm.LastDate = kDay17;
        // RecordLength has to be 4 x FieldCount, here 4 x 5 = 20, or check reports the entry
        // itself.
        Bcd.FileNumber = 2, Bcd.Symbol = "BCD", Bcd.FieldCount = 5, Bcd.RecordLength = 20;
        Bcd.FirstDate = Bcd.LastDate = kDay15;
        Entries = {Acm, Bcd};
    }

    // File names are appended straight to Folder, so it must end with a delimiter, as TempDir's
    // path does. F2.dat takes nothing from Entries: changing BCD's entry alters MASTER alone.
    void Write(const std::string& Folder) const {
        Bytes Index = Master(FileCount, Entries);
        Index.insert(Index.end(), MasterTail.begin(), MasterTail.end());
        WriteFile(Folder + "MASTER", Index);
        Bytes Acm = PriceFile(28, AcmRecordCount, AcmRecords);
        Acm.insert(Acm.end(), AcmTail.begin(), AcmTail.end());
        WriteFile(Folder + "F1.dat", Acm);
        if (WriteBcd)
            WriteFile(Folder + "F2.dat", PriceFile(20, 2, {{kDay15, kPrice, kPrice, kPrice, kPrice}}));
    }
};

TEST(CheckTest, SoundDatabaseGetsASummary) {
    TempDir Dir;
    TDatabase().Write(Dir.Path());
    const auto Result = clitest::RunTool({"check", Dir.Path()});
    EXPECT_EQ(Result.Status, 0);
    // The 3 records are two of ACM and one of BCD; headers are not counted.
    EXPECT_EQ(Result.Out, Dir.Path() + ": 2 securities, 3 price records, no problems found\n");
}

// Weekly and monthly securities are checked as daily ones are: their
// records dated with the last day of each period, in order.
TEST(CheckTest, WeeklyAndMonthlySecuritiesAreNoProblem) {
    TempDir Dir;
    TDatabase Database;
    // The price files stay as they were, so only the periodicity letter in MASTER differs from the
    // sound database.
    Database.Entries[0].Periodicity = 'W';
    Database.Entries[1].Periodicity = 'M';
    Database.Write(Dir.Path());
    const auto Result = clitest::RunTool({"check", Dir.Path()});
    EXPECT_EQ(Result.Status, 0) << Result.Out;
    EXPECT_EQ(Result.Out, Dir.Path() + ": 2 securities, 3 price records, no problems found\n");
}

// Entries may share a symbol: each is chosen by its position in MASTER.
TEST(CheckTest, EntriesSharingASymbolAreNoProblem) {
    TempDir Dir;
    TDatabase Database;
    // BCD keeps file number 2, so the two entries still lead to different price files.
    Database.Entries[1].Symbol = "ACM";
    Database.Write(Dir.Path());
    const auto Result = clitest::RunTool({"check", Dir.Path()});
    EXPECT_EQ(Result.Status, 0);
    EXPECT_EQ(Result.Out, Dir.Path() + ": 2 securities, 3 price records, no problems found\n");
}

TEST(CheckTest, FindsEveryKindOfProblem) {
    struct TCase {
        const char* What;
        std::function<void(TDatabase&)> Break;
        // In the order check prints them. A problem is prefixed with the folder unless it holds
        // {dir}, which is replaced by it.
        std::vector<std::string> Problems;  // file name (after the folder) and text of each line
    };
    // In the record length case, the first price record is taken to start at byte RecordLength,
    // while each record still spans 4 x 7 = 28 bytes. F1.dat has 28 + 2 x 28 = 84 bytes, and 24 +
    // 2 x 28 = 80 are accounted for, hence 4 bytes too many.
    const TCase Cases[] = {
        {"MASTER shorter than FileCount",
         [](TDatabase& D) { D.FileCount = 3; },
         {"MASTER: holds 2 of the 3 security records its FileCount says"}},
        {"MASTER longer than FileCount",
         [](TDatabase& D) { D.MasterTail = Bytes(10, 0); },
         {"MASTER: is 10 bytes longer than its FileCount of 2 records says"}},
        {"FileCount negative",
         [](TDatabase& D) { D.FileCount = 0x8001; },
         {"Range check error: the FileCount of {dir}MASTER is 32769, negative as a signed 16-bit number"}},
        {"periodicity",
         [](TDatabase& D) { D.Entries[1].Periodicity = 'X'; },
         {"MASTER: record 2 (BCD): periodicity 'X' is not D, W or M (daily, weekly or monthly)"}},
        {"field count",
         [](TDatabase& D) { D.Entries[1].FieldCount = 9; },
         {"MASTER: record 2 (BCD): field count 9 is not 5, 6 or 7"}},
        {"missing price file",
         [](TDatabase& D) { D.WriteBcd = false; },
         {"F2.dat (BCD): the price file is missing"}},
        {"record length",
         [](TDatabase& D) { D.Entries[0].RecordLength = 24; },
         {"MASTER: record 1 (ACM): RecordLength 24 is not 4 x its field count 7",
          "F1.dat (ACM): is 4 bytes longer than its RecordCount of 3 says",
          // Read from byte 24 as the import component would, no date lines up.
          "F1.dat (ACM): 2 record(s) with a date that does not decode, the first is record 1"}},
        {"price file shorter",
         [](TDatabase& D) { D.AcmRecordCount = 4; },
         {"F1.dat (ACM): holds 2 of the 3 price records its RecordCount of 4 says"}},
        {"price file longer",
         [](TDatabase& D) { D.AcmTail = Bytes(30, 0); },
         {"F1.dat (ACM): is 30 bytes longer than its RecordCount of 3 says"}},
        {"undecodable date",
         [](TDatabase& D) {
             // 1050230 would be 30 February 2005, a day that does not exist. Inserted second, it
             // is reported as record 2, since numbering starts after the header.
             D.AcmRecords.insert(D.AcmRecords.begin() + 1, {DoubleToMBF(1050230), 0, 0, 0, 0, 0, 0});
             D.AcmRecordCount = 4;
         },
         {"F1.dat (ACM): 1 record(s) with a date that does not decode, the first is record 2"}},
        {"dates out of order",
         [](TDatabase& D) {
             // The 16th now follows the 17th. MASTER's LastDate remains the 17th and no last-date
             // problem is expected, although the final record is dated the 16th.
             D.AcmRecords.push_back({kDay16, 0, 0, 0, 0, 0, 0});
             D.AcmRecordCount = 4;
         },
         {"F1.dat (ACM): 1 record(s) out of date order, the first is record 3 (2005-03-16 after "
          "2005-03-17)"}},
        {"first date",
         [](TDatabase& D) { D.Entries[0].FirstDate = kDay16; },
         {"F1.dat (ACM): MASTER gives the first date 2005-03-16, the file 2005-03-15"}},
        {"last date",
         [](TDatabase& D) { D.Entries[0].LastDate = 0; },
         {"F1.dat (ACM): MASTER gives the last date 1899-12-30, the file 2005-03-17"}},
        {"same file number",
         [](TDatabase& D) {
             // BCD now leads to ACM's F1.dat, so its layout and last date are made to fit that
             // file; otherwise the shared number would bring further problems with it.
             D.Entries[1].FileNumber = 1;
             D.Entries[1].FieldCount = 7, D.Entries[1].RecordLength = 28;
             D.Entries[1].LastDate = kDay17;
         },
         {"MASTER: record 2 (BCD): has the file number 1 of record 1"}},
        {"empty price file with dates in MASTER",
         [](TDatabase& D) {
             D.AcmRecords.clear();
             // A count of 1 is the header alone, so the size agrees and only the dates in MASTER
             // are at odds with the file.
             D.AcmRecordCount = 1;
         },
         {"F1.dat (ACM): holds no price records, but MASTER gives the dates 2005-03-15 to 2005-03-17"}},
        {"file number 0",
         [](TDatabase& D) { D.Entries[1].FileNumber = 0; },
         {"MASTER: record 2 (BCD): has the file number 0; price files are numbered from 1, F1.dat",
          "F0.dat (BCD): the price file is missing"}},
        // A fractional part is dropped as the date decodes: the dates agree.
        {"fractional date codes",
         [](TDatabase& D) {
             // Both fractions fit exactly in the real's 24-bit mantissa, as 1050317 takes 21 bits,
             // so the messages can show .5 and .25 unrounded.
             D.AcmRecords[1][0] = DoubleToMBF(1050317.5);
             D.Entries[0].LastDate = DoubleToMBF(1050317.25);
         },
         {"MASTER: record 1 (ACM): LastDate has the date code 1050317.25 with a fractional part, which a "
          "date "
          "code never has",
          "F1.dat (ACM): 1 record(s) with a date code that has a fractional part, the first is record 2 "
          "(1050317.5)"}},
        // Problems of several securities are all listed.
        {"two at once",
         [](TDatabase& D) {
             D.Entries[0].Periodicity = 'd';
             D.WriteBcd = false;
         },
         {"MASTER: record 1 (ACM): periodicity 'd' is not D, W or M (daily, weekly or monthly)",
          "F2.dat (BCD): the price file is missing"}},
    };
    // Each case gets a new folder and a new sound database, so no damage carries over to the next.
    for (const TCase& Case : Cases) {
        TempDir Dir;
        TDatabase Database;
        Case.Break(Database);
        Database.Write(Dir.Path());
        const auto Result = clitest::RunTool({"check", Dir.Path()});
        EXPECT_EQ(Result.Status, 1) << Case.What;
        std::string Expected;
        // Each problem names its file first, unless it says where the folder goes.
        for (std::string Problem : Case.Problems) {
            const size_t At = Problem.find("{dir}");
            Expected +=
                (At == std::string::npos ? Dir.Path() + Problem : Problem.replace(At, 5, Dir.Path())) + "\n";
        }
        // The whole output is compared, so an additional problem fails the case just as a lacking
        // one does.
        EXPECT_EQ(Result.Out, Expected) << Case.What;

        // copy warns of the same problems, finding those of the dates on its
        // own read of the records, where it can copy the database at all.
        const auto Copy = clitest::RunTool({"copy", Dir.Path(), Dir.Path() + "copy"});
        // A copy that is refused, for instance because a listed price file is missing, has no full
        // set of warnings to compare.
        if (Copy.Status != 0) continue;
        std::vector<std::string> Warned, Checked;
        std::istringstream Lines(Copy.Err);
        const std::string Warning = "metastock: warning: ";
        // The line about a listing copied without prices is copy's own remark, with no counterpart
        // in check, so it is dropped before comparing.
        for (std::string Line; std::getline(Lines, Line);)
            if (Line.starts_with(Warning) && !Line.ends_with(": copied its listing without prices"))
                Warned.push_back(Line.substr(Warning.size()));
        std::istringstream Found(Expected);
        for (std::string Line; std::getline(Found, Line);) Checked.push_back(Line);
        // copy warns of MASTER and file sizes before it reads any dates, so its order can differ
        // from check's. Sorting removes that difference but keeps duplicates, so a problem warned
        // of twice still fails.
        std::sort(Warned.begin(), Warned.end());
        std::sort(Checked.begin(), Checked.end());
        EXPECT_EQ(Warned, Checked) << Case.What;
    }
}

TEST(CheckTest, MissingDatabaseIsAProblem) {
    TempDir Dir;
    const auto Result = clitest::RunTool({"check", Dir.Path()});
    EXPECT_EQ(Result.Status, 1);
    // The missing MASTER is expected on standard output, where check lists its findings, and not
    // as an error message of the tool.
    EXPECT_EQ(Result.Out,
              "Cannot open file " + Dir.Path() + "MASTER: " + testsupport::MissingFileReason() + "\n");
}

}  // namespace
}  // namespace metastock
