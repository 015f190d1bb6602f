// Weekly and monthly databases made from daily ones by the copy: the records
// of a hand-worked example, and what the copy refuses or leaves out.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "TestSupport.h"
#include "metastock/Metastock.h"

namespace metastock {
namespace {

using testsupport::FolderContents;
using testsupport::MessageOf;
using testsupport::TempDir;

// One security of a test database, written by the export component.
struct TSecurity {
    std::string Symbol;
    int Fields;
    char Periodicity;
    std::vector<TPriceRecord> Rates;
};

void Write(const std::string& Folder, const std::vector<TSecurity>& Securities) {
    std::filesystem::create_directories(PathOfText(Folder));
    TMetastockExport Export;
    Export.SetDirectory(Folder);
    Export.SetWriteEMASTER(true);
    for (const TSecurity& S : Securities) {
        Export.AddSymbol("NAME " + S.Symbol, S.Symbol, S.Fields, S.Periodicity);
        for (const TPriceRecord& Rate : S.Rates) Export.AddCheckedRate(Rate);
    }
    Export.CloseSymbol();
    Export.WriteMaster();
}

TPriceRecord Day(int Year, int Month, int DayOfMonth, double Open, double High, double Low, double Close,
                 double Volume, double OpenInterest) {
    return {EncodeDate(Year, Month, DayOfMonth), Open, High, Low, Close, Volume, OpenInterest};
}

// Daily records across a year end: a week from Monday 31 December 2007 to
// Sunday 6 January 2008, which has a record on either end, a week from 28
// January to 3 February 2008 that spans two months, and February and March
// 2008 with one trading day each.
const std::vector<TPriceRecord> kDaily = {
    Day(2007, 12, 27, 10.0, 11.0, 9.0, 10.5, 100, 50),     // Thursday
    Day(2007, 12, 28, 10.5, 12.0, 10.0, 11.5, 200, 55),    // Friday
    Day(2007, 12, 31, 11.5, 11.75, 10.25, 11.0, 150, 60),  // Monday
    Day(2008, 1, 2, 11.0, 13.0, 10.5, 12.5, 300, 58),      // Wednesday
    Day(2008, 1, 4, 12.5, 12.75, 12.0, 12.25, 50, 57),     // Friday
    Day(2008, 1, 6, 12.25, 12.5, 11.75, 12.0, 20, 56),     // Sunday
    Day(2008, 1, 31, 14.0, 15.0, 13.5, 14.5, 400, 70),     // Thursday
    Day(2008, 2, 1, 14.5, 14.75, 13.0, 13.25, 250, 72),    // Friday
    Day(2008, 3, 14, 16.0, 17.0, 15.5, 16.5, 75, 80),      // Friday
};

// The same worked out by hand: first open, highest high, lowest low, last
// close, summed volume and last open interest of each period, dated with
// its last daily record.
const std::vector<TPriceRecord> kWeekly = {
    Day(2007, 12, 28, 10.0, 12.0, 9.0, 11.5, 300, 55),  // 24 to 30 December
    Day(2008, 1, 6, 11.5, 13.0, 10.25, 12.0, 520, 56),  // 31 December to 6 January
    Day(2008, 2, 1, 14.0, 15.0, 13.0, 13.25, 650, 72),  // 28 January to 3 February
    Day(2008, 3, 14, 16.0, 17.0, 15.5, 16.5, 75, 80),   // 10 to 16 March
};
const std::vector<TPriceRecord> kMonthly = {
    Day(2007, 12, 31, 10.0, 12.0, 9.0, 11.0, 450, 60),   // December
    Day(2008, 1, 31, 11.0, 15.0, 10.5, 14.5, 770, 70),   // January
    Day(2008, 2, 1, 14.5, 14.75, 13.0, 13.25, 250, 72),  // February, one day
    Day(2008, 3, 14, 16.0, 17.0, 15.5, 16.5, 75, 80),    // March, one day
};

// Volumes summed in double precision and rounded once as they are stored:
// 2^24 + 1 + 1 is 2^24 + 2, which a 4-byte real holds; adding in single
// precision would lose both ones. 2^24 + 1 alone rounds to 2^24.
const std::vector<TPriceRecord> kSums = {
    Day(2008, 1, 7, 1, 1, 1, 1, 16777216.0, 0), Day(2008, 1, 8, 1, 1, 1, 1, 1.0, 0),
    Day(2008, 1, 9, 1, 1, 1, 1, 1.0, 0),        Day(2008, 1, 14, 1, 1, 1, 1, 16777216.0, 0),
    Day(2008, 1, 15, 1, 1, 1, 1, 1.0, 0),
};
const std::vector<TPriceRecord> kWeeklySums = {Day(2008, 1, 9, 1, 1, 1, 1, 16777218.0, 0),
                                               Day(2008, 1, 15, 1, 1, 1, 1, 16777217.0, 0)};
const std::vector<TPriceRecord> kMonthlySums = {Day(2008, 1, 15, 1, 1, 1, 1, 33554435.0, 0)};

// The copy's records are the hand-worked ones, stored as the export stores
// them, for 5, 6 and 7 fields, and MASTER and EMASTER say weekly or monthly.
TEST(Resample, RecordsAreTheHandWorkedOnesAsTheExportStoresThem) {
    struct TCase {
        char Periodicity;
        const std::vector<TPriceRecord>& Bars;
        const std::vector<TPriceRecord>& Sums;
    };
    const TCase Cases[] = {{'W', kWeekly, kWeeklySums}, {'M', kMonthly, kMonthlySums}};
    TempDir Dir;
    Write(Dir.File("daily"), {{"FIVE", 5, 'D', kDaily},
                              {"SIX", 6, 'D', kDaily},
                              {"SEVEN", 7, 'D', kDaily},
                              {"SUMS", 7, 'D', kSums},
                              {"NONE", 6, 'D', {}}});
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Periodicity);
        const std::string Made = Dir.File(std::string("made-") + Case.Periodicity),
                          Expected = Dir.File(std::string("expected-") + Case.Periodicity);
        Write(Expected, {{"FIVE", 5, Case.Periodicity, Case.Bars},
                         {"SIX", 6, Case.Periodicity, Case.Bars},
                         {"SEVEN", 7, Case.Periodicity, Case.Bars},
                         {"SUMS", 7, Case.Periodicity, Case.Sums},
                         {"NONE", 6, Case.Periodicity, {}}});
        std::vector<std::string> Notes;
        TDatabaseCopyEvents Events;
        Events.OnNote = [&Notes](const std::string& Note) { Notes.push_back(Note); };
        CopyDatabase(Dir.File("daily"), Made, {.EMaster = true, .Resample = Case.Periodicity}, Events);
        EXPECT_EQ(FolderContents(Made), FolderContents(Expected));
        EXPECT_TRUE(Notes.empty()) << Notes.front();
        // The stored volumes of the sums, read back.
        TMetastockImport Import;
        Import.SetDirectory(Made);
        Import.ReadSymbols();
        std::vector<double> Volumes;
        Import.SetOnStockRate([&Volumes](TObject*, TDateTime, double, double, double, double, double Volume) {
            Volumes.push_back(Volume);
        });
        Import.ReadRates("SUMS");
        std::vector<double> Sums;
        for (const TPriceRecord& Bar : Case.Sums) Sums.push_back(static_cast<float>(Bar.Volume));
        EXPECT_EQ(Volumes, Sums);
    }
}

