// What the package raises and warns of: the library's errors as the
// package's exception classes, which __init__.py defines and hands over, and
// the notes of the library as metastock.MetastockWarning.
#include <cerrno>
#include <cstring>

#include "Binding.h"

namespace metastock::python {

py::object& WarnHook() {
    static auto* Hook = new py::object;
    return *Hook;
}

void Warn(const std::string& Text) {
    if (Text.empty()) return;
    if (WarnHook()) {
        // A folder's name of other bytes than UTF-8 is kept as Python keeps
        // such names.
        PyObject* Object =
            PyUnicode_DecodeUTF8(Text.data(), static_cast<Py_ssize_t>(Text.size()), "surrogateescape");
        if (!Object) throw py::error_already_set();
        WarnHook()(py::reinterpret_steal<py::str>(Object));
    } else if (PyErr_WarnEx(PyExc_UserWarning, Text.c_str(), 2) != 0) {
        throw py::error_already_set();
    }
}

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
    std::string Reason = E.Reason();
    const int Number = E.ErrorCode();
    if (Number != 0 && Reason.empty()) Reason = std::strerror(Number);
    Raise(Number == ENOENT ? ErrorTypes().NotFound : ErrorTypes().Error, MessageWithReason(E), Number, Reason,
          E.FileName());
}

}  // namespace

void SetErrorTypes(py::object Error, py::object NotFound, py::object Exists, py::object InUse,
                   py::object SymbolNotFound, py::object Warn) {
    ErrorTypes() = TErrorTypes{std::move(Error), std::move(NotFound), std::move(Exists), std::move(InUse),
                               std::move(SymbolNotFound)};
    WarnHook() = std::move(Warn);
}

void TranslateError(std::exception_ptr Raised) {
    if (!ErrorTypes().Error) return std::rethrow_exception(Raised);
    try {
        if (Raised) std::rethrow_exception(Raised);
    } catch (const EDatabaseExists& E) {
        Raise(ErrorTypes().Exists, E.Message() + "; pass overwrite=True to replace it", EEXIST,
              std::strerror(EEXIST), E.File());
    } catch (const ENotDaily& E) {
        Raise(ErrorTypes().Error, MessageWithReason(E) +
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
        PyErr_SetObject(ErrorTypes().SymbolNotFound.ptr(), ErrorTypes().SymbolNotFound(E.Message()).ptr());
    } catch (const EStreamError& E) {
        RaiseStreamError(E);
    } catch (const Exception& E) {
        Raise(ErrorTypes().Error, MessageWithReason(E));
    }
}

}  // namespace metastock::python
