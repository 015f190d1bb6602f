// The extension module behind the Python package "metastock": the library's
// import and export components, with prices handed over as NumPy arrays. The
// package's __init__.py checks and converts the arguments and documents the
// public names; this module does the file I/O with the GIL released.
//
// This file registers the module's functions and constants; Reading.cpp,
// Writing.cpp and Errors.cpp hold what they do.
#include "Binding.h"

PYBIND11_MODULE(_metastock, m) {
    using namespace metastock;
    using namespace metastock::python;
    m.doc() = "The metastock library's import and export components; use the package metastock.";
#ifdef METASTOCK_VERSION
    m.attr("__version__") = METASTOCK_VERSION;
#else
    m.attr("__version__") = "0+unknown";
#endif
    m.def("set_error_types", &SetErrorTypes, py::arg("error"), py::arg("not_found"), py::arg("exists"),
          py::arg("in_use"), py::arg("symbol_not_found"), py::arg("warn"));
    py::register_exception_translator(&TranslateError);

    m.def("read_securities", &ReadSecurities, py::arg("directory"), py::arg("timeout"));
    m.def("read_prices", &ReadPrices, py::arg("directory"), py::arg("symbol"), py::arg("index"),
          py::arg("single"), py::arg("timeout"));
    m.def("read_database", &ReadDatabase, py::arg("directory"), py::arg("single"), py::arg("symbols"),
          py::arg("entries"), py::arg("first"), py::arg("last"), py::arg("skip"), py::arg("timeout"));
    m.def("write_database", &WriteDatabase, py::arg("directory"), py::arg("securities"), py::arg("emaster"),
          py::arg("overwrite"), py::arg("timeout"));
    // The years a date code holds, for the checks of the dates written.
    m.attr("FIRST_YEAR") = FirstDateCodeYear;
    m.attr("LAST_YEAR") = LastDateCodeYear;
    m.def("copy_database", &CopyDatabaseNotes, py::arg("source"), py::arg("target"), py::arg("emaster"),
          py::arg("overwrite"), py::arg("resample"), py::arg("keep_others"), py::arg("timeout"));
    m.def("append_database", &AppendDatabase, py::arg("directory"), py::arg("securities"), py::arg("replace"),
          py::arg("dry_run"), py::arg("timeout"));
    m.def("recover", &Recover, py::arg("directory"), py::arg("timeout"));
    m.def("instant_days", &InstantDays, py::arg("instants"), py::arg("per_day"));
    m.def("stored_text", &StoredText, py::arg("text"), py::arg("width"), py::arg("what"));
    m.attr("NAME_WIDTH") = NameWidth;
    m.attr("SYMBOL_WIDTH") = SymbolWidth;
    // The rules of a price record that the package checks before it writes,
    // with the texts of its messages: the magnitude from which a 4-byte real
    // holds no value, and the field counts that a price file can have.
    m.attr("STORABLE_LIMIT") = StorableLimit;
    m.attr("UNSTORABLE_VALUE_TEXT") = UnstorableValueText;
    m.attr("MIN_FIELD_COUNT") = MinFieldCount;
    m.attr("MAX_FIELD_COUNT") = MaxFieldCount;
    m.attr("SUPPORTED_FIELD_COUNTS_TEXT") = SupportedFieldCountsText;
    // What a database holds at most: securities, and records of a price file.
    m.attr("MAX_SECURITIES") = MaxSecurities;
    m.attr("MAX_PRICE_RECORDS") = MaxPriceRecords;
}
