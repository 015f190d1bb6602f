// The reading of the extension module: the securities of MASTER as tuples,
// and their prices as NumPy arrays, read with the GIL released under the
// folder's shared lock.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Binding.h"

namespace metastock::python {

namespace {

// The shared lock of a reader, waited for as WaitingForFolder does.
std::unique_ptr<TDatabaseLock> ReadLock(const std::string& Directory, double Timeout) {
    return WaitingForFolder(
        Timeout, [&] { return std::make_unique<TDatabaseLock>(Directory, TDatabaseLock::dlRead); });
}

// Text with a count: "1 security", "2 securities".
std::string Counted(int64_t Count, const char* One, const char* Many) {
    return IntToStr(Count) + " " + (Count == 1 ? One : Many);
}

// The securities as tuples of the fields of metastock.Security; Entries
// gives their positions in MASTER, else they are all of it in its order.
py::list SecurityTuples(const std::vector<TStockData>& Stocks, const std::vector<int>& Entries = {}) {
    // A date that is no date reads as day 0.0, a day that no date code names.
    const auto Day = [](TDateTime Date) -> py::object {
        return Date != 0.0 ? py::int_(static_cast<int64_t>(Date)) : py::object(py::none());
    };
    py::list Result;
    for (size_t I = 0; I < Stocks.size(); ++I) {
        const TStockData& Stock = Stocks[I];
        // A security without records keeps the export's placeholder as its
        // first date and no last date: it has neither.
        const bool Dated = Stock.LastDate != 0.0;
        Result.append(py::make_tuple(Entries.empty() ? static_cast<int>(I) : Entries[I], Stock.ID,
                                     DecodeText(Stock.Symbol), DecodeText(Stock.Name), Stock.FieldCount,
                                     Dated ? Day(Stock.FirstDate) : py::none(), Day(Stock.LastDate),
                                     Stock.Valid, DecodeText(std::string(1, Stock.Periodicity))));
    }
    return Result;
}

}  // namespace

py::list ReadSecurities(const std::string& Directory, double Timeout) {
    std::vector<TStockData> Stocks;
    std::string Beyond;
    try {
        py::gil_scoped_release Release;
        const auto Lock = ReadLock(Directory, Timeout);
        TMetastockImport Import;
        Import.SetDirectory(Directory);
        Import.ReadSymbols();
        Beyond = SecuritiesBeyondMaster(Import.Directory());
        Stocks.resize(static_cast<size_t>(Import.StockCount()));
        for (int I = 0; I < Import.StockCount(); ++I) Import.GetStock(I, Stocks[static_cast<size_t>(I)]);
    } catch (const TInterrupted&) {
        throw py::error_already_set();
    }
    Warn(Beyond);
    return SecurityTuples(Stocks);
}

namespace {

// The value columns of the prices, after "date", in the order of TRateColumns.
constexpr const char* kValueNames[] = {"open", "high", "low", "close", "volume", "open_interest"};
constexpr size_t kValues = 6;

// Columns of prices allocated through NumPy, so that memory tools see them,
// and filled with the GIL released: "date" as day numbers from 1970 in an
// int64 array viewed as datetime64[D] at the end, the values as the rows of
// one block of float64, or of float32 for the stored 4-byte reals exactly,
// so that pandas takes them as one block without a copy. Float32 values pass
// through a buffer of doubles of one security at a time. Only Reserve and
// Result need the GIL, and Reserve takes it itself.
class TPriceArrays {
public:
    explicit TPriceArrays(bool Single) : FSingle(Single) {}

    // Makes room for Count records from At on, keeping the records before At.
    void Reserve(size_t At, size_t Count) {
        if (At + Count <= FCapacity && FDates) return;
        py::gil_scoped_acquire Acquire;
        const size_t Capacity = std::max(At + Count, FCapacity + FCapacity / 2);
        py::array_t<int64_t> Dates(static_cast<py::ssize_t>(Capacity));
        py::array Values(
            FSingle ? py::dtype::of<float>() : py::dtype::of<double>(),
            std::vector<py::ssize_t>{static_cast<py::ssize_t>(kValues), static_cast<py::ssize_t>(Capacity)});
        if (At > 0) {
            std::memcpy(Dates.mutable_data(), FDates.data(), At * sizeof(int64_t));
            for (size_t V = 0; V < kValues; ++V)
                std::memcpy(Row(Values, Capacity, V), Row(FValues, FCapacity, V), At * Size());
        }
        FDates = std::move(Dates);
        FValues = std::move(Values);
        FCapacity = Capacity;
    }

