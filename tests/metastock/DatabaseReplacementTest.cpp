#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>

#include "TestSupport.h"
#include "metastock/DatabaseReplacement.h"
#include "metastock/Export.h"
#include "metastock/Import.h"
#include "metastock/Recovery.h"
#include "metastock/ReplacementFolders.h"

namespace metastock {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::FolderContents;

using testsupport::TStepHook;
using testsupport::WriteSmallDatabase;

TEST(DatabaseReplacement, CommitReplacesTheOldDatabaseAndLeavesOtherFiles) {
    TempDir Target, Expected;
    WriteSmallDatabase(Target.Path(), 4, true, 1.0);
    WriteFile(Target.File("notes.txt"), {'m', 'e'});
    WriteFile(Target.File("F7.dat"), {'x'});  // not listed by the old MASTER
    WriteSmallDatabase(Expected.Path(), 2, false, 2.0);
    auto Want = FolderContents(Expected.Path());
    Want["notes.txt"] = "me";
    Want["F7.dat"] = "x";

    TDatabaseReplacement Replacement(Target.Path());
    ASSERT_EQ(Replacement.Directory().rfind(Target.Path() + ".metastock-new-", 0), 0u);
    WriteSmallDatabase(Replacement.Directory(), 2, false, 2.0);
    Replacement.Commit(true);
    EXPECT_EQ(FolderContents(Target.Path()), Want);
}

TEST(DatabaseReplacement, WithoutCommitTheTargetStaysAsItWas) {
    TempDir Target;
    WriteSmallDatabase(Target.Path(), 2, true, 1.0);
    const auto Before = FolderContents(Target.Path());
    {
        TDatabaseReplacement Replacement(Target.Path());
        WriteSmallDatabase(Replacement.Directory(), 3, false, 2.0);
    }
    EXPECT_EQ(FolderContents(Target.Path()), Before);

    // A folder it made is removed again; one without MASTER is no database.
    const std::string Missing = Target.File("new/deeper");
    {
        TDatabaseReplacement Replacement(Missing);
        EXPECT_TRUE(fs::is_directory(Missing));
        EXPECT_THROW(Replacement.Commit(true), Exception);
    }
    EXPECT_FALSE(fs::exists(Missing));
}

// A progress display that stops the replacement while the new files are
// flushed leaves the folder as it was, and hears of every file before.
TEST(DatabaseReplacement, AnAbortWhileFlushingLeavesTheFolderAsItWas) {
    TempDir Target;
    WriteSmallDatabase(Target.Path(), 2, true, 1.0);
    const auto Before = FolderContents(Target.Path());
    std::vector<std::pair<int, int>> Heard;
    {
        TDatabaseReplacement Replacement(Target.Path());
        WriteSmallDatabase(Replacement.Directory(), 3, false, 2.0);
        Replacement.SetOnFlush([&Heard](int Done, int Total) {
            Heard.emplace_back(Done, Total);
            if (Done == 2) throw EAbort();
        });
        EXPECT_THROW(Replacement.Commit(true), EAbort);
    }
    EXPECT_EQ(Heard, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}}));  // MASTER and 3 price files
    EXPECT_EQ(FolderContents(Target.Path()), Before);
}

#ifndef _WIN32
// A folder where nothing can be made is named as the user named it, never
// by the hidden folder the new database would go into.
TEST(DatabaseReplacement, AFolderThatTakesNoFilesIsNamed) {
    try {
        TDatabaseReplacement Replacement("/proc/self/fdinfo");
        ADD_FAILURE() << "a replacement in /proc";
    } catch (const EWriteError& Error) {
        EXPECT_STREQ(Error.what(),
                     "Cannot write into folder /proc/self/fdinfo: No such file or directory; "
                     "/proc/self/fdinfo is as it was");
    }
}
#endif

TEST(DatabaseReplacement, CommitReplacesLinksWithoutWritingThroughThem) {
    TempDir Target, Other;
    WriteSmallDatabase(Other.Path(), 2, false, 1.0);
    const auto Untouched = FolderContents(Other.Path());
    fs::create_hard_link(Other.File("MASTER"), Target.File("MASTER"));
    const bool Linked = testsupport::MakeSymlink(Other.File("F1.dat"), Target.File("F1.dat"));

    TDatabaseReplacement Replacement(Target.Path());
    WriteSmallDatabase(Replacement.Directory(), 1, false, 2.0);
    Replacement.Commit(true);
    EXPECT_EQ(FolderContents(Other.Path()), Untouched);
    if (Linked) {
        EXPECT_FALSE(fs::is_symlink(Target.File("F1.dat")));
    }
    EXPECT_EQ(fs::hard_link_count(Other.File("MASTER")), 1u);
}

