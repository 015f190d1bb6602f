// Test databases of the app's tests, written with the export component.
#pragma once

#include <string>
#include <vector>

#include "metastock/Metastock.h"

// One security of a test database.
struct TSecurity {
    std::string Name;
    std::string Symbol;
    int FieldCount = 7;
    std::vector<metastock::TPriceRecord> Rates;
    char Periodicity = metastock::DailyPeriodicity;
};

inline void WriteDatabase(const std::string& Folder, const std::vector<TSecurity>& Securities) {
    metastock::TMetastockExport Export;
    Export.SetDirectory(Folder);
    Export.Clear();
    for (const TSecurity& S : Securities) {
        Export.AddSymbol(S.Name, S.Symbol, S.FieldCount, S.Periodicity);
        for (const metastock::TPriceRecord& R : S.Rates) Export.AddCheckedRate(R);
        Export.CloseSymbol();
    }
    Export.WriteMaster();
}
