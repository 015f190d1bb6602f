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

TEST(Hostile, EveryDamagedDatabaseGivesDataOrANamedError) {
    for (const testsupport::HostileDatabase& C : testsupport::HostileDatabases()) {
        SCOPED_TRACE(C.What);
        TempDir Dir;
        testsupport::WriteHostileDatabase(Dir.Path(), C);
        const long RssBefore = PeakRssKb();

        TMetastockImport Import;
        Import.SetDirectory(Dir.Path());
        int Rates = 0, Listed = -1;
        Import.SetOnStockRate([&](TObject*, TDateTime, double, double, double, double, double) { ++Rates; });
        try {
            Import.ReadSymbols();
            Listed = Import.StockCount();
            for (int I = 0; I < Import.StockCount(); ++I) {
                TStockData Stock;
                Import.GetStock(I, Stock);
                Import.ReadRates(Stock.Symbol);
            }
            EXPECT_STREQ(C.Error, "") << "no error was raised";
        } catch (const Exception& E) {
            const std::string Message = E.what();
            EXPECT_NE(*C.Error, '\0') << Message;
            EXPECT_NE(Message.find(C.Error), std::string::npos) << Message;
            if (*C.ErrorFile) {
                EXPECT_NE(Message.find(Dir.File(C.ErrorFile)), std::string::npos) << Message;
            }
        }
        if (Listed >= 0) {
            EXPECT_EQ(Listed, C.Symbols);
        }
        EXPECT_EQ(Rates, C.Rates);
        EXPECT_LT(PeakRssKb() - RssBefore, 16 * 1024) << "memory grew with what the file announces";
    }
}

}  // namespace
}  // namespace metastock
