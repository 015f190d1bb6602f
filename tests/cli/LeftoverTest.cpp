// What the tool does with a folder that a stopped run left: a stopped update
// (its journal) or a stopped replacement (its folders beside the database).
// The leftovers are made by the library itself, in a child process that dies
// at a step of its write, as a killed run leaves them. And the scratch file
// of append, which has no name in the temporary folder while it is used.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "Commands.h"
#include "PriceCsv.h"
#include "TestSupport.h"
#include "metastock/Metastock.h"
#include "metastock/UpdateJournal.h"

namespace metastock {
namespace {

namespace fs = std::filesystem;
using clitest::RunTool;
using clitest::Snapshot;
using clitest::WriteText;
using testsupport::TempDir;
using testsupport::TStepHook;

// ACM with two days, B with one.
void WriteDatabase(const std::string& Folder) {
    fs::create_directories(PathOfText(Folder));
    TMetastockExport Export;
    Export.SetDirectory(Folder);
    Export.Clear();
    Export.AddSymbol("ACME", "ACM", 7);
    Export.AddRate(EncodeDate(2024, 1, 2), 1.0, 2.0, 0.5, 1.5, 100.0);
    Export.AddRate(EncodeDate(2024, 1, 3), 1.5, 2.5, 1.0, 2.0, 200.0);
    Export.AddSymbol("BETA", "B", 5);
    Export.AddRate(EncodeDate(2024, 1, 2), 0.0, 9.0, 8.0, 8.5, 50.0);
    Export.CloseSymbol();
    Export.WriteMaster();
}

// Runs Write in a child process that dies at the step Stop of it, as a
// killed run dies; fails the test when it never got there.
void StopAt(const std::string& Stop, const std::function<void()>& Write) {
    const std::string Report = testsupport::InChildProcess([&] {
        const TStepHook Hook([&Stop](const std::string& Name) {
            if (Name == Stop) _exit(3);  // dead: nothing more runs
        });
        Write();
        return std::string("done");
    });
    ASSERT_NE(Report, "done") << "the write never reached the step " << Stop;
}

// Database (ending in the delimiter) with an append of two days to ACM that
// stopped once everything was written, before its commit: its journal is
// there, and MASTER and F1 hold the new days.
void LeaveStoppedUpdate(const std::string& Database) {
    StopAt("flush", [&Database] {
        TAppendSecurity Security;
        Security.Symbol = "ACM";
        for (int Day = 4; Day <= 5; ++Day)
            Security.Rows.push_back(
                {TPriceRecord{EncodeDate(2024, 1, Day), 3.0, 4.0, 2.0, 3.5, 300.0, 0.0}, true, false, Day});
        AppendToDatabase(Database, {Security}, TAppendOptions{});
    });
    ASSERT_TRUE(HoldsJournal(Database));
}

// Database with a replacement by a new database of one security that
// stopped after writing its plan, before anything moved: the old database
// is whole, the new one in a folder beside it.
void LeaveStoppedReplacement(const std::string& Database) {
    StopAt("complete", [&Database] {
        TDatabaseReplacement Replacement(Database);
        TMetastockExport Export;
        Export.SetDirectory(Replacement.Directory());
        Export.Clear();
        Export.AddSymbol("NEW", "NEW", 5);
        Export.CloseSymbol();
        Export.WriteMaster();
        Replacement.Commit(true);
    });
}

struct TLeftover {
    const char* Name;
    void (*Leave)(const std::string& Database);
    const char* Mends;        // what `metastock recover` does to it, as a refusal says
    const char* RecoveryDid;  // the start of the warning of a command that recovered it
};

const TLeftover kLeftovers[] = {
    {"a stopped update", LeaveStoppedUpdate, "rolls it back", "rolled back the update of the database in "},
    {"a stopped replacement", LeaveStoppedReplacement, "completes or undoes it",
     "undid the replacement of the database in "},
};

// Whether the folder holds anything that a stopped run leaves.
bool HoldsLeftover(const std::string& Database) {
    for (const auto& Entry : fs::directory_iterator(PathOfText(Database))) {
        const std::string Name = TextOfPath(Entry.path().filename());
        if (Name.rfind(".metastock-", 0) == 0 && Name != ".metastock-lock") return true;
    }
    return false;
}

class LeftoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteDatabase(Source);
        WriteText(Table, "symbol,date,open,high,low,close,volume\nACM,2024-01-08,5,6,4,5.5,10\n");
    }
    TempDir Dir;
    const std::string Source = Dir.File("source/"), Database = Dir.File("db/"), Table = Dir.File("day.csv");
    // The database as the user names it, without the delimiter.
    const std::string Named = Database.substr(0, Database.size() - 1);
};

