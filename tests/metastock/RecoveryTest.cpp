// Recovery of what stopped runs left, tried as a hostile user and a careless
// one would: planted plans, links, another user's folder, a mount point,
// folders deleted by hand, and failures at each step of the recovery itself.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <map>

#include "TestSupport.h"
#include "metastock/DatabaseReplacement.h"
#include "metastock/Export.h"
#include "metastock/FileNames.h"
#include "metastock/Import.h"

namespace metastock {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

using testsupport::TStepHook;
using testsupport::WriteSmallDatabase;

void WriteText(const std::string& Path, const std::string& Text) {
    testsupport::WriteFile(Path, testsupport::Bytes(Text.begin(), Text.end()));
}

// Every entry under Folder by its path inside it: a file's bytes, "<folder>",
// or where a link leads. Links are not followed.
std::map<std::string, std::string> Tree(const std::string& Folder) {
    std::map<std::string, std::string> Entries;
    for (auto At = fs::recursive_directory_iterator(Folder); At != fs::recursive_directory_iterator(); ++At) {
        const std::string Name = fs::relative(At->path(), Folder).generic_string();
        if (Name == TDatabaseLock::FileName) continue;
        if (At->is_symlink())
            Entries[Name] = "-> " + fs::read_symlink(At->path()).string();
        else if (At->is_directory())
            Entries[Name] = "<folder>";
        else {
            const testsupport::Bytes Data = testsupport::ReadFile(At->path().string());
            Entries[Name] = std::string(Data.begin(), Data.end());
        }
    }
    return Entries;
}

// A database and the user's own files beside it.
void UsersFolder(const std::string& Target) {
    WriteSmallDatabase(Target, 2, false, 1.0);
    WriteText(Target + "notes.txt", "mine");
    fs::create_directory(Target + "Documents");
    WriteText(Target + "Documents/letter.txt", "dear");
}

// Makes Folder as a folder of ours would be, holding Files.
void Plant(const std::string& Folder, const std::map<std::string, std::string>& Files) {
    fs::create_directory(Folder);
    WriteText(Folder + "/" + replacement::MarkFile, replacement::Signature);
    for (const auto& [Name, Text] : Files) WriteText(Folder + "/" + Name, Text);
}

const char* const kNew = ".metastock-new-aaaaaaaaaaaa";
const char* const kBackup = ".metastock-old-aaaaaaaaaaaa";

// A leftover in the way of every writer: recover and the next writer refuse
// it, naming it, and nothing anywhere changes.
void ExpectRefused(const std::string& Target, const std::string& Named, const std::string& Why) {
    const auto Before = Tree(Target);
    try {
        RecoverDatabase(Target);
        ADD_FAILURE() << "recovered";
    } catch (const Exception& E) {
        const std::string Message = E.what();
        EXPECT_EQ(Message.rfind("Cannot recover the database in " + Target + ": ", 0), 0u) << Message;
        EXPECT_NE(Message.find(Named), std::string::npos) << Message;
        EXPECT_NE(Message.find(Why), std::string::npos) << Message;
    }
    EXPECT_EQ(Tree(Target), Before);
    try {
        TDatabaseReplacement Writer(Target);
        ADD_FAILURE() << "a writer went on";
    } catch (const Exception& E) {
        EXPECT_EQ(std::string(E.what()).rfind("Cannot write into folder " + Target + ": ", 0), 0u)
            << E.what();
        EXPECT_NE(std::string(E.what()).find(Why), std::string::npos) << E.what();
    }
    EXPECT_EQ(Tree(Target), Before);
}

TEST(Recovery, LeftoversThatAreNotProvablyOursAreRefusedAndLeftAsTheyAre) {
    struct TCase {
        const char* What;
        // Plants the leftover in Target; false where it cannot be made here.
        bool (*Prepare)(const std::string& Target);
        const char* Named;  // the folder the message names
        const char* Why;
    };
    const std::string Master = "a copy of MASTER";
    const TCase Cases[] = {
        {"a plan that names the user's files",
         [](const std::string& T) {
             Plant(T + kNew, {{"MASTER", "new"},
                              {replacement::CompleteFile, replacement::Signature},
                              {replacement::PlanFile, "old notes.txt\nold Documents\nnew MASTER\n"}});
             return true;
         },
         kNew, "names notes.txt, which is no file of a database"},
        {"a plan that leads out of the folder",
         [](const std::string& T) {
             Plant(T + kNew, {{"MASTER", "new"},
                              {replacement::CompleteFile, replacement::Signature},
                              {replacement::PlanFile, "old ../F1.dat\nnew MASTER\n"}});
             return true;
         },
         kNew, "names ../F1.dat, which is no file of a database"},
        {"a backup folder alone whose plan names the user's files",
         [](const std::string& T) {
             Plant(T + kBackup,
                   {{"notes.txt", "theirs"}, {replacement::PlanFile, "old notes.txt\nnew MASTER\n"}});
             return true;
         },
         kBackup, "names notes.txt"},
        {"a backup folder alone that holds files of a database and no plan",
         [](const std::string& T) {
             Plant(T + kBackup, {{"F1.dat", "theirs"}, {"MASTER", "theirs"}});
             return true;
         },
         kBackup, "no plan that says whose it is"},
        {"a mark that is a symbolic link",
         [](const std::string& T) {
             Plant(T + kNew, {{"MASTER", "new"}, {replacement::PlanFile, "old F1.dat\nnew MASTER\n"}});
             fs::remove(T + kNew + "/" + replacement::MarkFile);
             WriteText(T + "Documents/signature", replacement::Signature);
             return testsupport::MakeSymlink(T + "Documents/signature",
                                             T + kNew + "/" + replacement::MarkFile);
         },
         kNew, "is a symbolic link"},
#ifndef _WIN32
        {"a plan that others may write",
         [](const std::string& T) {
             Plant(T + kNew, {{"MASTER", "new"},
                              {replacement::CompleteFile, replacement::Signature},
                              {replacement::PlanFile, "old F1.dat\nnew MASTER\n"}});
             return chmod((T + kNew + "/" + replacement::PlanFile).c_str(), 0666) == 0;
         },
         kNew, "others may write it"},
        {"a folder of another user",
         [](const std::string& T) {
             Plant(T + kNew, {{"MASTER", "new"},
                              {replacement::CompleteFile, replacement::Signature},
                              {replacement::PlanFile, "old F1.dat\nnew MASTER\n"}});
             return geteuid() == 0 && chown((T + kNew).c_str(), 12345, 12345) == 0;
         },
         kNew, "belongs to another user"},
#endif
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TempDir Target;
        UsersFolder(Target.Path());
        if (!Case.Prepare(Target.Path())) {
            std::cout << "skipped: " << Case.What << " cannot be made here" << std::endl;
            continue;
        }
        ExpectRefused(Target.Path(), Target.File(Case.Named), Case.Why);
        // Readers are not sent to a recovery that would refuse.
        TMetastockImport Reader;
        Reader.SetDirectory(Target.Path());
        EXPECT_NO_THROW(Reader.ReadSymbols());
    }
}

TEST(Recovery, DatabaseFileNamesAreKnownInAnyLetterCase) {
    struct TCase {
        const char* Name;
        bool Known;
        int Number;
    };
    const TCase Cases[] = {
        {"MASTER", true, 0},      {"master", true, 0},
        {"EMaster", true, 0},     {"XMASTER", true, 0},
        {"F1.dat", true, 1},      {"f12.DAT", true, 12},
        {"F300.MWD", true, 300},  {"f65535.mwd", true, 65535},
        {"F0.dat", false, 0},     {"F0001.dat", false, 0},
        {"F65536.dat", false, 0}, {"F.dat", false, 0},
        {"F1.dat.bak", false, 0}, {"F-1.dat", false, 0},
        {"notes.txt", false, 0},  {"MASTERS", false, 0},
        {"", false, 0},           {"../F1.dat", false, 0},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const auto File = ParseDatabaseFileName(Case.Name);
        EXPECT_EQ(File.has_value(), Case.Known);
        if (File) {
            EXPECT_EQ(File->Number, Case.Number);
        }
    }
}

// A folder of ours that holds what we did not make loses only what is ours,
// and is named; nothing is removed recursively.
TEST(Recovery, FoldersOfOursAreRemovedEntryByEntry) {
    TempDir Target;
    UsersFolder(Target.Path());
    Plant(Target.File(kNew), {{"F1.dat", "new"}, {"MASTER", "new"}, {"notes.txt", "kept"}});
    fs::create_directory(Target.File(kNew) + "/photos");
    WriteText(Target.File(kNew) + "/photos/cat.jpg", "cat");
    const std::vector<std::string> Done = RecoverDatabase(Target.Path());
    ASSERT_EQ(Done.size(), 2u);
    EXPECT_EQ(Done[0], "removed " + Target.File(kNew) + ", left behind by a run that did not finish");
    EXPECT_EQ(Done[1],
              "left " + Target.File(kNew) +
                  " in place: it holds notes.txt, photos, which this program did not make; look at it "
                  "and remove it by hand");
    const auto After = Tree(Target.File(kNew));
    EXPECT_EQ(After, (std::map<std::string, std::string>{
                         {"notes.txt", "kept"}, {"photos", "<folder>"}, {"photos/cat.jpg", "cat"}}));
    // Without its mark it is no folder of ours any more.
    EXPECT_TRUE(RecoverDatabase(Target.Path()).empty());
}

TEST(Recovery, XMasterAndItsPriceFilesBelongToTheDatabaseReplaced) {
    for (const auto& [XMaster, Mwd] : {std::pair{"XMASTER", "F300.MWD"}, std::pair{"xmaster", "f300.mwd"}}) {
        SCOPED_TRACE(XMaster);
        {
            // Without a MASTER beside them, they are a database all the same.
            TempDir Target;
            WriteText(Target.File(XMaster), "x");
            WriteText(Target.File(Mwd), "m");
            const auto Before = Tree(Target.Path());
            {
                TDatabaseReplacement Replacement(Target.Path());
                EXPECT_THROW(Replacement.RefuseExisting(1), EDatabaseExists);
                WriteSmallDatabase(Replacement.Directory(), 1, false, 2.0);
                try {
                    Replacement.Commit(false);
                    ADD_FAILURE() << "no refusal";
                } catch (const EDatabaseExists& E) {
                    EXPECT_EQ(E.File(), Target.File(XMaster));
                    EXPECT_EQ(std::string(E.what()),
                              "Folder " + Target.Path() + " already holds a database (" + XMaster + ")");
                }
            }
            EXPECT_EQ(Tree(Target.Path()), Before);
        }
        TempDir Target, Expected;
        WriteSmallDatabase(Target.Path(), 3, true, 1.0);
        WriteText(Target.File(XMaster), "x");
        WriteText(Target.File(Mwd), "m");
        WriteText(Target.File("F301.MWDX"), "not a price file");
        WriteSmallDatabase(Expected.Path(), 1, false, 2.0);
        TDatabaseReplacement Replacement(Target.Path());
        WriteSmallDatabase(Replacement.Directory(), 1, false, 2.0);
        const std::vector<std::string> Warnings = Replacement.Commit(true);
        ASSERT_EQ(Warnings.size(), 1u);
        EXPECT_EQ(
            Warnings[0],
            "replaced the securities beyond those MASTER lists, which this library does not read, with the "
            "old database: " +
                Target.File(XMaster) + ", " + Target.File(Mwd));
        auto Want = testsupport::FolderContents(Expected.Path());
        Want["F301.MWDX"] = "not a price file";
        EXPECT_EQ(testsupport::FolderContents(Target.Path()), Want);
    }
}

// ---- Stopped runs, and users who tidy up after them by hand ----

#ifndef _WIN32
// The entries of Tree that belong to no folder of ours.
std::map<std::string, std::string> Outside(const std::map<std::string, std::string>& Entries) {
    std::map<std::string, std::string> Kept;
    for (const auto& [Name, Bytes] : Entries)
        if (Name.rfind(".metastock-", 0) != 0) Kept[Name] = Bytes;
    return Kept;
}

// The old database of four securities with EMASTER and the user's files,
// replaced by one of two securities.
void OldDatabase(const std::string& Target) {
    WriteSmallDatabase(Target, 4, true, 1.0);
    WriteText(Target + "notes.txt", "mine");
}
void NewDatabase(const std::string& Folder) {
    WriteSmallDatabase(Folder, 2, false, 2.0);
}

// Runs the replacement in a child that dies at the K-th step; false when the
// run went through without reaching it. Step is the step it died at.
bool StopAt(const std::string& Target, int K, std::string& Step) {
    TempDir Log;
    const std::string Report = testsupport::InChildProcess([&] {
        int Calls = 0;
        const TStepHook Hook([&](const std::string& Name) {
            if (++Calls == K) {
                WriteText(Log.File("step"), Name);
                _exit(3);  // dead, as by a power cut
            }
        });
        TDatabaseReplacement Replacement(Target);
        NewDatabase(Replacement.Directory());
        Replacement.Commit(true);
        return std::string("done");
    });
    if (Report == "done") return false;
    const testsupport::Bytes Bytes = testsupport::ReadFile(Log.File("step"));
    Step.assign(Bytes.begin(), Bytes.end());
    return true;
}

// The state of a folder before and after the replacement, for comparisons.
void OldAndNew(std::map<std::string, std::string>& Old, std::map<std::string, std::string>& New) {
    TempDir Target;
    OldDatabase(Target.Path());
    Old = Tree(Target.Path());
    TDatabaseReplacement Replacement(Target.Path());
    NewDatabase(Replacement.Directory());
    Replacement.Commit(true);
    New = Tree(Target.Path());
}

// A user who finds the new folder after a stop and deletes it: the backup
// folder alone gives back the old database whole, the new run's files kept
// aside, or recovery refuses and changes nothing. Never a mix.
TEST(Recovery, ABackupFolderFoundAloneGivesBackTheOldDatabaseWhole) {
    std::map<std::string, std::string> Old, New;
    OldAndNew(Old, New);
    int Restored = 0;
    for (int K = 1;; ++K) {
        TempDir Target;
        OldDatabase(Target.Path());
        std::string Step;
        if (!StopAt(Target.Path(), K, Step)) break;
        SCOPED_TRACE("stopped at " + Step);
        for (const auto& Entry : fs::directory_iterator(Target.Path()))
            if (Entry.path().filename().string().rfind(".metastock-new-", 0) == 0)
                fs::remove_all(Entry.path());
        const auto Before = Tree(Target.Path());
        std::vector<std::string> Done;
        try {
            Done = RecoverDatabase(Target.Path());
        } catch (const Exception& E) {
            ADD_FAILURE() << E.what();
            EXPECT_EQ(Tree(Target.Path()), Before);
            continue;
        }
        const auto After = Tree(Target.Path());
        EXPECT_EQ(Outside(After), Outside(Old));
        // What was kept aside is the new run's, byte for byte.
        for (const auto& [Name, Bytes] : After) {
            const size_t Slash = Name.find('/');
            if (Name.rfind(".metastock-kept-", 0) != 0 || Slash == std::string::npos ||
                Name.substr(Slash + 1) == replacement::MarkFile)
                continue;
            EXPECT_EQ(New.at(Name.substr(Slash + 1)), Bytes) << Name;
        }
        if (!Done.empty() && Done[0].rfind("restored the old database", 0) == 0) ++Restored;
    }
    EXPECT_GT(Restored, 0);
}

// A recovery that fails at any of its steps takes back what it moved; the
// next one, let through, brings the old or the new database.
TEST(Recovery, AFailureAtAnyStepOfARecoveryTakesBackItsMoves) {
    std::map<std::string, std::string> Old, New;
    OldAndNew(Old, New);
    struct TCase {
        const char* Stop;  // where the replacement died
        bool DeleteNew;    // and the user deleted the new folder
        bool WantNew;
    };
    const TCase Cases[] = {
        {"move aside EMASTER", false, true},  // complete: moving aside
        {"move in F1.dat", false, true},      // complete: moving in
        {"move in MASTER", true, false},      // the backup folder alone, new files in
        {"plan", false, false},               // nothing moved: only removal
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Stop);
        int StopK = 0;
        for (int K = 1; StopK == 0; ++K) {
            TempDir Target;
            OldDatabase(Target.Path());
            std::string Step;
            ASSERT_TRUE(StopAt(Target.Path(), K, Step)) << "never reached " << Case.Stop;
            if (Step == Case.Stop) StopK = K;
        }
        std::vector<std::string> Failed;
        for (int J = 1;; ++J) {
            TempDir Target;
            OldDatabase(Target.Path());
            std::string Step;
            ASSERT_TRUE(StopAt(Target.Path(), StopK, Step));
            if (Case.DeleteNew)
                for (const auto& Entry : fs::directory_iterator(Target.Path()))
                    if (Entry.path().filename().string().rfind(".metastock-new-", 0) == 0)
                        fs::remove_all(Entry.path());
            const auto Before = Tree(Target.Path());
            int Calls = 0;
            std::string Where;
            try {
                const TStepHook Hook([&](const std::string& Name) {
                    if (++Calls == J) {
                        Where = Name;
                        throw EWriteError("injected failure");
                    }
                });
                RecoverDatabase(Target.Path());
            } catch (const Exception& E) {
                EXPECT_FALSE(Where.empty()) << E.what();
                EXPECT_EQ(std::string(E.what()), "Cannot recover the database in " + Target.Path() +
                                                     ": injected failure; " + Target.Path() +
                                                     " is as it was before the recovery");
                EXPECT_EQ(Tree(Target.Path()), Before) << "a failure at " << Where;
                Failed.push_back(Where);
                RecoverDatabase(Target.Path());
            }
            EXPECT_EQ(Outside(Tree(Target.Path())), Outside(Case.WantNew ? New : Old));
            if (Where.empty()) break;
        }
        std::string Steps;
        for (const std::string& Step : Failed) Steps += (Steps.empty() ? "" : ", ") + Step;
        std::cout << "stopped at " << Case.Stop << ", recovery failed in turn at: " << Steps << std::endl;
    }
}

