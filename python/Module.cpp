// The extension module behind the Python package "metastock": the library's
// import and export components, with prices handed over as NumPy arrays. The
// package's __init__.py checks and converts the arguments and documents the
// public names; this module does the file I/O with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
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
std::string EncodeText(const py::str& Text, const char* What) {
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
            throw py::value_error(std::string(What) + " " + py::repr(Text).cast<std::string>() +
                                  " holds a character that Windows-1252 cannot store: " + Code);
        }
        Bytes[static_cast<size_t>(I)] = static_cast<char>(Byte);
    }
    return Bytes;
}

// ---- Dates: TDateTime counts days from 30 December 1899, datetime64[D]
// from 1 January 1970 ----

constexpr int64_t kUnixEpoch = 25569;
constexpr int64_t kNaT = std::numeric_limits<int64_t>::min();

// ---- Reading ----

// Issues a UserWarning when the folder holds securities beyond MASTER's,
// which the package does not read.
void WarnOfSecuritiesBeyondMaster(const std::string& Beyond) {
    if (!Beyond.empty() && PyErr_WarnEx(PyExc_UserWarning, Beyond.c_str(), 2) != 0)
        throw py::error_already_set();
}

py::list ReadSecurities(const std::string& Directory) {
    std::vector<TStockData> Stocks;
    std::string Beyond;
    {
        py::gil_scoped_release Release;
        TMetastockImport Import;
        Import.SetDirectory(Directory);
        Import.ReadSymbols();
        Beyond = SecuritiesBeyondMaster(Import.Directory());
        Stocks.resize(static_cast<size_t>(Import.StockCount()));
        for (int I = 0; I < Import.StockCount(); ++I) Import.GetStock(I, Stocks[static_cast<size_t>(I)]);
    }
    WarnOfSecuritiesBeyondMaster(Beyond);
    // A date that is no date reads as day 0.0, a day that no date code names.
    const auto Day = [](TDateTime Date) -> py::object {
        return Date != 0.0 ? py::int_(static_cast<int64_t>(Date)) : py::object(py::none());
    };
    py::list Result;
    for (size_t I = 0; I < Stocks.size(); ++I) {
        const TStockData& Stock = Stocks[I];
        Result.append(py::make_tuple(I, Stock.ID, DecodeText(Stock.Symbol), DecodeText(Stock.Name),
                                     Stock.FieldCount, Day(Stock.FirstDate), Day(Stock.LastDate),
                                     Stock.Valid));
    }
    return Result;
}

// One column of decoded values, handed to NumPy without a copy.
using TColumn = std::unique_ptr<double[]>;

py::array ColumnArray(TColumn& Column, size_t Count, const py::dtype& Type) {
    double* Data = Column.release();
    py::capsule Owner(Data, [](void* P) { delete[] static_cast<double*>(P); });
    return py::array(Type, {static_cast<py::ssize_t>(Count)}, {static_cast<py::ssize_t>(sizeof(double))},
                     Data, Owner);
}

