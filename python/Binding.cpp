// The helpers that the reading and the writing share: the text of names and
// symbols, and Ctrl-C where the GIL is released.
#include "Binding.h"

#include <cstdio>

namespace metastock::python {

py::str DecodeText(const std::string& Bytes) {
    // One byte gives exactly one code point, so the size is known beforehand.
    std::u32string Text(Bytes.size(), U'\0');
    for (size_t I = 0; I < Bytes.size(); ++I) Text[I] = Windows1252ToUnicode(static_cast<uint8_t>(Bytes[I]));
    PyObject* Object =
        PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, Text.data(), static_cast<Py_ssize_t>(Text.size()));
    if (!Object) throw py::error_already_set();
    // The call above returned a new reference, which the str takes over; borrowing it would leak
    // the object.
    return py::reinterpret_steal<py::str>(Object);
}

std::string EncodeText(const py::str& Text, const std::string& What) {
    PyObject* Object = Text.ptr();
    // Counts code points, not UTF-8 bytes, and each becomes one byte of the result.
    const Py_ssize_t Length = PyUnicode_GetLength(Object);
    if (Length < 0) throw py::error_already_set();
    std::string Bytes(static_cast<size_t>(Length), '\0');
    for (Py_ssize_t I = 0; I < Length; ++I) {
        const Py_UCS4 Char = PyUnicode_ReadChar(Object, I);
        const int Byte = UnicodeToWindows1252(Char);
        // A negative result means no byte exists: Greek alpha is reported as U+03B1.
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

void CheckSignals() {
    // Callers run with the GIL released, and the signal check needs it.
    py::gil_scoped_acquire Acquire;
    if (PyErr_CheckSignals() != 0) throw TInterrupted{};
}

void WarnRecovered(const std::string& Directory, const std::vector<std::string>& Done) {
    if (Done.empty()) return;
    std::string Text = "recovered what stopped runs left in " + Directory + " before writing: ";
    for (size_t I = 0; I < Done.size(); ++I) Text += (I > 0 ? "; " : "") + Done[I];
    // Text is built from C++ strings alone, so the GIL is taken only now. It is held outside the
    // try, so that the handler below still has it.
    py::gil_scoped_acquire Acquire;
    try {
        Warn(Text);
    } catch (py::error_already_set& Raised) {
        // Puts the Python error back into the thread's state, where it waits while TInterrupted,
        // which carries nothing, unwinds the C++ code.
        Raised.restore();
        throw TInterrupted{};
    }
}

}  // namespace metastock::python
