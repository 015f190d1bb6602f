// The extension module behind the Python package "metastock": the library's
// import and export components, with prices handed over as NumPy arrays. The
// package's __init__.py checks and converts the arguments and documents the
// public names; this module does the file I/O with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "metastock/Metastock.h"

namespace py = pybind11;

namespace metastock {
namespace {

// ---- Text: names and symbols as str, through the library's Windows-1252
// mapping, which gives every byte string back unchanged ----

py::str DecodeText(const std::string& Bytes) {
    std::u32string Text(Bytes.size(), U'\0');
    for (size_t I = 0; I < Bytes.size(); ++I) Text[I] = Windows1252ToUnicode(static_cast<uint8_t>(Bytes[I]));
    PyObject* Object =
        PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, Text.data(), static_cast<Py_ssize_t>(Text.size()));
    if (!Object) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(Object);
}

// The bytes of Text; ValueError naming What for a character that has none.
std::string EncodeText(const py::str& Text, const std::string& What) {
    PyObject* Object = Text.ptr();
    const Py_ssize_t Length = PyUnicode_GetLength(Object);
    if (Length < 0) throw py::error_already_set();
    std::string Bytes(static_cast<size_t>(Length), '\0');
    for (Py_ssize_t I = 0; I < Length; ++I) {
        const Py_UCS4 Char = PyUnicode_ReadChar(Object, I);
        const int Byte = UnicodeToWindows1252(Char);
        if (Byte < 0) {
            char Code[16];
            std::snprintf(Code, sizeof Code, "U+%04X", static_cast<unsigned>(Char));
            throw py::value_error(What + " " + py::repr(Text).cast<std::string>() +
                                  " holds a character that Windows-1252 cannot store: " + Code);
        }
        Bytes[static_cast<size_t>(I)] = static_cast<char>(Byte);
    }
    return Bytes;
}

// ---- Dates: TDateTime counts days from 30 December 1899, datetime64[D]
// from 1 January 1970 ----

constexpr int64_t kNaT = std::numeric_limits<int64_t>::min();

// ---- Reading ----

// The package's function that issues a metastock.MetastockWarning at the
// caller's line, outside the package; set by __init__.py.
py::object& WarnHook() {
    static auto* Hook = new py::object;
    return *Hook;
}

// A warning of Text, unless it is empty. Needs the GIL.
void Warn(const std::string& Text) {
    if (Text.empty()) return;
    if (WarnHook()) {
        WarnHook()(py::str(Text));
    } else if (PyErr_WarnEx(PyExc_UserWarning, Text.c_str(), 2) != 0) {
        throw py::error_already_set();
    }
}

// Raised where the GIL is released when a Python signal handler raised (Ctrl-C
// raises KeyboardInterrupt); the Python error waits in the thread's state.
struct TInterrupted {};

// Runs the Python signal handlers that are due; TInterrupted when one raised.
void CheckSignals() {
    py::gil_scoped_acquire Acquire;
    if (PyErr_CheckSignals() != 0) throw TInterrupted{};
}

// Calls Call, again and again while it raises EFolderInUse, until Timeout
// seconds have passed; then the last refusal stands. Ctrl-C stops the wait.
// Call is what takes the folder's lock first, before it changes anything,
// so that a refused call has done nothing. Runs with the GIL released.
template <class TCall>
auto WaitingForFolder(double Timeout, TCall&& Call) {
    const auto Deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(Timeout));
    while (true) {
        try {
            return Call();
        } catch (const EFolderInUse&) {
            if (std::chrono::steady_clock::now() >= Deadline) throw;
        }
        CheckSignals();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The shared lock of a reader, waited for as WaitingForFolder does.
std::unique_ptr<TDatabaseLock> ReadLock(const std::string& Directory, double Timeout) {
    return WaitingForFolder(
        Timeout, [&] { return std::make_unique<TDatabaseLock>(Directory, TDatabaseLock::dlRead); });
}

// Text with a count: "1 security", "2 securities".
std::string Counted(int64_t Count, const char* One, const char* Many) {
    return IntToStr(Count) + " " + (Count == 1 ? One : Many);
}

// An unknown symbol: metastock.SymbolNotFound, a KeyError.
class ESymbolNotFound : public Exception {
    using Exception::Exception;
};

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

// ---- Writing ----

using TValues = py::array_t<double, py::array::c_style | py::array::forcecast>;
using TDays = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

// One security to write, as __init__.py prepares it: equal-length arrays,
// dates as day numbers from 1970 (NaT for none), Open absent or NaN where
// no open price is given; its Periodicity byte checked to be D, W or M.
struct TSecurity {
    std::string Name, Symbol;
    int FieldCount;
    char Periodicity;
    TDays Dates;
    std::optional<TValues> Open;
    TValues High, Low, Close, Volume;
    std::optional<TValues> OpenInterest;
};

// "2024-01-02" of a day number from 1970 (the civil calendar, proleptic).
std::string DayText(int64_t Day) {
    // Days to year, month and day by eras of 400 years (H. Hinnant's method).
    const int64_t Z = Day + 719468;
    const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
    const int64_t Of = Z - Era * 146097;
    const int64_t YearOf = (Of - Of / 1460 + Of / 36524 - Of / 146096) / 365;
    const int64_t DayOfYear = Of - (365 * YearOf + YearOf / 4 - YearOf / 100);
    const int64_t Shifted = (5 * DayOfYear + 2) / 153;
    const int64_t DayOfMonth = DayOfYear - (153 * Shifted + 2) / 5 + 1;
    const int64_t Month = Shifted < 10 ? Shifted + 3 : Shifted - 9;
    const int64_t Year = YearOf + Era * 400 + (Month <= 2);
    char Text[64];
    std::snprintf(Text, sizeof Text, "%04lld-%02lld-%02lld", static_cast<long long>(Year),
                  static_cast<long long>(Month), static_cast<long long>(DayOfMonth));
    return Text;
}

// Raises ValueError, naming the security, the column and the row by its
// date, for a value of Rate that a 4-byte real cannot hold (which would be
// stored as 0.0): a missing one (NaN) or one too large.
void CheckRecord(const TPriceRecord& Rate, int FieldCount, int64_t Day, size_t Record,
                 const std::string& Where) {
    double Value = 0.0;
    const char* Name = UnstorableValue(Rate, FieldCount, Value);
    if (!Name) return;
    const std::string Column = std::strcmp(Name, "open interest") == 0 ? "open_interest" : Name;
    const std::string Row = Day == kNaT ? "record " + IntToStr(static_cast<int64_t>(Record)) + ", undated"
                                        : "the row dated " + DayText(Day) + " (record " +
                                              IntToStr(static_cast<int64_t>(Record)) + ")";
    if (std::isnan(Value)) throw py::value_error(Where + ": " + Column + " is missing in " + Row);
    char Text[32];
    const auto End = std::to_chars(Text, Text + sizeof Text, Value).ptr;
    throw py::value_error(Where + ": " + Column + " of " + Row + " (" + std::string(Text, End) +
                          ") " + UnstorableValueText);
}

// Records between two looks at the signal handlers.
constexpr size_t kSignalBlock = 8192;

// Whether every value of Rate that FieldCount stores fits a 4-byte real, as
// UnstorableValue decides, with one comparison a value.
inline bool Storable(const TPriceRecord& Rate, int FieldCount) noexcept {
    const auto Fits = [](double Value) { return IsStorableValue(Value); };
    return Fits(Rate.High) & Fits(Rate.Low) & Fits(Rate.Close) & Fits(Rate.Volume) &
           (FieldCount < 6 || Fits(Rate.Open)) & (FieldCount < 7 || Fits(Rate.OpenInterest));
}

// Writes S's records straight from its arrays, each value checked as it is
// encoded, a block at a time into the price file: the export takes a block
// in its written form as it is.
void WriteSecurity(TMetastockExport& Export, const TSecurity& S, const std::string& Where) {
    Export.AddSymbol(S.Name, S.Symbol, S.FieldCount, S.Periodicity);
    const auto Count = static_cast<size_t>(S.Dates.size());
    const int64_t* Days = S.Dates.data();
    const double* Open = S.Open ? S.Open->data() : nullptr;
    const double *High = S.High.data(), *Low = S.Low.data(), *Close = S.Close.data(),
                 *Volume = S.Volume.data();
    const double* OpenInterest = S.OpenInterest ? S.OpenInterest->data() : nullptr;
    const size_t Length = PriceRecordLength(S.FieldCount);
    std::vector<uint8_t> Block(std::min(Count, kSignalBlock) * Length);
    TDateCodeEncoder Dates;
    for (size_t From = 0; From < Count; From += kSignalBlock) {
        if (From > 0) CheckSignals();
        const size_t Take = std::min(kSignalBlock, Count - From);
        for (size_t I = From; I < From + Take; ++I) {
            // NaT goes out as day 0.0, whose date code reads back as no date.
            const TDateTime Date = Days[I] == kNaT ? 0.0 : static_cast<TDateTime>(Days[I] + UnixEpochDate);
            // A missing open price is written as -1, the value that stands for none.
            const double OpenPrice = Open && !std::isnan(Open[I]) ? Open[I] : -1.0;
            const TPriceRecord Rate{
                Date, OpenPrice, High[I], Low[I], Close[I], Volume[I], OpenInterest ? OpenInterest[I] : 0.0};
            if (!Storable(Rate, S.FieldCount)) [[unlikely]]
                CheckRecord(Rate, S.FieldCount, Days[I], I, Where);
            EncodePriceRecord(Block.data() + (I - From) * Length, S.FieldCount, Rate, Dates);
        }
        Export.AddRecords(Block.data(), Take);
    }
    Export.CloseSymbol();
}

// Returns the warnings of the replacement, for Python's warnings.
// "security 3 (ACM)": how the messages name the security at Position of
// the list given, of Symbol.
std::string SecurityWhere(size_t Position, const py::handle& Symbol) {
    return "security " + IntToStr(static_cast<int64_t>(Position)) + " (" +
           py::str(Symbol).cast<std::string>() + ")";
}

std::vector<std::string> WriteDatabase(const std::string& Directory, const py::list& Securities, bool EMaster,
                                       bool Overwrite, double Timeout) {
    std::vector<TSecurity> List;
    std::vector<std::string> Wheres;  // how the messages name each
    List.reserve(Securities.size());
    for (const py::handle Item : Securities) {
        const auto Fields = Item.cast<py::tuple>();
        const std::string Where = SecurityWhere(List.size(), Fields[1]);
        const std::string Periodicity = EncodeText(Fields[10].cast<py::str>(), Where + ": periodicity");
        if (Periodicity.size() != 1 || !IsKnownPeriodicity(Periodicity[0]))
            throw py::value_error("periodicity must be 'D', 'W' or 'M', not " +
                                  py::repr(Fields[10]).cast<std::string>());
        TSecurity S{EncodeText(Fields[0].cast<py::str>(), Where + ": name"),
                    EncodeText(Fields[1].cast<py::str>(), Where + ": symbol"),
                    Fields[2].cast<int>(),
                    Periodicity[0],
                    Fields[3].cast<TDays>(),
                    Fields[4].is_none() ? std::nullopt : std::optional<TValues>(Fields[4].cast<TValues>()),
                    Fields[5].cast<TValues>(),
                    Fields[6].cast<TValues>(),
                    Fields[7].cast<TValues>(),
                    Fields[8].cast<TValues>(),
                    Fields[9].is_none() ? std::nullopt : std::optional<TValues>(Fields[9].cast<TValues>())};
        List.push_back(std::move(S));
        Wheres.push_back(Where);
    }
    std::vector<std::string> Notes;
    try {
        py::gil_scoped_release Release;
        // Built aside and moved in whole, under the folder's lock: a refusal,
        // a failed write or an interruption before the moves leaves the
        // folder as it was.
        const auto Replacement =
            WaitingForFolder(Timeout, [&] { return std::make_unique<TDatabaseReplacement>(Directory); });
        if (!Overwrite) Replacement->RefuseExisting(static_cast<int>(List.size()));
        Notes = Replacement->Recovered();
        TMetastockExport Export;
        Export.SetDirectory(Replacement->Directory());
        Export.SetWriteEMASTER(EMaster);
        Export.Clear();
        for (size_t I = 0; I < List.size(); ++I) {
            CheckSignals();
            WriteSecurity(Export, List[I], Wheres[I]);
        }
        Export.WriteMaster();
        CheckSignals();
        for (std::string& Warning : Replacement->Commit(Overwrite)) Notes.push_back(std::move(Warning));
    } catch (const TInterrupted&) {
        throw py::error_already_set();
    }
    return Notes;
}

// Adds Securities, prepared as for WriteDatabase with each one's entry (0
// up, -1 for none) and field count (0 for none), to the database in
// Directory in place; returns the counts and the notes. A row that the
// database refuses raises ValueError.
py::dict AppendDatabase(const std::string& Directory, const py::list& Securities, bool Replace, bool DryRun,
                        double Timeout) {
    std::vector<TAppendSecurity> List;
    int64_t Line = 0;
    for (const py::handle Item : Securities) {
        const auto Fields = Item.cast<py::tuple>();
        const std::string Where = SecurityWhere(List.size(), Fields[1]);
        TAppendSecurity S;
        S.Name = EncodeText(Fields[0].cast<py::str>(), Where + ": name");
        S.Symbol = EncodeText(Fields[1].cast<py::str>(), Where + ": symbol");
        S.FieldCount = Fields[2].cast<int>();
        S.Entry = Fields[11].cast<int>() + 1;
        if (Fields[12].cast<bool>())
            S.Periodicity = EncodeText(Fields[10].cast<py::str>(), Where + ": periodicity").at(0);
        const auto Days = Fields[3].cast<TDays>();
        const auto Column = [&Fields](size_t I) {
            return Fields[I].is_none() ? std::optional<TValues>()
                                       : std::optional<TValues>(Fields[I].cast<TValues>());
        };
        const std::optional<TValues> Open = Column(4), OpenInterest = Column(9);
        const auto High = Fields[5].cast<TValues>(), Low = Fields[6].cast<TValues>(),
                   Close = Fields[7].cast<TValues>(), Volume = Fields[8].cast<TValues>();
        for (py::ssize_t I = 0; I < Days.size(); ++I) {
            ++Line;
            if (Days.data()[I] == kNaT)
                throw py::value_error(Where + ": record " + IntToStr(I) + " has no date");
            TAppendRow Row;
            Row.HasOpen = Open && !std::isnan(Open->data()[I]);
            Row.HasOpenInterest = OpenInterest && !std::isnan(OpenInterest->data()[I]);
            Row.Rate = TPriceRecord{static_cast<TDateTime>(Days.data()[I] + UnixEpochDate),
                                    Row.HasOpen ? Open->data()[I] : -1.0,
                                    High.data()[I],
                                    Low.data()[I],
                                    Close.data()[I],
                                    Volume.data()[I],
                                    Row.HasOpenInterest ? OpenInterest->data()[I] : 0.0};
            Row.Line = Line;
            S.Rows.push_back(Row);
        }
        List.push_back(std::move(S));
    }
    TAppendOptions Options;
    Options.Source = "data";
    Options.Replace = Replace;
    Options.DryRun = DryRun;
    TAppendSummary Done;
    try {
        py::gil_scoped_release Release;
        // The update takes the folder's lock before it reads or writes.
        Done = WaitingForFolder(Timeout, [&] { return AppendToDatabase(Directory, List, Options); });
    } catch (const EAppendRefused& Refused) {
        throw py::value_error(Refused.what());
    } catch (const TInterrupted&) {
        throw py::error_already_set();
    }
    py::dict Counts;
    Counts["appended"] = Done.Appended;
    Counts["skipped"] = Done.Skipped;
    Counts["corrected"] = Done.Corrected;
    Counts["extended"] = Done.Extended;
    Counts["added"] = Done.Added;
    Counts["notes"] = Done.Notes;
    return Counts;
}

// Copies the database in Source into Target as the tool's copy does, with
// Resample "W" or "M" (empty for none) as copy --resample; returns the
// warnings, for Python's warnings.
std::vector<std::string> CopyDatabaseNotes(const std::string& Source, const std::string& Target, bool EMaster,
                                           bool Overwrite, const std::string& Resample, bool KeepOthers,
                                           double Timeout) {
    const TDatabaseCopyOptions Options{.EMaster = EMaster,
                                       .Overwrite = Overwrite,
                                       .Resample = Resample.empty() ? '\0' : Resample[0],
                                       .KeepOthers = KeepOthers};
    std::vector<std::string> Notes;
    try {
        py::gil_scoped_release Release;
        TDatabaseCopyEvents Events;
        Events.OnStart = [&Notes](const TMetastockImport& Import) {
            if (std::string Beyond = SecuritiesBeyondMaster(Import.Directory()); !Beyond.empty())
                Notes.push_back(std::move(Beyond));
        };
        Events.OnRecords = [](int, const uint8_t*, size_t) { CheckSignals(); };
        Events.OnSecurity = [](int, int) { CheckSignals(); };
        Events.OnCopied = CheckSignals;
        Events.OnNote = [&Notes](const std::string& Note) { Notes.push_back(Note); };
        // Both folders are locked before anything is written.
        WaitingForFolder(Timeout, [&] {
            Notes.clear();
            metastock::CopyDatabase(Source, Target, Options, Events);
        });
    } catch (const TInterrupted&) {
        throw py::error_already_set();
    }
    return Notes;
}

// Instants counted in units of PerDay to the day (from 1970, NaT kept) in
// one pass with the GIL released: the days as int64, and the position of
// the first instant that is not at midnight (-1 for none).
py::tuple InstantDays(const py::array_t<int64_t, py::array::c_style | py::array::forcecast>& Instants,
                      int64_t PerDay) {
    const auto Count = static_cast<size_t>(Instants.size());
    py::array_t<int64_t> Days(static_cast<py::ssize_t>(Count));
    int64_t Timed = -1;
    {
        py::gil_scoped_release Release;
        const int64_t* From = Instants.data();
        int64_t* To = Days.mutable_data();
        for (size_t I = 0; I < Count; ++I) {
            const int64_t Instant = From[I];
            if (Instant == kNaT) {
                To[I] = kNaT;
                continue;
            }
            // Rounded down, so that an instant before 1970 falls on its own day.
            int64_t Day = Instant / PerDay;
            const int64_t Rest = Instant - Day * PerDay;
            if (Rest < 0) --Day;
            if (Rest != 0 && Timed < 0) Timed = static_cast<int64_t>(I);
            To[I] = Day;
        }
    }
    return py::make_tuple(Days, Timed);
}

// The text that a database gives back for Text stored in a field of Width
// characters: cut, up to a zero byte, without blanks at the ends.
// What names it in an error: "security 3 (ACM): name".
py::str StoredText(const py::str& Text, size_t Width, const std::string& What) {
    return DecodeText(TextAsRead(EncodeText(Text, What), Width));
}

}  // namespace
}  // namespace metastock