py::dict ReadPrices(const std::string& Directory, std::optional<py::str> Symbol,
                    std::optional<int64_t> Index) {
    const std::optional<std::string> SymbolBytes =
        Symbol ? std::optional<std::string>(EncodeText(*Symbol, "symbol")) : std::nullopt;
    TColumn Columns[7];
    size_t Count = 0;
    std::string Unreadable;  // the warning for a field count the library does not read
    std::string Beyond;
    {
        py::gil_scoped_release Release;
        // Readers share the folder, in this process and others; the list
        // and the prices come from one database, even while a writer waits.
        const TDatabaseLock Lock(Directory, TDatabaseLock::dlRead);
        TMetastockImport Import;
        Import.SetDirectory(Directory);
        Import.ReadSymbols();
        const std::string Master = Import.Directory() + "MASTER";
        int Entry = -1;
        if (SymbolBytes) {
            TStockData Stock;
            for (int I = 0; I < Import.StockCount() && Entry < 0; ++I) {
                Import.GetStock(I, Stock);
                if (Stock.Symbol == *SymbolBytes) Entry = I;
            }
            if (Entry < 0)
                throw Exception("File " + Master + " lists no security with the symbol " + *SymbolBytes);
        } else {
            // Counted from the end when negative, as a list is indexed.
            const int64_t Position = *Index < 0 ? *Index + Import.StockCount() : *Index;
            if (Position < 0 || Position >= Import.StockCount())
                throw py::index_error("index " + IntToStr(*Index) + " is out of range: " + Master +
                                      " lists " + IntToStr(Import.StockCount()) + " securities");
            Entry = static_cast<int>(Position);
        }
        Beyond = SecuritiesBeyondMaster(Import.Directory());
        TStockData Read;
        Import.GetStock(Entry, Read);
        if (!IsSupportedFieldCount(Read.FieldCount))
            Unreadable = Windows1252ToUtf8(Read.Symbol) + " (" + Import.Directory() + PriceFileName(Read.ID) +
                         ") has " + IntToStr(Read.FieldCount) +
                         " fields per record, not 5, 6 or 7: its prices cannot be read";
        Import.ReadStockColumns(Entry, [&](size_t Records) {
            Count = Records;
            for (TColumn& Column : Columns) Column = std::make_unique_for_overwrite<double[]>(Records);
            return TRateColumns{Columns[0].get(), Columns[1].get(), Columns[2].get(), Columns[3].get(),
                                Columns[4].get(), Columns[5].get(), Columns[6].get()};
        });
        // The dates become day numbers in place: both are 8 bytes a value.
        double* Dates = Columns[0].get();
        for (size_t I = 0; I < Count; ++I) {
            const int64_t Day = std::isnan(Dates[I]) ? kNaT : static_cast<int64_t>(Dates[I]) - kUnixEpoch;
            std::memcpy(&Dates[I], &Day, sizeof Day);
        }
    }
    if (Count == 0)  // no records, or a field count the library does not read
        for (TColumn& Column : Columns) Column = std::make_unique<double[]>(0);
    WarnOfSecuritiesBeyondMaster(Beyond);
    if (!Unreadable.empty() && PyErr_WarnEx(PyExc_UserWarning, Unreadable.c_str(), 2) != 0)
        throw py::error_already_set();
    const py::dtype Float = py::dtype::of<double>();
    py::dict Result;
    Result["date"] = ColumnArray(Columns[0], Count, py::dtype("datetime64[D]"));
    const char* Names[] = {"open", "high", "low", "close", "volume", "open_interest"};
    for (int I = 0; I < 6; ++I) Result[Names[I]] = ColumnArray(Columns[I + 1], Count, Float);
    return Result;
}

// ---- Writing ----

using TValues = py::array_t<double, py::array::c_style | py::array::forcecast>;
using TDays = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

// One security to write, as __init__.py prepares it: equal-length arrays,
// dates as day numbers from 1970 (NaT for none), Open absent or NaN where
// no open price is given.
struct TSecurity {
    std::string Name, Symbol;
    int FieldCount;
    TDays Dates;
    std::optional<TValues> Open;
    TValues High, Low, Close, Volume;
    std::optional<TValues> OpenInterest;
};

// Raises, naming the security and the record, for what the export
// component would refuse only once the security's price file exists: too
// many records or a value too large for a 4-byte real.
void CheckRecords(const TSecurity& S, const std::string& Directory) {
    const auto Count = static_cast<size_t>(S.Dates.size());
    if (Count > static_cast<size_t>(MaxPriceRecords))
        throw Exception("Cannot add security " + S.Symbol + " to " + Directory + ": " +
                        IntToStr(static_cast<int64_t>(Count)) + " records, a price file holds at most " +
                        IntToStr(MaxPriceRecords));
    const std::pair<const char*, const TValues*> Columns[] = {
        {"open", S.FieldCount > 5 && S.Open ? &*S.Open : nullptr},
        {"high", &S.High},
        {"low", &S.Low},
        {"close", &S.Close},
        {"volume", &S.Volume}};
    for (const auto& [Name, Column] : Columns) {
        if (!Column) continue;
        const double* Values = Column->data();
        for (size_t I = 0; I < Count; ++I) {
            try {
                (void)DoubleToMBF(Values[I]);
            } catch (const EOverflow&) {
                char Value[32];
                const auto End = std::to_chars(Value, Value + sizeof Value, Values[I]).ptr;
                throw Exception("Cannot add security " + S.Symbol + " to " + Directory + ": " + Name +
                                " of record " + IntToStr(static_cast<int64_t>(I)) + " (" +
                                std::string(Value, End) + ") is too large for a 4-byte real");
            }
        }
    }
}

