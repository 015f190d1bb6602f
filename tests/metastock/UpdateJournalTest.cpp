// The journal of an update in place: a journal of any size is rolled back
// byte for byte after a stop at any step; a journal cut short anywhere is
// removed when the files show that nothing changed, and refused when they do
// not; a journal with a damaged entry is refused untouched; a stop or a
// failure inside the rollback itself leaves what the next recovery rolls
// back; an update keeps the rights of the files it rewrites.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <map>

#include "TestSupport.h"
#include "metastock/Append.h"
#include "metastock/Export.h"
#include "metastock/Import.h"
#include "metastock/Recovery.h"
#include "metastock/UpdateJournal.h"

namespace metastock {
namespace {

namespace fs = std::filesystem;
using testsupport::FolderContents;
using testsupport::TempDir;
using testsupport::TStepHook;

// Enough securities and days that correcting most days of each makes a
// journal of more than 1 MiB.
constexpr int kSecurities = 8;
constexpr int kDays = 5000;
constexpr int kFirstCorrected = 100;

TPriceRecord Rate(int Security, int Day, bool Corrected) {
    const double P = 10.0 + Security + (Day % 400) * 0.25 + (Corrected ? 0.5 : 0.0);
    return TPriceRecord{EncodeDate(2000, 1, 3) + Day, P, P + 1, P - 1, P + 0.25, 1000.0 + Day, 0};
}

// The database of kSecurities securities of 7 fields, the days from
// kFirstCorrected on corrected when Corrected, and one day more each when
// Grown.
void WriteDatabase(const std::string& Folder, bool Corrected, bool Grown, int Count = kSecurities) {
    TMetastockExport Export;
    Export.SetDirectory(Folder);
    Export.SetWriteEMASTER(true);
    for (int S = 0; S < Count; ++S) {
        Export.AddSymbol("SECURITY " + IntToStr(S), "S" + IntToStr(S), 7);
        for (int D = 0; D < kDays + (Grown ? 1 : 0); ++D)
            Export.AddCheckedRate(Rate(S, D, Corrected && D >= kFirstCorrected));
    }
    Export.CloseSymbol();
    Export.WriteMaster();
}

// A vendor's correction of the days from kFirstCorrected on, and one new day,
// for the first Count securities.
std::vector<TAppendSecurity> Correction(int Count = kSecurities) {
    std::vector<TAppendSecurity> Table;
    for (int S = 0; S < Count; ++S) {
        TAppendSecurity Security;
        Security.Symbol = "S" + IntToStr(S);
        for (int D = kFirstCorrected; D <= kDays; ++D) {
            TAppendRow Row;
            Row.Rate = Rate(S, D, true);
            Row.HasOpen = Row.HasOpenInterest = true;
            Row.Line = D;
            Security.Rows.push_back(Row);
        }
        Table.push_back(Security);
    }
    return Table;
}

TAppendOptions Replace() {
    TAppendOptions Options;
    Options.Source = "vendor.csv";
    Options.Replace = true;
    return Options;
}

#ifndef _WIN32
std::string Text(const std::string& Path) {
    const testsupport::Bytes Bytes = testsupport::ReadFile(Path);
    return std::string(Bytes.begin(), Bytes.end());
}

void WriteText(const std::string& Path, const std::string& Text) {
    testsupport::WriteFile(Path, testsupport::Bytes(Text.begin(), Text.end()));
}

// Where each entry of a version 2 journal begins, and where its end line
// does (the last offset).
std::vector<size_t> EntryOffsets(const std::string& Journal) {
    std::vector<size_t> Offsets;
    size_t At = Journal.find('\n') + 1;
    while (At < Journal.size()) {
        Offsets.push_back(At);
        const size_t End = Journal.find('\n', At);
        const std::string Line = Journal.substr(At, End - At);
        std::vector<std::string> Words;
        for (size_t From = 0; From <= Line.size();) {
            const size_t Space = std::min(Line.find(' ', From), Line.size());
            Words.push_back(Line.substr(From, Space - From));
            From = Space + 1;
        }
        size_t Size = 0;
        if (Words[0] == "whole") Size = std::stoul(Words[2]);
        if (Words[0] == "cut" || Words[0] == "tail") Size = std::stoul(Words[3]);
        At = End + 1 + Size;
    }
    return Offsets;
}

#endif

class UpdateJournal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Old = new std::map<std::string, std::string>;
        New = new std::map<std::string, std::string>;
        Journal = new std::string;
        TempDir Reference, Corrected;
        WriteDatabase(Reference.Path(), false, false);
        WriteDatabase(Corrected.Path(), true, true);
        *Old = FolderContents(Reference.Path());
        *New = FolderContents(Corrected.Path());
#ifndef _WIN32
        // The whole journal of the correction, as a stop right after it was
        // written leaves it: nothing has changed yet.
        TempDir Stopped;
        WriteDatabase(Stopped.Path(), false, false);
        const std::string Report = testsupport::InChildProcess([&] {
            const TStepHook Hook([](const std::string& Step) {
                if (Step.rfind("append ", 0) == 0) _exit(3);
            });
            AppendToDatabase(Stopped.Path(), Correction(), Replace());
            return std::string("done");
        });
        if (HoldsJournal(Stopped.Path())) *Journal = Text(Stopped.File(TUpdateJournal::FileName));
#endif
    }
    static void TearDownTestSuite() {
        delete Old;
        delete New;
        delete Journal;
    }