    // Where the import component decodes Count records that go to At on:
    // straight into the block for float64, else into a buffer that Store
    // narrows. Reserve first.
    TRateColumns Columns(size_t At, size_t Count) {
        double* Date = reinterpret_cast<double*>(FDates.mutable_data()) + At;
        double* Values[kValues];
        if (FSingle) FBuffer.resize(Count * kValues);
        for (size_t V = 0; V < kValues; ++V)
            Values[V] =
                FSingle ? FBuffer.data() + V * Count : static_cast<double*>(Row(FValues, FCapacity, V)) + At;
        return TRateColumns{Date, Values[0], Values[1], Values[2], Values[3], Values[4], Values[5]};
    }

    // Turns the Count records from At on into their final form: dates into
    // day numbers in place (both are 8 bytes a value), values of a float32
    // block narrowed from the buffer, exactly, as each is a 4-byte real.
    void Store(size_t At, size_t Count) {
        double* Dates = reinterpret_cast<double*>(FDates.mutable_data()) + At;
        for (size_t I = 0; I < Count; ++I) {
            const int64_t Day = std::isnan(Dates[I]) ? kNaT : static_cast<int64_t>(Dates[I]) - UnixEpochDate;
            std::memcpy(&Dates[I], &Day, sizeof Day);
        }
        if (!FSingle) return;
        for (size_t V = 0; V < kValues; ++V) {
            float* To = static_cast<float*>(Row(FValues, FCapacity, V)) + At;
            const double* From = FBuffer.data() + V * Count;
            for (size_t I = 0; I < Count; ++I) To[I] = static_cast<float>(From[I]);
        }
    }

    // Keeps of the Count records from At on, after Store, those dated from
    // First to Last (day numbers from 1970), moved together in their order;
    // returns how many are kept.
    size_t KeepDates(size_t At, size_t Count, int64_t First, int64_t Last) {
        int64_t* Dates = static_cast<int64_t*>(FDates.mutable_data()) + At;
        size_t Kept = 0;
        for (size_t I = 0; I < Count; ++I) {
            if (Dates[I] == kNaT || Dates[I] < First || Dates[I] > Last) continue;
            if (Kept != I) {
                Dates[Kept] = Dates[I];
                for (size_t V = 0; V < kValues; ++V) {
                    char* Values = static_cast<char*>(Row(FValues, FCapacity, V)) + At * Size();
                    std::memcpy(Values + Kept * Size(), Values + I * Size(), Size());
                }
            }
            ++Kept;
        }
        return Kept;
    }

    // One row that stands for a security without records: no date, no values.
    void StoreEmpty(size_t At) {
        Reserve(At, 1);
        static_cast<int64_t*>(FDates.mutable_data())[At] = kNaT;
        for (size_t V = 0; V < kValues; ++V) {
            void* To = static_cast<char*>(Row(FValues, FCapacity, V)) + At * Size();
            if (FSingle)
                *static_cast<float*>(To) = std::numeric_limits<float>::quiet_NaN();
            else
                *static_cast<double*>(To) = std::numeric_limits<double>::quiet_NaN();
        }
    }

    // The first Count records: the dates and the block of values, cut to
    // Count columns without a copy. Needs the GIL.
    std::pair<py::object, py::object> Result(size_t Count) {
        Reserve(0, 0);
        const py::slice First(0, static_cast<py::ssize_t>(Count), 1);
        const py::slice All(0, static_cast<py::ssize_t>(kValues), 1);
        return {FDates.attr("view")("datetime64[D]")[First], FValues[py::make_tuple(All, First)]};
    }

    // The same as a dict of "date" and each value's row.
    py::dict Dict(size_t Count) {
        auto [Dates, Values] = Result(Count);
        py::dict Columns;
        Columns["date"] = Dates;
        for (size_t V = 0; V < kValues; ++V) Columns[kValueNames[V]] = Values[py::int_(V)];
        return Columns;
    }

private:
    size_t Size() const { return FSingle ? sizeof(float) : sizeof(double); }
    void* Row(py::array& Block, size_t Capacity, size_t V) const {
        return static_cast<char*>(Block.mutable_data()) + V * Capacity * Size();
    }

