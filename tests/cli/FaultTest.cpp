// copy and from-csv on a failing disk: the file size limit of a child
// process fails a real write in the first price file, a later one, the MASTER
// header or a MASTER record. The target holds an older database and a file of
// the user's, and the failed --force run leaves both exactly as they were.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "CliRunner.h"
#include "Commands.h"
#include "TestSupport.h"
#include "metastock/Metastock.h"

namespace metastock {
namespace {

using testsupport::InChildProcess;
using testsupport::OpenDescriptorCount;
using testsupport::TempDir;

// Securities of FieldCount values with the given numbers of rates.
void WriteSource(const std::string& Folder, int FieldCount, const std::vector<int>& Rates) {
    TMetastockExport Export;
    Export.SetDirectory(Folder);
    for (size_t S = 0; S < Rates.size(); ++S) {
        Export.AddSymbol("SECURITY", "S" + IntToStr(static_cast<int64_t>(S)), FieldCount);
        for (int R = 0; R < Rates[S]; ++R) Export.AddRate(EncodeDate(2005, 3, 1) + R, 1, 2, 0.5, 1.5, 100);
        Export.CloseSymbol();
    }
    Export.WriteMaster();
}

struct FaultCase {
    const char* What;
    int FieldCount;
    std::vector<int> Rates;  // every security has a price, so that CSV holds it
    rlim_t Limit;
    const char* File;  // the file the error names
    // The file from-csv's error names; none where the scratch file of its
    // rows fails, which it fills first and which the user never sees: the
    // error names the target then.
    const char* CsvFile;
};

const FaultCase kCases[] = {
    {"first price file", 7, {10, 5000, 1}, 200, "F1.dat", nullptr},
    {"later price file", 7, {10, 5000, 1}, 100000, "F2.dat", nullptr},
    {"MASTER header", 5, {1, 1, 1}, 45, "MASTER", "MASTER"},  // price files of 40 bytes
    {"MASTER record", 5, {1, 1, 1}, 100, "MASTER", "MASTER"},
};

// An older database of one security with EMASTER, and a file of the user's.
void WriteOldTarget(const std::string& Folder) {
    TMetastockExport Export;
    Export.SetDirectory(Folder);
    Export.SetWriteEMASTER(true);
    Export.AddSymbol("OLD", "OLD", 6);
    Export.AddRate(EncodeDate(1999, 1, 4), 7, 8, 6, 7.5, 1000);
    Export.CloseSymbol();
    Export.WriteMaster();
    clitest::WriteText(Folder + "notes.txt", "mine");
}

// Runs one command both ways under the limit: through the binary (its exit
// status and messages) and in-process (the descriptors it leaves open). The
// binary's standard error is a terminal, which the limit does not cut short.
void CheckCommand(const FaultCase& C, const char* File, const std::vector<std::string>& Args,
                  const std::function<void(const cli::TConsole&)>& InProcess, const std::string& Target,
                  const std::string& Again) {
    SCOPED_TRACE(C.What);
    WriteOldTarget(Target);
    WriteOldTarget(Again);
    const auto Before = clitest::Snapshot(Target);
    const std::string Binary = InChildProcess(
        [&] {
            const clitest::TResult R = clitest::RunToolOnTerminal(Args);
            return std::to_string(R.Status) + "|" + R.Out + "|" + R.Err;
        },
        C.Limit);
    EXPECT_EQ(Binary.substr(0, 3), "1||") << Binary;
    if (File) {
        // The file is named where it was written, in the temporary folder.
        const std::string Message = "metastock: Cannot write to file " + Target + ".metastock-new-";
        EXPECT_NE(Binary.find(Message), std::string::npos) << Binary;
        EXPECT_NE(Binary.find(std::string("/") + File + ": File too large"), std::string::npos) << Binary;
    } else {
        EXPECT_NE(Binary.find("metastock: Cannot write into folder " + Target + ": File too large; " +
                              Target + " is as it was\r\n"),
                  std::string::npos)
            << Binary;
    }
    EXPECT_EQ(clitest::Snapshot(Target), Before);

    const std::string InProcessReport = InChildProcess(
        [&] {
            std::ostringstream Err;
            const int Descriptors = OpenDescriptorCount();
            std::string Outcome = "success";
            try {
                InProcess(cli::TConsole{Err, false});
            } catch (const EWriteError& E) {
                Outcome = "write error";
            }
            return Outcome + (OpenDescriptorCount() == Descriptors ? "" : " (descriptors left open)");
        },
        C.Limit);
    EXPECT_EQ(InProcessReport, "write error");
    EXPECT_EQ(clitest::Snapshot(Again), Before);
}

TEST(ToolFaults, CopyReportsAFailingDisk) {
    for (const FaultCase& C : kCases) {
        TempDir Source, Target, Again;
        WriteSource(Source.Path(), C.FieldCount, C.Rates);
        CheckCommand(
            C, C.File, {"copy", Source.Path(), Target.Path(), "--force"},
            [&](const cli::TConsole& Console) {
                cli::CopyDatabase(Source.Path(), Again.Path(), {.Force = true}, Console);
            },
            Target.Path(), Again.Path());
    }
}

TEST(ToolFaults, FromCsvReportsAFailingDisk) {
    for (const FaultCase& C : kCases) {
        TempDir Source, Target, Again;
        WriteSource(Source.Path(), C.FieldCount, C.Rates);
        const std::string Csv = Source.File("prices.csv");
        ASSERT_EQ(clitest::RunTool({"to-csv", Source.Path(), "-o", Csv}).Status, 0);
        CheckCommand(
            C, C.CsvFile,
            {"from-csv", Csv, Target.Path(), "--fields", std::to_string(C.FieldCount), "--force"},
            [&](const cli::TConsole& Console) {
                cli::ImportCsv(Csv, Again.Path(), C.FieldCount, {.Force = true}, Console, std::cin);
            },
            Target.Path(), Again.Path());
    }
}

}  // namespace
}  // namespace metastock