// A command that must not write, or that may not replace the database it
// finds, refuses before anything is recovered, and says how to mend the
// folder: every file, the leftover's included, stays as it was.
TEST_F(LeftoverTest, CommandsThatMayNotRecoverRefuseAndLeaveEveryByte) {
    struct TCommand {
        const char* Name;
        std::vector<std::string> Args;
        bool Reads;  // a reader, refused only where the database itself is in doubt
    };
    const std::vector<TCommand> Commands = {
        {"append --dry-run", {"append", "--dry-run", Table, Named}, false},
        {"copy", {"copy", Source, Named}, false},
        {"from-csv", {"from-csv", Table, Named}, false},
        {"rates", {"rates", Named, "ACM"}, true},
        {"to-csv", {"to-csv", Named}, true},
        {"list", {"list", Named}, true},
    };
    for (const TLeftover& Leftover : kLeftovers) {
        SCOPED_TRACE(Leftover.Name);
        fs::remove_all(PathOfText(Database));
        WriteDatabase(Database);
        Leftover.Leave(Database);
        const auto Left = Snapshot(Database);
        const bool Update = HoldsJournal(Database);
        for (const TCommand& Command : Commands) {
            SCOPED_TRACE(Command.Name);
            const clitest::TResult Result = RunTool(Command.Args);
            // A stopped replacement that moved nothing leaves the old
            // database whole for readers.
            if (Command.Reads && !Update) {
                EXPECT_EQ(Result.Status, 0) << Result.Err;
                continue;
            }
            EXPECT_EQ(Result.Status, 1);
            EXPECT_EQ(Result.Out, "");
            const std::string Refusal =
                Command.Args[0] == "copy" || Command.Args[0] == "from-csv"
                    // The database in the way is named first, with what
                    // replaces it.
                    ? "--force"
                    : "did not finish; `metastock recover " + Named + "` " + Leftover.Mends + "\n";
            EXPECT_NE(Result.Err.find(Refusal), std::string::npos) << Result.Err;
            EXPECT_EQ(Result.Err.find("warning"), std::string::npos) << Result.Err;
            EXPECT_EQ(Snapshot(Database), Left);
        }
    }
}

