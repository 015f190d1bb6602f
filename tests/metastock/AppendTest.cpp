// Adding days and securities to a database in place: the result is what the
// export writes for the whole, a table given twice changes nothing, refusals
// and failures at each step leave the database as it was, and a journal that
// is not ours is never acted on.
#include <gtest/gtest.h>
#ifndef _WIN32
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

// Securities of 5, 6 and 7 fields, and what rows each has: the first Old
// days are the database's, the rest are added.
struct TSecurity {
    const char* Symbol;
    // 5 fields lack the open price and the open interest, 6 add the open price, and 7 have both;
    // Row sets its flags by this.
    int Fields;
    int Days;
};
// The index here is the number that Rate and Row take, the place in Table's result and, plus one,
// the entry in MASTER: SEVEN is index 2, entry 3 and F3.dat. The refusal cases and the disk test
// count on this order.
const TSecurity kOld[] = {{"FIVE", 5, 30}, {"SIX", 6, 20}, {"SEVEN", 7, 25}};
const TSecurity kNew = {"NEW", 7, 3};
constexpr int kAddedDays = 2;

// A price depends on nothing but the two indexes, so the export and the table build equal records
// independently. Rate(1, 2) is 2024-01-03 with open 11.5, high 12.5, low 10.5, close 12, volume
// 1002 and open interest 52. The steps of a quarter are exact in a 4-byte real, so storing changes
// none of them.
TPriceRecord Rate(int Security, int Day) {
    const double P = 10.0 + Security + Day * 0.25;
    return TPriceRecord{EncodeDate(2024, 1, 1) + Day, P, P + 1, P - 1, P + 0.5, 1000.0 + Day, 50.0 + Day};
}

// The export's database of the securities' first Days days each (and the
// new security when WithNew).
void WriteExpected(const std::string& Folder, bool EMaster, int Extra, bool WithNew) {
    TMetastockExport Export;
    Export.SetDirectory(Folder);
    Export.SetWriteEMASTER(EMaster);
    // Extra sets how many days follow the stored ones: 0 gives FIVE days 0 to 29, and 2 gives days
    // 0 to 31, the same days that Table adds.
    for (int S = 0; S < 3; ++S) {
        Export.AddSymbol(kOld[S].Symbol, kOld[S].Symbol, kOld[S].Fields);
        for (int D = 0; D < kOld[S].Days + Extra; ++D) Export.AddCheckedRate(Rate(S, D));
    }
    // The new security comes last, since an update gives it the entry after the stored ones;
    // another order would give other files.
    if (WithNew) {
        Export.AddSymbol(kNew.Symbol, kNew.Symbol, kNew.Fields);
        for (int D = 0; D < kNew.Days; ++D) Export.AddCheckedRate(Rate(3, D));
    }
    Export.CloseSymbol();
    Export.WriteMaster();
}

// Builds a row as a table would give it: columns that the field count lacks are flagged as missing
// and their values overwritten, so that flag and value agree. Line is what the refusals quote.
TAppendRow Row(int Security, int Fields, int Day, int64_t Line) {
    TAppendRow Out;
    Out.Rate = Rate(Security, Day);
    Out.HasOpen = Fields > 5;
    Out.HasOpenInterest = Fields > 6;
    if (!Out.HasOpen) Out.Rate.Open = -1;
    if (!Out.HasOpenInterest) Out.Rate.OpenInterest = 0;
    Out.Line = Line;
    return Out;
}

// The table of the added days, given in reverse order, and a new security.
std::vector<TAppendSecurity> Table(int From = 0) {
    std::vector<TAppendSecurity> Securities;
    int64_t Line = 2;
    for (int S = 0; S < 3; ++S) {
        TAppendSecurity Security;
        Security.Symbol = Security.Name = kOld[S].Symbol;
        for (int D = kOld[S].Days + kAddedDays - 1; D >= kOld[S].Days - From; --D)
            Security.Rows.push_back(Row(S, kOld[S].Fields, D, Line++));
        Securities.push_back(Security);
    }
    TAppendSecurity New;
    New.Symbol = New.Name = kNew.Symbol;
    for (int D = 0; D < kNew.Days; ++D) New.Rows.push_back(Row(3, kNew.Fields, D, Line++));
    Securities.push_back(New);
    return Securities;
}

