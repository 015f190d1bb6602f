#include "ChartData.h"

#include "TextForms.h"

using namespace metastock;

namespace {

// Reads the security of the entry of Directory's MASTER that Find gives (-1:
// none); Wanted names it in the error when there is none.
template <class TFind>
TChartData ReadEntry(const std::string& Directory, TFind Find, const std::string& Wanted) {
    TMetastockImport Import;
    Import.SetDirectory(Directory);
    Import.ReadSymbols();
    const int Index = Find(Import);
    if (Index < 0) throw Exception(Import.Directory() + "MASTER lists no " + Wanted);
    TChartData Data;
    Import.GetStock(Index, Data.Stock);
    Import.SetOnStockRate(
        [&Data](TObject*, TDateTime Date, double Open, double High, double Low, double Close, double Volume) {
            Data.Rates.push_back({Date, Open, High, Low, Close, Volume});
        });
    Import.ReadStockRates(Index);
    return Data;
}

}  // namespace

TChartData ReadChartData(const TChartEntry& Entry) {
    return ReadEntry(
        Entry.Directory,
        [&Entry](const TMetastockImport& Import) {
            TStockData Stock;
            for (int I = 0; I < Import.StockCount(); ++I) {
                Import.GetStock(I, Stock);
                if (Stock.ID == Entry.FileNumber) return I;
            }
            return -1;
        },
        "security with file number " + IntToStr(Entry.FileNumber));
}

TChartData ReadChartData(const std::string& Directory, const QString& Symbol) {
    // A symbol with a character that Windows-1252 has no byte for is in no
    // database.
    std::string Stored;
    const bool Storable = Utf8ToWindows1252(ToLibraryText(Symbol), Stored) == std::string_view::npos;
    return ReadEntry(
        Directory,
        [&](const TMetastockImport& Import) { return Storable ? Import.IndexOfSymbol(Stored) : -1; },
        "security " + ToLibraryText(Symbol));
}