// Sets or clears the immutable flag of a file; false where the file system
// or the user cannot.
bool SetImmutable(const std::string& Path, bool On) {
    const int Fd = open(Path.c_str(), O_RDONLY);
    int Flags = 0;
    const bool Done = Fd >= 0 && ioctl(Fd, FS_IOC_GETFLAGS, &Flags) == 0 &&
                      (Flags = On ? Flags | FS_IMMUTABLE_FL : Flags & ~FS_IMMUTABLE_FL,
                       ioctl(Fd, FS_IOC_SETFLAGS, &Flags) == 0);
    if (Fd >= 0) close(Fd);
    return Done;
}

// A file the system will not move, found only when the move is tried: the
// recovery takes back what it moved and says so.
TEST(Recovery, AFileTheSystemWillNotMoveLeavesTheFolderAsItWasBeforeTheRecovery) {
    std::map<std::string, std::string> Old, New;
    OldAndNew(Old, New);
    TempDir Target;
    OldDatabase(Target.Path());
    std::string Step;
    for (int K = 1; Step != "move aside F2.dat"; ++K) {
        fs::remove_all(Target.Path());
        fs::create_directory(Target.Path());
        OldDatabase(Target.Path());
        ASSERT_TRUE(StopAt(Target.Path(), K, Step));
    }
    if (!SetImmutable(Target.File("F2.dat"), true)) GTEST_SKIP() << "no immutable files here";
    const auto Before = Tree(Target.Path());
    try {
        RecoverDatabase(Target.Path());
        ADD_FAILURE() << "recovered";
    } catch (const Exception& E) {
        const std::string Message = E.what();
        EXPECT_NE(Message.find("Cannot move file " + Target.File("F2.dat")), std::string::npos) << Message;
        EXPECT_NE(Message.find(Target.Path() + " is as it was before the recovery"), std::string::npos)
            << Message;
    }
    SetImmutable(Target.File("F2.dat"), false);
    EXPECT_EQ(Tree(Target.Path()), Before);
    RecoverDatabase(Target.Path());
    EXPECT_EQ(Tree(Target.Path()), New);
}

