// The library's copy of a whole database, as a program that embeds the
// library calls it: every byte copied, and a stop from any of its events, a
// refusal or a source that is not whole leaves the target as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "metastock/Copy.h"
#include "metastock/DatabaseReplacement.h"

namespace metastock {
namespace {

using testsupport::FolderContents;
using testsupport::TempDir;
using testsupport::WriteSmallDatabase;

TEST(CopyDatabase, AStopFromAnyEventLeavesTheTargetAsItWasAndACopyIsByteForByte) {
    TempDir Source, Target;
    WriteSmallDatabase(Source.Path(), 3, true, 2.0);
    WriteSmallDatabase(Target.Path(), 2, false, 1.0);
    const auto Old = FolderContents(Target.Path());
    struct Case {
        const char* Event;
        std::function<void(TDatabaseCopyEvents&)> Stop;
    };
    const std::vector<Case> Cases = {
        {"OnStart",
         [](TDatabaseCopyEvents& E) { E.OnStart = [](const TMetastockImport&) { throw EAbort(); }; }},
        {"OnRecords",
         [](TDatabaseCopyEvents& E) { E.OnRecords = [](int, const uint8_t*, size_t) { throw EAbort(); }; }},
        {"OnSecurity",
         [](TDatabaseCopyEvents& E) {
             E.OnSecurity = [](int Done, int) {
                 if (Done == 2) throw EAbort();
             };
         }},
        {"OnCopied", [](TDatabaseCopyEvents& E) { E.OnCopied = [] { throw EAbort(); }; }},
    };
    for (const Case& C : Cases) {
        TDatabaseCopyEvents Events;
        C.Stop(Events);
        EXPECT_THROW(CopyDatabase(Source.Path(), Target.Path(), true, true, Events), EAbort) << C.Event;
        EXPECT_EQ(FolderContents(Target.Path()), Old) << C.Event;
    }
    std::vector<std::string> Notes;
    TDatabaseCopyEvents Events;
    Events.OnNote = [&Notes](const std::string& Note) { Notes.push_back(Note); };
    CopyDatabase(Source.Path(), Target.Path(), true, true, Events);
    EXPECT_EQ(FolderContents(Target.Path()), FolderContents(Source.Path()));
    EXPECT_TRUE(Notes.empty()) << Notes.front();
}

TEST(CopyDatabase, ARefusalLeavesTheTargetAsItWasOrUnmade) {
    TempDir Source, Target, Parent;
    WriteSmallDatabase(Source.Path(), 3, false, 2.0);
    WriteSmallDatabase(Target.Path(), 2, false, 1.0);
    const auto Old = FolderContents(Target.Path());
    // The same folder, however it is spelled.
    EXPECT_EQ(testsupport::MessageOf<Exception>(
                  [&] { CopyDatabase(Source.Path(), Source.Path() + PathDelim + ".", false, true); }),
              SameFolderMessage);
    // A database in the way, unless told to replace it.
    EXPECT_THROW(CopyDatabase(Source.Path(), Target.Path(), false, false), EDatabaseExists);
    EXPECT_EQ(FolderContents(Target.Path()), Old);
    // A source whose MASTER lists a price file that is missing: refused
    // before the target is made.
    std::filesystem::remove(PathOfText(Source.File("F2.dat")));
    const std::string Missing = Parent.File("new");
    const std::string Message =
        testsupport::MessageOf<EStreamError>([&] { CopyDatabase(Source.Path(), Missing, false, false); });
    EXPECT_NE(Message.find(Source.File("F2.dat")), std::string::npos) << Message;
    EXPECT_FALSE(std::filesystem::exists(PathOfText(Missing)));
    EXPECT_THROW(CopyDatabase(Source.Path(), Target.Path(), false, true), EStreamError);
    EXPECT_EQ(FolderContents(Target.Path()), Old);
}

}  // namespace
}  // namespace metastock
