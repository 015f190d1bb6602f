// The components against real failing disks and against other processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "TestSupport.h"
#include "metastock/Metastock.h"

namespace metastock {
namespace {

using testsupport::Bytes;
using testsupport::ChildProcesses;
using testsupport::FolderContents;
using testsupport::InChildProcess;
using testsupport::InChildProcesses;
using testsupport::OpenDescriptorCount;
using testsupport::ReadFile;
using testsupport::TempDir;

// A TDateTime counts whole days, so kStart + R gives record R its own day: R = 2 falls on 17 March
// 2005.
const TDateTime kStart = EncodeDate(2005, 3, 15);

// Exports three 7-field securities with FirstRates rates for the first and
// LaterRates for the others, MASTER and EMASTER; Step names the call running.
void ExportThree(const std::string& Dir, int FirstRates, int LaterRates, std::string& Step) {
    // The component is local, so an exception from a call below destroys it before the caller's
    // catch block runs. The descriptor count in the fault test depends on that.
    TMetastockExport E;
    E.SetDirectory(Dir);
    E.SetWriteEMASTER(true);
    for (int S = 0; S < 3; ++S) {
        // Step is set before the call it names and lives in the caller, so after an exception it
        // still tells which call threw.
        Step = "AddSymbol";
        E.AddSymbol("SECURITY", IntToStr(S), 7);
        Step = "AddRate";
        for (int R = 0; R < (S == 0 ? FirstRates : LaterRates); ++R) E.AddRate(kStart + R, 1, 2, 3, 4, 5);
        Step = "CloseSymbol";
        E.CloseSymbol();
    }
    Step = "WriteMaster";
    E.WriteMaster();
    Step = "done";
}

TEST(Faults, AFailedWriteIsReportedAndWhatWasFinishedStaysIntact) {
    struct Case {
        // Handed to InChildProcess as the limit for the child. A 7-field record takes 28 bytes, so
        // 10000 rates need about 280000 bytes and break a limit of 100000, while 100 rates stay
        // far below it. With 5 rates the file passes 100 bytes, yet so little data is still
        // buffered until CloseSymbol.
        rlim_t Limit;
        int FirstRates, LaterRates;
        const char* Call;                 // the call that must report
        const char* File;                 // the file it must name
        std::vector<const char*> Intact;  // files finished before the fault
    };
    const Case Cases[] = {
        {100000, 10000, 10000, "AddRate", "F1.dat", {}},  // a full buffer goes out inside AddRate
        {100000, 100, 10000, "AddRate", "F2.dat", {"F1.dat"}},
        {100, 5, 5, "CloseSymbol", "F1.dat", {}},  // the buffered tail goes out at close
        {40, 0, 0, "WriteMaster", "MASTER", {"F1.dat", "F2.dat", "F3.dat"}},   // in the header
        {100, 0, 0, "WriteMaster", "MASTER", {"F1.dat", "F2.dat", "F3.dat"}},  // in a record
        {300, 0, 0, "WriteMaster", "EMASTER", {"F1.dat", "F2.dat", "F3.dat"}},
    };
    for (const Case& C : Cases) {
        TempDir Faulty, Reference;
        std::string ReferenceStep;
        // The same export runs here without the limit, with the same counts and constant prices,
        // so a file finished before the fault can be compared byte for byte with its twin.
        ExportThree(Reference.Path(), C.FirstRates, C.LaterRates, ReferenceStep);
        const std::string Report = InChildProcess(
            [&] {
                // Counted inside the child and before the export starts, so that descriptors the
                // child inherited cancel out and only those the export left behind make a
                // difference.
                const int Before = OpenDescriptorCount();
                std::string Step, Outcome = "success";
                try {
                    ExportThree(Faulty.Path(), C.FirstRates, C.LaterRates, Step);
                } catch (const EWriteError& E) {
                    Outcome = Step + ": " + E.what();
                }
                // The export component is gone by now: nothing may stay open.
                return Outcome + (OpenDescriptorCount() == Before ? "" : " (descriptors left open)");
            },
            C.Limit);
        // The text ends at the colon before the system's own reason, which is left out of the
        // comparison.
        const std::string Expected =
            std::string(C.Call) + ": Cannot write to file " + Faulty.File(C.File) + ": ";
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix. The failing call, the file and its full path must all agree.
        EXPECT_EQ(Report.rfind(Expected, 0), 0u) << C.Limit << " " << Report;
        EXPECT_EQ(Report.find("left open"), std::string::npos) << Report;
        for (const char* File : C.Intact)
            EXPECT_EQ(ReadFile(Faulty.File(File)), ReadFile(Reference.File(File))) << File;
    }
}

// Two pipes between this process and a child it forks, through which each
// side gives the other its go-ahead, a byte, and waits for the other's.
class Handshake {
public:
    // The pipes must exist before the child is forked, since both processes use the descriptors
    // made here.
    Handshake() {
        if (pipe(ToChild) != 0 || pipe(FromChild) != 0) throw std::runtime_error("pipe failed");
    }
    ~Handshake() {
        for (int Fd : {ToChild[0], ToChild[1], FromChild[0], FromChild[1]}) close(Fd);
    }
    // A copy would hold the same descriptor numbers, and its destructor would close them under the
    // original.
    Handshake(const Handshake&) = delete;
    Handshake& operator=(const Handshake&) = delete;