// In a shared sticky folder, another user plants a replacement that names
// the owner's files; the owner's recovery refuses it.
TEST(Recovery, AFolderPlantedByAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
    TempDir Dir;
    const std::string Target = Dir.File("shared/");
    fs::create_directory(Target);
    UsersFolder(Target);
    ASSERT_EQ(chmod(Target.c_str(), 01777), 0);
    ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
    const std::string Report = testsupport::InChildProcess([&] {
        if (setgid(65534) != 0 || setuid(65534) != 0) return std::string("no setuid");
        if (access(Target.c_str(), W_OK | X_OK) != 0) return std::string("unreachable");
        Plant(Target + kNew, {{"MASTER", "theirs"},
                              {"F1.dat", "theirs"},
                              {replacement::CompleteFile, replacement::Signature},
                              {replacement::PlanFile, "old MASTER\nold F1.dat\nnew F1.dat\nnew MASTER\n"}});
        return std::string("planted");
    });
    if (Report != "planted")
        GTEST_SKIP() << "the folder is out of reach of another user here (" << Report << ")";
    ExpectRefused(Target, Target + kNew, "belongs to another user");
}

// A file system mounted on a folder named like ours, with our mark inside:
// nothing on it is touched.
TEST(Recovery, AFileSystemMountedOnAFolderNamedLikeOursIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a file system";
    TempDir Target;
    UsersFolder(Target.Path());
    const std::string Mount = Target.File(kNew);
    fs::create_directory(Mount);
    if (mount("tmpfs", Mount.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct TUnmount {
        std::string Path;
        ~TUnmount() { umount2(Path.c_str(), MNT_DETACH); }
    } Unmount{Mount};
    Plant(Mount, {{"MASTER", "mounted"},
                  {"F1.dat", "mounted"},
                  {replacement::CompleteFile, replacement::Signature},
                  {replacement::PlanFile, "old F1.dat\nnew F1.dat\nnew MASTER\n"}});
    ExpectRefused(Target.Path(), Mount, "is on another file system");
}
#endif

}  // namespace
}  // namespace metastock
