#include "ChartData.h"

#include "TextForms.h"

using namespace metastock;

namespace {

// Reads the security of the first entry of Directory's MASTER for which Is
// holds; Wanted names it in the error when there is none.
template <class TPredicate>
TChartData ReadFirstEntry(const std::string& Directory, TPredicate Is, const std::string& Wanted) {
    TMetastockImport Import;
    Import.SetDirectory(Directory);
    Import.ReadSymbols();
    TChartData Data;
    int Index = 0;
    for (; Index < Import.StockCount(); ++Index) {
        Import.GetStock(Index, Data.Stock);
        if (Is(Data.Stock)) break;
    }
    if (Index == Import.StockCount()) throw Exception(Import.Directory() + "MASTER lists no " + Wanted);
    Import.SetOnStockRate(
        [&Data](TObject*, TDateTime Date, double Open, double High, double Low, double Close, double Volume) {
            Data.Rates.push_back({Date, Open, High, Low, Close, Volume});
        });
    Import.ReadStockRates(Index);
    return Data;
}

}  // namespace

TChartData ReadChartData(const TChartEntry& Entry) {
    return ReadFirstEntry(
        Entry.Directory, [&Entry](const TStockData& Stock) { return Stock.ID == Entry.FileNumber; },
        "security with file number " + IntToStr(Entry.FileNumber));
}

TChartData ReadChartData(const std::string& Directory, const QString& Symbol) {
    return ReadFirstEntry(
        Directory, [&Symbol](const TStockData& Stock) { return FromWindows1252(Stock.Symbol) == Symbol; },
        "security " + Symbol.toStdString());
}