TAppendOptions Options() {
    TAppendOptions Out;
    Out.Source = "day.csv";
    return Out;
}

TEST(Append, AddsDaysAndSecuritiesAsTheExportWritesTheWhole) {
    for (const bool EMaster : {false, true}) {
        SCOPED_TRACE(EMaster ? "with EMASTER" : "without EMASTER");
        TempDir Target, Expected;
        WriteExpected(Target.Path(), EMaster, 0, false);
        WriteExpected(Expected.Path(), EMaster, kAddedDays, true);
        testsupport::WriteFile(Target.File("notes.txt"), {'m', 'e'});
        // A file that is not the database's lies in the folder too; an update must keep it, so it
        // is added to the contents expected.
        auto Want = FolderContents(Expected.Path());
        Want["notes.txt"] = "me";

        const TAppendSummary Done = AppendToDatabase(Target.Path(), Table(), Options());
        // 2 days for each of 3 securities and 3 for the new one make 9. The new security counts as
        // Added, not as Extended.
        EXPECT_EQ(Done.Appended, 3 * kAddedDays + kNew.Days);
        EXPECT_EQ(Done.Extended, 3);
        EXPECT_EQ(Done.Added, 1);
        EXPECT_EQ(FolderContents(Target.Path()), Want);

        // Yesterday's table again, and one that repeats stored days: nothing
        // changes, and each stored day is counted as skipped.
        std::vector<TAppendSecurity> Again = Table(3);
        // Leaves out the new security: its 3 days are stored by now and would be counted as
        // skipped as well.
        Again.pop_back();
        const TAppendSummary Twice = AppendToDatabase(Target.Path(), Again, Options());
        EXPECT_EQ(Twice.Appended, 0);
        // Rows per security are the 2 just added and 3 older ones, 15 in total.
        EXPECT_EQ(Twice.Skipped, 3 * (kAddedDays + 3));
        EXPECT_EQ(FolderContents(Target.Path()), Want);
    }
}

TEST(Append, ADryRunCountsAndWritesNothing) {
    TempDir Target;
    WriteExpected(Target.Path(), true, 0, false);
    const auto Before = FolderContents(Target.Path());
    TAppendOptions Dry = Options();
    Dry.DryRun = true;
    const TAppendSummary Done = AppendToDatabase(Target.Path(), Table(), Dry);
    EXPECT_EQ(Done.Appended, 3 * kAddedDays + kNew.Days);
    EXPECT_EQ(FolderContents(Target.Path()), Before);
}

