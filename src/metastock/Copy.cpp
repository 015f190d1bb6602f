#include "metastock/Copy.h"

#include <algorithm>

namespace metastock {

void CopySecurities(TMetastockImport& Import, TMetastockExport& Export, const TCopyEvents& Events,
                    int Count) {
    const int Total = Count < 0 ? Import.StockCount() : std::min(Count, Import.StockCount());
    const auto AddRecords = [&Export, &Events](const uint8_t* Records, size_t Many) {
        Export.AddRecords(Records, Many);
        if (Events.OnRecords) Events.OnRecords();
    };
    try {
        for (int I = 0; I < Total; ++I) {
            TStockData Stock;
            Import.GetStock(I, Stock);
            if (IsSupportedFieldCount(Stock.FieldCount)) {
                Export.AddSymbol(Stock.Name, Stock.Symbol, Stock.FieldCount);
                Import.ReadStockRecords(I, AddRecords);
            } else {
                if (Events.OnWithoutPrices) Events.OnWithoutPrices(I, Stock);
                Export.AddSymbol(Stock.Name, Stock.Symbol, MaxFieldCount);
            }
            Export.CloseSymbol();
            if (Events.OnSecurity) Events.OnSecurity(I + 1, Total);
        }
    } catch (...) {
        // The price file the failure left open is closed before its folder
        // goes; the first error is the one to report.
        try {
            Export.CloseSymbol();
        } catch (...) {
        }
        throw;
    }
}

}  // namespace metastock
