// A kill at every system call of a writer: strace runs the tool and sends it
// SIGKILL on entering its Nth system call, for every N of an unkilled run;
// `recover` then leaves the folder holding, byte for byte, the old database
// or the new one, a reader reads it, and no file of ours is left. The same
// for `recover` itself, killed at every call while it rolls back a journal.
//
// strace counts the calls it injects into per system call, so the Nth call
// of a run is reached as the Mth call of its name, M counted in the unkilled
// run; the trace of the killed run shows that the kill landed there. The run
// of a command is the same from one start to the next (its random names
// aside), so the calls line up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "CliRunner.h"
#include "TestSupport.h"
#include "metastock/Metastock.h"
#include "metastock/UpdateJournal.h"

extern char** environ;

namespace metastock {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// strace in the folders of PATH; empty when there is none.
std::string FindStrace() {
    const char* Path = std::getenv("PATH");
    std::string Folders = Path ? Path : "/usr/bin:/bin";
    for (size_t Start = 0; Start <= Folders.size();) {
        size_t End = Folders.find(':', Start);
        if (End == std::string::npos) End = Folders.size();
        const std::string Candidate = Folders.substr(Start, End - Start) + "/strace";
        if (End > Start && ::access(Candidate.c_str(), X_OK) == 0) return Candidate;
        Start = End + 1;
    }
    return {};
}

struct TTraced {
    int Status = -1;  // the tool's exit status, 128 + the signal that ended it
    std::string Err;  // strace's and the tool's standard error
};

// Runs the tool with Args under strace with Options, its trace to
// TraceFile, standard input empty and standard output thrown away.
TTraced RunTraced(const std::string& Strace, const std::vector<std::string>& Options,
                  const std::string& TraceFile, const std::vector<std::string>& Args,
                  const std::string& ErrFile) {
    std::vector<std::string> Words{Strace, "-f", "-o", TraceFile};
    Words.insert(Words.end(), Options.begin(), Options.end());
    Words.push_back(METASTOCK_BINARY);
    Words.insert(Words.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (std::string& Word : Words) Argv.push_back(Word.data());
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t Child = 0;
    const int Error = posix_spawn(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    TTraced Result;
    if (Error != 0) {
        Result.Err = "cannot start " + Strace;
        return Result;
    }
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    Result.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    Result.Err = clitest::ReadText(ErrFile);
    return Result;
}

// One system call of a trace: its name and the line strace wrote.
struct TCall {
    std::string Name, Line;
};

// The system calls of a trace of one process, in order: the lines that begin
// with a process id and a call.
bool AllDigits(std::string_view Text) {
    return !Text.empty() && Text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The name of the call that Line of a trace begins with ("<pid> <name>("),
// empty where it begins with none.
std::string CallName(const std::string& Line) {
    const size_t Space = Line.find(' ');
    if (Space == std::string::npos || !AllDigits(std::string_view(Line).substr(0, Space))) return {};
    const size_t Start = Line.find_first_not_of(' ', Space);
    const size_t Paren = Line.find('(', Start == std::string::npos ? Line.size() : Start);
    if (Start == std::string::npos || Paren == std::string::npos || Paren == Start) return {};
    const std::string Name = Line.substr(Start, Paren - Start);
    return Name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos
               ? Name
               : std::string();
}

std::vector<TCall> CallsOf(const std::string& TraceFile) {
    std::vector<TCall> Calls;
    std::ifstream In(TraceFile);
    for (std::string Line; std::getline(In, Line);)
        if (const std::string Name = CallName(Line); !Name.empty()) Calls.push_back({Name, Line});
    return Calls;
}

// Where a call stands among the calls of its name: 1 for the first.
int OccurrenceOf(const std::vector<TCall>& Calls, size_t Index) {
    int Count = 0;
    for (size_t I = 0; I <= Index; ++I) Count += Calls[I].Name == Calls[Index].Name;
    return Count;
}

// The entries of a folder that are files of ours: every name of ours
// begins so.
std::vector<std::string> OursIn(const std::string& Folder) {
    std::vector<std::string> Names;
    for (const auto& Entry : fs::directory_iterator(Folder)) {
        const std::string Name = Entry.path().filename().string();
        if (Name.rfind(".metastock", 0) == 0) Names.push_back(Name);
    }
    return Names;
}

std::string Listing(const std::map<std::string, std::string>& Files) {
    std::string Text;
    for (const auto& [Name, Bytes] : Files)
        Text += "  " + Name + " (" + std::to_string(Bytes.size()) + " bytes)\n";
    return Text;
}

const char* const kOldTable =
    "symbol,name,date,open,high,low,close,volume,openint\n"
    "AAA,Alpha,2020-01-02,1,2,0.5,1.5,100,7\n"
    "AAA,Alpha,2020-01-03,1,2,0.5,1.6,110,7\n"
    "AAA,Alpha,2020-01-06,1,2,0.5,1.7,120,7\n"
    "BBB,Beta,2020-01-02,3,4,2.5,3.5,200,8\n"
    "BBB,Beta,2020-01-03,3,4,2.5,3.6,210,8\n";
// Records for both securities and a new one.
const char* const kAppendTable =
    "symbol,date,open,high,low,close,volume,openint\n"
    "AAA,2020-01-07,1,2,0.5,1.8,130,7\n"
    "BBB,2020-01-06,3,4,2.5,3.7,220,8\n"
    "BBB,2020-01-07,3,4,2.5,3.8,230,8\n"
    "CCC,2020-01-07,5,6,4.5,5.5,300,9\n";
// A stored day corrected: the tail of AAA from that day is journaled.
const char* const kReplaceTable =
    "symbol,date,open,high,low,close,volume,openint\n"
    "AAA,2020-01-03,1,2,0.5,1.65,115,7\n"
    "AAA,2020-01-07,1,2,0.5,1.8,130,7\n"
    "CCC,2020-01-07,5,6,4.5,5.5,300,9\n";
// Another database altogether, of other securities.
const char* const kNewTable =
    "symbol,name,date,open,high,low,close,volume\n"
    "XXX,Ex,2021-03-01,10,11,9,10.5,1000\n"
    "XXX,Ex,2021-03-02,10,11,9,10.6,1100\n"
    "YYY,Why,2021-03-01,20,21,19,20.5,2000\n"
    "ZZZ,Zed,2021-03-01,30,31,29,30.5,3000\n";

struct TKillCase {
    const char* Name;
    std::vector<std::string> Args;  // "DB" stands for the database folder
    // Recover killed: the folder is what this command left when killed at
    // the last write to a price file, and `recover DB` is what is killed.
    bool KillRecover = false;
};

TEST(ToolCrash, AKillAtAnySystemCallLeavesWhatRecoverMends) {
    const std::string Strace = FindStrace();
    if (Strace.empty()) GTEST_SKIP() << "strace is not installed: no kills by system call";
    testsupport::TempDir Dir;
    const std::string Old = Dir.File("old/"), Db = Dir.File("db/"), Trace = Dir.File("trace"),
                      Err = Dir.File("err");
    for (const auto& [Name, Text] : {std::pair<const char*, const char*>{"old.csv", kOldTable},
                                     {"append.csv", kAppendTable},
                                     {"replace.csv", kReplaceTable},
                                     {"new.csv", kNewTable}})
        clitest::WriteText(Dir.File(Name), Text);
    const clitest::TResult Made = clitest::RunTool({"from-csv", "--emaster", Dir.File("old.csv"), Old});
    ASSERT_EQ(Made.Status, 0) << Made.Err;

    {
        // Whether strace may trace here and inject a kill at all.
        const TTraced Probe =
            RunTraced(Strace, {"-e", "trace=exit_group", "-e", "inject=exit_group:signal=SIGKILL"}, Trace,
                      {"list", Old}, Err);
        if (Probe.Status != 128 + SIGKILL)
            GTEST_SKIP() << "strace cannot kill the tool at a system call here (exit status " << Probe.Status
                         << "): " << Probe.Err;
    }

    const auto Restore = [&](const std::string& From) {
        fs::remove_all(Db);
        fs::copy(From, Db, fs::copy_options::recursive);
    };
    const auto Substitute = [&](std::vector<std::string> Args) {
        for (std::string& Arg : Args)
            if (Arg == "DB")
                Arg = Db;
            else if (Arg.find(".csv") != std::string::npos)
                Arg = Dir.File(Arg);
        return Args;
    };

    const std::vector<TKillCase> Cases = {
        {"append", {"append", "append.csv", "DB"}},
        {"append --replace", {"append", "--replace", "replace.csv", "DB"}},
        {"from-csv --force", {"from-csv", "--force", "--emaster", "new.csv", "DB"}},
        {"recover of an append", {"append", "--replace", "replace.csv", "DB"}, true},
    };
    const std::map<std::string, std::string> OldFiles = clitest::Snapshot(Old);
    for (const TKillCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const Clock::time_point Start = Clock::now();
        const std::vector<std::string> Writer = Substitute(Case.Args);

        // The unkilled run: its calls, and the new database it makes.
        Restore(Old);
        const TTraced Whole = RunTraced(Strace, {}, Trace, Writer, Err);
        ASSERT_EQ(Whole.Status, 0) << Whole.Err;
        std::vector<TCall> Calls = CallsOf(Trace);
        const std::map<std::string, std::string> NewFiles = clitest::Snapshot(Db);
        ASSERT_NE(NewFiles, OldFiles);

        std::vector<std::string> Killed = Writer;
        std::string From = Old;
        if (Case.KillRecover) {
            // The writer killed at its last write to a price file: its
            // journal is whole, the files changed, MASTER not yet.
            std::map<std::string, std::string> Descriptors;
            const auto IsPriceFile = [](const std::string& Name) {
                return Name.size() > 5 && Name.front() == 'F' && Name.ends_with(".dat") &&
                       AllDigits(std::string_view(Name).substr(1, Name.size() - 5));
            };
            size_t Last = 0;
            for (size_t I = 0; I < Calls.size(); ++I) {
                const std::string& Line = Calls[I].Line;
                if (Calls[I].Name == "openat") {
                    // openat(AT_FDCWD, "path", ...) = 3
                    const size_t Quote = Line.find('"'), End = Line.find('"', Quote + 1);
                    const size_t Result = Line.rfind(") = ");
                    if (Quote == std::string::npos || End == std::string::npos ||
                        Result == std::string::npos || !AllDigits(std::string_view(Line).substr(Result + 4)))
                        continue;
                    Descriptors[Line.substr(Result + 4)] =
                        fs::path(Line.substr(Quote + 1, End - Quote - 1)).filename().string();
                } else if (Calls[I].Name == "write") {
                    // write(3, ...
                    const size_t Open = Line.find("write(") + 6, Comma = Line.find(',', Open);
                    if (Comma != std::string::npos &&
                        IsPriceFile(Descriptors[Line.substr(Open, Comma - Open)]))
                        Last = I;
                }
            }
            ASSERT_NE(Last, 0u) << "no write to a price file in the trace";
            Restore(Old);
            const TTraced Stopped = RunTraced(
                Strace,
                {"-e", "inject=write:signal=SIGKILL:when=" + std::to_string(OccurrenceOf(Calls, Last))},
                Trace, Writer, Err);
            ASSERT_EQ(Stopped.Status, 128 + SIGKILL) << Stopped.Err;
            ASSERT_TRUE(fs::exists(Db + TUpdateJournal::FileName));
            From = Dir.File("stopped/");
            fs::remove_all(From);
            fs::copy(Db, From, fs::copy_options::recursive);

            // What is killed now is recover rolling that back, which ends at
            // the old database.
            Killed = {"recover", Db};
            Restore(From);
            const TTraced Recovered = RunTraced(Strace, {}, Trace, Killed, Err);
            ASSERT_EQ(Recovered.Status, 0) << Recovered.Err;
            ASSERT_EQ(clitest::Snapshot(Db), OldFiles);
            Calls = CallsOf(Trace);
        }

        // The first call is the exec that strace starts the tool with, which
        // it sees only on its way out: the kills begin at the second.
        std::map<std::string, int> Outcomes;
        for (size_t N = 1; N < Calls.size(); ++N) {
            const TCall& Call = Calls[N];
            const std::string At = "kill at call " + std::to_string(N + 1) + " of " +
                                   std::to_string(Calls.size()) + ", " + Call.Line;
            Restore(From);
            const TTraced Run = RunTraced(Strace,
                                          {"-e", "inject=" + Call.Name + ":signal=SIGKILL:when=" +
                                                     std::to_string(OccurrenceOf(Calls, N))},
                                          Trace, Killed, Err);
            EXPECT_EQ(Run.Status, 128 + SIGKILL) << At << "\n" << Run.Err;
            // The kill landed at the call it aimed at.
            const std::vector<TCall> Reached = CallsOf(Trace);
            EXPECT_TRUE(Reached.size() == N + 1 && Reached.back().Name == Call.Name)
                << At << "\nthe killed run made " << Reached.size() << " calls, the last "
                << (Reached.empty() ? std::string("none") : Reached.back().Line);
            const std::map<std::string, std::string> Left = clitest::Snapshot(Db);

            const clitest::TResult Recovered = clitest::RunTool({"recover", Db});
            const std::map<std::string, std::string> After = clitest::Snapshot(Db);
            const bool IsOld = After == OldFiles, IsNew = !Case.KillRecover && After == NewFiles;
            ++Outcomes[Left == OldFiles         ? "untouched"
                       : IsOld                  ? "recovered to the old database"
                       : IsNew && Left == After ? "the new database"
                       : IsNew                  ? "recovered to the new database"
                                                : "neither"];
            EXPECT_EQ(Recovered.Status, 0) << At << "\n" << Recovered.Err << "left:\n" << Listing(Left);
            EXPECT_TRUE(IsOld || IsNew) << At << "\nleft:\n"
                                        << Listing(Left) << "after recover:\n"
                                        << Listing(After) << Recovered.Out << Recovered.Err;
            EXPECT_EQ(OursIn(Db), std::vector<std::string>{}) << At;
            for (const std::vector<std::string>& Reader :
                 {std::vector<std::string>{"list", Db}, std::vector<std::string>{"to-csv", Db}}) {
                const clitest::TResult Read = clitest::RunTool(Reader);
                EXPECT_EQ(Read.Status, 0) << At << "\n" << Reader[0] << ": " << Read.Err;
            }
        }
        std::cout << Case.Name << ": " << Calls.size() << " system calls, " << Calls.size() - 1
                  << " kills in "
                  << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - Start).count() << " s:";
        for (const auto& [Outcome, Count] : Outcomes) std::cout << ' ' << Count << ' ' << Outcome << ';';
        std::cout << std::endl;
    }
}

}  // namespace
}  // namespace metastock