// A command that writes recovers first and says so in a warning line, even
// when what it then does is refused; what it writes afterwards stands on
// the recovered database.
TEST_F(LeftoverTest, WritersRecoverFirstAndSayWhatTheyDid) {
    struct TCommand {
        const char* Name;
        std::vector<std::string> Args;
        std::string Symbols;  // list --csv's symbols afterwards; empty: refused
    };
    WriteText(Dir.File("conflict.csv"), "symbol,date,open,high,low,close,volume\nACM,2024-01-02,9,9,9,9,9\n");
    const std::vector<TCommand> Commands = {
        {"copy --force", {"copy", "--force", Source, Named}, "ACM B"},
        {"from-csv --force", {"from-csv", "--force", Table, Named}, "ACM"},
        {"append", {"append", Table, Named}, "ACM B"},
        {"append refused after recovering", {"append", Dir.File("conflict.csv"), Named}, ""},
    };
    for (const TLeftover& Leftover : kLeftovers)
        for (const TCommand& Command : Commands) {
            SCOPED_TRACE(std::string(Leftover.Name) + ", " + Command.Name);
            fs::remove_all(PathOfText(Database));
            WriteDatabase(Database);
            const auto Old = Snapshot(Database);
            Leftover.Leave(Database);
            const clitest::TResult Result = RunTool(Command.Args);
            EXPECT_EQ(Result.Status, Command.Symbols.empty() ? 1 : 0) << Result.Err;
            const std::string Warning = "metastock: warning: " + std::string(Leftover.RecoveryDid) + Database;
            EXPECT_EQ(Result.Err.rfind(Warning, 0), 0u) << Result.Err;
            EXPECT_FALSE(HoldsLeftover(Database));
            if (Command.Symbols.empty()) {
                EXPECT_EQ(Snapshot(Database), Old);
                continue;
            }
            const clitest::TResult Listed = RunTool({"list", "--csv", Named});
            std::string Symbols;
            std::istringstream Lines(Listed.Out);
            std::string Line;
            std::getline(Lines, Line);  // the header
            while (std::getline(Lines, Line)) {
                std::istringstream Fields(Line);
                std::string Field;
                for (int I = 0; I < 3 && std::getline(Fields, Field, ','); ++I) {
                }
                Symbols += (Symbols.empty() ? "" : " ") + Field;
            }
            EXPECT_EQ(Symbols, Command.Symbols) << Listed.Out;
        }
}

// The rows that append keeps for a large table wait in a scratch file of
// the temporary folder that has no name there: seen from the append's own
// step, the folder is empty while the file is open, so that a killed run
// leaves nothing in it.
TEST_F(LeftoverTest, AppendsScratchFileHasNoNameInTheTemporaryFolder) {
    WriteDatabase(Database);
    // Enough rows of one security to fill several chunks of the spool.
    std::string Rows = "symbol,date,open,high,low,close,volume\n";
    for (int Day = 0; Day < 3000; ++Day) {
        char Date[16];
        std::snprintf(Date, sizeof Date, "%04d%02d%02d", 2025 + Day / 336, Day / 28 % 12 + 1, Day % 28 + 1);
        Rows += std::string("ACM,") + Date + ",1,2,0.5,1.5,10\n";
    }
    WriteText(Table, Rows);
    const std::string Temporary = Dir.File("tmp");
    fs::create_directory(PathOfText(Temporary));
    const char* Saved = std::getenv("TMPDIR");
    const std::string Previous = Saved ? Saved : "";
    ::setenv("TMPDIR", Temporary.c_str(), 1);

    std::vector<std::string> Seen;  // what the folder held at each step
    int Unnamed = 0;                // descriptors on a file of the folder that has no name
    {
        const TStepHook Hook([&](const std::string& Step) {
            for (const auto& Entry : fs::directory_iterator(PathOfText(Temporary)))
                Seen.push_back(Step + ": " + TextOfPath(Entry.path().filename()));
            for (const auto& Entry : fs::directory_iterator("/proc/self/fd")) {
                std::error_code Error;
                const std::string Target = fs::read_symlink(Entry.path(), Error).string();
                if (!Error && Target.rfind(Temporary + "/", 0) == 0 &&
                    Target.find(" (deleted)") != std::string::npos)
                    ++Unnamed;
            }
        });
        std::ostringstream Err, Out;
        std::istringstream In;
        cli::AppendCsv(Table, Named, cli::TPriceCsvOptions{}, false, false, cli::TConsole{Err}, In, Out);
        EXPECT_NE(Out.str().find("appended 3000 records"), std::string::npos) << Out.str() << Err.str();
    }
    Previous.empty() ? ::unsetenv("TMPDIR") : ::setenv("TMPDIR", Previous.c_str(), 1);
    EXPECT_EQ(Seen, std::vector<std::string>{});
    EXPECT_GT(Unnamed, 0) << "the rows never went to the scratch file";
    EXPECT_TRUE(fs::is_empty(PathOfText(Temporary)));
}

}  // namespace
}  // namespace metastock