    bool FSingle;
    size_t FCapacity = 0;
    py::array_t<int64_t> FDates = py::reinterpret_steal<py::array_t<int64_t>>(py::handle());  // none yet
    py::array FValues;
    std::vector<double> FBuffer;
};

// The entry that Symbol (Windows-1252 bytes) names: the first listed with it.
int EntryOfSymbol(const TMetastockImport& Import, const std::string& Symbol) {
    if (const int Entry = Import.IndexOfSymbol(Symbol); Entry >= 0) return Entry;
    throw ESymbolNotFound("File " + Import.Directory() + "MASTER lists no security with the symbol " +
                          Windows1252ToUtf8(Symbol));
}

// The warning for a security whose field count the library does not read.
std::string UnreadableNote(const TMetastockImport& Import, const TStockData& Stock) {
    return UnreadableFieldCount(Stock, Import.Directory()) + ": its prices cannot be read";
}

}  // namespace

py::dict ReadPrices(const std::string& Directory, std::optional<py::str> Symbol, std::optional<int64_t> Index,
                    bool Single, double Timeout) {
    const std::optional<std::string> SymbolBytes =
        Symbol ? std::optional<std::string>(EncodeText(*Symbol, "symbol")) : std::nullopt;
    TPriceArrays Arrays(Single);
    size_t Count = 0;
    std::string Unreadable;
    std::string Beyond;
    try {
        py::gil_scoped_release Release;
        // Readers share the folder, in this process and others; the list
        // and the prices come from one database, even while a writer waits.
        const auto Lock = ReadLock(Directory, Timeout);
        TMetastockImport Import;
        Import.SetDirectory(Directory);
        Import.ReadSymbols();
        int Entry = -1;
        if (SymbolBytes) {
            Entry = EntryOfSymbol(Import, *SymbolBytes);
        } else {
            // Counted from the end when negative, as a list is indexed.
            const int64_t Position = *Index < 0 ? *Index + Import.StockCount() : *Index;
            if (Position < 0 || Position >= Import.StockCount())
                throw py::index_error("index " + IntToStr(*Index) +
                                      " is out of range: " + Import.Directory() + "MASTER lists " +
                                      Counted(Import.StockCount(), "security", "securities"));
            Entry = static_cast<int>(Position);
        }
        Beyond = SecuritiesBeyondMaster(Import.Directory());
        TStockData Read;
        Import.GetStock(Entry, Read);
        if (!IsSupportedFieldCount(Read.FieldCount)) Unreadable = UnreadableNote(Import, Read);
        Import.ReadStockColumns(Entry, [&](size_t Records) {
            Count = Records;
            Arrays.Reserve(0, Records);
            return Arrays.Columns(0, Records);
        });
        Arrays.Store(0, Count);
    } catch (const TInterrupted&) {
        throw py::error_already_set();
    }
    Warn(Beyond);
    Warn(Unreadable);
    return Arrays.Dict(Count);
}

namespace {

// What read_database reads: the securities chosen by symbol (every entry
// that has one) or entry, all when neither is given; the records dated from
// First to Last; a damaged security skipped with a warning when Skip.
struct TDatabaseQuery {
    std::optional<std::vector<std::string>> Symbols;  // Windows-1252 bytes
    std::optional<std::vector<int64_t>> Entries;
    int64_t First = std::numeric_limits<int64_t>::min() + 1, Last = std::numeric_limits<int64_t>::max();
    bool Dated = false;  // whether First or Last is given
    bool Skip = false;
};

// The entries Query chooses among those Import lists, in MASTER order.
std::vector<int> ChosenEntries(const TMetastockImport& Import, const TDatabaseQuery& Query) {
    const int Count = Import.StockCount();
    std::vector<bool> Chosen(static_cast<size_t>(Count), !Query.Symbols && !Query.Entries);
    if (Query.Entries)
        for (const int64_t Entry : *Query.Entries) {
            if (Entry < 0 || Entry >= Count)
                throw py::index_error("entry " + IntToStr(Entry) + " is out of range: " + Import.Directory() +
                                      "MASTER lists " + Counted(Count, "security", "securities"));
            Chosen[static_cast<size_t>(Entry)] = true;
        }
    if (Query.Symbols) {
        TStockData Stock;
        for (const std::string& Symbol : *Query.Symbols) {
            bool Found = false;
            for (int I = 0; I < Count; ++I) {
                Import.GetStock(I, Stock);
                if (Stock.Symbol == Symbol) Chosen[static_cast<size_t>(I)] = Found = true;
            }
            if (!Found) (void)EntryOfSymbol(Import, Symbol);  // raises, naming it
        }
    }
    std::vector<int> Entries;
    for (int I = 0; I < Count; ++I)
        if (Chosen[static_cast<size_t>(I)]) Entries.push_back(I);
    return Entries;
}

// The prices of the securities that Query chooses, one after another in
// MASTER order, with the number of rows of each: one row without a date or
// values for a security without records (in the dates asked for), so that
// every chosen security has its rows. Only their price files are opened.
// Returns the securities, the rows of each, the dates and the values.
py::tuple ReadDatabase(const std::string& Directory, bool Single, const TDatabaseQuery& Query,
                       double Timeout) {
    TPriceArrays Arrays(Single);
    std::vector<TStockData> Stocks, Kept;  // the chosen, and those read
    std::vector<int> Entries;              // of those read
    std::vector<int64_t> Rows;
    size_t Total = 0;
    std::string Beyond;
    std::vector<std::string> Unreadable, Skipped;
    try {
        py::gil_scoped_release Release;
        const auto Lock = ReadLock(Directory, Timeout);
        TMetastockImport Import;
        Import.SetDirectory(Directory);
        Import.ReadSymbols();
        Beyond = SecuritiesBeyondMaster(Import.Directory());
        const std::vector<int> Chosen = ChosenEntries(Import, Query);
        Stocks.resize(Chosen.size());
        // Room for what the price files can hold, read off their sizes, so
        // that the arrays are made once.
        size_t Room = 0;
        for (size_t I = 0; I < Chosen.size(); ++I) {
            TStockData& Stock = Stocks[I];
            Import.GetStock(Chosen[I], Stock);
            std::error_code Error;
            const uintmax_t Size =
                std::filesystem::file_size(PathOfText(Import.Directory() + PriceFileName(Stock.ID)), Error);
            const size_t Fits = !Error && IsSupportedFieldCount(Stock.FieldCount) && Size > 0
                                    ? static_cast<size_t>(Size / PriceRecordLength(Stock.FieldCount))
                                    : 0;
            Room += std::max<size_t>(1, std::min<size_t>(Fits, MaxPriceRecords));
        }
        Arrays.Reserve(0, Room);
        for (size_t I = 0; I < Chosen.size(); ++I) {
            // Ctrl-C is looked at between securities: one price file takes a
            // few milliseconds at most.
            CheckSignals();
            const TStockData& Stock = Stocks[I];
            if (!IsSupportedFieldCount(Stock.FieldCount)) Unreadable.push_back(UnreadableNote(Import, Stock));
            size_t Count = 0;
            try {
                Import.ReadStockColumns(Chosen[I], [&](size_t Records) {
                    Count = Records;
                    Arrays.Reserve(Total, Records);
                    return Arrays.Columns(Total, Records);
                });
            } catch (const Exception& E) {
                if (!Query.Skip) throw;
                Skipped.push_back("security " + IntToStr(Chosen[I]) + " (" + Windows1252ToUtf8(Stock.Symbol) +
                                  ") is left out: " + MessageWithReason(E));
                continue;
            }
            Arrays.Store(Total, Count);
            if (Query.Dated) Count = Arrays.KeepDates(Total, Count, Query.First, Query.Last);
            if (Count == 0) {
                Arrays.StoreEmpty(Total);
                Count = 1;
            }
            Total += Count;
            Rows.push_back(static_cast<int64_t>(Count));
            Entries.push_back(Chosen[I]);
            Kept.push_back(Stock);
        }
    } catch (const TInterrupted&) {
        throw py::error_already_set();
    }
    Warn(Beyond);
    if (!Unreadable.empty())
        Warn(Unreadable.size() == 1 ? Unreadable[0]
                                    : Unreadable[0] + "; and so " +
                                          Counted(static_cast<int64_t>(Unreadable.size() - 1),
                                                  "more security", "more securities"));
    for (const std::string& Note : Skipped) Warn(Note);
    py::list Securities = SecurityTuples(Kept, Entries);
    auto [Dates, Values] = Arrays.Result(Total);
    return py::make_tuple(
        Securities, py::array_t<int64_t>(static_cast<py::ssize_t>(Rows.size()), Rows.data()), Dates, Values);
}

}  // namespace

py::tuple ReadDatabase(const std::string& Directory, bool Single, std::optional<std::vector<py::str>> Symbols,
                       std::optional<std::vector<int64_t>> Entries, std::optional<int64_t> First,
                       std::optional<int64_t> Last, bool Skip, double Timeout) {
    TDatabaseQuery Query;
    if (Symbols) {
        Query.Symbols.emplace();
        for (const py::str& Symbol : *Symbols) Query.Symbols->push_back(EncodeText(Symbol, "symbol"));
    }
    Query.Entries = std::move(Entries);
    Query.Dated = First || Last;
    if (First) Query.First = *First;
    if (Last) Query.Last = *Last;
    Query.Skip = Skip;
    return ReadDatabase(Directory, Single, Query, Timeout);
}

}  // namespace metastock::python
