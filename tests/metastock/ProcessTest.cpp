// The components against real failing disks and against other processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "metastock/Metastock.h"

namespace metastock {
namespace {

using testsupport::Bytes;
using testsupport::InChildProcess;
using testsupport::OpenDescriptorCount;
using testsupport::ReadFile;
using testsupport::TempDir;

const TDateTime kStart = EncodeDate(2005, 3, 15);

// Exports three 7-field securities with FirstRates rates for the first and
// LaterRates for the others, MASTER and EMASTER; Step names the call running.
void ExportThree(const std::string& Dir, int FirstRates, int LaterRates, std::string& Step) {
    TMetastockExport E;
    E.SetDirectory(Dir);
    E.SetWriteEMASTER(true);
    for (int S = 0; S < 3; ++S) {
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
        ExportThree(Reference.Path(), C.FirstRates, C.LaterRates, ReferenceStep);
        const std::string Report = InChildProcess(
            [&] {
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
        const std::string Expected =
            std::string(C.Call) + ": Cannot write to file " + Faulty.File(C.File) + ": ";
        EXPECT_EQ(Report.rfind(Expected, 0), 0u) << C.Limit << " " << Report;
        EXPECT_EQ(Report.find("left open"), std::string::npos) << Report;
        for (const char* File : C.Intact)
            EXPECT_EQ(ReadFile(Faulty.File(File)), ReadFile(Reference.File(File))) << File;
    }
}

// Waits for one byte from a pipe: the other process's go-ahead.
void Await(int Fd) {
    char Byte;
    ASSERT_EQ(read(Fd, &Byte, 1), 1);
}

void Signal(int Fd) {
    ASSERT_EQ(write(Fd, "x", 1), 1);
}

// A child process that starts an export into Dir and holds F1.dat open until
// Finish lets it complete the database.
struct HoldingExport {
    int ToChild[2], FromChild[2];
    std::string Result;
    std::thread Waiter;

    explicit HoldingExport(const std::string& Dir) {
        if (pipe(ToChild) != 0 || pipe(FromChild) != 0) throw std::runtime_error("pipe failed");
        Waiter = std::thread([this, Dir] {
            Result = InChildProcess([&] {
                TMetastockExport E;
                E.SetDirectory(Dir);
                E.AddSymbol("HELD", "H", 7);
                E.AddRate(kStart, 1, 2, 3, 4, 5);
                Signal(FromChild[1]);  // F1.dat is open
                Await(ToChild[0]);
                E.AddRate(kStart + 1, 1, 2, 3, 4, 5);
                E.CloseSymbol();
                E.WriteMaster();
                return std::string("finished");
            });
        });
        Await(FromChild[0]);
    }
    std::string Finish() {
        Signal(ToChild[1]);
        Waiter.join();
        for (int Fd : {ToChild[0], ToChild[1], FromChild[0], FromChild[1]}) close(Fd);
        return Result;
    }
};

TEST(Processes, SecondOpenerIsRefusedAtOnceAndTheFirstFinishesIntact) {
    TempDir Dir;
    HoldingExport Holder(Dir.Path());

    const auto Started = std::chrono::steady_clock::now();
    TMetastockExport Second;
    Second.SetDirectory(Dir.Path());
    EXPECT_THROW(Second.AddSymbol("OTHER", "O", 7), EFCreateError);

    TMetastockImport Import;
    testsupport::MasterEntry Held;
    Held.Symbol = "H";
    testsupport::WriteFile(Dir.File("MASTER"), testsupport::Master(1, {Held}));
    Import.SetDirectory(Dir.Path());
    Import.ReadSymbols();
    EXPECT_THROW(Import.ReadRates("H"), EFOpenError);
    EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(5));  // refused, not blocked

    EXPECT_EQ(Holder.Finish(), "finished");
    int Rates = 0;
    Import.SetOnStockRate([&](TObject*, TDateTime, double, double, double, double, double) { ++Rates; });
    Import.ReadSymbols();
    Import.ReadRates("H");
    EXPECT_EQ(Rates, 2);
}

}  // namespace
}  // namespace metastock
