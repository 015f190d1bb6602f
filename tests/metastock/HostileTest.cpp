// Damaged and hostile databases: whatever the bytes, a whole read (the list,
// then the prices of every listed symbol) gives data or an Exception naming
// the file, in bounded memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "TestSupport.h"
#include "metastock/Metastock.h"

namespace metastock {
namespace {

using testsupport::Bytes;
using testsupport::Master;
using testsupport::MasterEntry;
using testsupport::PriceFile;
using testsupport::TempDir;
using testsupport::WriteFile;

struct HostileCase {
    const char* What;
    Bytes MasterFile;
    std::vector<std::pair<std::string, Bytes>> PriceFiles;
    const char* Error;      // the message must contain this and the file name; empty: data
    const char* ErrorFile;  // the file the error must name; empty: the platform's own message
    int Symbols;            // listed securities when the list is read
    int Rates;              // price records reported in all
};

MasterEntry Entry(uint8_t FileNumber, uint8_t FieldCount, uint8_t RecordLength, std::string Name,
                  std::string Symbol) {
    MasterEntry E;
    E.FileNumber = FileNumber;
    E.FieldCount = FieldCount;
    E.RecordLength = RecordLength;
    E.Name = std::move(Name);
    E.Symbol = std::move(Symbol);
    return E;
}

long PeakRssKb() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_maxrss;
}

TEST(Hostile, EveryDamagedDatabaseGivesDataOrANamedError) {
    const std::vector<uint32_t> Day = {0x95003658, 0x84440000, 0x84500000, 0x84400000,
                                       0x84480000, 0x94742400, 0x02000000};
    std::string Controls, High;
    for (int C = 1; C < 32; ++C) Controls += static_cast<char>(C);
    for (int C = 128; C < 256; C += 9) High += static_cast<char>(C);

    const std::vector<HostileCase> Cases = {
        {"FileCount 32767 on a file of two records",
         Master(32767, {Entry(1, 7, 28, "A", "A"), Entry(2, 7, 28, "B", "B")}),
         {},
         "holds 2 of the 32767",
         "MASTER",
         0,
         0},
        {"FileCount 65535", Master(65535, {Entry(1, 7, 28, "A", "A")}), {}, "Range check error", "", 0, 0},
        {"file numbers 0 and 255",
         Master(2, {Entry(0, 7, 28, "ZERO", "Z"), Entry(255, 7, 28, "TOP", "T")}),
         {{"F0.dat", PriceFile(28, 2, {Day})}, {"F255.dat", PriceFile(28, 3, {Day, Day})}},
         "",
         "",
         2,
         3},
        {"names of control bytes and bytes above 127",
         Master(2, {Entry(1, 7, 28, Controls.substr(0, 16), High.substr(0, 14)),
                    Entry(2, 5, 20, High.substr(0, 16), Controls.substr(5, 14))}),
         {{"F1.dat", PriceFile(28, 1, {})}, {"F2.dat", PriceFile(20, 0, {})}},
         "",
         "",
         2,
         0},
        {"RecordCount 65535 on a short file",
         Master(1, {Entry(1, 7, 28, "A", "A")}),
         {{"F1.dat", PriceFile(28, 65535, {Day, Day})}},
         "holds 2 of the 65534",
         "F1.dat",
         1,
         0},
        {"RecordLength larger than the file",
         Master(1, {Entry(1, 6, 255, "A", "A")}),
         {{"F1.dat", PriceFile(24, 2, {Day})}},
         "shorter than its 255-byte header",
         "F1.dat",
         1,
         0},
        {"field counts 0 and 255",
         Master(2, {Entry(1, 0, 0, "A", "A"), Entry(2, 255, 255, "B", "B")}),
         {{"F1.dat", Bytes{}}, {"F2.dat", PriceFile(28, 40000, {Day})}},
         "",
         "",
         2,
         0},
        {"a MASTER cut inside its header",
         Bytes{0x01, 0x00, 0x02},
         {},
         "shorter than its 53-byte header",
         "MASTER",
         0,
         0},
        {"an empty price file",
         Master(1, {Entry(1, 5, 20, "A", "A")}),
         {{"F1.dat", Bytes{}}},
         "shorter than its 20-byte header",
         "F1.dat",
         1,
         0},
    };

    for (const HostileCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TempDir Dir;
        WriteFile(Dir.File("MASTER"), C.MasterFile);
        for (const auto& [Name, Data] : C.PriceFiles) WriteFile(Dir.File(Name), Data);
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
