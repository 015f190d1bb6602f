#include "metastock/Copy.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "metastock/DatabaseReplacement.h"

namespace metastock {

void CopySecurities(TMetastockImport& Import, TMetastockExport& Export, const TCopyEvents& Events,
                    int Count) {
    const int Total = Count < 0 ? Import.StockCount() : std::min(Count, Import.StockCount());
    try {
        for (int I = 0; I < Total; ++I) {
            TStockData Stock;
            Import.GetStock(I, Stock);
            if (IsSupportedFieldCount(Stock.FieldCount)) {
                Export.AddSymbol(Stock.Name, Stock.Symbol, Stock.FieldCount, Stock.Periodicity);
                Import.ReadStockRecordBlocks(I, [&Export, &Events, I](const uint8_t* Records, size_t Many,
                                                                      const TRecordsOrigin& Origin) {
                    Export.AddRecords(Records, Many, Origin.File, Origin.Offset);
                    if (Events.OnRecords) Events.OnRecords(I, Records, Many);
                });
            } else {
                if (Events.OnWithoutPrices) Events.OnWithoutPrices(I, Stock);
                Export.AddSymbol(Stock.Name, Stock.Symbol, MaxFieldCount, Stock.Periodicity);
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

namespace {

// Refuses a source whose MASTER lists price files that are missing, every one
// named with its symbol, before anything is written: the copy would stop at
// the first of them halfway. The price file of a field count the format does
// not define is never read, so it may be missing.
void RefuseMissingPriceFiles(const TMetastockImport& Import, const std::string& Source,
                             const std::string& Target) {
    std::vector<std::string> Missing;
    std::string First;
    for (int I = 0; I < Import.StockCount(); ++I) {
        TStockData Stock;
        Import.GetStock(I, Stock);
        if (!IsSupportedFieldCount(Stock.FieldCount)) continue;
        const std::string File = Import.Directory() + PriceFileName(Stock.ID);
        std::error_code Error;
        if (std::filesystem::status(PathOfText(File), Error).type() != std::filesystem::file_type::not_found)
            continue;
        if (Missing.empty()) First = File;
        Missing.push_back(File + " (" + Windows1252ToUtf8(Stock.Symbol) + ")");
    }
    if (Missing.empty()) return;
    std::string Files;
    for (size_t I = 0; I < Missing.size(); ++I)
        Files += (I == 0 ? "" : I + 1 == Missing.size() ? " and " : ", ") + Missing[I];
    throw EStreamError(
        "Cannot copy " + Source + ": " +
            (Missing.size() == 1 ? "the price file " + Files + " that its MASTER lists is missing"
                                 : "the price files " + Files + " that its MASTER lists are missing") +
            "; " + Target + " is untouched",
        First, ENOENT);
}

}  // namespace

void CopyDatabase(const std::string& Source, const std::string& Target, bool EMaster, bool Overwrite,
                  const TDatabaseCopyEvents& Events) {
    if (SameDirectory(Source, Target)) throw Exception("Write directory can not be same as Read");
    const auto Note = [&Events](const std::string& Text) {
        if (Events.OnNote) Events.OnNote(Text);
    };
    // The source under its lock from the list to the last record, so that no
    // writer replaces it halfway; the target under its own from before it is
    // looked at until the moves are done.
    const TDatabaseLock SourceLock(Source, TDatabaseLock::dlRead);
    TMetastockImport Import;
    Import.SetDirectory(Source);
    Import.ReadSymbols();
    RefuseMissingPriceFiles(Import, Source, Target);
    TDatabaseReplacement Replacement(Target);
    for (const std::string& Recovered : Replacement.Recovered()) Note(Recovered);
    if (!Overwrite) Replacement.RefuseExisting(Import.StockCount());
    if (Events.OnStart) Events.OnStart(Import);

    // Should a read or a write fail, the export completes the price file it
    // holds open as it goes out of scope, and then the replacement removes
    // what was built.
    TMetastockExport Export;
    Export.SetDirectory(Replacement.Directory());
    Export.SetWriteEMASTER(EMaster);
    Export.Clear();
    TCopyEvents Copy = Events;
    Copy.OnWithoutPrices = [&Events, &Note, &Import](int Index, const TStockData& Stock) {
        if (Events.OnWithoutPrices) return Events.OnWithoutPrices(Index, Stock);
        Note(UnreadableFieldCount(Stock, Import.Directory()) + ": copied its listing without prices");
    };
    CopySecurities(Import, Export, Copy);
    Export.WriteMaster();
    Replacement.RefuseSharingFilesWith(Source);
    if (Events.OnCopied) Events.OnCopied();
    for (const std::string& Warning : Replacement.Commit(Overwrite)) Note(Warning);
}

}  // namespace metastock