    // In the child.
    void SignalParent() { Signal(FromChild[1]); }
    void AwaitParent() { Await(ToChild[0]); }
    // In this process.
    void SignalChild() { Signal(ToChild[1]); }
    void AwaitChild() { Await(FromChild[0]); }

private:
    // The byte stays in the pipe until it is read, so a signal sent before the other side starts
    // to wait is not lost.
    static void Signal(int Fd) { ASSERT_EQ(write(Fd, "x", 1), 1); }
    // Blocks until a byte comes. Neither process closes the ends it does not use, so the death of
    // the other side brings no end of file; a side that fails before its signal has to send it all
    // the same.
    static void Await(int Fd) {
        char Byte;
        ASSERT_EQ(read(Fd, &Byte, 1), 1);
    }

    // As pipe() fills them, element 0 is the end to read from and element 1 the end to write to.
    int ToChild[2], FromChild[2];
};

// A child process that starts an export into Dir and holds F1.dat open until
// Finish lets it complete the database.
struct HoldingExport {
    // Declared before Child, so the pipes are made first and closed last, after Child has been
    // destroyed.
    Handshake Pipes;
    ChildProcesses Child;

    explicit HoldingExport(const std::string& Dir) {
        // Dir is copied, but Pipes is reached through this, so the object has to stay where it was
        // built while the child is being started.
        Child.Start([this, Dir] {
            TMetastockExport E;
            E.SetDirectory(Dir);
            E.AddSymbol("HELD", "H", 7);
            E.AddRate(kStart, 1, 2, 3, 4, 5);
            Pipes.SignalParent();  // F1.dat is open
            Pipes.AwaitParent();
            E.AddRate(kStart + 1, 1, 2, 3, 4, 5);
            E.CloseSymbol();
            E.WriteMaster();
            return std::string("finished");
        });
        Child.Release();
        // The constructor returns only after the child's signal, so a test may count on F1.dat
        // being open from its next statement on.
        Pipes.AwaitChild();
    }
    // Gives the go-ahead first and collects the report second; the other way round, the child
    // would still be waiting in AwaitParent. One call uses up the only signal the child waits for.
    std::string Finish() {
        Pipes.SignalChild();
        return Child.Reports().at(0);
    }
};

TEST(Processes, SecondOpenerIsRefusedAtOnceAndTheFirstFinishesIntact) {
    TempDir Dir;
    HoldingExport Holder(Dir.Path());

    const auto Started = std::chrono::steady_clock::now();
    TMetastockExport Second;
    Second.SetDirectory(Dir.Path());
    // The first security of an export goes to F1.dat, the very file the child holds, so the clash
    // shows in AddSymbol before any rate is added.
    EXPECT_THROW(Second.AddSymbol("OTHER", "O", 7), EFCreateError);

    TMetastockImport Import;
    testsupport::MasterEntry Held;
    Held.Symbol = "H";
    // The holder writes MASTER only when it finishes. This hand-made one lists H meanwhile, so
    // that ReadSymbols succeeds and the refusal comes from opening the price file in ReadRates.
    testsupport::WriteFile(Dir.File("MASTER"), testsupport::Master(1, {Held}));
    Import.SetDirectory(Dir.Path());
    Import.ReadSymbols();
    EXPECT_THROW(Import.ReadRates("H"), EFOpenError);
    EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(5));  // refused, not blocked

