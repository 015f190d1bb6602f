// What the files of the extension module _metastock share: the text of names
// and symbols, the day that stands for no date, the wait for a folder that
// another program holds, Ctrl-C where the GIL is released, the warnings, and
// the functions that Module.cpp registers. Every file of the module includes
// pybind11's converters of NumPy arrays and of the standard containers from
// here, so that each converts a type the same way.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "metastock/Metastock.h"

namespace py = pybind11;

namespace metastock::python {

// ---- Text: names and symbols as str, through the library's Windows-1252
// mapping, which gives every byte string back unchanged ----

py::str DecodeText(const std::string& Bytes);
// The bytes of Text; ValueError naming What for a character that has none.
std::string EncodeText(const py::str& Text, const std::string& What);

// ---- Dates: TDateTime counts days from 30 December 1899, datetime64[D]
// from 1 January 1970 ----

constexpr int64_t kNaT = std::numeric_limits<int64_t>::min();

// ---- Warnings and Ctrl-C ----

// The package's function that issues a metastock.MetastockWarning at the
// caller's line, outside the package; set by __init__.py.
py::object& WarnHook();
// A warning of Text, unless it is empty. Needs the GIL.
void Warn(const std::string& Text);

// Raised where the GIL is released when a Python signal handler raised (Ctrl-C
// raises KeyboardInterrupt); the Python error waits in the thread's state.
struct TInterrupted {};

// Runs the Python signal handlers that are due; TInterrupted when one raised.
void CheckSignals();

// Where the GIL is released: one warning that Directory held what stopped
// runs left, and what the recovery did to it (Done, the library's texts), said
// before the call goes on. TInterrupted when the warning raised (a filter
// that turns warnings into errors), which stops the call there.
void WarnRecovered(const std::string& Directory, const std::vector<std::string>& Done);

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

// ---- Errors ----

// An unknown symbol: metastock.SymbolNotFound, a KeyError.
class ESymbolNotFound : public Exception {
    using Exception::Exception;
};

// Keeps the package's exception classes, which __init__.py defines, and its
// function that warns (WarnHook), for the life of the process.
void SetErrorTypes(py::object Error, py::object NotFound, py::object Exists, py::object InUse,
                   py::object SymbolNotFound, py::object Warn);
// The library's errors become metastock.Error with the library's message
// and the system's reason, as the tool shows them.
void TranslateError(std::exception_ptr Raised);

// ---- Reading ----

py::list ReadSecurities(const std::string& Directory, double Timeout);
py::dict ReadPrices(const std::string& Directory, std::optional<py::str> Symbol, std::optional<int64_t> Index,
                    bool Single, double Timeout);
// The securities of Symbols (every entry that has one) or Entries, all when
// neither is given, with their records dated from First to Last (day
// numbers from 1970); a damaged security skipped with a warning when Skip.
py::tuple ReadDatabase(const std::string& Directory, bool Single, std::optional<std::vector<py::str>> Symbols,
                       std::optional<std::vector<int64_t>> Entries, std::optional<int64_t> First,
                       std::optional<int64_t> Last, bool Skip, double Timeout);

// ---- Writing ----

// Returns the warnings of the replacement, for Python's warnings.
std::vector<std::string> WriteDatabase(const std::string& Directory, const py::list& Securities, bool EMaster,
                                       bool Overwrite, double Timeout);
// Adds Securities, prepared as for WriteDatabase with each one's entry (0
// up, -1 for none) and field count (0 for none), to the database in
// Directory in place; returns the counts and the notes. A row that the
// database refuses raises ValueError.
py::dict AppendDatabase(const std::string& Directory, const py::list& Securities, bool Replace, bool DryRun,
                        double Timeout);
// Copies the database in Source into Target as the tool's copy does, with
// Resample "W" or "M" (empty for none) as copy --resample; returns the
// warnings, for Python's warnings.
std::vector<std::string> CopyDatabaseNotes(const std::string& Source, const std::string& Target, bool EMaster,
                                           bool Overwrite, const std::string& Resample, bool KeepOthers,
                                           double Timeout);
// RecoverDatabase of Directory, waited for as WaitingForFolder does;
// returns one text for each thing done.
std::vector<std::string> Recover(const std::string& Directory, double Timeout);
// Instants counted in units of PerDay to the day (from 1970, NaT kept) in
// one pass with the GIL released: the days as int64, and the position of
// the first instant that is not at midnight (-1 for none).
py::tuple InstantDays(const py::array_t<int64_t, py::array::c_style | py::array::forcecast>& Instants,
                      int64_t PerDay);
// The text that a database gives back for Text stored in a field of Width
// characters: cut, up to a zero byte, without blanks at the ends.
// What names it in an error: "security 3 (ACM): name".
py::str StoredText(const py::str& Text, size_t Width, const std::string& What);

}  // namespace metastock::python