    static std::map<std::string, std::string>* Old;
    static std::map<std::string, std::string>* New;
    static std::string* Journal;
};

std::map<std::string, std::string>* UpdateJournal::Old = nullptr;
std::map<std::string, std::string>* UpdateJournal::New = nullptr;
std::string* UpdateJournal::Journal = nullptr;

TEST_F(UpdateJournal, ACorrectionOfManyDaysIsAppliedWhole) {
    TempDir Target;
    WriteDatabase(Target.Path(), false, false);
    const TAppendSummary Done = AppendToDatabase(Target.Path(), Correction(), Replace());
    EXPECT_EQ(Done.Appended, kSecurities);
    EXPECT_TRUE(FolderContents(Target.Path()) == *New) << "not the corrected database";
}

#ifndef _WIN32
TEST_F(UpdateJournal, AJournalOfMoreThanAMebibyteStoppedAtAnyStepIsRolledBackByteForByte) {
    ASSERT_GT(Journal->size(), size_t{1} << 20);
    std::vector<std::string> Stopped;
    for (int K = 1;; ++K) {
        TempDir Target;
        WriteDatabase(Target.Path(), false, false);
        const std::string Report = testsupport::InChildProcess([&] {
            int Calls = 0;
            const TStepHook Hook([&](const std::string&) {
                if (++Calls == K) _exit(3);
            });
            AppendToDatabase(Target.Path(), Correction(), Replace());
            return std::string("done");
        });
        if (Report == "done") {
            EXPECT_TRUE(FolderContents(Target.Path()) == *New) << "not the corrected database";
            break;
        }
        SCOPED_TRACE("stop " + std::to_string(K));
        const std::vector<std::string> Done = RecoverDatabase(Target.Path());
        const auto After = FolderContents(Target.Path());
        if (After != *Old) ADD_FAILURE() << "not the old database after the stop";
        Stopped.push_back(Done.empty() ? "nothing" : Done.front().substr(0, Done.front().find(' ')));
    }
    // The stops after the journal was written are rolled back.
    EXPECT_NE(std::find(Stopped.begin(), Stopped.end(), "rolled"), Stopped.end());
    EXPECT_GT(Stopped.size(), static_cast<size_t>(kSecurities));
}

TEST_F(UpdateJournal, AJournalCutShortChangedNothingAndIsRemovedWhenTheFilesAgree) {
    ASSERT_FALSE(Journal->empty());
    const std::vector<size_t> Offsets = EntryOffsets(*Journal);
    ASSERT_GE(Offsets.size(), 3u);
    // Every byte of the last entry's line, of the first and last bytes it
    // keeps and of the end line, and every 509th byte between; the start of
    // every entry; the signature's own bytes.
    std::vector<size_t> Cuts;
    const size_t Last = Offsets[Offsets.size() - 2], LastBytes = Journal->find('\n', Last) + 1;
    for (size_t At = Last; At < Journal->size(); ++At)
        if (At < LastBytes + 64 || At + 128 > Journal->size() || (At - LastBytes) % 509 == 0)
            Cuts.push_back(At);
    for (size_t At : Offsets) Cuts.push_back(At);
    for (size_t At = 0; At <= Offsets.front(); ++At) Cuts.push_back(At);
    TempDir Target;
    WriteDatabase(Target.Path(), false, false);
    for (const size_t Cut : Cuts) {
        SCOPED_TRACE("cut after " + std::to_string(Cut) + " bytes");
        WriteText(Target.File(TUpdateJournal::FileName), Journal->substr(0, Cut));
        fs::permissions(Target.File(TUpdateJournal::FileName),
                        fs::perms::owner_read | fs::perms::owner_write);
        const std::vector<std::string> Done = RecoverDatabase(Target.Path());
        ASSERT_EQ(Done.size(), 1u);
        EXPECT_EQ(Done[0].rfind("removed " + Target.File(TUpdateJournal::FileName), 0), 0u) << Done[0];
        ASSERT_TRUE(FolderContents(Target.Path()) == *Old) << "not the old database";
    }
}

