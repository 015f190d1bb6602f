#include "metastock/platform/FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "metastock/platform/Classes.h"
#include "metastock/platform/SysUtils.h"

namespace metastock {

namespace fs = std::filesystem;

namespace {

// A new, empty file in the folder of Path under a name nobody can guess;
// Temporary receives its path.
int CreateTemporaryBeside(const fs::path& Path, fs::path& Temporary, const std::string& FileName) {
#ifdef _WIN32
    std::random_device Random;
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        Temporary =
            Path.parent_path() / (L"." + Path.filename().wstring() + L"." + std::to_wstring(Random()));
        const int Descriptor =
            ::_wopen(Temporary.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                     _S_IREAD | _S_IWRITE);
        if (Descriptor >= 0) return Descriptor;
        if (errno != EEXIST) RaiseFileError(TFileAction::Create, FileName, ErrnoReason(errno));
    }
    RaiseFileError(TFileAction::Create, FileName, ErrnoReason(EEXIST));
#else
    // Made with 0666, of which the system takes away what the user's umask
    // says, as for any new file: the umask of the process is never changed,
    // which other threads would see.
    std::random_device Random;
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        char Suffix[16];
        std::snprintf(Suffix, sizeof Suffix, "%08x", static_cast<unsigned>(Random()));
        Temporary = Path.parent_path() / ("." + Path.filename().string() + "." + Suffix);
        int Descriptor;
        do Descriptor = ::open(Temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        while (Descriptor < 0 && errno == EINTR);
        if (Descriptor >= 0) return Descriptor;
        if (errno != EEXIST) RaiseFileError(TFileAction::Create, FileName, ErrnoReason(errno));
    }
    RaiseFileError(TFileAction::Create, FileName, ErrnoReason(EEXIST));
#endif
}

// Gives the new file the mode of the one it replaces; a file that replaces
// none keeps what umask left of 0666 at its creation. Windows has no modes
// to keep (a file takes its folder's access rules).
void SetReplacementMode(int Handle, const fs::path& Path, const std::string& FileName) {
#ifdef _WIN32
    (void)Handle, (void)Path, (void)FileName;
#else
    std::error_code Error;
    const fs::file_status Replaced = fs::status(Path, Error);
    if (!fs::exists(Replaced)) return;
    if (::fchmod(Handle, static_cast<mode_t>(Replaced.permissions())) != 0)
        RaiseFileError(TFileAction::Create, FileName, ErrnoReason(errno));
#endif
}

int FlushDescriptor(int Handle) {
#ifdef _WIN32
    return ::_commit(Handle);
#else
    int Result;
    do Result = ::fsync(Handle);
    while (Result != 0 && errno == EINTR);
    return Result;
#endif
}

}  // namespace

TFileReplacement::TFileReplacement(const fs::path& Path, std::string FileName)
    : FPath(Path), FFileName(std::move(FileName)) {
    FHandle = CreateTemporaryBeside(FPath, FTemporary, FFileName);
    try {
        SetReplacementMode(FHandle, FPath, FFileName);
    } catch (...) {
        ::close(FHandle);
        std::error_code Error;
        fs::remove(FTemporary, Error);
        throw;
    }
}

TFileReplacement::~TFileReplacement() {
    if (FHandle >= 0) ::close(FHandle);
    if (FCommitted) return;
    std::error_code Error;
    fs::remove(FTemporary, Error);
}

void TFileReplacement::Commit() {
    const auto Fail = [this](int Error) {
        RaiseFileError(TFileAction::Write, FFileName, ErrnoReason(Error));
    };
    if (FlushDescriptor(FHandle) != 0) Fail(errno);
    const int Closed = ::close(FHandle);
    FHandle = -1;
    if (Closed != 0) Fail(errno);
    std::error_code Error;
    fs::rename(FTemporary, FPath, Error);
    if (Error) RaiseFileError(TFileAction::Replace, FFileName, ReasonOf(Error));
    FCommitted = true;
    // The rename itself survives a power cut once the folder is on the disk.
    const fs::path Folder = FPath.parent_path().empty() ? fs::path(".") : FPath.parent_path();
    FlushToDisk(TextOfPath(Folder));
}

}  // namespace metastock