TEST(Append, WhatDisagreesWithTheDatabaseIsRefusedBeforeAnythingIsWritten) {
    struct TCase {
        const char* What;
        void (*Change)(std::vector<TAppendSecurity>& Table);
        const char* Message;  // a part of the message
    };
    // The indexes are those of Table: T[0] to T[2] are the stored securities and T[3] the new one.
    // SIX already has day 21 in the table, which is 2024-01-22, so one more row of it is a
    // duplicate. Entry 1 belongs to FIVE, not SEVEN, and entry 9 lies beyond the three stored.
    const TCase Cases[] = {
        {"a stored day with other values",
         [](std::vector<TAppendSecurity>& T) {
             TAppendRow Changed = Row(0, 5, 4, 99);
             Changed.Rate.Close += 1;
             T[0].Rows.push_back(Changed);
         },
         "day.csv:99: FIVE already holds 2024-01-05 with other values (stored:"},
        {"two rows of one day",
         [](std::vector<TAppendSecurity>& T) { T[1].Rows.push_back(Row(1, 6, 21, 98)); },
         "a second row of SIX for 2024-01-22, after line"},
        {"an open price for a 5-field security",
         [](std::vector<TAppendSecurity>& T) { T[0].Rows[0].HasOpen = true; }, "an open price for FIVE"},
        {"another period", [](std::vector<TAppendSecurity>& T) { T[0].Periodicity = 'W'; },
         "the table gives FIVE the period W"},
        {"another field count", [](std::vector<TAppendSecurity>& T) { T[2].FieldCount = 6; },
         "the table gives SEVEN 6 fields"},
        {"an entry of another symbol", [](std::vector<TAppendSecurity>& T) { T[2].Entry = 1; }, "entry 1 of"},
        {"an entry beyond MASTER for a symbol it holds",
         [](std::vector<TAppendSecurity>& T) { T[2].Entry = 9; }, "entry 9 lies beyond the"},
        {"a value a 4-byte real cannot hold",
         [](std::vector<TAppendSecurity>& T) { T[3].Rows[1].Rate.Volume = 1e39; },
         "no value a 4-byte real holds"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TempDir Target;
        WriteExpected(Target.Path(), true, 0, false);
        const auto Before = FolderContents(Target.Path());
        std::vector<TAppendSecurity> Securities = Table();
        Case.Change(Securities);
        try {
            AppendToDatabase(Target.Path(), Securities, Options());
            ADD_FAILURE() << "no refusal";
        } catch (const Exception& E) {
            EXPECT_NE(std::string(E.what()).find(Case.Message), std::string::npos) << E.what();
            EXPECT_NE(std::string(E.what()).find(Target.Path() + " is as it was"), std::string::npos)
                << E.what();
        }
        // The volume case spoils only the last security, so this also shows that the ones before
        // it were not written first.
        EXPECT_EQ(FolderContents(Target.Path()), Before);
    }
    // Two entries of one symbol, without an entry to choose; XMASTER beside.
    TempDir Target;
    {
        TMetastockExport Export;
        Export.SetDirectory(Target.Path());
        Export.AddSymbol("A", "TWICE", 5);
        Export.AddSymbol("B", "TWICE", 5);
        Export.CloseSymbol();
        Export.WriteMaster();
    }
    TAppendSecurity Twice;
    Twice.Symbol = "TWICE";
    Twice.Rows.push_back(Row(0, 5, 1, 2));
    EXPECT_THROW(AppendToDatabase(Target.Path(), {Twice}, Options()), Exception);
    // Entries count from 1, so this picks B; the row that was refused as ambiguous is then
    // appended.
    Twice.Entry = 2;
    EXPECT_EQ(AppendToDatabase(Target.Path(), {Twice}, Options()).Appended, 1);
    testsupport::WriteFile(Target.File("XMASTER"), {'x'});
    TAppendSecurity Beyond;
    Beyond.Symbol = "BEYOND";
    try {
        AppendToDatabase(Target.Path(), {Beyond}, Options());
        ADD_FAILURE() << "a security added beside XMASTER";
    } catch (const Exception& E) {
        EXPECT_NE(std::string(E.what()).find("no security is added to a database with XMASTER"),
                  std::string::npos)
            << E.what();
    }
}

// A price file that a snapshot shares (cp -al) is not written into.
TEST(Append, AFileThatASnapshotSharesIsLeftAsItWas) {
    TempDir Target, Snapshot, Expected;
    WriteExpected(Target.Path(), false, 0, false);
    // Both folders then name the same data on disk, so a write in place through Target would show
    // up in Snapshot.
    for (const auto& Entry : fs::directory_iterator(Target.Path()))
        fs::create_hard_link(Entry.path(), Snapshot.File(Entry.path().filename().string()));
    const auto Kept = FolderContents(Snapshot.Path());
    WriteExpected(Expected.Path(), false, kAddedDays, true);
    // To pass both checks, the update has to put a new file in the place of a shared one.
    AppendToDatabase(Target.Path(), Table(), Options());
    EXPECT_EQ(FolderContents(Snapshot.Path()), Kept);
    EXPECT_EQ(FolderContents(Target.Path()), FolderContents(Expected.Path()));
}

TEST(Append, AFailureAtAnyStepLeavesTheDatabaseAsItWas) {
    TempDir Reference;
    WriteExpected(Reference.Path(), true, 0, false);
    const auto Old = FolderContents(Reference.Path());
    std::vector<std::string> Failed;
    // Each round starts from a fresh database and fails at step K. The loop ends by itself at the
    // first K that the update does not reach, so a new step is covered without a change here.
    for (int K = 1;; ++K) {
        TempDir Target;
        WriteExpected(Target.Path(), true, 0, false);
        int Calls = 0;
        std::string Where;
        try {
            const TStepHook Hook([&](const std::string& Step) {
                // Testing for equality makes this fail once: a step reported later, while the
                // update is being undone, goes through.
                if (++Calls == K) {
                    Where = Step;
                    throw EWriteError("injected failure");
                }
            });
            AppendToDatabase(Target.Path(), Table(), Options());
        } catch (const EWriteError& E) {
            EXPECT_EQ(std::string(E.what()), "injected failure; " + Target.Path() + " is as it was");
        }
        if (Where.empty()) break;
        Failed.push_back(Where);
        EXPECT_EQ(FolderContents(Target.Path()), Old) << "a failure at " << Where;
    }
    // Makes sure that the loop met the steps that matter; if the hook were no longer called, the
    // loop would end in its first round without a failure.
    for (const char* Step :
         {"journal", "append F1.dat", "create F4.dat", "EMASTER", "MASTER", "flush", "commit"})
        EXPECT_NE(std::find(Failed.begin(), Failed.end(), Step), Failed.end()) << Step;
}

#ifndef _WIN32
TEST(Append, AStopAtAnyStepIsRolledBackByRecoveryOrTheNextWriter) {
    TempDir Reference, Final;
    WriteExpected(Reference.Path(), true, 0, false);
    WriteExpected(Final.Path(), true, kAddedDays, true);
    const auto Old = FolderContents(Reference.Path()), New = FolderContents(Final.Path());
    for (int K = 1;; ++K) {
        TempDir Target;
        WriteExpected(Target.Path(), true, 0, false);
        // The stop happens in a child, because _exit ends the process at once: no destructor or
        // catch block runs, and the folder stays as a kill would leave it.
        const std::string Report = testsupport::InChildProcess([&] {
            int Calls = 0;
            const TStepHook Hook([&](const std::string&) {
                if (++Calls == K) _exit(3);
            });
            AppendToDatabase(Target.Path(), Table(), Options());
            return std::string("done");
        });
        // Only a child that was not stopped can report done, so K has gone past the last step.
        if (Report == "done") {
            EXPECT_EQ(FolderContents(Target.Path()), New);
            break;
        }
        SCOPED_TRACE("stop " + std::to_string(K));
        // A stop before the journal is written or after it is gone leaves no mark of an unfinished
        // update, so the reader has to refuse only while the journal is there.
        if (HoldsJournal(Target.Path())) {
            TMetastockImport Reader;
            Reader.SetDirectory(Target.Path());
            try {
                Reader.ReadSymbols();
                ADD_FAILURE() << "read a database whose update did not finish";
            } catch (const EFOpenError& E) {
                EXPECT_NE(E.Reason().find("did not finish"), std::string::npos) << E.Reason();
            }
        }
        // Every other stop by recovery, the others by the next update, which
        // then goes through.
        if (K % 2 == 0) {
            RecoverDatabase(Target.Path());
            const auto After = FolderContents(Target.Path());
            // A late stop may fall after the update took effect, so the new contents are as good
            // as the old; only a mix of the two is wrong.
            EXPECT_TRUE(After == Old || After == New) << "a mix";
        } else {
            // Holds from either state: the old database gets the days, and a finished one skips
            // them as already stored.
            AppendToDatabase(Target.Path(), Table(), Options());
            EXPECT_EQ(FolderContents(Target.Path()), New);
        }
    }
}
#endif

#ifndef _WIN32
// A disk that fills up while the new records go out: the price files that
// grew are cut back, and the message says so; the error still names the
// file that failed and the system's code, for callers that sort by cause.
TEST(Append, ADiskThatFillsUpAmongTheRecordsLeavesTheDatabaseAsItWas) {
    TempDir Target;
    WriteExpected(Target.Path(), false, 0, false);
    const auto Old = FolderContents(Target.Path());
    // SEVEN's price file (728 bytes) cannot grow past the limit; the journal,
    // MASTER and the other price files stay below it.
    const std::string Report = testsupport::InChildProcess(
        [&] {
            // An exception cannot cross from the child, so its file, code and message come back as
            // one text in that order.
            try {
                AppendToDatabase(Target.Path(), Table(), Options());
            } catch (const EWriteError& E) {
                return E.FileName() + " " + std::to_string(E.ErrorCode()) + " " + E.what();
            }
            return std::string("appended");
        },
        740);
    // Passing 0 to rfind tests the start alone. A record of 7 fields takes 28 bytes, so SEVEN's
    // two days need 728 + 56 = 784, over the limit of 740. A size limit gives EFBIG rather than
    // the code of a full disk.
    EXPECT_EQ(Report.rfind(Target.File("F3.dat") + " " + std::to_string(EFBIG) + " ", 0), 0u) << Report;
    EXPECT_NE(Report.find(Target.Path() + " is as it was"), std::string::npos) << Report;
    EXPECT_EQ(FolderContents(Target.Path()), Old);
}
#endif

TEST(Append, AJournalThatIsNotOursIsNeverActedOn) {
    struct TCase {
        const char* What;
        std::string Text;
        const char* Why;
    };
    const std::string Start = "metastock update journal 1\n";
    const TCase Cases[] = {
        {"a path out of the folder", Start + "new ../notes.txt\nend\n", "names ../notes.txt"},
        {"an absolute path", Start + "cut /etc/passwd 0 0\nend\n", "names /etc/passwd"},
        {"a file of the user's", Start + "new notes.txt\nend\n", "names notes.txt"},
        {"MASTER as a price file", Start + "cut MASTER 0 0\nend\n", "none of an update's"},
        {"no signature", "new F1.dat\nend\n", "does not begin with our signature"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TempDir Target;
        WriteExpected(Target.Path(), false, 0, false);
        testsupport::WriteFile(Target.File("notes.txt"), {'m', 'e'});
        testsupport::WriteFile(Target.File(TUpdateJournal::FileName),
                               testsupport::Bytes(Case.Text.begin(), Case.Text.end()));
        const auto Before = FolderContents(Target.Path());
        try {
            RecoverDatabase(Target.Path());
            ADD_FAILURE() << "acted on";
        } catch (const Exception& E) {
            EXPECT_NE(std::string(E.what()).find(Case.Why), std::string::npos) << E.what();
        }
        // A writer would have to deal with the journal first, so it refuses as well and does not
        // write over it.
        EXPECT_THROW(AppendToDatabase(Target.Path(), Table(), Options()), Exception);
        EXPECT_EQ(FolderContents(Target.Path()), Before);
    }
#ifndef _WIN32
    // A journal of another user's, and one that other hard links share.
    for (const bool Foreign : {true, false}) {
        SCOPED_TRACE(Foreign ? "another user's journal" : "a journal with another hard link");
        TempDir Target, Elsewhere;
        WriteExpected(Target.Path(), false, 0, false);
        const std::string Text = Start + "new F1.dat\nend\n";
        const std::string Journal = Target.File(TUpdateJournal::FileName);
        testsupport::WriteFile(Journal, testsupport::Bytes(Text.begin(), Text.end()));
        // The first branch is true, and skips, when the user is not root or chown fails. The
        // second uses the comma to make the link and then yield false, so it does not skip.
        if (Foreign ? (geteuid() != 0 || chown(Journal.c_str(), 12345, 12345) != 0)
                    : (fs::create_hard_link(Journal, Elsewhere.File("link")), false)) {
            std::cout << "skipped: another user's journal needs root" << std::endl;
            continue;
        }
        const auto Before = FolderContents(Target.Path());
        try {
            RecoverDatabase(Target.Path());
            ADD_FAILURE() << "acted on";
        } catch (const Exception& E) {
            EXPECT_NE(
                std::string(E.what()).find(Foreign ? "belongs to another user" : "other hard links share it"),
                std::string::npos)
                << E.what();
        }
        EXPECT_EQ(FolderContents(Target.Path()), Before);
    }
#endif
    // A journal that is a link to a file elsewhere.
    TempDir Target, Elsewhere;
    WriteExpected(Target.Path(), false, 0, false);
    const std::string Text = Start + "new F1.dat\nend\n";
    testsupport::WriteFile(Elsewhere.File("journal"), testsupport::Bytes(Text.begin(), Text.end()));
    // Where no symbolic link can be made the check is left out. Otherwise F1.dat must still be
    // there, since the journal behind the link names it.
    if (testsupport::MakeSymlink(Elsewhere.File("journal"), Target.File(TUpdateJournal::FileName))) {
        EXPECT_THROW(RecoverDatabase(Target.Path()), Exception);
        EXPECT_TRUE(fs::exists(Target.File("F1.dat")));
    }
}

// A vendor's correction: with Replace, rows of stored days replace their
// records and fill a missing day, the file rewritten from the first day
// touched; the result is what the export writes for the corrected whole, and
// a failure at any step gives back the old bytes.
TEST(Append, ReplaceCorrectsStoredDaysAndFillsGaps) {
    // Writes FIVE with days 0 to Days - 1. Gap leaves out day 10, and Corrected raises the close
    // of day 5 by 1, the same change that the table's row makes.
    const auto Write = [](const std::string& Folder, bool Gap, bool Corrected, int Days) {
        TMetastockExport Export;
        Export.SetDirectory(Folder);
        Export.SetWriteEMASTER(true);
        Export.AddSymbol("FIVE", "FIVE", 5);
        for (int D = 0; D < Days; ++D) {
            if (Gap && D == 10) continue;
            TPriceRecord R = Row(0, 5, D, 0).Rate;
            if (Corrected && D == 5) R.Close += 1;
            Export.AddCheckedRate(R);
        }
        Export.CloseSymbol();
        Export.WriteMaster();
    };
    TAppendSecurity Five;
    Five.Symbol = Five.Name = "FIVE";
    TAppendRow Fifth = Row(0, 5, 5, 2);
    Fifth.Rate.Close += 1;
    // Days 30 and 31 are new and count as Appended; day 5 differs and day 10 is missing, both
    // Corrected; day 3 equals the stored one and is Skipped.
    Five.Rows = {Row(0, 5, 31, 3), Fifth, Row(0, 5, 10, 4), Row(0, 5, 30, 5), Row(0, 5, 3, 6)};
    TAppendOptions Replace = Options();
    Replace.Replace = true;

    TempDir Old, Expected;
    Write(Old.Path(), true, false, 30);
    Write(Expected.Path(), false, true, 32);
    const auto Before = FolderContents(Old.Path()), After = FolderContents(Expected.Path());
    {
        TempDir Target;
        Write(Target.Path(), true, false, 30);
        try {
            AppendToDatabase(Target.Path(), {Five}, Options());
            ADD_FAILURE() << "a stored day changed without Replace";
        } catch (const Exception& E) {
            EXPECT_NE(std::string(E.what()).find("--replace was not given"), std::string::npos) << E.what();
        }
        // Runs on the database that the refusal just left, so it also needs that refusal to have
        // written nothing.
        const TAppendSummary Done = AppendToDatabase(Target.Path(), {Five}, Replace);
        EXPECT_EQ(Done.Appended, 2);
        EXPECT_EQ(Done.Corrected, 2);
        EXPECT_EQ(Done.Skipped, 1);
        EXPECT_EQ(FolderContents(Target.Path()), After);
    }
    for (int K = 1;; ++K) {
        TempDir Target;
        Write(Target.Path(), true, false, 30);
        int Calls = 0;
        // Tells the round that ran through from the ones that failed, and so which contents to
        // expect and when to end the loop.
        bool Failed = false;
        try {
            const TStepHook Hook([&](const std::string&) {
                if (++Calls == K) {
                    Failed = true;
                    throw EWriteError("injected failure");
                }
            });
            AppendToDatabase(Target.Path(), {Five}, Replace);
        } catch (const EWriteError&) {
        }
        EXPECT_EQ(FolderContents(Target.Path()), Failed ? Before : After) << "step " << K;
        if (!Failed) break;
    }
}

}  // namespace
}  // namespace metastock
