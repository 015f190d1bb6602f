// The file stream, the folder lock and the file checks of Classes.h on POSIX
// systems: open(2) with O_NOFOLLOW, flock(2), fstat(2).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "metastock/platform/Classes.h"
#include "metastock/platform/SysUtils.h"

namespace metastock {

namespace {

// Why a file that is no regular file is refused, by what it is.
TSystemReason NotRegular(mode_t Mode) {
    if (S_ISDIR(Mode)) return {EISDIR, "it is a folder, not a file"};
    if (S_ISFIFO(Mode)) return {0, "it is a pipe, not a file"};
    if (S_ISSOCK(Mode)) return {0, "it is a socket, not a file"};
    if (S_ISCHR(Mode) || S_ISBLK(Mode)) return {0, "it is a device, not a file"};
    return {0, "not a regular file"};
}

// Opens without waiting: a named pipe or a device would block the open, and
// a file that is not regular is refused anyway. Sets errno and Reason on
// failure.
int OpenNow(const std::string& FileName, int Flags, TSystemReason& Reason) {
    int Handle;
    do Handle = ::open(FileName.c_str(), Flags | O_CLOEXEC | O_NONBLOCK, 0666);
    while (Handle < 0 && errno == EINTR);
    if (Handle < 0) {
        Reason = ErrnoReason(errno);
        return -1;
    }
    struct stat Info;
    const bool Known = ::fstat(Handle, &Info) == 0;
    if (!Known || !S_ISREG(Info.st_mode)) {
        Reason = Known ? NotRegular(Info.st_mode) : ErrnoReason(errno);
        ::close(Handle);
        return -1;
    }
    const int Status = ::fcntl(Handle, F_GETFL);
    if (Status < 0 || ::fcntl(Handle, F_SETFL, Status & ~O_NONBLOCK) != 0) {
        Reason = ErrnoReason(errno);
        ::close(Handle);
        return -1;
    }
    return Handle;
}

// Takes the lock of an open: shared for a reader, exclusive for a writer.
bool Lock(int Handle, bool Exclusive, TSystemReason& Reason) {
    if (::flock(Handle, (Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
    Reason =
        errno == EWOULDBLOCK ? TSystemReason{EBUSY, "the file is open elsewhere", errno} : ErrnoReason(errno);
    ::close(Handle);
    return false;
}

int OpenForReading(const std::string& FileName, bool Exclusive, bool NoFollow, TSystemReason& Reason) {
    const int Handle = OpenNow(FileName, O_RDONLY | (NoFollow ? O_NOFOLLOW : 0), Reason);
    if (Handle < 0 && NoFollow && errno == ELOOP) Reason = {ELOOP, "it is a symbolic link", ELOOP};
    return Handle >= 0 && Lock(Handle, Exclusive, Reason) ? Handle : -1;
}

// A new file under FileName, made here and now: never an entry that exists,
// a link included, so that a file planted under the name beforehand is never
// taken for this program's own. Readable and writable by its owner only.
int CreateNew(const std::string& FileName, TSystemReason& Reason) {
    int Handle;
    do Handle = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (Handle < 0 && errno == EINTR);
    if (Handle < 0) {
        Reason = ErrnoReason(errno);
        return -1;
    }
    return Lock(Handle, true, Reason) ? Handle : -1;
}

// An empty file under FileName, locked. An existing file is emptied only
// once the lock is held, so that a file another stream holds is never
// emptied under it; and only when the name is its one link, so that nothing
// is written through a symbolic link or into a file that other names share:
// such an entry is replaced by a new file.
int CreateUnshared(const std::string& FileName, TSystemReason& Reason) {
    int Handle = OpenNow(FileName, O_RDWR | O_CREAT | O_NOFOLLOW, Reason);
    if (Handle < 0 && errno != ELOOP) return -1;
    if (Handle >= 0) {
        struct stat Info;
        if (!Lock(Handle, true, Reason)) return -1;
        if (::fstat(Handle, &Info) == 0 && Info.st_nlink <= 1) {
            if (::ftruncate(Handle, 0) == 0) return Handle;
            Reason = ErrnoReason(errno);
            ::close(Handle);
            return -1;
        }
        ::close(Handle);
    }
    if (::unlink(FileName.c_str()) != 0) {
        Reason = ErrnoReason(errno);
        return -1;
    }
    // Exclusive: whoever made the name anew in between wins, and this open fails.
    Handle = OpenNow(FileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, Reason);
    return Handle >= 0 && Lock(Handle, true, Reason) ? Handle : -1;
}

// A scratch file without a name (see fmCreateScratch). O_TMPFILE where the
// file system has it; a kernel or a file system without it refuses with
// EOPNOTSUPP, EISDIR (an old kernel, which takes it for O_DIRECTORY) or
// EINVAL, and the file is made by name and unlinked at once instead.
int CreateScratch(const std::string& FileName, TSystemReason& Reason) {
    int Handle = -1;
#ifdef O_TMPFILE
    const size_t Slash = FileName.find_last_of('/');
    const std::string Folder = Slash == std::string::npos ? "."
                               : Slash == 0               ? "/"
                                                          : FileName.substr(0, Slash);
    do Handle = ::open(Folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    while (Handle < 0 && errno == EINTR);
    if (Handle >= 0) return Handle;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        Reason = ErrnoReason(errno);
        return -1;
    }
#endif
    do Handle = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (Handle < 0 && errno == EINTR);
    if (Handle < 0) {
        Reason = ErrnoReason(errno);
        return -1;
    }
    if (::unlink(FileName.c_str()) != 0) {
        Reason = ErrnoReason(errno);
        ::close(Handle);
        return -1;
    }
    return Handle;
}

// An existing regular file, for writing in place: locked, and only when the
// name is no symbolic link and the file's one link.
int OpenForWriting(const std::string& FileName, TSystemReason& Reason) {
    const int Handle = OpenNow(FileName, O_RDWR | O_NOFOLLOW, Reason);
    if (Handle < 0) {
        if (errno == ELOOP) Reason = {ELOOP, "it is a symbolic link", ELOOP};
        return -1;
    }
    if (!Lock(Handle, true, Reason)) return -1;
    struct stat Info;
    if (::fstat(Handle, &Info) != 0) {
        Reason = ErrnoReason(errno);
        ::close(Handle);
        return -1;
    }
    if (Info.st_nlink > 1) {
        Reason = {EMLINK, "other hard links share it"};
        ::close(Handle);
        return -1;
    }
    return Handle;
}

}  // namespace

TFileStream::TFileStream(const std::string& FileName, unsigned Mode) : FFileName(FileName) {
    TSystemReason Reason;
    if (Mode == fmOpenReadWrite) {
        FHandle = OpenForWriting(FileName, Reason);
        if (FHandle < 0) throw EFOpenError(FileName, Reason);
    } else if (Mode == fmCreate) {
        FHandle = CreateUnshared(FileName, Reason);
        if (FHandle < 0) throw EFCreateError(FileName, Reason);
    } else if (Mode == fmCreateNew) {
        FHandle = CreateNew(FileName, Reason);
        if (FHandle < 0) throw EFCreateError(FileName, Reason);
    } else if (Mode == fmCreateScratch) {
        FHandle = CreateScratch(FileName, Reason);
        if (FHandle < 0) throw EFCreateError(FileName, Reason);
    } else {
        FHandle = OpenForReading(FileName, (Mode & fmShareExclusive) != 0, (Mode & fmNoFollow) != 0, Reason);
        if (FHandle < 0) throw EFOpenError(FileName, Reason);
    }
}

TFileStream::~TFileStream() {
    if (FHandle < 0) return;
    try {
        FlushWrites();
    } catch (...) {
        // A destructor must not raise; Close is where write errors are reported.
    }
    ::close(FHandle);
}

TSystemReason LastSystemReason() {
    return ErrnoReason(errno);
}

void TFileStream::RaiseWriteError(int Error) const {
    RaiseFileError(TFileAction::Write, FFileName, ErrnoReason(Error));
}

void TFileStream::WriteAll(const uint8_t* Data, size_t Count) {
    while (Count > 0) {
        const ssize_t Done = ::write(FHandle, Data, Count);
        if (Done < 0 && errno == EINTR) continue;
        if (Done <= 0) RaiseWriteError(Done < 0 ? errno : ENOSPC);
        Data += Done;
        Count -= static_cast<size_t>(Done);
    }
}

size_t TFileStream::ReadSome(uint8_t* Target, size_t Count) {
    ssize_t Got;
    do Got = ::read(FHandle, Target, Count);
    while (Got < 0 && errno == EINTR);
    if (Got < 0) {
        RaiseFileError(TFileAction::Read, FFileName, LastSystemReason());
    }
    return static_cast<size_t>(Got);
}

size_t TFileStream::MoveFrom(TFileStream& Source, int64_t Offset, size_t Count) noexcept {
#ifdef __linux__
    // Inside the kernel, or on the server of a network share; a file system
    // that refuses (another one, a pipe) or any failure leaves the rest to
    // the read and write that name the file at fault.
    loff_t From = static_cast<loff_t>(Offset);
    size_t Done = 0;
    while (Done < Count) {
        const ssize_t Moved = ::copy_file_range(static_cast<int>(Source.FHandle), &From,
                                                static_cast<int>(FHandle), nullptr, Count - Done, 0);
        if (Moved < 0 && errno == EINTR) continue;
        if (Moved <= 0) break;
        Done += static_cast<size_t>(Moved);
    }
    return Done;
#else
    (void)Source, (void)Offset, (void)Count;
    return 0;
#endif
}

void TFileStream::Seek(int64_t Offset) {
    FlushWrites();
    if (::lseek(FHandle, Offset, SEEK_SET) < 0)
        RaiseFileError(TFileAction::Seek, FFileName, LastSystemReason());
    FFill = 0;
    FBufferStart = 0;
    FPosition = Offset;
}

void TFileStream::SetSize(int64_t Size) {
    FlushWrites();
    if (::ftruncate(FHandle, Size) != 0) RaiseWriteError(errno);
    Seek(Size);
}

int64_t TFileStream::Size() const {
    struct stat Info;
    if (::fstat(FHandle, &Info) != 0) RaiseFileError(TFileAction::Size, FFileName, LastSystemReason());
    return std::max<int64_t>(Info.st_size, FWriting ? FPosition : 0);
}

void TFileStream::Close() {
    if (FHandle < 0) return;
    const int Handle = FHandle;
    try {
        FlushWrites();
    } catch (...) {
        FHandle = -1;
        ::close(Handle);
        throw;
    }
    FHandle = -1;
    if (::close(Handle) != 0 && errno != EINTR) RaiseWriteError(errno);
}

void TFileStream::StartWriteBack() {
    FlushWrites();
#ifdef __linux__
    // Advice only: a file system that cannot start early flushes it all at
    // FlushToDisk.
    ::sync_file_range(FHandle, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

namespace {

// Opens Path without waiting and hands its descriptor to Sync (fsync, syncfs);
// EWriteError naming Path when either fails.
void SyncPath(const std::string& Path, int (*Sync)(int)) {
    int Handle;
    do Handle = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (Handle < 0 && errno == EINTR);
    if (Handle < 0 || Sync(Handle) != 0) {
        const int Error = errno;
        if (Handle >= 0) ::close(Handle);
        RaiseFileError(TFileAction::Flush, Path, ErrnoReason(Error));
    }
    ::close(Handle);
}

}  // namespace

void FlushToDisk(const std::string& Path) {
    SyncPath(Path, ::fsync);
}

bool FlushFileSystemOf(const std::string& Path) {
#ifdef __linux__
    SyncPath(Path, ::syncfs);
    return true;
#else
    (void)Path;
    return false;
#endif
}

namespace {

// The one rule of trust, on what the system says of an entry and of the
// folder that holds it.
std::string UntrustedStat(const struct stat& Entry, const struct stat& Parent, bool WritableMatters) {
    if (S_ISLNK(Entry.st_mode)) return "it is a symbolic link";
    if (Entry.st_dev != Parent.st_dev) return "it is on another file system";
    const uid_t User = ::geteuid();
    if (Entry.st_uid != User && !(User == 0 && Entry.st_uid == Parent.st_uid))
        return "it belongs to another user";
    if (WritableMatters && (Entry.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write it";
    if (WritableMatters && S_ISREG(Entry.st_mode) && Entry.st_nlink != 1) return "other hard links share it";
    return {};
}

}  // namespace

std::string UntrustedReason(const std::string& Path, const std::string& Folder, bool WritableMatters) {
    struct stat Entry, Parent;
    if (::lstat(Path.c_str(), &Entry) != 0 || ::stat(Folder.c_str(), &Parent) != 0)
        return "it cannot be examined: " + std::string(std::strerror(errno));
    return UntrustedStat(Entry, Parent, WritableMatters);
}

std::string UntrustedOpenFile(const TFileStream& File, const std::string& Folder) {
    struct stat Entry, Parent;
    if (::fstat(static_cast<int>(File.SystemHandle()), &Entry) != 0 || ::stat(Folder.c_str(), &Parent) != 0)
        return "it cannot be examined: " + std::string(std::strerror(errno));
    return UntrustedStat(Entry, Parent, true);
}

void SetFileRights(TFileStream& File, unsigned Mode, const std::string& Like) {
    const int Handle = static_cast<int>(File.SystemHandle());
    struct stat Wanted {
    }, Folder{};
    const bool Keep = !Like.empty() && ::lstat(Like.c_str(), &Wanted) == 0 && S_ISREG(Wanted.st_mode);
    mode_t Given = Keep ? Wanted.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID) : Mode;
    bool Group = Keep;
    if (Keep && Wanted.st_uid != ::geteuid()) {
        // Another user's file is a model only as far as a folder shared by a
        // group explains it: its group's rights where it has the folder's
        // group, and never a right for everyone to write, so that a file put
        // in a folder that all may write (0666) is not a model for ours.
        const std::string Parent = Like.substr(0, std::max<size_t>(Like.find_last_of('/'), 1));
        Group = ::stat(Parent.c_str(), &Folder) == 0 && Folder.st_gid == Wanted.st_gid;
        Given &= ~static_cast<mode_t>(S_IWOTH | (Group ? 0 : S_IWGRP));
    }
    // The group first: a change of group may clear the mode's set-id bits.
    // Where the user may not give the file that group, it keeps its own.
    if (Group && ::fchown(Handle, static_cast<uid_t>(-1), Wanted.st_gid) != 0 && errno != EPERM)
        RaiseFileError(TFileAction::Create, File.FileName(), ErrnoReason(errno));
    if (::fchmod(Handle, Given) != 0)
        RaiseFileError(TFileAction::Create, File.FileName(), ErrnoReason(errno));
    struct stat Got;
    if (::fstat(Handle, &Got) != 0) RaiseFileError(TFileAction::Create, File.FileName(), ErrnoReason(errno));
    if ((Got.st_mode & 0777) != (Given & 0777)) {
        char Text[32];
        std::snprintf(Text, sizeof Text, "%04o", static_cast<unsigned>(Given & 0777));
        RaiseFileError(TFileAction::Create, File.FileName(),
                       {EPERM, std::string("its file system does not keep the mode ") + Text +
                                   " given to it, so the file would not be protected as it must be"});
    }
}

TFolderLock::TFolderLock(const std::string& Folder) {
    const int Handle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Handle < 0) return;
    if (::flock(Handle, LOCK_EX | LOCK_NB) != 0) {
        ::close(Handle);
        return;
    }
    FHandle = Handle;
}

TFolderLock::~TFolderLock() {
    if (FHandle != -1) ::close(static_cast<int>(FHandle));
}

std::string TFolderLock::CurrentPath() const {
    if (FHandle == -1) return {};
#if defined(__linux__)
    // The system keeps the path of every open descriptor up to date.
    char Path[4096];
    const std::string Link = "/proc/self/fd/" + std::to_string(FHandle);
    const ssize_t Length = ::readlink(Link.c_str(), Path, sizeof Path);
    if (Length <= 0 || static_cast<size_t>(Length) >= sizeof Path) return {};
    std::string Result(Path, static_cast<size_t>(Length));
    // A folder removed meanwhile reads as its old path with " (deleted)".
    struct stat Held {
    }, There{};
    if (::fstat(static_cast<int>(FHandle), &Held) != 0 || ::lstat(Result.c_str(), &There) != 0 ||
        Held.st_dev != There.st_dev || Held.st_ino != There.st_ino)
        return {};
    return Result;
#else
    return {};
#endif
}

bool TFolderLock::HeldElsewhere(const std::string& Folder) {
    const int Handle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Handle < 0) return false;
    // A try that is had gives the lock up again with the descriptor.
    const bool Held = ::flock(Handle, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(Handle);
    return Held;
}

void TDatabaseLock::RemoveLockFile() noexcept {}

TDatabaseLock::TDatabaseLock(const std::string& Folder, TKind Kind) {
    const std::string Name = IncludeTrailingPathDelimiter(Folder);
    int Handle;
    do Handle = ::open(Name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (Handle < 0 && errno == EINTR);
    if (Handle < 0) {
        if (Kind == dlRead) return;
        RaiseFileError(TFileAction::Lock, Folder, LastSystemReason());
    }
    // Tried again until the wait set for the process runs out.
    const auto Deadline = std::chrono::steady_clock::now() + Wait();
    int Error = 0;
    while (true) {
        if (::flock(Handle, (Kind == dlWrite ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
            FHandle = Handle;
            return;
        }
        Error = errno;
        if ((Error != EWOULDBLOCK && Error != EINTR) || std::chrono::steady_clock::now() >= Deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Readers only hold it when a shared try still succeeds.
    const bool Readers = Error == EWOULDBLOCK && Kind == dlWrite && ::flock(Handle, LOCK_SH | LOCK_NB) == 0;
    ::close(Handle);
    if (Error != EWOULDBLOCK) {
        if (Kind == dlRead) return;
        RaiseFileError(TFileAction::Lock, Folder, ErrnoReason(Error));
    }
    throw EFolderInUse(Refusal(Folder, Kind, Readers), Folder, {EWOULDBLOCK, "the folder is in use", Error});
}

TDatabaseLock::~TDatabaseLock() {
    if (FHandle != -1) ::close(static_cast<int>(FHandle));
}

}  // namespace metastock
