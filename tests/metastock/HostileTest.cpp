// Whatever the bytes, a whole read of a database (the list, then the prices
// of every listed symbol) gives data or an Exception naming the file, in
// bounded memory.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <sstream>
#include <string>

#include "HostileDatabases.h"
#include "TestSupport.h"
#include "metastock/Metastock.h"

namespace metastock {
namespace {

using testsupport::TempDir;

long PeakRssKb() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS Counters{};
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &Counters, sizeof Counters);
    return static_cast<long>(Counters.PeakWorkingSetSize / 1024);
#else
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_maxrss;
#endif
}

// What a whole read of the database in Directory gives: the securities
// listed (-1 when the list was refused), the records read, the error's
// message (empty when there was none) and how far the peak memory of the
// process grew meanwhile.
struct TRead {
    int Listed = -1;
    int Rates = 0;
    std::string Error;
    long GrowthKb = 0;
};

TRead ReadWhole(const std::string& Directory) {
    TRead Read;
    const long RssBefore = PeakRssKb();
    TMetastockImport Import;
    Import.SetDirectory(Directory);
    Import.SetOnStockRate([&](TObject*, TDateTime, double, double, double, double, double) { ++Read.Rates; });
    try {
        Import.ReadSymbols();
        Read.Listed = Import.StockCount();
        for (int I = 0; I < Import.StockCount(); ++I) {
            TStockData Stock;
            Import.GetStock(I, Stock);
            Import.ReadRates(Stock.Symbol);
        }
    } catch (const Exception& E) {
        Read.Error = E.what();
        if (Read.Error.empty()) Read.Error = "(an error without a message)";
    }
    Read.GrowthKb = PeakRssKb() - RssBefore;
    return Read;
}

// Each case is read in a child process of its own where there is one, so
// that the peak memory it measures is the case's alone: in one process, a
// case that grew the peak would hide what any later case grows below it.
TRead ReadWholeApart(const std::string& Directory) {
#ifdef _WIN32
    return ReadWhole(Directory);
#else
    const std::string Report = testsupport::InChildProcess([&] {
        const TRead Read = ReadWhole(Directory);
        return std::to_string(Read.Listed) + " " + std::to_string(Read.Rates) + " " +
               std::to_string(Read.GrowthKb) + " " + Read.Error;
    });
    TRead Read;
    std::istringstream In(Report);
    if (!(In >> Read.Listed >> Read.Rates >> Read.GrowthKb)) {
        Read.Error = "the child's report: " + Report;
        return Read;
    }
    In.get();
    std::getline(In, Read.Error, '\0');
    return Read;
#endif
}

TEST(Hostile, EveryDamagedDatabaseGivesDataOrANamedError) {
    for (const testsupport::HostileDatabase& C : testsupport::HostileDatabases()) {
        SCOPED_TRACE(C.What);
        TempDir Dir;
        testsupport::WriteHostileDatabase(Dir.Path(), C);
        const TRead Read = ReadWholeApart(Dir.Path());
        if (Read.Error.empty()) {
            EXPECT_STREQ(C.Error, "") << "no error was raised";
        } else {
            EXPECT_NE(*C.Error, '\0') << Read.Error;
            EXPECT_NE(Read.Error.find(C.Error), std::string::npos) << Read.Error;
            if (*C.ErrorFile) {
                EXPECT_NE(Read.Error.find(Dir.File(C.ErrorFile)), std::string::npos) << Read.Error;
            }
        }
        if (Read.Listed >= 0) {
            EXPECT_EQ(Read.Listed, C.Symbols);
        }
        EXPECT_EQ(Read.Rates, C.Rates);
        EXPECT_LT(Read.GrowthKb, 16 * 1024) << "memory grew with what the file announces";
    }
}

}  // namespace
}  // namespace metastock