void WriteSecurity(TMetastockExport& Export, const TSecurity& S) {
    Export.AddSymbol(S.Name, S.Symbol, S.FieldCount);
    const auto Count = static_cast<size_t>(S.Dates.size());
    const int64_t* Days = S.Dates.data();
    const double* Open = S.Open ? S.Open->data() : nullptr;
    const double *High = S.High.data(), *Low = S.Low.data(), *Close = S.Close.data(),
                 *Volume = S.Volume.data();
    const double* OpenInterest = S.OpenInterest ? S.OpenInterest->data() : nullptr;
    for (size_t I = 0; I < Count; ++I) {
        // NaT goes out as day 0.0, whose date code reads back as no date.
        const TDateTime Date = Days[I] == kNaT ? 0.0 : static_cast<TDateTime>(Days[I] + kUnixEpoch);
        // A missing open price is written as -1, the value that stands for none.
        const double OpenPrice = Open && !std::isnan(Open[I]) ? Open[I] : -1.0;
        Export.AddCheckedRate(TPriceRecord{Date, OpenPrice, High[I], Low[I], Close[I], Volume[I],
                                           OpenInterest ? OpenInterest[I] : 0.0});
    }
    Export.CloseSymbol();
}

// Returns the warnings of the replacement, for Python's warnings.
std::vector<std::string> WriteDatabase(const std::string& Directory, const py::list& Securities, bool EMaster,
                                       bool Overwrite) {
    std::vector<TSecurity> List;
    List.reserve(Securities.size());
    for (const py::handle Item : Securities) {
        const auto Fields = Item.cast<py::tuple>();
        TSecurity S{EncodeText(Fields[0].cast<py::str>(), "name"),
                    EncodeText(Fields[1].cast<py::str>(), "symbol"),
                    Fields[2].cast<int>(),
                    Fields[3].cast<TDays>(),
                    Fields[4].is_none() ? std::nullopt : std::optional<TValues>(Fields[4].cast<TValues>()),
                    Fields[5].cast<TValues>(),
                    Fields[6].cast<TValues>(),
                    Fields[7].cast<TValues>(),
                    Fields[8].cast<TValues>(),
                    Fields[9].is_none() ? std::nullopt : std::optional<TValues>(Fields[9].cast<TValues>())};
        List.push_back(std::move(S));
    }
    py::gil_scoped_release Release;
    // Built aside and moved in whole, under the folder's lock: a refusal or a
    // failed write leaves the folder as it was.
    TDatabaseReplacement Replacement(Directory);
    if (!Overwrite) Replacement.RefuseExisting(static_cast<int>(List.size()));
    std::vector<std::string> Notes = Replacement.Recovered();
    TMetastockExport Export;
    Export.SetDirectory(Replacement.Directory());
    Export.SetWriteEMASTER(EMaster);
    Export.Clear();
    for (const TSecurity& S : List) {
        CheckRecords(S, Directory);
        WriteSecurity(Export, S);
    }
    Export.WriteMaster();
    for (std::string& Warning : Replacement.Commit(Overwrite)) Notes.push_back(std::move(Warning));
    return Notes;
}

}  // namespace
}  // namespace metastock

PYBIND11_MODULE(_metastock, m) {
    using namespace metastock;
    m.doc() = "The metastock library's import and export components; use the package metastock.";

    // The library's errors become metastock.Error with the library's message.
    // Messages may hold names in Windows-1252, so bytes that are no UTF-8
    // are shown escaped rather than failing the translation.
    static py::exception<Exception> Error(m, "Error", PyExc_Exception);
    py::register_exception_translator([](std::exception_ptr Raised) {
        const auto Set = [](PyObject* Type, const std::string& Message) {
            PyObject* Text = PyUnicode_DecodeUTF8(Message.data(), static_cast<Py_ssize_t>(Message.size()),
                                                  "backslashreplace");
            PyErr_SetObject(Type, Text);
            Py_XDECREF(Text);
        };
        try {
            if (Raised) std::rethrow_exception(Raised);
        } catch (const EDatabaseExists& E) {
            Set(PyExc_FileExistsError, E.Message() + "; pass overwrite=True to replace it");
        } catch (const Exception& E) {
            Set(Error.ptr(), MessageWithReason(E));
        }
    });

    m.def("read_securities", &ReadSecurities, py::arg("directory"));
    m.def("read_prices", &ReadPrices, py::arg("directory"), py::arg("symbol"), py::arg("index"));
    m.def("write_database", &WriteDatabase, py::arg("directory"), py::arg("securities"), py::arg("emaster"),
          py::arg("overwrite"));
}