// A record whose date does not decode is left out, with one note for its
// security; the others make the bars.
TEST(Resample, RecordsWhoseDateDoesNotDecodeAreLeftOutWithOneNote) {
    TempDir Dir;
    std::vector<TPriceRecord> WithGaps = kDaily;
    WithGaps.insert(WithGaps.begin() + 5, Day(2008, 1, 20, 99, 99, 99, 99, 99, 99));
    WithGaps.insert(WithGaps.begin() + 1, Day(2007, 12, 28, 99, 99, 99, 99, 99, 99));
    Write(Dir.File("daily"), {{"GAPS", 7, 'D', WithGaps}, {"ONE", 7, 'D', {kDaily[0], kDaily[1]}}});
    // Records 2 and 7 get the date codes 1071232 and 1080100, which name no
    // day.
    testsupport::Bytes File = testsupport::ReadFile(Dir.File("daily/F1.dat"));
    for (const auto& [Record, Code] : {std::pair{2, 1071232.0}, {7, 1080100.0}})
        StoreU32(File.data() + 28 * Record, DoubleToMBF(Code));
    testsupport::WriteFile(Dir.File("daily/F1.dat"), File);
    testsupport::Bytes One = testsupport::ReadFile(Dir.File("daily/F2.dat"));
    StoreU32(One.data() + 28 * 2, DoubleToMBF(0.0));
    testsupport::WriteFile(Dir.File("daily/F2.dat"), One);

    std::vector<std::string> Notes;
    TDatabaseCopyEvents Events;
    Events.OnNote = [&Notes](const std::string& Note) { Notes.push_back(Note); };
    CopyDatabase(Dir.File("daily"), Dir.File("made"), {.Resample = 'W'}, Events);
    Write(Dir.File("expected"), {{"GAPS", 7, 'W', kWeekly}, {"ONE", 7, 'W', {kDaily[0]}}});
    auto Expected = FolderContents(Dir.File("expected"));
    Expected.erase("EMASTER");
    EXPECT_EQ(FolderContents(Dir.File("made")), Expected);
    const std::string Source = Dir.File("daily") + PathDelim;
    EXPECT_EQ(Notes, (std::vector<std::string>{
                         "GAPS (" + Source +
                             "F1.dat): 2 daily records whose date does not decode are left out of its weekly "
                             "prices, the first is record 2",
                         "ONE (" + Source +
                             "F2.dat): its daily record 2, whose date does not decode, is left out of its "
                             "weekly prices"}));
}

