#include "metastock/Copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "metastock/NewDatabase.h"

namespace metastock {

namespace {

// A security as a message of the resampling names it: "ACM (DIR/F1.dat)".
std::string SecurityWhere(const TMetastockImport& Import, const TStockData& Stock) {
    return Windows1252ToUtf8(Stock.Symbol) + " (" + Import.Directory() + PriceFileName(Stock.ID) + ")";
}

// Writes the weekly or monthly records of the daily security of entry Index
// into the security open in Export.
void ResampleRecords(TMetastockImport& Import, TMetastockExport& Export, const TCopyEvents& Events, int Index,
                     const TStockData& Stock, char Periodicity) {
    TPeriodResampler Resampler(Periodicity);
    const std::string Kind = std::string(PeriodicityName(Periodicity)) + " prices";
    const auto Fail = [&](const std::string& What) {
        throw Exception("Cannot make " + Kind + " of " + SecurityWhere(Import, Stock) + ": " + What);
    };
    // A bar goes out as the export stores any value: a summed volume that a
    // 4-byte real cannot hold is refused rather than stored as 0.
    const auto Write = [&](const TPriceRecord& Bar) {
        double Value;
        if (const char* Name = UnstorableValue(Bar, Stock.FieldCount, Value)) {
            char Text[32];
            std::snprintf(Text, sizeof Text, "%g", Value);
            Fail("the " + std::string(Name) + " of " + TPeriodResampler::PeriodText(Periodicity, Bar.Date) +
                 " sums to " + Text + ", more than a 4-byte real holds");
        }
        Export.AddCheckedRate(Bar);
    };
    const size_t Length = PriceRecordLength(Stock.FieldCount);
    TDateCodeDecoder Dates;
    int64_t Number = 0, Undecoded = 0, FirstUndecoded = 0;
    TDateTime Previous = 0.0;
    TPriceRecord Bar;
    Import.ReadStockRecords(Index, [&](const uint8_t* Records, size_t Count) {
        for (size_t R = 0; R < Count; ++R) {
            ++Number;
            const TPriceRecord Rate = DecodePriceRecord(Records + R * Length, Stock.FieldCount, Dates);
            if (Rate.Date == 0.0) {
                if (Undecoded++ == 0) FirstUndecoded = Number;
                continue;
            }
            // A period's records must be whole before its bar goes out: the
            // days must rise.
            if (Previous != 0.0 && Rate.Date <= Previous) {
                Fail("its daily record " + IntToStr(Number) + ", of " + IsoDateText(Rate.Date) +
                     (Rate.Date == Previous ? ", repeats the date before it"
                                            : ", follows one of " + IsoDateText(Previous)) +
                     "; daily records must rise in date to make " + Kind);
            }
            Previous = Rate.Date;
            if (Resampler.Add(Rate, Bar)) Write(Bar);
        }
        if (Events.OnRecords) Events.OnRecords(Index, Records, Count);
    });
    if (Resampler.Finish(Bar)) Write(Bar);
    if (Undecoded > 0 && Events.OnNote)
        Events.OnNote(SecurityWhere(Import, Stock) + ": " +
                      (Undecoded == 1 ? "its daily record " + IntToStr(FirstUndecoded) +
                                            ", whose date does not decode, is left out of its " + Kind
                                      : IntToStr(Undecoded) +
                                            " daily records whose date does not decode are left out of its " +
                                            Kind + ", the first is record " + IntToStr(FirstUndecoded)));
}

}  // namespace

void CopySecurities(TMetastockImport& Import, TMetastockExport& Export, const TCopyEvents& Events, int Count,
                    char Resample) {
    const int Total = Count < 0 ? Import.StockCount() : std::min(Count, Import.StockCount());
    // Made first, so that a periodicity it does not make is refused before
    // anything is written.
    if (Resample != 0) TPeriodResampler Check(Resample);
    try {
        for (int I = 0; I < Total; ++I) {
            TStockData Stock;
            Import.GetStock(I, Stock);
            // A daily security becomes weekly or monthly; every other stays
            // as it is.
            const bool Resampled = Resample != 0 && Stock.Periodicity == DailyPeriodicity;
            const char Periodicity = Resampled ? Resample : Stock.Periodicity;
            if (IsSupportedFieldCount(Stock.FieldCount) && Resampled) {
                Export.AddSymbol(Stock.Name, Stock.Symbol, Stock.FieldCount, Periodicity);
                ResampleRecords(Import, Export, Events, I, Stock, Resample);
            } else if (IsSupportedFieldCount(Stock.FieldCount)) {
                Export.AddSymbol(Stock.Name, Stock.Symbol, Stock.FieldCount, Periodicity);
                Import.ReadStockRecordBlocks(I, [&Export, &Events, I](const uint8_t* Records, size_t Many,
                                                                      const TRecordsOrigin& Origin) {
                    Export.AddRecords(Records, Many, Origin.File, Origin.Offset);
                    if (Events.OnRecords) Events.OnRecords(I, Records, Many);
                });
            } else {
                if (Events.OnWithoutPrices) Events.OnWithoutPrices(I, Stock);
                Export.AddSymbol(Stock.Name, Stock.Symbol, MaxFieldCount, Periodicity);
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
        First, ErrnoReason(ENOENT));
}

// Refuses a source whose securities are not all daily, naming each, when
// the copy is to make weekly or monthly ones of them: the database would
// mix what was made with what was there.
void RefuseSecuritiesNotDaily(const TMetastockImport& Import, const std::string& Source, char Resample,
                              const std::string& Target) {
    std::vector<std::string> Others;
    for (int I = 0; I < Import.StockCount(); ++I) {
        TStockData Stock;
        Import.GetStock(I, Stock);
        if (Stock.Periodicity == DailyPeriodicity) continue;
        const char* Name = PeriodicityName(Stock.Periodicity);
        Others.push_back(
            Windows1252ToUtf8(Stock.Symbol) + " (" + PriceFileName(Stock.ID) + ", " +
            (Name ? std::string(Name)
                  : "periodicity '" + Windows1252ToUtf8(std::string(1, Stock.Periodicity)) + "'") +
            ")");
    }
    if (Others.empty()) return;
    std::string Names;
    for (size_t I = 0; I < Others.size(); ++I)
        Names += (I == 0 ? "" : I + 1 == Others.size() ? " and " : ", ") + Others[I];
    throw ENotDaily("Cannot make " + std::string(PeriodicityName(Resample)) + " prices of " + Source + ": " +
                    (Others.size() == 1 ? "the security " + Names + " is not daily"
                                        : "the securities " + Names + " are not daily") +
                    "; " + Target + " is untouched");
}

}  // namespace

void CopyDatabase(const std::string& Source, const std::string& Target, bool EMaster, bool Overwrite,
                  const TDatabaseCopyEvents& Events) {
    CopyDatabase(Source, Target, TDatabaseCopyOptions{.EMaster = EMaster, .Overwrite = Overwrite}, Events);
}

void CopyDatabase(const std::string& Source, const std::string& Target, const TDatabaseCopyOptions& Options,
                  const TDatabaseCopyEvents& Events) {
    if (Options.Resample != 0) TPeriodResampler Check(Options.Resample);
    if (SameDirectory(Source, Target)) throw Exception(SameFolderMessage);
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
    if (Options.Resample != 0 && !Options.KeepOthers)
        RefuseSecuritiesNotDaily(Import, Source, Options.Resample, Target);
    TNewDatabase How;
    How.EMaster = Options.EMaster;
    How.Overwrite = Options.Overwrite;
    How.Count = Import.StockCount();
    std::vector<std::string> Recovered;
    How.OnRecovered = [&](const std::string& Text) {
        if (Events.OnRecovered)
            Recovered.push_back(Text);
        else
            Note(Text);
    };
    How.OnReady = [&Events, &Import, &Recovered](const TDatabaseReplacement&) {
        if (!Recovered.empty()) Events.OnRecovered(Recovered);
        if (Events.OnStart) Events.OnStart(Import);
        return true;
    };
    How.OnWritten = [&Events, &Source](TDatabaseReplacement& Replacement) {
        Replacement.RefuseSharingFilesWith(Source);
        if (Events.OnCopied) Events.OnCopied();
    };
    const std::vector<std::string> Warnings = WriteNewDatabase(Target, How, [&](TMetastockExport& Export) {
        TCopyEvents Copy = Events;
        Copy.OnNote = Note;
        Copy.OnWithoutPrices = [&Events, &Note, &Import](int Index, const TStockData& Stock) {
            if (Events.OnWithoutPrices) return Events.OnWithoutPrices(Index, Stock);
            Note(UnreadableFieldCount(Stock, Import.Directory()) + ": copied its listing without prices");
        };
        CopySecurities(Import, Export, Copy, -1, Options.Resample);
    });
    for (const std::string& Warning : Warnings) Note(Warning);
}

}  // namespace metastock