    EXPECT_EQ(Holder.Finish(), "finished");
    int Rates = 0;
    Import.SetOnStockRate([&](TObject*, TDateTime, double, double, double, double, double) { ++Rates; });
    // Read again because the holder's WriteMaster has since put its own MASTER in place of the
    // hand-made one. The two rates expected below are the one added before the handshake and the
    // one added after it.
    Import.ReadSymbols();
    Import.ReadRates("H");
    EXPECT_EQ(Rates, 2);
}

// Count securities of Rates records, each value Price plus the record's
// number.
void WriteDatabase(const std::string& Folder, int Count, int Rates, double Price) {
    // The first two values grow with the record while the next two stay at Price and the last is
    // 100: with Price 5, record 2 holds 7, 7, 5, 5, 100. Equal arguments give equal databases,
    // which the tests use to build the contents they expect.
    TMetastockExport Export;
    Export.SetDirectory(Folder);
    for (int S = 0; S < Count; ++S) {
        Export.AddSymbol("SECURITY", "S" + IntToStr(S), 7);
        for (int R = 0; R < Rates; ++R) Export.AddRate(kStart + R, Price + R, Price + R, Price, Price, 100);
        Export.CloseSymbol();
    }
    Export.WriteMaster();
}

TEST(Processes, ReadersOfOneDatabaseNeverFailOnEachOther) {
    TempDir Dir;
    WriteDatabase(Dir.Path(), 10, 1000, 10.0);
    // Whole-database reads as the tool's and the package's readers make
    // them: the folder's lock, MASTER, then every price file.
    const auto Reader = [&] {
        int Failures = 0;
        std::string First;
        // The try block is the body of the loop, so a failed round is counted and the next one
        // still runs. The lock and the component are made anew each round, which keeps the two
        // processes opening and closing against each other.
        for (int Round = 0; Round < 500; ++Round) try {
                const TDatabaseLock Lock(Dir.Path(), TDatabaseLock::dlRead);
                TMetastockImport Import;
                Import.SetDirectory(Dir.Path());
                Import.ReadSymbols();
                for (int I = 0; I < Import.StockCount(); ++I)
                    Import.ReadStockRecords(I, [](const uint8_t*, size_t) {});
            } catch (const Exception& E) {
                if (Failures++ == 0) First = E.what();
            }
        // First stays empty when nothing failed, hence the trailing space in the text expected
        // below; otherwise it carries the message of the first failure.
        return IntToStr(Failures) + " failures " + First;
    };
    const auto Started = std::chrono::steady_clock::now();
    EXPECT_EQ(InChildProcesses({Reader, Reader}), (std::vector<std::string>{"0 failures ", "0 failures "}));
    std::cout << "2 processes x 500 reads of 10 securities x 1000 records: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       Started)
                     .count()
              << " ms" << std::endl;
}

// A child that holds a replacement of Target open until told to commit.
TEST(Processes, ASecondWriterAndAReaderAreRefusedWhileOneWrites) {
    TempDir Dir;
    const std::string Target = Dir.File("db");
    std::filesystem::create_directory(Target);
    WriteDatabase(Target + "/", 2, 10, 1.0);
    Handshake Pipes;
    ChildProcesses Child;
    Child.Start([&] {
        try {
            TDatabaseReplacement Replacement(Target);
            // The new database is written to the replacement's own directory, and Target changes
            // only at Commit. Replacement stays alive across the handshake, so the parent makes
            // its attempts while the folder is being written.
            WriteDatabase(Replacement.Directory(), 3, 10, 5.0);
            Pipes.SignalParent();
            Pipes.AwaitParent();
            Replacement.Commit(true);
            return std::string("committed");
        } catch (const Exception& E) {
            Pipes.SignalParent();  // the parent must not wait for ever
            return std::string(E.what());
        }
    });
    Child.Release();
    Pipes.AwaitChild();
    const auto Refusal = testsupport::FolderInUseRefusal;
    EXPECT_EQ(Refusal([&] { TDatabaseReplacement Second(Target); }),
              "Cannot write into folder " + Target + ": another program is writing it");
    // Target is set without a trailing delimiter, yet the reader's message shows the folder with
    // one, unlike the writer's message above.
    EXPECT_EQ(Refusal([&] {
                  TMetastockImport Import;
                  Import.SetDirectory(Target);
                  Import.ReadSymbols();
              }),
              "Cannot read folder " + Target + "/: another program is writing it");
    Pipes.SignalChild();
    // Collecting the report comes before the folder is compared, so the comparison sees the result
    // of the commit. Target began with two securities and must now equal a fresh database of
    // three, with no extra file left in it.
    EXPECT_EQ(Child.Reports(), std::vector<std::string>{"committed"});
    TempDir Expected;
    WriteDatabase(Expected.Path(), 3, 10, 5.0);
    EXPECT_EQ(FolderContents(Target), FolderContents(Expected.Path()));
}

TEST(Processes, OfTwoWritersRacingForOneFolderOneWinsWhole) {
    TempDir Dir, A, B;
    WriteDatabase(A.Path(), 20, 3000, 1.0);
    WriteDatabase(B.Path(), 30, 2000, 2.0);
    const auto Writer = [&](int Count, int Rates, double Price) {
        // Count, Rates and Price are copied because they are parameters of Writer and are gone
        // when the returned function runs; Dir outlives it and is taken by reference.
        return [&, Count, Rates, Price] {
            try {
                TDatabaseReplacement Replacement(Dir.File("db"));
                WriteDatabase(Replacement.Directory(), Count, Rates, Price);
                Replacement.Commit(true);
                return std::string("written");
            } catch (const EFolderInUse& E) {
                return std::string("refused");
            }
        };
    };
    int Both = 0;
    for (int Round = 0; Round < 10; ++Round) {
        // Each round starts without the folder, so a database left by the round before cannot pass
        // for this round's result.
        std::filesystem::remove_all(Dir.File("db"));
        const std::vector<std::string> Reports =
            InChildProcesses({Writer(20, 3000, 1.0), Writer(30, 2000, 2.0)});
        const auto Written = std::count(Reports.begin(), Reports.end(), "written");
        // Both may report success when one finishes before the other begins, so two written is as
        // valid as one written and one refused. Any other report breaks the sum checked next.
        EXPECT_GE(Written, 1) << Reports[0] << ", " << Reports[1];
        EXPECT_EQ(Written + std::count(Reports.begin(), Reports.end(), "refused"), 2);
        Both += Written == 2;
        const auto Held = FolderContents(Dir.File("db"));
        EXPECT_TRUE(Held == FolderContents(A.Path()) || Held == FolderContents(B.Path()))
            << "round " << Round;
        // With a single winner the contents must be that writer's: the first report belongs to the
        // writer of A, the second to that of B. When both wrote, the order is unknown and either
        // database will do.
        if (Written == 1) {
            EXPECT_EQ(Held, FolderContents(Reports[0] == "written" ? A.Path() : B.Path()));
        }
    }
    std::cout << "10 rounds of two writers at once: " << 10 - Both << " with one refused, " << Both
              << " one after the other" << std::endl;
}

// What the system keeps from being moved, which shows only when a move is
// tried: the moves made before it go back.
TEST(Processes, AFileTheSystemWillNotMoveLeavesTheTargetAsItWas) {
    struct TCase {
        const char* What;
        // Prepares F2.dat of the old database in Target; false where this
        // system or user cannot make the obstacle.
        bool (*Prepare)(const std::string& Target);
        // Runs once the child has ended, to lift an obstacle that would also keep the temporary
        // folder from being deleted, as the immutable flag does.
        void (*Undo)(const std::string& Target);
        bool AsAnotherUser;  // run the replacement as "nobody"
    };
    const TCase Cases[] = {
        {"a named pipe in place of a price file",
         [](const std::string& T) {
             std::filesystem::remove(T + "F2.dat");
             return mkfifo((T + "F2.dat").c_str(), 0600) == 0;
         },
         [](const std::string&) {}, false},
        {"an immutable price file",
         [](const std::string& T) {
             const int Fd = open((T + "F2.dat").c_str(), O_RDONLY);
             int Flags = 0;
             // The flags are read first and the new one added, so the others on the file survive.
             // Set is false when the file system has no such flags or the user may not set this
             // one, and the case is then skipped.
             const bool Set = ioctl(Fd, FS_IOC_GETFLAGS, &Flags) == 0 &&
                              (Flags |= FS_IMMUTABLE_FL, ioctl(Fd, FS_IOC_SETFLAGS, &Flags) == 0);
             close(Fd);
             return Set;
         },
         [](const std::string& T) {
             const int Fd = open((T + "F2.dat").c_str(), O_RDONLY);
             int Flags = 0;
             if (ioctl(Fd, FS_IOC_GETFLAGS, &Flags) == 0) {
                 Flags &= ~FS_IMMUTABLE_FL;
                 ioctl(Fd, FS_IOC_SETFLAGS, &Flags);
             }
             close(Fd);
         },
         false},
        {"a price file of another user in a shared sticky folder",
         [](const std::string& T) {
             // The replacement runs as nobody, who owns everything but F2.dat.
             if (geteuid() != 0) return false;
             // Only the entries change hands, not the folder itself. In a sticky folder the
             // folder's owner may move any file, so giving it to nobody as well would remove the
             // obstacle.
             for (const auto& Entry : std::filesystem::directory_iterator(T))
                 if (chown(Entry.path().c_str(), 65534, 65534) != 0) return false;
             // F2.dat gets its other owner after the loop gave it to nobody. T ends in a
             // delimiter, so the first parent_path only strips that and the second reaches the
             // temporary folder: /x/db/ gives /x/db, then /x. That folder must let nobody pass
             // through.
             return chmod(T.c_str(), 01777) == 0 && chown((T + "F2.dat").c_str(), 12345, 12345) == 0 &&
                    chmod(std::filesystem::path(T).parent_path().parent_path().c_str(), 0755) == 0;
         },
         [](const std::string&) {}, true},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TempDir Dir;
        const std::string Target = Dir.File("db/");
        std::filesystem::create_directory(Target);
        WriteDatabase(Target, 3, 10, 1.0);
        // A file that is no part of the database, to show that it too is still there, unchanged,
        // after the failed replacement.
        testsupport::WriteFile(Target + "notes.txt", {'m', 'e'});
        if (!Case.Prepare(Target)) {
            std::cout << "skipped: " << Case.What << " cannot be made here" << std::endl;
            continue;
        }
        // Taken after Prepare, so the obstacle itself belongs to the state that must be found
        // again.
        const auto Before = FolderContents(Target);
        const std::string Report = InChildProcess([&] {
            // The group is changed first, because after setuid the process no longer has the right
            // to do it. Neither change can be taken back, which is one reason for the child
            // process.
            if (Case.AsAnotherUser && (setgid(65534) != 0 || setuid(65534) != 0))
                return std::string("no setuid");
            // A folder above may be closed to other users (a chroot made by
            // mktemp): then this case cannot be made here.
            if (Case.AsAnotherUser && access(Target.c_str(), W_OK | X_OK) != 0)
                return std::string("unreachable");
            try {
                TDatabaseReplacement Replacement(Target);
                WriteDatabase(Replacement.Directory(), 5, 10, 2.0);
                Replacement.Commit(true);
            } catch (const EWriteError& E) {
                return std::string(E.what());
            }
            return std::string("replaced");
        });
        // Comes before the report is looked at, so the obstacle is lifted on the skipping path as
        // well.
        Case.Undo(Target);
        if (Report == "unreachable" || Report == "no setuid") {
            std::cout << "skipped: " << Case.What << ": the folder is out of reach of another user here"
                      << std::endl;
            continue;
        }
        // A replacement that went through reports "replaced" and fails here. The message has to
        // name the file that would not move and say that the target is unchanged; the comparison
        // after it checks that this is true.
        EXPECT_NE(Report.find("F2.dat"), std::string::npos) << Report;
        EXPECT_NE(Report.find(Target + " is as it was"), std::string::npos) << Report;
        EXPECT_EQ(FolderContents(Target), Before);
    }
}

}  // namespace
}  // namespace metastock
