// TFileStream's calls to the system on Windows: the Win32 file API with wide
// file names, converted from the UTF-8 names the library passes around.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <climits>

#include "metastock/platform/Classes.h"
#include "metastock/platform/SysUtils.h"

namespace metastock {

namespace {

HANDLE Handle(intptr_t Value) {
    return reinterpret_cast<HANDLE>(Value);
}

// A UTF-8 name as Windows takes it; false when Name is no valid UTF-8.
bool WideName(const std::string& Name, std::wstring& Wide) {
    Wide.clear();
    if (Name.empty() || Name.size() > INT_MAX) return false;
    const int Size = static_cast<int>(Name.size());
    const int Length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Name.data(), Size, nullptr, 0);
    if (Length <= 0) return false;
    Wide.resize(static_cast<size_t>(Length));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Name.data(), Size, Wide.data(), Length) ==
           Length;
}

// The system's text for an error code, in UTF-8, without the final period
// and line break.
std::string ErrorText(DWORD Error) {
    wchar_t* Text = nullptr;
    const DWORD Length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        Error, 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
    std::string Out;
    if (Length > 0) {
        const int Size =
            ::WideCharToMultiByte(CP_UTF8, 0, Text, static_cast<int>(Length), nullptr, 0, nullptr, nullptr);
        Out.resize(static_cast<size_t>(std::max(Size, 0)));
        ::WideCharToMultiByte(CP_UTF8, 0, Text, static_cast<int>(Length), Out.data(), Size, nullptr, nullptr);
    }
    ::LocalFree(Text);
    while (!Out.empty() &&
           (Out.back() == '\n' || Out.back() == '\r' || Out.back() == '.' || Out.back() == ' '))
        Out.pop_back();
    return Out.empty() ? "system error " + IntToStr(Error) : Out;
}

// The errno value of the same cause as a Windows error code, as the C
// runtime maps them, 0 where there is none.
int ErrnoOf(DWORD Error) {
    switch (Error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_NETWORK_ACCESS_DENIED:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
            return EIO;
        default:
            return 0;
    }
}

// The reason of a Windows error code, worded as the POSIX build words the
// one of a file another stream holds.
TSystemReason WindowsReason(DWORD Error) {
    return {ErrnoOf(Error),
            Error == ERROR_SHARING_VIOLATION ? "the file is open elsewhere" : ErrorText(Error),
            static_cast<int>(Error)};
}

// The reason of the last failed call.
TSystemReason LastReason() {
    return WindowsReason(::GetLastError());
}