namespace metastock {
namespace {

// The exception classes of the package, which __init__.py defines and hands
// over: metastock.Error (an OSError), and its forms that are also
// FileNotFoundError and FileExistsError. Kept for the life of the process.
struct TErrorTypes {
    py::object Error, NotFound, Exists, InUse, SymbolNotFound;
};
TErrorTypes& ErrorTypes() {
    static auto* Types = new TErrorTypes;
    return *Types;
}

// Raises Type with Message and, where the system gave a reason, errno,
// strerror and filename, as OSError carries them. Text that is no UTF-8 (a
// file name of other bytes) is kept as Python keeps such names.
void Raise(const py::object& Type, const std::string& Message, int Number = 0, const std::string& Reason = {},
           const std::string& FileName = {}) {
    const auto Text = [](const std::string& Bytes) {
        PyObject* Object =
            PyUnicode_DecodeUTF8(Bytes.data(), static_cast<Py_ssize_t>(Bytes.size()), "surrogateescape");
        if (!Object) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(Object);
    };
    py::object Instance = Number == 0 ? Type(Text(Message))
                                      : Type(Text(Message), Number, Text(Reason),
                                             FileName.empty() ? py::object(py::none()) : Text(FileName));
    PyErr_SetObject(Type.ptr(), Instance.ptr());
}

// A stream error with the errno the library carries: NotFoundError for a
// missing file, metastock.Error with errno, strerror and filename otherwise;
// the reason is the library's text where it keeps one apart (a file that is
// a folder, one open elsewhere), else the system's.
void RaiseStreamError(const EStreamError& E) {
    std::string Reason;
    if (const auto* Open = dynamic_cast<const EFOpenError*>(&E)) Reason = Open->Reason();
    if (const auto* Create = dynamic_cast<const EFCreateError*>(&E)) Reason = Create->Reason();
    const int Number = E.ErrorCode();
    if (Number != 0 && Reason.empty()) Reason = std::strerror(Number);
    Raise(Number == ENOENT ? ErrorTypes().NotFound : ErrorTypes().Error, MessageWithReason(E), Number, Reason,
          E.FileName());
}

}  // namespace
}  // namespace metastock

