// Writes a one-security database with the installed library and reads it back.
#include <iostream>

#include "metastock/Metastock.h"

// Exits with 0 only when the import finds one security and the last close it reports is the
// exported 12.5.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using namespace metastock;
    TMetastockExport Export;
    Export.SetDirectory(argv[1]);
    Export.Clear();
    Export.AddSymbol("ACME CORP", "ACM", 7);
    Export.AddRate(EncodeDate(2005, 3, 15), 12.25, 13.0, 12.0, 12.5, 1000000.0);
    Export.CloseSymbol();
    Export.WriteMaster();

    TMetastockImport Import;
    Import.SetDirectory(argv[1]);
    Import.ReadSymbols();
    double Close = 0.0;
    // Set before ReadRates, which reports through it; if no rate arrives, Close stays 0.0 and the
    // check below fails.
    Import.SetOnStockRate([&](TObject*, TDateTime, double, double, double, double C, double) { Close = C; });
    Import.ReadRates("ACM");
    if (Import.StockCount() != 1 || Close != 12.5) {
        std::cerr << "consumer: unexpected read-back\n";
        return 1;
    }
    std::cout << "consumer: ok\n";
    return 0;
}
