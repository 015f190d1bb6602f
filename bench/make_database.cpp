// Writes a database of made-up prices with the export component, for the
// benchmark scripts: make_database DIR SECURITIES RECORDS.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "metastock/Metastock.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_database DIR SECURITIES RECORDS\n");
        return 2;
    }
    using namespace metastock;
    const int Securities = std::atoi(argv[2]);
    const int Records = std::atoi(argv[3]);
    try {
        std::filesystem::create_directories(argv[1]);
        TMetastockExport Export;
        Export.SetDirectory(argv[1]);
        Export.Clear();
        const TDateTime Start = EncodeDate(1900, 1, 1);
        for (int S = 0; S < Securities; ++S) {
            // Every field count, so that each record layout is exercised.
            Export.AddSymbol("SECURITY " + std::to_string(S + 1), "S" + std::to_string(S + 1), 5 + S % 3);
            for (int R = 0; R < Records; ++R) {
                const double Base = 10.0 + (R % 1000) * 0.25 + S;
                // An open interest in every 7-field record, as futures have.
                Export.AddCheckedRate(TPriceRecord{Start + R, Base, Base + 1.5, Base - 1.25, Base + 0.5,
                                                   1000.0 * (R % 97 + 1), 5000.0 + 7 * (R % 1000)});
            }
            Export.CloseSymbol();
        }
        Export.WriteMaster();
    } catch (const Exception& Error) {
        std::fprintf(stderr, "make_database: %s\n", Error.what());
        return 1;
    }
    return 0;
}
