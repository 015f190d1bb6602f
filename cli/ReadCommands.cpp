// list and rates: the securities of a database and the records of one, as a
// table or as CSV.
#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "CommandSupport.h"
#include "Commands.h"
#include "Csv.h"
#include "Output.h"
#include "metastock/Metastock.h"

namespace metastock::cli {

namespace {

// The characters of UTF-8 text, as a terminal gives each a column.
size_t Characters(std::string_view Text) {
    return static_cast<size_t>(std::count_if(
        Text.begin(), Text.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; }));
}

// Rows of text cells written as columns padded to their widest cell; the
// columns flagged in RightAligned are numbers. Cells are Windows-1252 text,
// as names and symbols are stored; they go out as UTF-8, escaped for a
// terminal.
template <size_t N>
void WriteTable(std::ostream& Out, const std::vector<std::array<std::string, N>>& Rows,
                const std::array<bool, N>& RightAligned, bool Terminal) {
    std::vector<std::array<std::string, N>> Cells;
    Cells.reserve(Rows.size());
    std::array<size_t, N> Width{};
    for (const auto& Row : Rows) {
        auto& Shown = Cells.emplace_back();
        for (size_t C = 0; C < N; ++C) {
            Shown[C] = Windows1252ToUtf8(Row[C]);
            if (Terminal) Shown[C] = EscapeForTerminal(Shown[C]);
            Width[C] = std::max(Width[C], Characters(Shown[C]));
        }
    }
    std::string Line;
    for (const auto& Row : Cells) {
        Line.clear();
        for (size_t C = 0; C < N; ++C) {
            const std::string Pad(Width[C] - Characters(Row[C]), ' ');
            if (C > 0) Line += "  ";
            Line += RightAligned[C] ? Pad + Row[C] : C + 1 < N ? Row[C] + Pad : Row[C];
        }
        Out << Line << '\n';
    }
}

}  // namespace

void ListSecurities(const std::string& Directory, const TListOptions& Options, std::ostream& Out) {
    const TDatabaseLock Lock(Directory, TDatabaseLock::dlRead);
    TMetastockImport Import;
    OpenDatabase(Import, Directory);
    // The period comes last, so that the columns before it keep their places.
    std::vector<std::array<std::string, 8>> Rows{
        {"id", "valid", "symbol", "name", "fields", "first", "last", "period"}};
    for (int I = 0; I < Import.StockCount(); ++I) {
        const TStockData Data = Stock(Import, I);
        Rows.push_back({IntToStr(Data.ID), Data.Valid ? "true" : "false", Data.Symbol, Data.Name,
                        IntToStr(Data.FieldCount), Text(AppendDate, Data.FirstDate),
                        Text(AppendDate, Data.LastDate), PeriodicityText(Data.Periodicity)});
    }
    if (!Options.Csv)
        return WriteTable(Out, Rows, {true, false, false, false, true, false, false, false},
                          Options.Terminal);
    std::string Line;
    for (const auto& Row : Rows) {
        Line.clear();
        for (size_t C = 0; C < Row.size(); ++C) {
            if (C > 0) Line += ',';
            AppendCsvField(Line, Windows1252ToUtf8(Row[C]));
        }
        Out << Line << '\n';
    }
}

void ListRates(const std::string& Directory, const std::string& Symbol, const TListOptions& Options,
               std::ostream& Out) {
    const TDatabaseLock Lock(Directory, TDatabaseLock::dlRead);
    TMetastockImport Import;
    OpenDatabase(Import, Directory);
    // One security holds at most 65534 records, so its table fits in memory.
    // A 7-field security shows its open interest in a last column.
    std::vector<std::array<std::string, 7>> Rows{
        {"date", "open", "high", "low", "close", "volume", "open_interest"}};
    // The library's message, and what was looked for where. A symbol with a
    // character that Windows-1252 has no byte for is in no database.
    std::string Stored;
    const bool Storable = Utf8ToWindows1252(Symbol, Stored) == std::string_view::npos;
    const int Entry = Storable ? Import.IndexOfSymbol(Stored) : -1;
    if (Entry < 0)
        throw SymbolNotFound(Import, Symbol);
    const int FieldCount = Stock(Import, Entry).FieldCount;
    const size_t Length = PriceRecordLength(FieldCount);
    TDateCodeDecoder Dates;
    Import.ReadStockRecords(Entry, [&](const uint8_t* Records, size_t Count) {
        for (size_t R = 0; R < Count; ++R) {
            // As the import component reports it: -1 for a missing open price.
            const TPriceRecord Rate = DecodePriceRecord(Records + R * Length, FieldCount, Dates);
            Rows.push_back({Text(AppendDate, Rate.Date), Text(AppendNumber, Rate.Open),
                            Text(AppendNumber, Rate.High), Text(AppendNumber, Rate.Low),
                            Text(AppendNumber, Rate.Close), Text(AppendNumber, Rate.Volume),
                            Text(AppendNumber, Rate.OpenInterest)});
        }
    });
    // Only a 7-field security has an open interest to show.
    const size_t Columns = FieldCount == MaxFieldCount ? 7 : 6;
    if (!Options.Csv) {
        if (Columns == 7)
            return WriteTable(Out, Rows, {false, true, true, true, true, true, true}, Options.Terminal);
        std::vector<std::array<std::string, 6>> Narrow;
        for (const auto& Row : Rows) Narrow.push_back({Row[0], Row[1], Row[2], Row[3], Row[4], Row[5]});
        return WriteTable(Out, Narrow, {false, true, true, true, true, true}, Options.Terminal);
    }
    for (const auto& Row : Rows) {
        for (size_t C = 0; C < Columns; ++C) Out << (C > 0 ? "," : "") << Row[C];
        Out << '\n';
    }
}

}  // namespace metastock::cli