PYBIND11_MODULE(_metastock, m) {
    using namespace metastock;
    m.doc() = "The metastock library's import and export components; use the package metastock.";
#ifdef METASTOCK_VERSION
    m.attr("__version__") = METASTOCK_VERSION;
#else
    m.attr("__version__") = "0+unknown";
#endif

    m.def(
        "set_error_types",
        [](py::object Error, py::object NotFound, py::object Exists, py::object InUse,
           py::object SymbolNotFound, py::object Warn) {
            ErrorTypes() = TErrorTypes{std::move(Error), std::move(NotFound), std::move(Exists),
                                       std::move(InUse), std::move(SymbolNotFound)};
            WarnHook() = std::move(Warn);
        },
        py::arg("error"), py::arg("not_found"), py::arg("exists"), py::arg("in_use"),
        py::arg("symbol_not_found"), py::arg("warn"));
    // The library's errors become metastock.Error with the library's message
    // and the system's reason, as the tool shows them.
    py::register_exception_translator([](std::exception_ptr Raised) {
        if (!ErrorTypes().Error) return std::rethrow_exception(Raised);
        try {
            if (Raised) std::rethrow_exception(Raised);
        } catch (const EDatabaseExists& E) {
            Raise(ErrorTypes().Exists, E.Message() + "; pass overwrite=True to replace it", EEXIST,
                  std::strerror(EEXIST), E.File());
        } catch (const ENotDaily& E) {
            Raise(ErrorTypes().Error,
                  MessageWithReason(E) +
                      "; pass keep_others=True to copy the securities that are not daily as "
                      "they are");
        } catch (const EFolderInUse& E) {
            // Another program holds the folder: the errno of a lock that
            // would block, as BlockingIOError carries it.
            Raise(ErrorTypes().InUse, MessageWithReason(E), EWOULDBLOCK, std::strerror(EWOULDBLOCK),
                  E.FileName());
        } catch (const EUnfinishedWrite& E) {
            // A folder that a stopped run left: the package's call that
            // mends it.
            const std::string Reason =
                std::string(E.State()) + "; metastock.recover('" + E.Folder() + "') " + E.Mends();
            Raise(ErrorTypes().Error, std::string(E.what()) + ": " + Reason, 0, Reason, E.FileName());
        } catch (const ESymbolNotFound& E) {
            PyErr_SetObject(ErrorTypes().SymbolNotFound.ptr(),
                            ErrorTypes().SymbolNotFound(E.Message()).ptr());
        } catch (const EStreamError& E) {
            RaiseStreamError(E);
        } catch (const Exception& E) {
            Raise(ErrorTypes().Error, MessageWithReason(E));
        }
    });

    m.def("read_securities", &ReadSecurities, py::arg("directory"), py::arg("timeout"));
    m.def("read_prices", &ReadPrices, py::arg("directory"), py::arg("symbol"), py::arg("index"),
          py::arg("single"), py::arg("timeout"));
    m.def(
        "read_database",
        [](const std::string& Directory, bool Single, std::optional<std::vector<py::str>> Symbols,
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
        },
        py::arg("directory"), py::arg("single"), py::arg("symbols"), py::arg("entries"), py::arg("first"),
        py::arg("last"), py::arg("skip"), py::arg("timeout"));
    m.def("write_database", &WriteDatabase, py::arg("directory"), py::arg("securities"), py::arg("emaster"),
          py::arg("overwrite"), py::arg("timeout"));
    // The years a date code holds, for the checks of the dates written.
    m.attr("FIRST_YEAR") = FirstDateCodeYear;
    m.attr("LAST_YEAR") = LastDateCodeYear;
    m.def("copy_database", &CopyDatabaseNotes, py::arg("source"), py::arg("target"), py::arg("emaster"),
          py::arg("overwrite"), py::arg("resample"), py::arg("keep_others"), py::arg("timeout"));
    m.def("append_database", &AppendDatabase, py::arg("directory"), py::arg("securities"), py::arg("replace"),
          py::arg("dry_run"), py::arg("timeout"));
    m.def(
        "recover",
        [](const std::string& Directory, double Timeout) {
            try {
                py::gil_scoped_release Release;
                return WaitingForFolder(Timeout, [&] { return RecoverDatabase(Directory); });
            } catch (const TInterrupted&) {
                throw py::error_already_set();
            }
        },
        py::arg("directory"), py::arg("timeout"));
    m.def("instant_days", &InstantDays, py::arg("instants"), py::arg("per_day"));
    m.def("stored_text", &StoredText, py::arg("text"), py::arg("width"), py::arg("what"));
    m.attr("NAME_WIDTH") = NameWidth;
    m.attr("SYMBOL_WIDTH") = SymbolWidth;
}