bool HardLink(const std::string& Target, const std::string& Link) {
    fs::create_hard_link(Target, Link);
    return true;
}

TEST(DatabaseReplacement, RefusesToReplaceAFileOfTheSource) {
    struct TCase {
        const char* What;
        bool (*Link)(const std::string&, const std::string&);  // false: no such links here
        const char* Name;
    };
    const TCase Cases[] = {
        {"hard-linked MASTER", HardLink, "MASTER"},
        {"hard-linked price file", HardLink, "F2.dat"},
        {"symbolic link to a price file", testsupport::MakeSymlink, "F1.dat"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TempDir Source, Target;
        WriteSmallDatabase(Source.Path(), 2, false, 1.0);
        if (!Case.Link(Source.File(Case.Name), Target.File(Case.Name))) continue;
        TDatabaseReplacement Replacement(Target.Path());
        WriteSmallDatabase(Replacement.Directory(), 2, false, 2.0);
        try {
            Replacement.RefuseSharingFilesWith(Source.Path());
            ADD_FAILURE() << "no refusal";
        } catch (const Exception& E) {
            EXPECT_EQ(std::string(E.what()), "Cannot replace " + Target.File(Case.Name) +
                                                 ": it is the same file as " + Source.File(Case.Name) +
                                                 " of the source");
        }
    }
    TempDir Source, Target;
    WriteSmallDatabase(Source.Path(), 2, false, 1.0);
    WriteSmallDatabase(Target.Path(), 2, false, 1.0);
    TDatabaseReplacement Replacement(Target.Path());
    WriteSmallDatabase(Replacement.Directory(), 2, false, 1.0);
    EXPECT_NO_THROW(Replacement.RefuseSharingFilesWith(Source.Path()));
}

// ---- The steps of a replacement, failed and stopped one by one ----

// A replacement as users make them: the target's old database and files of
// the user's beside it, and a new database to move in.
struct TScenario {
    const char* What;
    void (*Prepare)(const std::string& Target);
    void (*Write)(const std::string& Folder);
};

// Files of the user's, some named like ours: none may change.
void UserFiles(const std::string& Target) {
    WriteFile(Target + "notes.txt", {'m', 'e'});
    fs::create_directory(Target + ".metastock-new-backup");
    WriteFile(Target + ".metastock-new-backup/MASTER", {'m', 'i', 'n', 'e'});
    // Named like a backup folder of ours, with a mark that is not ours.
    fs::create_directory(Target + ".metastock-old-notes");
    WriteFile(Target + ".metastock-old-notes/.metastock-folder", {'n', 'o'});
    WriteFile(Target + ".metastock-old-notes/F1.dat", {'k', 'e', 'e', 'p'});
}

const TScenario Scenarios[] = {
    {"fewer securities over a database with EMASTER",
     [](const std::string& Target) {
         WriteSmallDatabase(Target, 4, true, 1.0);
         WriteFile(Target + "F7.dat", {'x'});  // listed by no MASTER and not written
         UserFiles(Target);
     },
     [](const std::string& Folder) { WriteSmallDatabase(Folder, 2, false, 2.0); }},
    {"more securities, over a stray price file",
     [](const std::string& Target) {
         WriteSmallDatabase(Target, 2, false, 1.0);
         WriteFile(Target + "F3.dat", {'s', 't', 'r', 'a', 'y'});
         UserFiles(Target);
     },
     [](const std::string& Folder) { WriteSmallDatabase(Folder, 5, true, 2.0); }},
    {"into a folder without a database", [](const std::string& Target) { UserFiles(Target); },
     [](const std::string& Folder) { WriteSmallDatabase(Folder, 3, false, 2.0); }},
};

// Every entry of Target and of the user's lookalike folders.
std::map<std::string, std::string> State(const std::string& Target) {
    auto Entries = FolderContents(Target);
    for (const char* Folder : {".metastock-new-backup/", ".metastock-old-notes/"})
        for (const auto& [Name, Bytes] : FolderContents(Target + Folder)) Entries[Folder + Name] = Bytes;
    return Entries;
}

// Runs a replacement of the scenario into Target, whatever the hook does.
void Replace(const TScenario& Scenario, const std::string& Target) {
    TDatabaseReplacement Replacement(Target);
    Scenario.Write(Replacement.Directory());
    Replacement.Commit(true);
}

// The state before and after a replacement that runs through.
void OldAndNew(const TScenario& Scenario, std::map<std::string, std::string>& Old,
               std::map<std::string, std::string>& New) {
    TempDir Target;
    Scenario.Prepare(Target.Path());
    Old = State(Target.Path());
    Replace(Scenario, Target.Path());
    New = State(Target.Path());
    ASSERT_NE(Old, New);
}

TEST(DatabaseReplacement, AFailureAtAnyStepLeavesTheFolderAsItWas) {
    for (const TScenario& Scenario : Scenarios) {
        SCOPED_TRACE(Scenario.What);
        std::map<std::string, std::string> Old, New;
        OldAndNew(Scenario, Old, New);
        std::vector<std::string> Failed;
        for (int K = 1;; ++K) {
            TempDir Target;
            Scenario.Prepare(Target.Path());
            int Calls = 0;
            std::string Where;
            {
                const TStepHook Hook([&](const std::string& Step) {
                    if (++Calls == K) {
                        Where = Step;
                        throw EWriteError("injected failure");
                    }
                });
                try {
                    Replace(Scenario, Target.Path());
                } catch (const EWriteError& E) {
                    EXPECT_NE(std::string(E.what()).find("injected failure"), std::string::npos) << E.what();
                }
            }
            if (Where.empty()) {
                EXPECT_EQ(State(Target.Path()), New);  // the run went through
                break;
            }
            Failed.push_back(Where);
            EXPECT_EQ(State(Target.Path()), Old) << "a failure at " << Where;
        }
        // Every named step was failed once.
        for (const char* Step : {"recover", "create", "check", "flush", "plan", "complete", "backup",
                                 "move in backup", "move aside MASTER", "move in MASTER", "remove backup"}) {
            if (Old.count("MASTER") || std::string(Step) != "move aside MASTER") {
                EXPECT_NE(std::find(Failed.begin(), Failed.end(), Step), Failed.end()) << Step;
            }
        }
    }
}

TEST(DatabaseReplacement, WhatTheTargetHoldsIsRefusedUnlessToldToReplaceIt) {
    struct TCase {
        const char* What;
        void (*Prepare)(const std::string& Target);
        const char* Refused;  // the entry named
    };
    const TCase Cases[] = {
        {"a database", [](const std::string& T) { WriteSmallDatabase(T, 1, false, 1.0); }, "MASTER"},
        {"EMASTER alone", [](const std::string& T) { WriteFile(T + "EMASTER", {1}); }, "EMASTER"},
        {"price files of a damaged database", [](const std::string& T) { WriteFile(T + "F2.dat", {1}); },
         "F2.dat"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TempDir Target;
        Case.Prepare(Target.Path());
        const auto Before = FolderContents(Target.Path());
        const std::string Name = Target.File(Case.Refused);
        {
            TDatabaseReplacement Replacement(Target.Path());
            WriteSmallDatabase(Replacement.Directory(), 3, false, 2.0);
            try {
                Replacement.Commit(false);
                ADD_FAILURE() << "no refusal";
            } catch (const EDatabaseExists& E) {
                EXPECT_EQ(E.File(), Name);
                EXPECT_NE(std::string(E.what()).find(Case.Refused), std::string::npos) << E.what();
            }
            EXPECT_THROW(Replacement.RefuseExisting(3), EDatabaseExists);
        }
        EXPECT_EQ(FolderContents(Target.Path()), Before);
    }
    // A price file of the user's that the new database does not write is none
    // of its business; with ReplaceExisting, one in its way is named.
    TempDir Target;
    WriteFile(Target.File("F3.dat"), {1});
    WriteFile(Target.File("F9.dat"), {9});
    TDatabaseReplacement Replacement(Target.Path());
    EXPECT_EQ(Replacement.UnlistedFiles(3), std::vector<std::string>{Target.File("F3.dat")});
    EXPECT_NO_THROW(Replacement.RefuseExisting(2));
    WriteSmallDatabase(Replacement.Directory(), 3, false, 2.0);
    EXPECT_EQ(Replacement.Commit(true), std::vector<std::string>{"replaced " + Target.File("F3.dat") +
                                                                 ", which the old MASTER did not list"});
    EXPECT_EQ(ReadFile(Target.File("F9.dat")), testsupport::Bytes{9});
}

TEST(DatabaseReplacement, AnEntryThatCannotBeMovedIsRefusedBeforeAnythingMoves) {
    struct TCase {
        const char* What;
        const char* Name;
        const char* Reason;
    };
    const TCase Cases[] = {
        {"a folder in place of a price file", "F5.dat", "it is a folder"},
        {"a folder in place of EMASTER", "EMASTER", "it is a folder"},
        {"a folder in place of MASTER", "MASTER", "it is a folder"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TempDir Target;
        if (std::string(Case.Name) != "MASTER") WriteSmallDatabase(Target.Path(), 3, false, 1.0);
        fs::create_directory(Target.File(Case.Name));
        WriteFile(Target.File(Case.Name) + "/inside", {'i'});
        const auto Before = FolderContents(Target.Path());
        {
            TDatabaseReplacement Replacement(Target.Path());
            WriteSmallDatabase(Replacement.Directory(), 5, true, 2.0);
            try {
                Replacement.Commit(true);
                ADD_FAILURE() << "no refusal";
            } catch (const EWriteError& E) {
                EXPECT_EQ(std::string(E.what()), "Cannot replace " + Target.File(Case.Name) + ": " +
                                                     Case.Reason + "; " + Target.Path() + " is as it was");
            }
        }
        EXPECT_EQ(FolderContents(Target.Path()), Before);
        EXPECT_EQ(ReadFile(Target.File(Case.Name) + "/inside"), testsupport::Bytes{'i'});
    }
}

// A stop between making a new folder and marking it leaves a folder
// without its whole mark; it holds nothing, and the next run removes it.
// Folders of the user's that look alike stay.
TEST(DatabaseReplacement, HalfMadeFoldersOfStoppedRunsGoAndLookalikesStay) {
    TempDir Target;
    WriteSmallDatabase(Target.Path(), 2, false, 1.0);
    fs::create_directory(Target.File(".metastock-new-abcdefghijkl"));
    fs::create_directory(Target.File(".metastock-new-0123456789ab"));
    WriteFile(Target.File(".metastock-new-0123456789ab/.metastock-folder"), {'m', 'e', 't'});
    fs::create_directory(Target.File(".metastock-old-abcdefghijkm"));  // a backup stopped as it was removed
    const std::pair<const char*, const char*> Mine[] = {{".metastock-new-0123456789ac", "notes"},
                                                        {".metastock-new-backup", ".metastock-folder"},
                                                        {".metastock-old-abcdefghijkl", "F1.dat"}};
    for (const auto& [Folder, File] : Mine) {
        fs::create_directory(Target.File(Folder));
        WriteFile(Target.File(Folder) + "/" + File, {'m', 'i', 'n', 'e'});
    }
    const auto Before = FolderContents(Target.Path());
    TMetastockImport Reader;
    Reader.SetDirectory(Target.Path());
    EXPECT_NO_THROW(Reader.ReadSymbols());
    const std::vector<std::string> Done = RecoverDatabase(Target.Path());
    EXPECT_EQ(Done.size(), 3u);
    auto After = Before;
    After.erase(".metastock-new-abcdefghijkl");
    After.erase(".metastock-new-0123456789ab");
    After.erase(".metastock-old-abcdefghijkm");
    EXPECT_EQ(FolderContents(Target.Path()), After);
    for (const auto& [Folder, File] : Mine)
        EXPECT_EQ(ReadFile(Target.File(Folder) + "/" + File), (testsupport::Bytes{'m', 'i', 'n', 'e'}));
}

#ifndef _WIN32
// What a stop leaves while a plan or the staging folder is being made: an
// empty plan moved nothing, and a staging folder without its mark is made
// anew; recovery never refuses either.
TEST(DatabaseReplacement, APlanOrStagingFolderLeftEmptyIsClearedByRecovery) {
    for (const bool Complete : {false, true}) {
        SCOPED_TRACE(Complete ? "complete, with an empty staging folder" : "an empty plan");
        TempDir Target, Old, New;
        WriteSmallDatabase(Target.Path(), 3, false, 1.0);
        WriteSmallDatabase(Old.Path(), 3, false, 1.0);
        WriteSmallDatabase(New.Path(), 2, false, 2.0);
        const std::string Folder = Target.File(".metastock-new-aaaaaaaaaaaa");
        fs::create_directory(Folder);
        WriteFile(Folder + "/.metastock-folder",
                  testsupport::Bytes(std::string_view(replacement::Signature).begin(),
                                     std::string_view(replacement::Signature).end()));
        WriteSmallDatabase(Folder + "/", 2, false, 2.0);
        const std::string Plan =
            Complete ? "old MASTER\nold F1.dat\nold F2.dat\nold F3.dat\nnew F2.dat\nnew F1.dat\nnew MASTER\n"
                     : "";
        WriteFile(Folder + "/.metastock-plan", testsupport::Bytes(Plan.begin(), Plan.end()));
        if (Complete) {
            WriteFile(Folder + "/.metastock-complete",
                      testsupport::Bytes(std::string_view(replacement::Signature).begin(),
                                         std::string_view(replacement::Signature).end()));
            fs::create_directory(Folder + "/.metastock-staging");
        }
        for (const auto& Entry : fs::recursive_directory_iterator(Folder))
            if (Entry.is_regular_file())
                fs::permissions(Entry.path(), fs::perms::owner_read | fs::perms::owner_write);
        const std::vector<std::string> Done = RecoverDatabase(Target.Path());
        ASSERT_EQ(Done.size(), 1u);
        EXPECT_EQ(Done[0].rfind(Complete ? "completed" : "removed", 0), 0u) << Done[0];
        EXPECT_EQ(FolderContents(Target.Path()), FolderContents((Complete ? New : Old).Path()));
    }
}

// A group's database: files that its members may write, in a folder of the
// group's. A replacement gives every new file the rights of the one it
// replaces, and a file that replaces none those of the old MASTER.
TEST(DatabaseReplacement, ReplacingKeepsTheRightsOfAGroupsFiles) {
    TempDir Target;
    WriteSmallDatabase(Target.Path(), 2, false, 1.0);
    const gid_t Group = geteuid() == 0 ? 4242 : getegid();
    ASSERT_EQ(chown(Target.Path().c_str(), static_cast<uid_t>(-1), Group), 0);
    ASSERT_EQ(chmod(Target.Path().c_str(), 02775), 0);
    for (const std::string Name : {"MASTER", "F1.dat", "F2.dat"}) {
        ASSERT_EQ(chown(Target.File(Name).c_str(), static_cast<uid_t>(-1), Group), 0);
        ASSERT_EQ(chmod(Target.File(Name).c_str(), 0664), 0);
    }
    {
        TDatabaseReplacement Replacement(Target.Path());
        WriteSmallDatabase(Replacement.Directory(), 3, false, 2.0);
        Replacement.Commit(true);
    }
    for (const std::string Name : {"MASTER", "F1.dat", "F2.dat", "F3.dat"}) {
        SCOPED_TRACE(Name);
        struct stat Info;
        ASSERT_EQ(stat(Target.File(Name).c_str(), &Info), 0);
        EXPECT_EQ(Info.st_mode & 07777, 0664u);
        EXPECT_EQ(Info.st_gid, Group);
    }
}
#endif

TEST(DatabaseReplacement, LockedFoldersKeepWritersAndReadersApart) {
    TempDir Target;
    WriteSmallDatabase(Target.Path(), 2, false, 1.0);
    const auto Before = FolderContents(Target.Path());
    {
        TDatabaseReplacement First(Target.Path());
        EXPECT_THROW(TDatabaseReplacement Second(Target.Path()), EFolderInUse);
        TMetastockImport Reader;
        Reader.SetDirectory(Target.Path());
        try {
            Reader.ReadSymbols();
            ADD_FAILURE() << "read a folder being written";
        } catch (const EFolderInUse& E) {
            const std::string Writing =
                "Cannot read folder " + Target.Path() + ": another program is writing it";
#ifdef _WIN32
            // Wine does not keep a folder's share mode, which tells a
            // writer's new folder from one that no run holds: there the
            // refusal cannot say who holds the lock.
            if (std::string(E.what()) != Writing) {
                EXPECT_EQ(std::string(E.what()),
                          "Cannot read folder " + Target.Path() +
                              ": it is locked by another program (reading or writing it)");
            }
#else
            EXPECT_EQ(std::string(E.what()), Writing);
#endif
        }
    }
    EXPECT_EQ(FolderContents(Target.Path()), Before);
    {
        const TDatabaseLock Reader(Target.Path(), TDatabaseLock::dlRead);
        EXPECT_THROW(TDatabaseReplacement Writer(Target.Path()), EFolderInUse);
        TMetastockImport Second;
        Second.SetDirectory(Target.Path());
        EXPECT_NO_THROW(Second.ReadSymbols());
    }
    EXPECT_EQ(FolderContents(Target.Path()), Before);
}

#ifndef _WIN32
// Each step is stopped in turn, in a run that goes its way and in one whose
// last move failed and that stops on its way back.
TEST(DatabaseReplacement, AStopAtAnyStepLeavesTheOldOrTheNewDatabaseAfterRecovery) {
    for (const auto& [Scenario, FailAt] :
         {std::pair{Scenarios[0], ""}, std::pair{Scenarios[1], ""}, std::pair{Scenarios[2], ""},
          std::pair{Scenarios[0], "move in MASTER"}, std::pair{Scenarios[1], "move in F1.dat"}}) {
        SCOPED_TRACE(std::string(Scenario.What) + ", failing at " + FailAt);
        std::map<std::string, std::string> Old, New;
        OldAndNew(Scenario, Old, New);
        std::string Table;
        bool SawNew = false;
        for (int K = 1;; ++K) {
            TempDir Target, Log;
            Scenario.Prepare(Target.Path());
            const std::string Report = testsupport::InChildProcess([&] {
                int Calls = 0;
                bool Failed = false;
                const TStepHook Hook([&](const std::string& Step) {
                    if (Step == FailAt && !Failed) {
                        Failed = true;
                        throw EWriteError("injected failure");
                    }
                    if (++Calls == K) {
                        WriteFile(Log.File("step"), testsupport::Bytes(Step.begin(), Step.end()));
                        _exit(3);  // dead, as by a power cut: nothing more runs
                    }
                });
                try {
                    Replace(Scenario, Target.Path());
                } catch (const EWriteError&) {
                    return std::string("failed");
                }
                return std::string("done");
            });
            if (Report == "done" || Report == "failed") {
                EXPECT_EQ(State(Target.Path()), Report == "done" ? New : Old);
                break;
            }
            ASSERT_EQ(Report, "child died");
            // A reader sees the old database, the new one, or a folder whose
            // replacement did not finish, and what completes it.
            std::string Seen;
            TMetastockImport Reader;
            Reader.SetDirectory(Target.Path());
            try {
                Reader.ReadSymbols();
                Seen = Reader.StockCount() == 0 ? "an empty list"
                                                : IntToStr(Reader.StockCount()) + " securities";
            } catch (const EFOpenError& E) {
                // No MASTER: a folder that held none before, or one whose
                // replacement stopped halfway, which the reader names.
                Seen = E.Reason().find("did not finish; recovering the folder completes or undoes it") !=
                               std::string::npos
                           ? "interrupted"
                           : "no database";
                EXPECT_TRUE(Seen == "interrupted" || Old.count("MASTER") == 0) << E.Reason();
            }
            // Every other stop is recovered by recover, the others by the next
            // writer into the folder, which gives up here.
            std::vector<std::string> Done;
            if (K % 2 == 0) {
                Done = RecoverDatabase(Target.Path());
            } else {
                TDatabaseReplacement Next(Target.Path());
                Done = Next.Recovered();
            }
            const auto After = State(Target.Path());
            const bool IsNew = After == New;
            EXPECT_TRUE(IsNew || After == Old) << "stop " << K;
            // Once complete, a run that goes its way is completed; a run that
            // failed undoes, from wherever it stopped on its way back.
            if (!*FailAt) {
                EXPECT_FALSE(SawNew && !IsNew) << "stop " << K << " undid what an earlier stop completed";
            }
            SawNew = SawNew || IsNew;
            const auto Step = ReadFile(Log.File("step"));
            const std::string StepText(Step.begin(), Step.end());
            if (StepText.rfind("move back", 0) == 0 || StepText.rfind("restore", 0) == 0) {
                EXPECT_FALSE(IsNew) << "a run stopped on its way back is undone";
            }
            Table += "  stop at " + std::string(Step.begin(), Step.end()) + ": " + Seen + " -> " +
                     (IsNew ? "new" : "old") +
                     (Done.empty() ? "" : " (" + Done.front().substr(0, Done.front().find(' ')) + ")") + "\n";
        }
        EXPECT_TRUE(SawNew);
        // What each stop left and what recovery made of it, to read when
        // a stop went wrong.
        if (HasFailure())
            std::cout << Scenario.What << (*FailAt ? ", failing at " + std::string(FailAt) : "") << ":\n"
                      << Table;
    }
}
#endif

}  // namespace
}  // namespace metastock
