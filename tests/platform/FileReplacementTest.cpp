// The replacement of one file whole: the name shows the old content until
// Commit and the new one after, the new file takes the old one's mode, and
// nothing of it stays behind when it is not committed.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <string>

#include "TestSupport.h"
#include "metastock/platform/FileReplacement.h"
#include "metastock/platform/SysUtils.h"

namespace metastock {
namespace {

using testsupport::Bytes;
using testsupport::FolderContents;
using testsupport::TempDir;
using testsupport::WriteFile;

void WriteText(int Handle, const std::string& Text) {
#ifdef _WIN32
    ASSERT_EQ(::_write(Handle, Text.data(), static_cast<unsigned>(Text.size())),
              static_cast<int>(Text.size()));
#else
    ASSERT_EQ(::write(Handle, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
#endif
}

TEST(FileReplacement, TheOldFileStaysUntilCommitAndNothingIsLeftWithout) {
    TempDir Dir;
    WriteFile(Dir.File("table.csv"), Bytes{'o', 'l', 'd'});
    {
        TFileReplacement Replacement(PathOfText(Dir.File("table.csv")), "table.csv");
        WriteText(Replacement.Handle(), "new");
        EXPECT_EQ(FolderContents(Dir.Path()).at("table.csv"), "old");
    }
    EXPECT_EQ(FolderContents(Dir.Path()), (std::map<std::string, std::string>{{"table.csv", "old"}}));
    {
        TFileReplacement Replacement(PathOfText(Dir.File("table.csv")), "table.csv");
        WriteText(Replacement.Handle(), "new");
        Replacement.Commit();
    }
    EXPECT_EQ(FolderContents(Dir.Path()), (std::map<std::string, std::string>{{"table.csv", "new"}}));
    // A folder where nothing can be made: the name the user gave is named.
    EXPECT_EQ(testsupport::MessageOf<EFCreateError>([&] {
                  TFileReplacement Replacement(PathOfText(Dir.File("missing") + PathDelim + "t.csv"),
                                               "t.csv");
              }).rfind("Cannot create file t.csv", 0),
              0u);
}

#ifndef _WIN32
TEST(FileReplacement, TheNewFileTakesTheOldModeAndALinkIsReplacedNotWrittenThrough) {
    TempDir Dir;
    WriteFile(Dir.File("table.csv"), Bytes{'o', 'l', 'd'});
    ASSERT_EQ(::chmod(Dir.File("table.csv").c_str(), 0640), 0);
    {
        TFileReplacement Replacement(PathOfText(Dir.File("table.csv")), "table.csv");
        WriteText(Replacement.Handle(), "new");
        Replacement.Commit();
    }
    struct stat Info {};
    ASSERT_EQ(::stat(Dir.File("table.csv").c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, 0640u);

    // A link planted at the name: the link goes, what it leads to stays.
    WriteFile(Dir.File("theirs"), Bytes{'k', 'e', 'e', 'p'});
    ASSERT_EQ(::symlink(Dir.File("theirs").c_str(), Dir.File("link.csv").c_str()), 0);
    {
        TFileReplacement Replacement(PathOfText(Dir.File("link.csv")), "link.csv");
        WriteText(Replacement.Handle(), "new");
        Replacement.Commit();
    }
    EXPECT_EQ(FolderContents(Dir.Path()).at("theirs"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(PathOfText(Dir.File("link.csv"))));
    EXPECT_EQ(FolderContents(Dir.Path()).at("link.csv"), "new");
}
#endif

}  // namespace
}  // namespace metastock