// Opens with the share mode Share: 0 for a writer, so that no other opener
// gets at the file while it is open, FILE_SHARE_READ for a reader, so that
// other readers do and writers do not; whoever is refused fails at once with
// a sharing violation. Only a regular file is kept: folders (opened through
// FILE_FLAG_BACKUP_SEMANTICS to be told apart), devices and pipes are
// refused. Flags may add FILE_FLAG_OPEN_REPARSE_POINT, to open a symbolic
// link itself rather than what it leads to. Sets Reason on failure.
HANDLE OpenShared(const std::string& FileName, DWORD Access, DWORD Share, DWORD Disposition, DWORD Flags,
                  TSystemReason& Reason) {
    std::wstring Wide;
    if (!WideName(FileName, Wide)) {
        Reason = {EINVAL, "the name is no valid UTF-8", ERROR_INVALID_NAME};
        return INVALID_HANDLE_VALUE;
    }
    HANDLE File = ::CreateFileW(Wide.c_str(), Access, Share, nullptr, Disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | Flags, nullptr);
    if (File == INVALID_HANDLE_VALUE) {
        Reason = LastReason();
        return File;
    }
    BY_HANDLE_FILE_INFORMATION Info;
    const DWORD Type = ::GetFileType(File);
    const bool Known = Type == FILE_TYPE_DISK && ::GetFileInformationByHandle(File, &Info);
    if (!Known || (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Reason.Text = Known                    ? "it is a folder, not a file"
                      : Type == FILE_TYPE_PIPE ? "it is a pipe, not a file"
                      : Type == FILE_TYPE_CHAR ? "it is a device, not a file"
                                               : "not a regular file";
        Reason.Code = Known ? EISDIR : 0;
        Reason.SystemCode = 0;
        ::CloseHandle(File);
        return INVALID_HANDLE_VALUE;
    }
    return File;
}

// An empty file under FileName, unshared. An existing file is emptied only
// once it is open, and so held, and only when the name is its one link and
// no symbolic link: nothing is written through a link or into a file that
// other names share. Such an entry is replaced by a new file.
HANDLE CreateUnshared(const std::string& FileName, TSystemReason& Reason) {
    const DWORD Access = GENERIC_READ | GENERIC_WRITE | DELETE;
    HANDLE File = OpenShared(FileName, Access, 0, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, Reason);
    if (File == INVALID_HANDLE_VALUE) return File;
    BY_HANDLE_FILE_INFORMATION Info;
    const bool Alone = ::GetFileInformationByHandle(File, &Info) && Info.nNumberOfLinks <= 1 &&
                       !(Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (Alone) {
        if (::SetEndOfFile(File)) return File;  // the new handle stands at offset 0
        Reason = LastReason();
        ::CloseHandle(File);
        return INVALID_HANDLE_VALUE;
    }
    // Deleted on close, while it is still held: the name is free afterwards.
    FILE_DISPOSITION_INFO Delete{TRUE};
    const bool Deleted = ::SetFileInformationByHandle(File, FileDispositionInfo, &Delete, sizeof Delete);
    if (!Deleted) Reason = LastReason();
    ::CloseHandle(File);
    if (!Deleted) return INVALID_HANDLE_VALUE;
    // Whoever made the name anew in between wins, and this open fails.
    return OpenShared(FileName, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0, Reason);
}

}  // namespace

TSystemReason LastSystemReason() {
    return LastReason();
}

TFileStream::TFileStream(const std::string& FileName, unsigned Mode) : FFileName(FileName) {
    TSystemReason Reason;
    if (Mode == fmOpenReadWrite) {
        HANDLE File = OpenShared(FileName, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, Reason);
        if (File == INVALID_HANDLE_VALUE) throw EFOpenError(FileName, Reason);
        BY_HANDLE_FILE_INFORMATION Info;
        if (!::GetFileInformationByHandle(File, &Info) || Info.nNumberOfLinks > 1 ||
            (Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            ::CloseHandle(File);
            throw EFOpenError(FileName, {0, "it is a link, or other hard links share it"});
        }
        FHandle = reinterpret_cast<intptr_t>(File);
    } else if (Mode == fmCreate) {
        HANDLE File = CreateUnshared(FileName, Reason);
        if (File == INVALID_HANDLE_VALUE) throw EFCreateError(FileName, Reason);
        FHandle = reinterpret_cast<intptr_t>(File);
    } else if (Mode == fmCreateNew) {
        // CREATE_NEW fails on any entry of that name, a link included.
        HANDLE File = OpenShared(FileName, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0, Reason);
        if (File == INVALID_HANDLE_VALUE) throw EFCreateError(FileName, Reason);
        FHandle = reinterpret_cast<intptr_t>(File);
    } else if (Mode == fmCreateScratch) {
        // Shared with nobody, kept in memory where the system can, and
        // deleted by the system when its last handle closes, which the end
        // of the process does however it ends.
        HANDLE File = OpenShared(FileName, GENERIC_READ | GENERIC_WRITE | DELETE, 0, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, Reason);
        if (File == INVALID_HANDLE_VALUE) throw EFCreateError(FileName, Reason);
        FHandle = reinterpret_cast<intptr_t>(File);
    } else {
        const DWORD Share = (Mode & fmShareExclusive) ? 0 : FILE_SHARE_READ;
        HANDLE File = OpenShared(FileName, GENERIC_READ, Share, OPEN_EXISTING,
                                 (Mode & fmNoFollow) ? FILE_FLAG_OPEN_REPARSE_POINT : 0, Reason);
        if (File == INVALID_HANDLE_VALUE) throw EFOpenError(FileName, Reason);
        BY_HANDLE_FILE_INFORMATION Info;
        if ((Mode & fmNoFollow) && (!::GetFileInformationByHandle(File, &Info) ||
                                    (Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
            ::CloseHandle(File);
            throw EFOpenError(FileName, {ELOOP, "it is a link or a mount point"});
        }
        FHandle = reinterpret_cast<intptr_t>(File);
    }
}

TFileStream::~TFileStream() {
    if (FHandle == -1) return;
    try {
        FlushWrites();
    } catch (...) {
        // A destructor must not raise; Close is where write errors are reported.
    }
    ::CloseHandle(Handle(FHandle));
}

void TFileStream::RaiseWriteError(int Error) const {
    RaiseFileError(TFileAction::Write, FFileName, WindowsReason(static_cast<DWORD>(Error)));
}

void TFileStream::WriteAll(const uint8_t* Data, size_t Count) {
    while (Count > 0) {
        const DWORD Chunk = static_cast<DWORD>(std::min<size_t>(Count, 1u << 30));
        DWORD Done = 0;
        if (!::WriteFile(Handle(FHandle), Data, Chunk, &Done, nullptr))
            RaiseWriteError(static_cast<int>(::GetLastError()));
        if (Done == 0) RaiseWriteError(ERROR_DISK_FULL);
        Data += Done;
        Count -= Done;
    }
}

size_t TFileStream::ReadSome(uint8_t* Target, size_t Count) {
    const DWORD Chunk = static_cast<DWORD>(std::min<size_t>(Count, 1u << 30));
    DWORD Got = 0;
    if (!::ReadFile(Handle(FHandle), Target, Chunk, &Got, nullptr))
        RaiseFileError(TFileAction::Read, FFileName, LastReason());
    return Got;
}

size_t TFileStream::MoveFrom(TFileStream& Source, int64_t Offset, size_t Count) noexcept {
    // Windows moves no range between two open files: the bytes go through
    // the buffer.
    (void)Source, (void)Offset, (void)Count;
    return 0;
}

void TFileStream::Seek(int64_t Offset) {
    FlushWrites();
    LARGE_INTEGER Distance;
    Distance.QuadPart = Offset;
    if (!::SetFilePointerEx(Handle(FHandle), Distance, nullptr, FILE_BEGIN))
        RaiseFileError(TFileAction::Seek, FFileName, LastReason());
    FFill = 0;
    FBufferStart = 0;
    FPosition = Offset;
}

void TFileStream::SetSize(int64_t Size) {
    FlushWrites();
    LARGE_INTEGER At;
    At.QuadPart = Size;
    if (!::SetFilePointerEx(Handle(FHandle), At, nullptr, FILE_BEGIN) || !::SetEndOfFile(Handle(FHandle)))
        RaiseWriteError(static_cast<int>(::GetLastError()));
    Seek(Size);
}

int64_t TFileStream::Size() const {
    LARGE_INTEGER Size;
    if (!::GetFileSizeEx(Handle(FHandle), &Size)) RaiseFileError(TFileAction::Size, FFileName, LastReason());
    return std::max<int64_t>(Size.QuadPart, FWriting ? FPosition : 0);
}

void TFileStream::Close() {
    if (FHandle == -1) return;
    HANDLE File = Handle(FHandle);
    try {
        FlushWrites();
    } catch (...) {
        FHandle = -1;
        ::CloseHandle(File);
        throw;
    }
    FHandle = -1;
    if (!::CloseHandle(File)) RaiseWriteError(static_cast<int>(::GetLastError()));
}

bool FlushFileSystemOf(const std::string& Path) {
    // Windows flushes a volume only for administrators: each file is flushed
    // on its own.
    (void)Path;
    return false;
}

void TFileStream::StartWriteBack() {
    // Windows starts no write-back on request; FlushToDisk writes it all.
    FlushWrites();
}

void FlushToDisk(const std::string& Path) {
    std::wstring Wide;
    DWORD Error = ERROR_INVALID_NAME;
    const DWORD Attributes =
        WideName(Path, Wide) ? ::GetFileAttributesW(Wide.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (Attributes == INVALID_FILE_ATTRIBUTES) {
        if (!Wide.empty()) Error = ::GetLastError();
        RaiseFileError(TFileAction::Flush, Path, WindowsReason(Error));
    }
    // Windows flushes no folder handle; NTFS journals a folder's entries
    // itself.
    if (Attributes & FILE_ATTRIBUTE_DIRECTORY) return;
    HANDLE File = ::CreateFileW(Wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE || !::FlushFileBuffers(File)) {
        Error = ::GetLastError();
        if (File != INVALID_HANDLE_VALUE) ::CloseHandle(File);
        RaiseFileError(TFileAction::Flush, Path, WindowsReason(Error));
    }
    ::CloseHandle(File);
}

namespace {

// The owner of the file or folder Name as the system reports it, or nothing
// when it cannot be read. Free the result with LocalFree through Descriptor.
PSID OwnerOf(const std::wstring& Name, PSECURITY_DESCRIPTOR& Descriptor) {
    PSID Owner = nullptr;
    Descriptor = nullptr;
    if (::GetNamedSecurityInfoW(Name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &Owner, nullptr,
                                nullptr, nullptr, &Descriptor) != ERROR_SUCCESS)
        return nullptr;
    return Owner;
}

// Whether Owner is this process's user, or the owner its new files get (the
// administrators' group, for an elevated program), or, for an elevated
// program, FolderOwner.
bool IsTrustedOwner(PSID Owner, PSID FolderOwner) {
    HANDLE Token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &Token)) return false;
    bool Trusted = false;
    alignas(TOKEN_USER) unsigned char User[256], Default[256];
    DWORD Size = 0;
    if (::GetTokenInformation(Token, TokenUser, User, sizeof User, &Size) &&
        ::EqualSid(Owner, reinterpret_cast<TOKEN_USER*>(User)->User.Sid))
        Trusted = true;
    if (!Trusted && ::GetTokenInformation(Token, TokenOwner, Default, sizeof Default, &Size) &&
        ::EqualSid(Owner, reinterpret_cast<TOKEN_OWNER*>(Default)->Owner)) {
        // An elevated program's own files, and those of the folder's owner.
        Trusted = true;
    }
    TOKEN_ELEVATION Elevation{};
    if (!Trusted && FolderOwner &&
        ::GetTokenInformation(Token, TokenElevation, &Elevation, sizeof Elevation, &Size) &&
        Elevation.TokenIsElevated && ::EqualSid(Owner, FolderOwner))
        Trusted = true;
    ::CloseHandle(Token);
    return Trusted;
}

}  // namespace

std::string UntrustedReason(const std::string& Path, const std::string& Folder, bool /*WritableMatters*/) {
    std::wstring Wide, WideFolder;
    if (!WideName(Path, Wide) || !WideName(Folder, WideFolder)) return "its name is no valid UTF-8";
    const DWORD Attributes = ::GetFileAttributesW(Wide.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES) return "it cannot be examined: " + LastReason().Text;
    if (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a link or a mount point";
    PSECURITY_DESCRIPTOR Descriptor = nullptr, FolderDescriptor = nullptr;
    const PSID Owner = OwnerOf(Wide, Descriptor);
    const PSID FolderOwner = OwnerOf(WideFolder, FolderDescriptor);
    std::string Reason;
    if (!Owner)
        Reason = "its owner cannot be read";
    else if (!IsTrustedOwner(Owner, FolderOwner))
        Reason = "it belongs to another user";
    ::LocalFree(Descriptor);
    ::LocalFree(FolderDescriptor);
    return Reason;
}

std::string UntrustedOpenFile(const TFileStream& File, const std::string& Folder) {
    BY_HANDLE_FILE_INFORMATION Info;
    if (!::GetFileInformationByHandle(Handle(File.SystemHandle()), &Info))
        return "it cannot be examined: " + LastReason().Text;
    if (Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a link or a mount point";
    if (Info.nNumberOfLinks != 1) return "other hard links share it";
    return UntrustedReason(File.FileName(), Folder, true);
}

void SetFileRights(TFileStream& File, unsigned Mode, const std::string& Like) {
    // A file takes its folder's access rules on Windows: there is no mode to
    // keep or set.
    (void)File, (void)Mode, (void)Like;
}

// A try asks for the right to delete the folder, which a holder shares with
// no one; the hold itself asks only for its attributes, so that others can
// still list the folder and move files in and out of it.
TFolderLock::TFolderLock(const std::string& Folder) {
    std::wstring Wide;
    if (!WideName(Folder, Wide)) return;
    constexpr DWORD Flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE Try = ::CreateFileW(Wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, Flags, nullptr);
    if (Try == INVALID_HANDLE_VALUE) return;
    ::CloseHandle(Try);
    HANDLE File = ::CreateFileW(Wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, Flags, nullptr);
    if (File != INVALID_HANDLE_VALUE) FHandle = reinterpret_cast<intptr_t>(File);
}

TFolderLock::~TFolderLock() {
    if (FHandle != -1) ::CloseHandle(Handle(FHandle));
}

std::string TFolderLock::CurrentPath() const {
    // The handle shares no right to delete: the folder, and those above it,
    // cannot be renamed while it is held, so the path is the one it was
    // locked by.
    return {};
}

bool TFolderLock::HeldElsewhere(const std::string& Folder) {
    std::wstring Wide;
    if (!WideName(Folder, Wide)) return false;
    // The try of the constructor: a holder shares no right to delete.
    HANDLE Try =
        ::CreateFileW(Wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (Try != INVALID_HANDLE_VALUE) {
        ::CloseHandle(Try);
        return false;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

TDatabaseLock::TDatabaseLock(const std::string& Folder, TKind Kind) {
    std::wstring Wide;
    HANDLE File = INVALID_HANDLE_VALUE;
    if (WideName(IncludeTrailingPathDelimiter(Folder) + FileName, Wide))
        File = ::CreateFileW(Wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (File == INVALID_HANDLE_VALUE) {
        if (Kind == dlRead) return;
        RaiseFileError(TFileAction::Lock, Folder, LastReason());
    }
    const auto Try = [File](DWORD Flags) {
        OVERLAPPED At{};
        return ::LockFileEx(File, Flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &At) != 0;
    };
    // Tried again until the wait set for the process runs out.
    const auto Deadline = std::chrono::steady_clock::now() + Wait();
    DWORD Error = 0;
    while (true) {
        if (Try(Kind == dlWrite ? LOCKFILE_EXCLUSIVE_LOCK : 0)) {
            FHandle = reinterpret_cast<intptr_t>(File);
            return;
        }
        Error = ::GetLastError();
        if (Error != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= Deadline) break;
        ::Sleep(20);
    }
    // Readers only hold it when a shared try still succeeds.
    const bool Readers = Error == ERROR_LOCK_VIOLATION && Kind == dlWrite && Try(0);
    ::CloseHandle(File);
    if (Error != ERROR_LOCK_VIOLATION) {
        if (Kind == dlRead) return;
        RaiseFileError(TFileAction::Lock, Folder, WindowsReason(Error));
    }
    throw EFolderInUse(Refusal(Folder, Kind, Readers), Folder,
                       {EWOULDBLOCK, "the folder is in use", static_cast<int>(Error)});
}

void TDatabaseLock::RemoveLockFile() noexcept {
    if (FHandle == -1) return;
    FILE_DISPOSITION_INFO Delete{TRUE};
    ::SetFileInformationByHandle(Handle(FHandle), FileDispositionInfo, &Delete, sizeof Delete);
}

TDatabaseLock::~TDatabaseLock() {
    if (FHandle != -1) ::CloseHandle(Handle(FHandle));
}

}  // namespace metastock