// What the copy cannot make is refused, naming the security and the date
// or the period, and the target stays as it was: here, not made at all.
TEST(Resample, RefusalsNameWhatIsWrongAndLeaveTheTargetAsItWas) {
    struct TCase {
        const char* What;
        std::vector<TSecurity> Source;
        TDatabaseCopyOptions Options;
        std::string Message;  // {src} and {dst} stand for the folders
    };
    const std::vector<TPriceRecord> Back = {kDaily[0], kDaily[2], kDaily[1]};
    const std::vector<TPriceRecord> Again = {kDaily[0], kDaily[1], kDaily[1]};
    const std::vector<TPriceRecord> Large = {Day(2008, 1, 31, 1, 1, 1, 1, 1.5e38, 0),
                                             Day(2008, 2, 1, 1, 1, 1, 1, 1.5e38, 0)};
    const TCase Cases[] = {
        {"dates that go back",
         {{"OK", 7, 'D', kDaily}, {"BACK", 6, 'D', Back}},
         {.Resample = 'W'},
         "Cannot make weekly prices of BACK ({src}/F2.dat): its daily record 3, of 2007-12-28, follows one "
         "of "
         "2007-12-31; daily records must rise in date to make weekly prices"},
        {"a date that repeats",
         {{"AGAIN", 5, 'D', Again}},
         {.Resample = 'M'},
         "Cannot make monthly prices of AGAIN ({src}/F1.dat): its daily record 3, of 2007-12-28, repeats the "
         "date before it; daily records must rise in date to make monthly prices"},
        {"a volume too large for a week",
         {{"BIG", 5, 'D', Large}},
         {.Resample = 'W'},
         "Cannot make weekly prices of BIG ({src}/F1.dat): the volume of the week of 2008-01-28 to "
         "2008-02-03 "
         "sums to 3e+38, more than a 4-byte real holds"},
        {"one in each month is no sum",
         {{"BIG", 5, 'D', Large}, {"WEEKLY", 7, 'W', kWeekly}},
         {.Resample = 'M', .KeepOthers = true},
         ""},
        {"securities that are not daily",
         {{"W", 7, 'W', kWeekly}, {"D", 7, 'D', kDaily}, {"M", 5, 'M', kMonthly}, {"X", 6, 'x', {}}},
         {.Resample = 'W'},
         "Cannot make weekly prices of {src}: the securities W (F1.dat, weekly), M (F3.dat, monthly) and X "
         "(F4.dat, periodicity 'x') are not daily; {dst} is untouched"},
        {"daily is no resampling",
         {{"D", 7, 'D', kDaily}},
         {.Resample = 'D'},
         "Cannot resample to the periodicity 'D': only W (weekly) and M (monthly) are made from daily "
         "prices"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TempDir Dir;
        Write(Dir.File("src"), Case.Source);
        const std::string Target = Dir.File("dst");
        const auto Copy = [&] { CopyDatabase(Dir.File("src"), Target, Case.Options); };
        if (Case.Message.empty()) {
            Copy();
            EXPECT_TRUE(std::filesystem::exists(Target));
            continue;
        }
        // The folders as given; a price file's folder ends in the delimiter.
        std::string Message = Case.Message;
        for (const auto& [Mark, Folder] :
             {std::pair<std::string, std::string>{"{src}/", Dir.File("src") + PathDelim},
              {"{src}", Dir.File("src")},
              {"{dst}", Target}})
            if (const size_t At = Message.find(Mark); At != std::string::npos)
                Message.replace(At, Mark.size(), Folder);
        EXPECT_EQ(MessageOf<Exception>(Copy), Message);
        EXPECT_FALSE(std::filesystem::exists(Target));
    }
    TempDir Dir;
    Write(Dir.File("src"), {{"W", 7, 'W', kWeekly}});
    EXPECT_TRUE(testsupport::Thrown<ENotDaily>([&] {
                    CopyDatabase(Dir.File("src"), Dir.File("dst"), {.Resample = 'M'});
                }).has_value());
}

// With KeepOthers the securities that are not daily go across as they are,
// byte for byte, among the daily ones made weekly.
TEST(Resample, KeepOthersCopiesTheOtherSecuritiesAsTheyAre) {
    TempDir Dir;
    const std::vector<TSecurity> Others = {
        {"W", 7, 'W', kWeekly}, {"M", 5, 'M', kMonthly}, {"X", 6, 'x', kDaily}};
    Write(Dir.File("src"), {Others[0], {"D", 6, 'D', kDaily}, Others[1], Others[2]});
    CopyDatabase(Dir.File("src"), Dir.File("made"), {.EMaster = true, .Resample = 'W', .KeepOthers = true});
    Write(Dir.File("expected"), {Others[0], {"D", 6, 'W', kWeekly}, Others[1], Others[2]});
    EXPECT_EQ(FolderContents(Dir.File("made")), FolderContents(Dir.File("expected")));
}

}  // namespace
}  // namespace metastock
