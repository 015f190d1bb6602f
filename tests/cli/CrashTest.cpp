// A smoke test of killed replacements, by timer: after a kill at any moment
// the target folder holds the old database or the new one, byte for byte, or,
// when the kill landed among the final moves, no MASTER and a replacement that
// `list` reports and `recover` completes; the user's other files are
// untouched. The replacement's steps are stopped one by one in
// DatabaseReplacementTest; this test shows the tool's own paths and which
// steps the kills hit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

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
                EXPECT_NE(Listed.Err.find("did not finish; `metastock recover " +
                                          Target.substr(0, Target.size() - 1) + "` completes or undoes it"),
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

// ---- Programs at one folder ----

TEST(ToolLocks, AFolderBeingWrittenIsNeitherReadNorWritten) {
    testsupport::TempDir Dir;
    const std::string Source = Dir.File("src"), Copy = Dir.File("copy");
    WriteDatabase(Source + "/", 3, 100, 1);
    // As a replacement of Source holds it, with its new folder inside; and
    // as any program that may read the folder can hold its lock, which
    // tells nothing of what that program does.
    const std::string NewFolder = Source + "/" + TDatabaseLock::WriterFolderPrefix + "abcdefghijkl";
    for (const bool Replacement : {true, false}) {
        SCOPED_TRACE(Replacement ? "a replacement" : "the folder's lock alone");
        const std::string Refused =
            "metastock: Cannot read folder " + Source +
            (Replacement ? ": another program is writing it\n"
                         : ": it is locked by another program (reading or writing it)\n");
        const TDatabaseLock Writer(Source, TDatabaseLock::dlWrite);
        if (Replacement) fs::create_directory(NewFolder);
        const TFolderLock Run(NewFolder);
        for (const std::vector<std::string>& Args :
             std::vector<std::vector<std::string>>{{"copy", Source, Copy},
                                                   {"list", Source},
                                                   {"rates", Source, "S1"},
                                                   {"to-csv", Source},
                                                   {"check", Source}}) {
            const clitest::TResult Result = clitest::RunTool(Args);
            EXPECT_EQ(Result.Status, 1) << Args[0];
            EXPECT_EQ(Result.Err, Refused) << Args[0];
            EXPECT_EQ(Result.Out, "") << Args[0];
        }
        EXPECT_FALSE(fs::exists(Copy));
        fs::remove(NewFolder);
    }
    {
        // Readers share; a writer waits for none of them and is refused.
        const TDatabaseLock Reader(Source, TDatabaseLock::dlRead);
        EXPECT_EQ(clitest::RunTool({"copy", Source, Copy}).Status, 0);
        const clitest::TResult Result = clitest::RunTool({"copy", "--force", Copy, Source});
        EXPECT_EQ(Result.Status, 1);
        EXPECT_EQ(Result.Err,
                  "metastock: Cannot write into folder " + Source + ": another program is reading it\n");
    }
    EXPECT_EQ(ListedFiles(Copy + "/"), ListedFiles(Source + "/"));
}

TEST(ToolLocks, ASecondWriterIsRefusedWhileTheFirstReadsItsTable) {
    testsupport::TempDir Dir;
    const std::string Target = Dir.File("dst"), Pipe = Dir.File("a.csv");
    clitest::WriteText(Dir.File("b.csv"), "symbol,name,date,high,low,close,volume\nB,,2005-03-15,1,1,1,1\n");
    ASSERT_EQ(mkfifo(Pipe.c_str(), 0600), 0);
    // The first run reads its table from a pipe that gives nothing yet.
    clitest::TResult First;
    std::thread Runner([&] { First = clitest::RunTool({"from-csv", Pipe, Target}); });
    const int Writer = open(Pipe.c_str(), O_WRONLY);
    ASSERT_GE(Writer, 0);
    // Once it holds the folder, a reader is refused.
    bool Held = false;
    for (int Try = 0; Try < 500 && !Held; ++Try) {
        try {
            if (fs::exists(Target)) TDatabaseLock Probe(Target, TDatabaseLock::dlRead);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } catch (const EFolderInUse&) {
            Held = true;
        }
    }
    EXPECT_TRUE(Held);
    const clitest::TResult Second = clitest::RunTool({"from-csv", Dir.File("b.csv"), Target});
    EXPECT_EQ(Second.Status, 1);
    EXPECT_EQ(Second.Err,
              "metastock: Cannot write into folder " + Target + ": another program is writing it\n");
    const std::string Table = "symbol,name,date,high,low,close,volume\nA,,2005-03-15,2,2,2,2\n";
    ASSERT_EQ(write(Writer, Table.data(), Table.size()), static_cast<ssize_t>(Table.size()));
    close(Writer);
    Runner.join();
    EXPECT_EQ(First.Status, 0) << First.Err;
    EXPECT_EQ(clitest::RunTool({"list", Target, "--csv"}).Out,
              "id,valid,symbol,name,fields,first,last,period\n1,true,A,,5,2005-03-15,2005-03-15,D\n");
}

TEST(ToolRecover, ReadersNameAStoppedReplacementAndRecoverCompletesIt) {
    testsupport::TempDir Dir;
    const std::string Target = Dir.File("db/"), Source = Dir.File("src/");
    WriteDatabase(Target, 5, 10, 1);
    WriteDatabase(Source, 3, 10, 7);
    // A copy stopped dead as it moves the new MASTER in.
    const std::string Report = testsupport::InChildProcess([&] {
        testing::SetReplacementStepHook([](const std::string& Step) {
            if (Step == "move in MASTER") _exit(3);
        });
        TDatabaseReplacement Replacement(Target);
        WriteDatabase(Replacement.Directory(), 3, 10, 7);
        Replacement.Commit(true);
        return std::string("not stopped");
    });
    ASSERT_EQ(Report, "child died");
    const std::string Interrupted =
        "Cannot open file " + Target +
        "MASTER: the folder holds a replacement of its database that did not finish; "
        "`metastock recover " +
        Target.substr(0, Target.size() - 1) + "` completes or undoes it";
    EXPECT_EQ(clitest::RunTool({"list", Target}).Err, "metastock: " + Interrupted + "\n");
    // The folder named as the user typed it, not as the reader spelled it.
    EXPECT_NE(clitest::RunTool({"list", Target + "."}).Err.find("`metastock recover " + Target + ".`"),
              std::string::npos);
    const clitest::TResult Checked = clitest::RunTool({"check", Target});
    EXPECT_EQ(Checked.Status, 1);
    EXPECT_EQ(Checked.Out, Interrupted + "\n");

    const clitest::TResult Recovered = clitest::RunTool({"recover", Target});
    EXPECT_EQ(Recovered.Status, 0);
    EXPECT_EQ(Recovered.Out, "completed the replacement of the database in " + Target +
                                 " that a run left unfinished: the new database is in\n");
    EXPECT_EQ(ListedFiles(Target), ListedFiles(Source));
    EXPECT_FALSE(HasLeftover(Target));
    EXPECT_EQ(clitest::RunTool({"check", Target}).Status, 0);
    EXPECT_EQ(clitest::RunTool({"recover", Target}).Out, Target + ": nothing to recover\n");
    EXPECT_EQ(clitest::RunTool({"recover", Dir.File("missing")}).Status, 1);
}

TEST(ToolLocks, ForceNamesThePriceFilesThatNoMasterListed) {
    testsupport::TempDir Dir;
    WriteDatabase(Dir.File("src/"), 3, 10, 1);
    fs::create_directory(Dir.File("dst"));
    clitest::WriteText(Dir.File("dst/F2.dat"), "a stray file");
    clitest::WriteText(Dir.File("dst/F9.dat"), "none of its business");
    const clitest::TResult Result = clitest::RunTool({"copy", "--force", Dir.File("src"), Dir.File("dst")});
    EXPECT_EQ(Result.Status, 0);
    EXPECT_EQ(Result.Err, "metastock: warning: replaced " + Dir.File("dst/F2.dat") +
                              ", which the old MASTER did not list\n");
    EXPECT_EQ(clitest::ReadText(Dir.File("dst/F9.dat")), "none of its business");
}

}  // namespace
}  // namespace metastock