TEST_F(UpdateJournal, AJournalCutShortIsRefusedWhenAFileDiffersFromWhatItRecords) {
    ASSERT_FALSE(Journal->empty());
    const std::vector<size_t> Offsets = EntryOffsets(*Journal);
    const std::string Cut = Journal->substr(0, Offsets.back() - 1);
    struct TCase {
        const char* What;
        void (*Change)(const std::string& Folder);
        const char* Named;
    };
    const TCase Cases[] = {
        {"MASTER changed",
         [](const std::string& F) {
             std::string M = Text(F + "MASTER");
             M[60] ^= 1;
             WriteText(F + "MASTER", M);
         },
         "MASTER differs from the copy the journal keeps"},
        {"a price file grown",
         [](const std::string& F) { WriteText(F + "F3.dat", Text(F + "F3.dat") + std::string(28, 'x')); },
         "F3.dat is "},
        {"a price file removed", [](const std::string& F) { fs::remove(F + "F7.dat"); }, "F7.dat is missing"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TempDir Target;
        WriteDatabase(Target.Path(), false, false);
        Case.Change(Target.Path());
        WriteText(Target.File(TUpdateJournal::FileName), Cut);
        fs::permissions(Target.File(TUpdateJournal::FileName),
                        fs::perms::owner_read | fs::perms::owner_write);
        const auto Before = FolderContents(Target.Path());
        const std::string Message =
            testsupport::MessageOf<Exception>([&] { RecoverDatabase(Target.Path()); });
        EXPECT_NE(Message.find("cut short"), std::string::npos) << Message;
        EXPECT_NE(Message.find(Case.Named), std::string::npos) << Message;
        EXPECT_TRUE(FolderContents(Target.Path()) == Before) << "changed";
    }
}

TEST_F(UpdateJournal, AJournalWithADamagedEntryIsRefusedUntouched) {
    ASSERT_FALSE(Journal->empty());
    const std::vector<size_t> Offsets = EntryOffsets(*Journal);
    // After an append that ran to its commit but for the journal's removal,
    // so that a damaged journal acted on would show.
    TempDir Target;
    WriteDatabase(Target.Path(), true, true);
    for (size_t E = 0; E + 1 < Offsets.size(); ++E) {
        // A bit of the entry's line, and one of its bytes where it has some.
        const size_t LineEnd = Journal->find('\n', Offsets[E]);
        std::vector<size_t> Flips = {Offsets[E] + 1, LineEnd - 1};
        if (Offsets[E + 1] > LineEnd + 1) Flips.push_back((LineEnd + 1 + Offsets[E + 1]) / 2);
        for (const size_t At : Flips) {
            SCOPED_TRACE("entry " + std::to_string(E + 1) + ", byte " + std::to_string(At));
            std::string Damaged = *Journal;
            Damaged[At] ^= 0x04;
            WriteText(Target.File(TUpdateJournal::FileName), Damaged);
            fs::permissions(Target.File(TUpdateJournal::FileName),
                            fs::perms::owner_read | fs::perms::owner_write);
            const auto Before = FolderContents(Target.Path());
            const std::string Message =
                testsupport::MessageOf<Exception>([&] { RecoverDatabase(Target.Path()); });
            EXPECT_NE(Message.find("damaged (entry " + std::to_string(E + 1) + " "), std::string::npos)
                << Message;
            EXPECT_NE(Message.find("put back a backup"), std::string::npos) << Message;
            EXPECT_TRUE(FolderContents(Target.Path()) == Before) << "changed";
            // Readers refuse the folder as long as the journal is there.
            TMetastockImport Reader;
            Reader.SetDirectory(Target.Path());
            EXPECT_THROW(Reader.ReadSymbols(), EUnfinishedWrite);
        }
    }
}

// A journal whose every checksum is right, as our writer makes them, that
// names what is no file of the database: a user's file, a path out of the
// folder. Nothing is removed, cut or written because it says so.
TEST_F(UpdateJournal, AWellFormedJournalNamingAUsersFileIsNeverActedOn) {
    for (const std::string Name : {"notes.txt", "../notes.txt", "F1.dat/../notes.txt"}) {
        SCOPED_TRACE(Name);
        TempDir Target;
        WriteDatabase(Target.Path(), false, false, 1);
        WriteText(Target.File("notes.txt"), "mine");
        {
            TUpdateJournal Planted(Target.Path());
            Planted.WillCreate(Name);
            Planted.Begin();
        }
        const auto Before = FolderContents(Target.Path());
        const std::string Message =
            testsupport::MessageOf<Exception>([&] { RecoverDatabase(Target.Path()); });
        EXPECT_NE(Message.find("names " + Name + ", which is no index or price file"), std::string::npos)
            << Message;
        EXPECT_TRUE(FolderContents(Target.Path()) == Before) << "changed";
    }
}

TEST_F(UpdateJournal, AStopOrAFailureInsideTheRollbackLeavesWhatTheNextRecoveryRollsBack) {
    // The update of two securities written whole but for its commit.
    constexpr int kCount = 2;
    TempDir Reference;
    WriteDatabase(Reference.Path(), false, false, kCount);
    const auto Before = FolderContents(Reference.Path());
    const auto Prepare = [](const std::string& Folder) {
        WriteDatabase(Folder, false, false, kCount);
        testsupport::InChildProcess([&] {
            const TStepHook Hook([](const std::string& Step) {
                if (Step == "commit") _exit(3);
            });
            AppendToDatabase(Folder, Correction(kCount), Replace());
            return std::string("done");
        });
        ASSERT_TRUE(HoldsJournal(Folder));
    };
    for (const bool Stop : {false, true}) {
        std::vector<std::string> Steps;
        for (int K = 1;; ++K) {
            SCOPED_TRACE(std::string(Stop ? "a stop" : "a failure") + " at rollback step " +
                         std::to_string(K));
            TempDir Target;
            Prepare(Target.Path());
            const std::string Report = testsupport::InChildProcess([&] {
                int Calls = 0;
                const TStepHook Hook([&](const std::string& Step) {
                    if (++Calls != K) return;
                    if (Stop) _exit(3);
                    throw EWriteError("injected failure at " + Step);
                });
                try {
                    RecoverDatabase(Target.Path());
                } catch (const EWriteError& E) {
                    return std::string(E.what());
                }
                return std::string("done");
            });
            if (Report == "done") break;
            Steps.push_back(Report);
            if (!Stop) {
                EXPECT_EQ(Report.rfind("Cannot recover the database in " + Target.Path(), 0), 0u) << Report;
                EXPECT_NE(Report.find("injected failure at "), std::string::npos) << Report;
                EXPECT_NE(Report.find("the next recovery rolls the update back"), std::string::npos)
                    << Report;
            }
            // The journal stays until the rollback is whole and on the disk.
            if (!HoldsJournal(Target.Path())) {
                EXPECT_TRUE(FolderContents(Target.Path()) == Before) << "not the old database";
                continue;
            }
            const TAppendSummary Next = AppendToDatabase(Target.Path(), {}, TAppendOptions{});
            ASSERT_EQ(Next.Notes.size(), 1u);
            EXPECT_EQ(Next.Notes[0].rfind("rolled back the update", 0), 0u) << Next.Notes[0];
            EXPECT_TRUE(FolderContents(Target.Path()) == Before) << "not the old database";
        }
        // Every file given back is a step of its own: MASTER, EMASTER, a cut
        // and a tail of each security, and the journal's removal.
        EXPECT_GE(Steps.size(), static_cast<size_t>(2 + 2 * kCount + 1));
    }
}

TEST_F(UpdateJournal, AnUpdateKeepsTheModeAndGroupOfTheFilesItRewrites) {
    TempDir Target;
    WriteDatabase(Target.Path(), false, false);
    // A group's database: files its members may write, and MASTER's group
    // another than the user's where the test may set one.
    const gid_t Group = geteuid() == 0 ? 4242 : getegid();
    for (const std::string Name : {"MASTER", "EMASTER", "F1.dat", "F2.dat"}) {
        ASSERT_EQ(chmod(Target.File(Name).c_str(), 0664), 0);
        ASSERT_EQ(chown(Target.File(Name).c_str(), static_cast<uid_t>(-1), Group), 0);
    }
    // F2.dat shares its data with another name: it is rebuilt beside.
    TempDir Elsewhere;
    fs::create_hard_link(Target.File("F2.dat"), Elsewhere.File("snapshot"));
    AppendToDatabase(Target.Path(), Correction(), Replace());
    for (const std::string Name : {"MASTER", "EMASTER", "F1.dat", "F2.dat"}) {
        SCOPED_TRACE(Name);
        struct stat Info;
        ASSERT_EQ(stat(Target.File(Name).c_str(), &Info), 0);
        EXPECT_EQ(Info.st_mode & 07777, 0664u);
        EXPECT_EQ(Info.st_gid, Group);
    }
    EXPECT_TRUE(FolderContents(Target.Path()) == *New) << "not the corrected database";
}
#endif

}  // namespace
}  // namespace metastock
