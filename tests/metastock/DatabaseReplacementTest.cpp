#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "TestSupport.h"
#include "metastock/DatabaseReplacement.h"
#include "metastock/Export.h"

namespace metastock {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Every entry of a folder by name: a file's bytes as text, "<folder>" for a
// folder.
std::map<std::string, std::string> Contents(const std::string& Folder) {
    std::map<std::string, std::string> Entries;
    std::error_code Missing;
    for (const auto& Entry : fs::directory_iterator(Folder, Missing)) {
        // The database lock's file on Windows, which stays.
        if (Entry.path().filename() == ".metastock-lock") continue;
        const auto Bytes = Entry.is_directory() ? testsupport::Bytes{} : ReadFile(Entry.path().string());
        Entries[Entry.path().filename().string()] =
            Entry.is_directory() ? "<folder>" : std::string(Bytes.begin(), Bytes.end());
    }
    return Entries;
}

// A database of Count securities with one rate each.
void WriteDatabase(const std::string& Folder, int Count, bool EMaster, double Price) {
    TMetastockExport Export;
    Export.SetDirectory(Folder);
    Export.SetWriteEMASTER(EMaster);
    for (int I = 0; I < Count; ++I) {
        Export.AddSymbol("NAME", "S" + IntToStr(I), 5);
        Export.AddRate(EncodeDate(2005, 3, 15), 0, Price, Price, Price, 100);
    }
    Export.CloseSymbol();
    Export.WriteMaster();
}

TEST(DatabaseReplacement, CommitReplacesTheOldDatabaseAndLeavesOtherFiles) {
    TempDir Target, Expected;
    WriteDatabase(Target.Path(), 4, true, 1.0);
    WriteFile(Target.File("notes.txt"), {'m', 'e'});
    WriteFile(Target.File("F7.dat"), {'x'});  // not listed by the old MASTER
    WriteDatabase(Expected.Path(), 2, false, 2.0);
    auto Want = Contents(Expected.Path());
    Want["notes.txt"] = "me";
    Want["F7.dat"] = "x";

    TDatabaseReplacement Replacement(Target.Path());
    ASSERT_EQ(Replacement.Directory().rfind(Target.Path() + ".metastock-new-", 0), 0u);
    WriteDatabase(Replacement.Directory(), 2, false, 2.0);
    Replacement.Commit(true);
    EXPECT_EQ(Contents(Target.Path()), Want);
}

TEST(DatabaseReplacement, WithoutCommitTheTargetStaysAsItWas) {
    TempDir Target;
    WriteDatabase(Target.Path(), 2, true, 1.0);
    const auto Before = Contents(Target.Path());
    {
        TDatabaseReplacement Replacement(Target.Path());
        WriteDatabase(Replacement.Directory(), 3, false, 2.0);
    }
    EXPECT_EQ(Contents(Target.Path()), Before);

    // A folder it made is removed again; one without MASTER is no database.
    const std::string Missing = Target.File("new/deeper");
    {
        TDatabaseReplacement Replacement(Missing);
        EXPECT_TRUE(fs::is_directory(Missing));
        EXPECT_THROW(Replacement.Commit(true), Exception);
    }
    EXPECT_FALSE(fs::exists(Missing));
}

TEST(DatabaseReplacement, CommitReplacesLinksWithoutWritingThroughThem) {
    TempDir Target, Other;
    WriteDatabase(Other.Path(), 2, false, 1.0);
    const auto Untouched = Contents(Other.Path());
    fs::create_hard_link(Other.File("MASTER"), Target.File("MASTER"));
    const bool Linked = testsupport::MakeSymlink(Other.File("F1.dat"), Target.File("F1.dat"));

    TDatabaseReplacement Replacement(Target.Path());
    WriteDatabase(Replacement.Directory(), 1, false, 2.0);
    Replacement.Commit(true);
    EXPECT_EQ(Contents(Other.Path()), Untouched);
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
        WriteDatabase(Source.Path(), 2, false, 1.0);
        if (!Case.Link(Source.File(Case.Name), Target.File(Case.Name))) continue;
        TDatabaseReplacement Replacement(Target.Path());
        WriteDatabase(Replacement.Directory(), 2, false, 2.0);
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
    WriteDatabase(Source.Path(), 2, false, 1.0);
    WriteDatabase(Target.Path(), 2, false, 1.0);
    TDatabaseReplacement Replacement(Target.Path());
    WriteDatabase(Replacement.Directory(), 2, false, 1.0);
    EXPECT_NO_THROW(Replacement.RefuseSharingFilesWith(Source.Path()));
}

}  // namespace
}  // namespace metastock
