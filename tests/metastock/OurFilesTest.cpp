// The files of ours in a database folder as a hostile or careless user would
// leave them: the update journal and a replacement's plan and mark, planted
// as links, hard links, files others may write, another user's files,
// folders and pipes. Each is refused by what it is, and nothing of it is
// read; a new file of ours gets the rights asked, whatever the umask.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "metastock/OurFiles.h"
#include "metastock/ReplacementFolders.h"
#include "metastock/UpdateJournal.h"
#include "metastock/platform/SysUtils.h"

namespace metastock {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// A user other than the one running the tests, whom only root can give a file.
constexpr unsigned kOtherId = 12345;

bool Root() {
#ifndef _WIN32
    return ::geteuid() == 0;
#else
    return false;
#endif
}

std::string ReadText(const std::string& Path) {
    const testsupport::Bytes Data = testsupport::ReadFile(Path);
    return std::string(Data.begin(), Data.end());
}

// A journal as an update writes it, of one index file.
std::string JournalText() {
    TempDir Dir;
    {
        TUpdateJournal Journal(Dir.Path());
        Journal.KeepWhole("MASTER", testsupport::Hex("02 00 02 00 00"));
        Journal.Begin();
    }
    return ReadText(Dir.File(TUpdateJournal::FileName));
}

// One kind of file of ours: where it stands in the target T and what a
// writer of ours puts in it.
struct TKind {
    const char* Name;
    std::function<std::string(const std::string& T)> Folder;  // made, ending in the delimiter
    const char* FileName;
    std::function<std::string()> Text;
};

std::string NewFolder(const std::string& T) {
    const std::string Folder = T + replacement::NewPrefix + "aaaaaaaaaaaa";
    EXPECT_TRUE(replacement::MakeOurFolder(Folder));
    return Folder + "/";
}

const TKind kKinds[] = {
    {"Journal", [](const std::string& T) { return T; }, TUpdateJournal::FileName, JournalText},
    {"Plan", NewFolder, replacement::PlanFile,
     [] {
         return replacement::TPlan{{"MASTER", "F1.dat"}, {"F1.dat", "MASTER"}}.Text();
     }},
    {"Mark", NewFolder, replacement::MarkFile, [] { return std::string(replacement::Signature); }},
};

// What a case leaves under the name of a file of ours, and how it is taken.
struct TCase {
    const char* Name;
    // Plants the entry Path in Folder, the file of ours holding Text; false
    // with Skip set when this user cannot.
    std::function<bool(const std::string& Folder, const std::string& Path, const std::string& Text,
                       std::string& Skip)>
        Plant;
    const char* Refusal;  // a part of the reason; null: trusted
};

void WriteOurs(const std::string& Path, const std::string& Text) {
    ours::RemoveEntry(Path);
    ours::WriteOurFile(Path, Text, 0600);
}

const TCase kCases[] = {
    {"RegularFileOfOurs",
     [](const std::string&, const std::string& Path, const std::string& Text, std::string&) {
         WriteOurs(Path, Text);
         return true;
     },
     nullptr},
    {"Folder",
     [](const std::string&, const std::string& Path, const std::string&, std::string&) {
         ours::RemoveEntry(Path);
         return fs::create_directory(Path);
     },
     "folder"},
#ifndef _WIN32
    {"SymbolicLinkToAFileOfOurs",
     [](const std::string& Folder, const std::string& Path, const std::string& Text, std::string&) {
         WriteOurs(Folder + "elsewhere", Text);
         ours::RemoveEntry(Path);
         return ::symlink("elsewhere", Path.c_str()) == 0;
     },
     "symbolic link"},
    {"SecondHardLink",
     [](const std::string& Folder, const std::string& Path, const std::string& Text, std::string&) {
         WriteOurs(Path, Text);
         return ::link(Path.c_str(), (Folder + "second").c_str()) == 0;
     },
     "other hard links"},
    {"GroupWritable",
     [](const std::string&, const std::string& Path, const std::string& Text, std::string&) {
         WriteOurs(Path, Text);
         return ::chmod(Path.c_str(), 0620) == 0;
     },
     "others may write it"},
    {"OtherWritable",
     [](const std::string&, const std::string& Path, const std::string& Text, std::string&) {
         WriteOurs(Path, Text);
         return ::chmod(Path.c_str(), 0602) == 0;
     },
     "others may write it"},
    {"AnotherUsers",
     [](const std::string&, const std::string& Path, const std::string& Text, std::string& Skip) {
         if (!Root()) {
             Skip = "only root can give a file to another user";
             return false;
         }
         WriteOurs(Path, Text);
         return ::chown(Path.c_str(), kOtherId, kOtherId) == 0;
     },
     "belongs to another user"},
    {"Pipe",
     [](const std::string&, const std::string& Path, const std::string&, std::string&) {
         ours::RemoveEntry(Path);
         return ::mkfifo(Path.c_str(), 0600) == 0;
     },
     "pipe"},
#endif
};

// Names in the messages of a failed case, not the bytes of the objects.
void PrintTo(const TKind& Kind, std::ostream* Out) {
    *Out << Kind.Name;
}
void PrintTo(const TCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class OurFileTrust : public ::testing::TestWithParam<std::tuple<TKind, TCase>> {};

TEST_P(OurFileTrust, OnlyARegularFileOfOursIsRead) {
    const auto& [Kind, Case] = GetParam();
    TempDir T;
    const std::string Folder = Kind.Folder(T.Path());
    const std::string Path = Folder + Kind.FileName;
    const std::string Text = Kind.Text();
    std::string Skip;
    if (!Case.Plant(Folder, Path, Text, Skip)) {
        if (!Skip.empty()) GTEST_SKIP() << Skip;
        FAIL() << "cannot plant " << Path;
    }

    // A read that waits (on a pipe without a writer) fails the test, not hangs it.
    std::string Read = "unread", Why;
    auto Reading =
        std::async(std::launch::async, [&] { return ours::ReadOurFile(Path, 1 << 20, Read, Why); });
    if (Reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
#ifndef _WIN32
        const int Writer = ::open(Path.c_str(), O_RDWR | O_NONBLOCK);
        Reading.wait();
        if (Writer >= 0) ::close(Writer);
#endif
        FAIL() << Path << ": the read waited";
    }
    const bool Trusted = Reading.get();
    if (!Case.Refusal) {
        EXPECT_TRUE(Trusted) << Why;
        EXPECT_EQ(Why, "");
        EXPECT_EQ(Read, Text);
        return;
    }
    EXPECT_FALSE(Trusted);
    EXPECT_NE(Why.find(Case.Refusal), std::string::npos) << Why;
    EXPECT_EQ(Read, "") << "bytes were read from a file refused";
}

INSTANTIATE_TEST_SUITE_P(Table, OurFileTrust,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(kCases)),
                         [](const auto& Info) {
                             return std::string(std::get<0>(Info.param).Name) + std::get<1>(Info.param).Name;
                         });

// An entry in the way of a new file of ours: planted by someone else, or
// left by a stopped run of this user.
struct TInTheWay {
    const char* Name;
    std::function<bool(const std::string& T, const std::string& Path)> Plant;
    const char* Refusal;  // a part of the reason; null: the user's own leftover, replaced
    bool RootOnly = false;
};

const TInTheWay kInTheWay[] = {
    {"Folder", [](const std::string&, const std::string& Path) { return fs::create_directory(Path); },
     "it is no file"},
    {"OwnLeftover",
     [](const std::string&, const std::string& Path) {
         ours::WriteOurFile(Path, "left", 0600);
         return true;
     },
     nullptr},
#ifndef _WIN32
    {"SymbolicLinkToAFileOfOurs",
     [](const std::string& T, const std::string& Path) {
         ours::WriteOurFile(T + "elsewhere", "left", 0600);
         return ::symlink("elsewhere", Path.c_str()) == 0;
     },
     "it is a symbolic link"},
    {"AnotherUsersFile",
     [](const std::string&, const std::string& Path) {
         ours::WriteOurFile(Path, "left", 0600);
         return Root() && ::chown(Path.c_str(), kOtherId, kOtherId) == 0;
     },
     "it belongs to another user", true},
    // Removing a leftover of this user's own only unlinks its name: another
    // link keeps its bytes, and a mode that let others write it is no reason
    // to keep it.
    {"OwnLeftoverWithASecondLink",
     [](const std::string& T, const std::string& Path) {
         ours::WriteOurFile(Path, "left", 0600);
         return ::link(Path.c_str(), (T + "elsewhere").c_str()) == 0;
     },
     nullptr},
    {"OwnLeftoverOthersMayWrite",
     [](const std::string&, const std::string& Path) {
         ours::WriteOurFile(Path, "left", 0600);
         return ::chmod(Path.c_str(), 0666) == 0;
     },
     nullptr},
#endif
};

TEST(OurFiles, CreateRefusesAnEntryInTheWayUnlessItIsTheUsersOwnLeftover) {
    for (const TInTheWay& Case : kInTheWay) {
        SCOPED_TRACE(Case.Name);
        TempDir T;
        const std::string Path = T.File(TUpdateJournal::FileName);
        if (!Case.Plant(T.Path(), Path)) {
            if (!Case.RootOnly || Root()) ADD_FAILURE() << "cannot plant " << Path;
            if (Case.RootOnly)
                std::printf("[ SKIPPED  ] %s: only root can give a file to another user\n", Case.Name);
            continue;
        }
        const auto Before = testsupport::FolderContents(T.Path());
        if (Case.Refusal) {
            const auto Error = testsupport::Thrown<EFCreateError>([&] { ours::CreateOurFile(Path, 0600); });
            const std::string Message = Error ? MessageWithReason(*Error) : "not refused";
            EXPECT_NE(Message.find(Path), std::string::npos) << Message;
            EXPECT_NE(Message.find(Case.Refusal), std::string::npos) << Message;
            EXPECT_EQ(testsupport::FolderContents(T.Path()), Before) << "an entry in the way was changed";
#ifndef _WIN32
            if (std::string(Case.Name).starts_with("SymbolicLink")) {
                EXPECT_TRUE(fs::is_symlink(Path));
            }
#endif
            continue;
        }
        {
            const auto File = ours::CreateOurFile(Path, 0600);
            File->WriteBuffer("new", 3);
        }
        EXPECT_EQ(ReadText(Path), "new");
        std::string Text, Why;
        EXPECT_TRUE(ours::ReadOurFile(Path, 100, Text, Why)) << Why;
        if (fs::exists(T.File("elsewhere"))) {
            EXPECT_EQ(ReadText(T.File("elsewhere")), "left");
        }
    }
}

#ifndef _WIN32
// Sets the umask for the life of the object.
struct TUmask {
    mode_t Old;
    explicit TUmask(mode_t Mask) : Old(::umask(Mask)) {}
    ~TUmask() { ::umask(Old); }
};

mode_t ModeOf(const std::string& Path) {
    struct stat Info {};
    EXPECT_EQ(::lstat(Path.c_str(), &Info), 0) << Path;
    return Info.st_mode & 07777;
}

TEST(OurFiles, CreateGivesTheModeAskedWhateverTheUmask) {
    for (const mode_t Mask : {mode_t{0}, mode_t{022}, mode_t{077}})
        for (const mode_t Mode : {mode_t{0600}, mode_t{0644}}) {
            SCOPED_TRACE("umask " + std::to_string(Mask) + ", mode " + std::to_string(Mode));
            TempDir T;
            const TUmask Umask(Mask);
            ours::WriteOurFile(T.File(TUpdateJournal::FileName), "x", Mode);
            EXPECT_EQ(ModeOf(T.File(TUpdateJournal::FileName)), Mode);
        }
}

TEST(OurFiles, CreateLikeAFileTakesItsModeAndGroup) {
    // The group of the file it replaces: another group, where root may give it.
    const gid_t Group = Root() ? kOtherId : ::getgid();
    if (!Root()) std::printf("[ SKIPPED  ] another group: only root can give a file any group\n");
    struct TLike {
        const char* Name;
        mode_t Mode;      // of the file replaced; 0: none there
        mode_t Expected;  // of the new file
    };
    const TLike Likes[] = {
        {"GroupReadable", 0640, 0640},
        {"EveryoneReadable", 0644, 0644},
        {"SetIdBitsAreNotKept", 06750, 0750},
        {"NoneThere", 0, 0600},
    };
    for (const mode_t Mask : {mode_t{0}, mode_t{077}})
        for (const TLike& Like : Likes) {
            SCOPED_TRACE(std::string(Like.Name) + ", umask " + std::to_string(Mask));
            TempDir T;
            const std::string Old = T.File("MASTER"), New = T.File(TUpdateJournal::ScratchFileName);
            if (Like.Mode != 0) {
                testsupport::WriteFile(Old, testsupport::Hex("00"));
                ASSERT_EQ(::chown(Old.c_str(), static_cast<uid_t>(-1), Group), 0);
                ASSERT_EQ(::chmod(Old.c_str(), Like.Mode), 0);
            }
            const TUmask Umask(Mask);
            ours::CreateOurFile(New, 0600, Old).reset();
            EXPECT_EQ(ModeOf(New), Like.Expected);
            struct stat Info {};
            ASSERT_EQ(::lstat(New.c_str(), &Info), 0);
            EXPECT_EQ(Info.st_gid, Like.Mode != 0 ? Group : ::getegid());
        }
}
#endif

}  // namespace
}  // namespace metastock
