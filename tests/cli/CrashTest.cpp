// A smoke test of killed replacements, by timer: after a kill at any moment
// the target folder holds the old database or the new one, byte for byte, or,
// when the kill landed among the final moves, no MASTER and a replacement that
// `list` reports and `recover` completes; the user's other files are
// untouched. The replacement's steps are stopped one by one in
// DatabaseReplacementTest; this test shows the tool's own paths and which
// steps the kills hit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>

#include "CliRunner.h"
#include "TestSupport.h"
#include "metastock/Metastock.h"

namespace metastock {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Count securities of Rates daily records each; Offset makes two databases
// differ in every price file.
void WriteDatabase(const std::string& Folder, int Count, int Rates, double Offset) {
    fs::create_directories(Folder);
    TMetastockExport Export;
    Export.SetDirectory(Folder);
    for (int S = 0; S < Count; ++S) {
        Export.AddSymbol("SECURITY " + IntToStr(S), "S" + IntToStr(S), 7);
        for (int R = 0; R < Rates; ++R)
            Export.AddRate(EncodeDate(1990, 1, 1) + R, Offset + R % 97, Offset + R % 89 + 1, Offset + R % 83,
                           Offset + R % 79 + 0.5, 1000.0 + R);
        Export.CloseSymbol();
    }
    Export.WriteMaster();
}

// MASTER and every price file it lists, by name; empty without MASTER.
std::map<std::string, std::string> ListedFiles(const std::string& Folder) {
    std::map<std::string, std::string> Files;
    if (!fs::exists(Folder + "MASTER")) return Files;
    Files["MASTER"] = clitest::ReadText(Folder + "MASTER");
    TMetastockImport Import;
    Import.SetDirectory(Folder);
    Import.ReadSymbols();
    for (int I = 0; I < Import.StockCount(); ++I) {
        TStockData Stock;
        Import.GetStock(I, Stock);
        const std::string Name = "F" + IntToStr(Stock.ID) + ".dat";
        Files[Name] = clitest::ReadText(Folder + Name);
    }
    return Files;
}

// The entries of the user's own, which a replacement must leave alone: a file
// or folder whose name starts like a folder of ours is not ours.
std::map<std::string, std::string> UserFiles(const std::string& Folder) {
    std::map<std::string, std::string> Files;
    for (const char* Name :
         {"notes.txt", ".metastock-new-notes", "mine/F1.dat", ".metastock-new-backup/MASTER"})
        Files[Name] = fs::exists(Folder + Name) ? clitest::ReadText(Folder + Name) : "(missing)";
    return Files;
}

// A folder of ours: the new database's or the old one's aside.
bool HasLeftover(const std::string& Folder) {
    for (const auto& Entry : fs::directory_iterator(Folder)) {
        const std::string Name = Entry.path().filename().string();
        if ((Name.rfind(".metastock-new-", 0) == 0 || Name.rfind(".metastock-old-", 0) == 0) &&
            Name != ".metastock-new-backup" && Entry.is_directory())
            return true;
    }
    return false;
}

struct TCommand {
    const char* Name;
    std::vector<std::string> Args;  // DST is appended
};

TEST(ToolCrash, AKilledReplacementLeavesTheOldOrTheNewDatabase) {
    testsupport::TempDir Dir;
    const std::string Source = Dir.File("source/"), Old = Dir.File("old/"), Target = Dir.File("target/");
    WriteDatabase(Source, 40, 20000, 10);
    WriteDatabase(Old, 50, 500, 500);  // more securities: the replacement removes some price files
    clitest::WriteText(Dir.File("prices.csv"), clitest::RunTool({"to-csv", Source}).Out);
    const std::vector<TCommand> Commands = {{"copy", {"copy", "--force", Source}},
                                            {"from-csv", {"from-csv", "--force", Dir.File("prices.csv")}}};

    const auto Reset = [&] {
        fs::remove_all(Target);
        fs::copy(Old, Target);
        clitest::WriteText(Target + "notes.txt", "my notes");
        clitest::WriteText(Target + ".metastock-new-notes", "mine too");
        fs::create_directory(Target + "mine");
        clitest::WriteText(Target + "mine/F1.dat", "not a price file");
        fs::create_directory(Target + ".metastock-new-backup");
        clitest::WriteText(Target + ".metastock-new-backup/MASTER", "a backup of mine");
    };
    Reset();
    const std::map<std::string, std::string> OldFiles = ListedFiles(Target), Users = UserFiles(Target);

    for (const TCommand& Command : Commands) {
        SCOPED_TRACE(Command.Name);
        std::vector<std::string> Args = Command.Args;
        Args.push_back(Target);
        Reset();
        const Clock::time_point Start = Clock::now();
        ASSERT_EQ(clitest::RunTool(Args).Status, 0);
        const auto Full = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - Start);
        const std::map<std::string, std::string> NewFiles = ListedFiles(Target);
        ASSERT_NE(NewFiles, OldFiles);

        // Kills spread over the whole run and a little past it.
        constexpr int kKills = 16;
        std::map<std::string, int> Phases;
        for (int K = 0; K < kKills; ++K) {
            Reset();
            const int Status = clitest::RunToolKilledAfter(Args, Full * (K + 1) / (kKills - 4));
            const std::map<std::string, std::string> Files = ListedFiles(Target);
            const bool Left = HasLeftover(Target);
            const char* Phase = Status == 0     ? "ended before the kill"
                                : Files.empty() ? "among the moves: no MASTER"
                                : Files == OldFiles
                                    ? (Left ? "while writing: old database" : "before it began")
                                : Files == NewFiles ? "after the moves: new database"
                                                    : "a mix";
            ++Phases[Phase];
            EXPECT_NE(std::string(Phase), "a mix") << "kill " << K;
            EXPECT_EQ(UserFiles(Target), Users) << "kill " << K;
            if (Files.empty()) {
                // Readers say what happened and what completes it.
                const clitest::TResult Listed = clitest::RunTool({"list", Target});
                EXPECT_EQ(Listed.Status, 1);
                EXPECT_NE(Listed.Err.find("did not finish; `metastock recover " + Target + "` completes or undoes it"),
                          std::string::npos)
                    << Listed.Err;
            }

            const clitest::TResult Recovered = clitest::RunTool({"recover", Target});
            ASSERT_EQ(Recovered.Status, 0) << Recovered.Err;
            EXPECT_EQ(Recovered.Out.find("nothing to recover") == std::string::npos, Left) << Recovered.Out;
            EXPECT_FALSE(HasLeftover(Target));
            const std::map<std::string, std::string> After = ListedFiles(Target);
            EXPECT_TRUE(After == OldFiles || After == NewFiles) << "kill " << K;
            if (Files.empty()) {
                EXPECT_EQ(After, NewFiles) << "the new database was complete";
            }

            const clitest::TResult Next = clitest::RunTool(Args);
            ASSERT_EQ(Next.Status, 0) << Next.Err;
            EXPECT_FALSE(HasLeftover(Target));
            EXPECT_EQ(ListedFiles(Target), NewFiles);
            EXPECT_EQ(UserFiles(Target), Users);
        }
        std::cout << Command.Name << ": a full run took " << Full.count() / 1000 << " ms; " << kKills
                  << " kills:";
        for (const auto& [Phase, Count] : Phases) std::cout << ' ' << Count << ' ' << Phase << ';';
        std::cout << std::endl;
    }
}

}  // namespace
}  // namespace metastock
