// metastock-sample FOLDER: writes the sample database that lies next to the
// program, so that the first "Read Stocks" shows something. Twenty securities
// of 5, 6 and 7 values per record, three years of trading days each, prices
// from a random walk with a fixed seed: the same bytes on every build.
#include <cmath>
#include <cstdio>
#include <random>

#include "metastock/Metastock.h"

using namespace metastock;

namespace {

struct TSampleSecurity {
    const char* Name;
    const char* Symbol;
    double FirstClose;
};

constexpr TSampleSecurity Securities[] = {
    {"ACME CORP", "ACME", 42.10},         {"BLUE RIVER MINES", "BRM", 7.85},
    {"CASTLE FOODS", "CSTF", 23.40},      {"DELTA AIRWAYS", "DLTA", 15.60},
    {"EASTERN POWER", "EPWR", 31.25},     {"FULTON BANK", "FLTN", 54.80},
    {"GRANITE HOMES", "GRNT", 18.05},     {"HARBOR SHIPPING", "HRBR", 12.70},
    {"IRONWOOD TOOLS", "IWT", 66.30},     {"JUNIPER PHARMA", "JNPR", 88.15},
    {"KESTREL SOFTWARE", "KSTL", 120.40}, {"LAKESIDE RETAIL", "LKSD", 9.95},
    {"MERIDIAN OIL", "MRDN", 47.50},      {"NORTHGATE TELCO", "NGT", 27.35},
    {"ORCHARD BEVERAGE", "ORCH", 35.90},  {"PIONEER STEEL", "PNRS", 21.15},
    {"QUARRY MATERIALS", "QRRY", 14.45},  {"REDWOOD PAPER", "RDWD", 11.80},
    {"SUMMIT INSURANCE", "SMIT", 73.60},  {"TIDEWATER GAS", "TDWR", 29.05},
};

// A uniform number in [-1, 1) from the generator's raw output, which is the
// same on every standard library (unlike the distributions).
double Uniform(std::mt19937& Random) {
    return Random() / 2147483648.0 - 1.0;
}

double Cents(double Value) {
    return std::round(Value * 100.0) / 100.0;
}

void WriteSecurity(TMetastockExport& Export, const TSampleSecurity& Security, int FieldCount,
                   std::mt19937& Random) {
    Export.AddSymbol(Security.Name, Security.Symbol, FieldCount);
    double Close = Security.FirstClose;
    const TDateTime First = EncodeDate(2022, 1, 3), Last = EncodeDate(2024, 12, 31);
    for (TDateTime Day = First; Day <= Last; Day += 1.0) {
        // TDateTime 2 was a Monday: 0 and 1 modulo 7 are Saturday and Sunday.
        if (static_cast<int>(Day) % 7 < 2) continue;
        const double Open = Cents(Close * (1.0 + 0.005 * Uniform(Random)));
        Close = std::max(0.5, Cents(Open * (1.0 + 0.02 * Uniform(Random))));
        const double High = Cents(std::max(Open, Close) * (1.0 + 0.01 * std::abs(Uniform(Random))));
        const double Low = Cents(std::min(Open, Close) * (1.0 - 0.01 * std::abs(Uniform(Random))));
        const double Volume = std::round(50000.0 + 450000.0 * std::abs(Uniform(Random)));
        Export.AddRate(Day, Open, High, Low, Close, Volume);
    }
    Export.CloseSymbol();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: metastock-sample FOLDER\n");
        return 2;
    }
    try {
        std::mt19937 Random(20050315);
        TMetastockExport Export;
        Export.SetDirectory(argv[1]);
        Export.Clear();
        int Index = 0;
        for (const TSampleSecurity& Security : Securities)
            WriteSecurity(Export, Security, 5 + Index++ % 3, Random);
        Export.WriteMaster();
    } catch (const std::exception& E) {
        std::fprintf(stderr, "metastock-sample: %s\n", MessageWithReason(E).c_str());
        return 1;
    }
    return 0;
}
