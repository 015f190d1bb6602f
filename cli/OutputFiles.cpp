#include "OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "Csv.h"
#include "Output.h"
#include "PriceCsv.h"
#include "RecordSpool.h"
#include "metastock/Metastock.h"
#include "metastock/ReplacementFolders.h"
#include "metastock/platform/FileReplacement.h"

namespace metastock::cli {

namespace fs = std::filesystem;

namespace {

// The name of the file of the database in Folder that Same takes for the
// output's file, or empty: only the database's own files count, so that a
// table may be written, and written again, beside them.
std::string DatabaseFileThatIs(const fs::path& Folder, const std::function<bool(const fs::path&)>& Same) {
    std::error_code Error;
    for (const fs::directory_entry& Entry : fs::directory_iterator(Folder, Error)) {
        const std::string Name = TextOfPath(Entry.path().filename());
        if (ParseDatabaseFileName(Name) && Same(Entry.path())) return Name;
    }
    return {};
}

[[noreturn]] void RefuseOutput(const std::string& OutputName, const std::string& File,
                               const std::string& Source) {
    throw Exception("Cannot write the table to " + OutputName + ": it is " + File + " of the database " +
                    Source + " being read");
}

}  // namespace

// A descriptor open for writing when Path names a device or a pipe, which is
// written as it is; -1 when it names a regular file or nothing.
int OpenDevice(const fs::path& Path, const fs::file_status& Status, const std::string& FileName) {
#ifdef _WIN32
    // Devices (NUL, CON) are no files to the file system library: ask the
    // handle what it is.
    (void)Status;
    HANDLE Handle = ::CreateFileW(Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) return -1;
    if (::GetFileType(Handle) == FILE_TYPE_DISK) {
        ::CloseHandle(Handle);
        return -1;
    }
    const int Descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(Handle), _O_WRONLY | _O_BINARY);
    if (Descriptor < 0) {
        ::CloseHandle(Handle);
        RaiseFileError(TFileAction::Create, FileName, LastSystemReason());
    }
    return Descriptor;
#else
    (void)Path;
    if (!fs::exists(Status) || fs::is_regular_file(Status)) return -1;
    const int Descriptor = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC);
    if (Descriptor < 0) RaiseFileError(TFileAction::Create, FileName, LastSystemReason());
    return Descriptor;
#endif
}

// The open descriptor that a name of one stands for: /dev/stdout,
// /dev/stderr, /dev/fd/N and /proc/self/fd/N; -1 for any other name. Such a
// name is written as it is, never replaced, so that `-o /dev/stdout >> log`
// appends and a pipe gets the table.
int NamedDescriptor(const std::string& Name) {
#ifdef _WIN32
    (void)Name;
    return -1;
#else
    if (Name == "/dev/stdout") return STDOUT_FILENO;
    if (Name == "/dev/stderr") return STDERR_FILENO;
    for (const std::string Prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (Name.rfind(Prefix, 0) != 0 || Name.size() == Prefix.size() || Name.size() > Prefix.size() + 9)
            continue;
        const std::string Digits = Name.substr(Prefix.size());
        if (Digits.find_first_not_of("0123456789") != std::string::npos) continue;
        return std::stoi(Digits);
    }
    return -1;
#endif
}

// What a symbolic link finally leads to, also when that does not exist yet
// (a link to a file to be made); Path itself when it is no link.
fs::path FinalTarget(fs::path Path) {
    std::error_code Error;
    for (int Hops = 0; Hops < 40 && fs::is_symlink(fs::symlink_status(Path, Error)); ++Hops) {
        const fs::path Next = fs::read_symlink(Path, Error);
        if (Error) break;
        Path = Next.is_absolute() ? Next : Path.parent_path() / Next;
    }
    return Path;
}

// Refuses an output file that is one of the database's own files: a name of
// them in the folder itself, or the same file (device and inode) as one of
// them under another name.
void RefuseOutputInDatabase(const fs::path& Output, const std::string& OutputFile,
                            const std::string& Source) {
    const std::string Name = TextOfPath(Output.filename());
    if (ParseDatabaseFileName(Name) &&
        SameDirectory(Output.parent_path().empty() ? std::string(".") : TextOfPath(Output.parent_path()),
                      Source))
        RefuseOutput(OutputFile, Name, Source);
    std::error_code Error;
    if (!fs::exists(Output, Error)) return;
    const std::string File =
        DatabaseFileThatIs(PathOfText(IncludeTrailingPathDelimiter(Source)), [&Output](const fs::path& Path) {
            std::error_code Unknown;
            return fs::equivalent(Path, Output, Unknown);
        });
    if (!File.empty()) RefuseOutput(OutputFile, File, Source);
}

// Refuses an open descriptor that is one of the database's files, as a shell
// hands one over (`>> D/F1.dat`, `3<> D/MASTER`): writing to it would change
// the files being read. A descriptor that is not open, or no file at all (a
// terminal, a pipe), is no file of the database; its writes say what is
// wrong.
void RefuseDescriptorInDatabase(int Descriptor, const std::string& OutputName, const std::string& Source) {
    const fs::path Folder = PathOfText(IncludeTrailingPathDelimiter(Source));
#ifdef _WIN32
    const auto Handle = reinterpret_cast<HANDLE>(::_get_osfhandle(Descriptor));
    BY_HANDLE_FILE_INFORMATION Out;
    if (Handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(Handle, &Out)) return;
    const std::string File = DatabaseFileThatIs(Folder, [&Out](const fs::path& Path) {
        HANDLE Opened = ::CreateFileW(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (Opened == INVALID_HANDLE_VALUE) return false;
        BY_HANDLE_FILE_INFORMATION In;
        const bool Known = ::GetFileInformationByHandle(Opened, &In) != 0;
        ::CloseHandle(Opened);
        return Known && In.dwVolumeSerialNumber == Out.dwVolumeSerialNumber &&
               In.nFileIndexHigh == Out.nFileIndexHigh && In.nFileIndexLow == Out.nFileIndexLow;
    });
#else
    struct stat Out;
    if (::fstat(Descriptor, &Out) != 0 || !S_ISREG(Out.st_mode)) return;
    const std::string File = DatabaseFileThatIs(Folder, [&Out](const fs::path& Path) {
        struct stat In;
        return ::stat(Path.c_str(), &In) == 0 && In.st_dev == Out.st_dev && In.st_ino == Out.st_ino;
    });
#endif
    if (!File.empty()) RefuseOutput(OutputName, File, Source);
}

}  // namespace metastock::cli
