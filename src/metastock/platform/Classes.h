// Stand-ins for the component and stream classes: TObject, TComponent with
// owner-based lifetime, and TFileStream over the platform's files (POSIX file
// descriptors, or Win32 handles with UTF-8 names).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace metastock {

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// A component may have an owner; an owner destroys the components it owns when
// it is destroyed itself. Owned components must be created with new.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner = nullptr);
    ~TComponent() override;

    TComponent* Owner() const noexcept { return FOwner; }
    int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }

private:
    TComponent* FOwner;
    std::vector<TComponent*> FComponents;
};

// Open modes. A file open for reading holds a shared lock, a file open for
// writing an exclusive one: readers never refuse each other, and a writer and
// anyone else do, at once, with the open or create error ("the file is open
// elsewhere"). fmShareExclusive makes a read exclusive too. Only regular
// files are opened, without waiting on a pipe or a device. fmCreate never
// writes through a symbolic link or into a file with other hard links: it
// replaces such an entry with a new file.
enum TFileMode : unsigned {
    fmOpenRead = 0x0000,        // an existing file, read-only, shared with other readers
    fmOpenReadWrite = 0x0002,   // an existing file, read-write, exclusive; refused through a symbolic
                                // link and when other hard links share the file
    fmShareExclusive = 0x0010,  // no other opener while open
    fmShareDenyWrite = 0x0020,  // other readers, no writer (what fmOpenRead does anyway)
    fmNoFollow = 0x0040,        // with fmOpenRead: refused when the name is a symbolic link
    fmCreate = 0xFF00,          // create or replace and empty, read-write, exclusive
    // A new file that this program makes for itself: refused (EEXIST) when
    // the name is taken by anything, a link included; read-write, exclusive,
    // and readable and writable by its owner only until SetFileRights.
    fmCreateNew = 0xFE00,
    // A new scratch file that nobody else can open and that no crash leaves
    // behind: it has no name once it is open, or none at all. On Linux an
    // unnamed file (O_TMPFILE) in the folder of FileName; where the system or
    // the file system has none, FileName made exclusively, readable by its
    // owner alone (0600), and unlinked at once; on Windows FileName, deleted
    // by the system when the file is closed, however the program ends.
    // FileName names the file in messages.
    fmCreateScratch = 0xFD00,
};

// A file stream with a bounded internal buffer for reads and writes. Every read
// and write is checked: ReadBuffer raises EReadError on a short read and any
// write that does not reach the file raises EWriteError, both naming the file,
// from the call that moved the bytes (a write may go out when the buffer fills,
// at Seek or at Close). The destructor closes without raising.
class TFileStream : public TObject {
public:
    static constexpr size_t BufferSize = 64 * 1024;

    TFileStream(const std::string& FileName, unsigned Mode);
    ~TFileStream() override;

    const std::string& FileName() const noexcept { return FFileName; }
    // The file descriptor, or the Windows HANDLE, while the stream is open.
    intptr_t SystemHandle() const noexcept { return FHandle; }

    // Reads up to Count bytes; returns how many were read (fewer only at the end).
    size_t Read(void* Buffer, size_t Count);
    // Reads exactly Count bytes or raises EReadError.
    void ReadBuffer(void* Buffer, size_t Count);
    // Writes exactly Count bytes or raises EWriteError.
    void WriteBuffer(const void* Buffer, size_t Count) {
        if (FWriting && Count <= BufferSize - FFill) {
            std::memcpy(FBuffer.get() + FFill, Buffer, Count);
            FFill += Count;
            FPosition += static_cast<int64_t>(Count);
            return;
        }
        WriteBufferSlow(static_cast<const uint8_t*>(Buffer), Count);
    }
    // Room for Count bytes (at most BufferSize) at the stream's position, for
    // a caller that encodes straight into the buffer: fill it, then Commit.
    // Nothing is written until Commit, so a caller that fails in between
    // leaves the file as it was.
    uint8_t* Reserve(size_t Count) {
        if (!FWriting || Count > BufferSize - FFill) PrepareWrite(Count);
        return FBuffer.get() + FFill;
    }
    void Commit(size_t Count) noexcept {
        FFill += Count;
        FPosition += static_cast<int64_t>(Count);
    }
    // Writes Count bytes of Source, from its offset Offset, at the stream's
    // position, as WriteBuffer would write them once read: the system moves
    // the bytes from file to file where it can (copy_file_range on Linux),
    // and where it cannot or fails, they go through the buffer, so that a
    // failure names the file it concerns (EReadError for Source, short or
    // unreadable; EWriteError for this file). Source's position is the same
    // afterwards.
    void CopyFrom(TFileStream& Source, int64_t Offset, size_t Count);
    // Moves to an offset from the start of the file.
    void Seek(int64_t Offset);
    int64_t Position() const noexcept { return FPosition; }
    int64_t Size() const;
    // Writes out what is buffered, makes the file Size bytes long (cut, or
    // grown with zero bytes) and moves to its end. EWriteError naming the file.
    void SetSize(int64_t Size);

    // Writes out what is buffered and closes the file; EWriteError when that
    // fails. The stream is closed afterwards in any case.
    void Close();
    // Writes out what is buffered and lets the disk begin to take the file's
    // data without waiting for it (on Linux; elsewhere it only writes out),
    // for a file that will be flushed (FlushToDisk) once others are written
    // too: the disk works while the program goes on, and the flush that
    // follows waits only for what is still on its way.
    void StartWriteBack();

private:
    void WriteBufferSlow(const uint8_t* Data, size_t Count);
    // Makes the buffer hold pending writes with room for Count more bytes.
    void PrepareWrite(size_t Count);
    void FlushWrites();
    // One read from the file into Target: the bytes read, 0 at the end of the
    // file; EReadError when the read fails.
    size_t ReadSome(uint8_t* Target, size_t Count);
    // Has the system move up to Count bytes of Source from Offset to the
    // file's position; returns how many it moved, fewer (down to 0) where it
    // cannot move more.
    size_t MoveFrom(TFileStream& Source, int64_t Offset, size_t Count) noexcept;
    void WriteAll(const uint8_t* Data, size_t Count);
    [[noreturn]] void RaiseWriteError(int Error) const;

    std::string FFileName;
    intptr_t FHandle = -1;               // a file descriptor, or a Windows HANDLE
    int64_t FPosition = 0;               // logical position of the stream
    std::unique_ptr<uint8_t[]> FBuffer;  // pending writes or read-ahead, BufferSize bytes
    size_t FFill = 0;                    // bytes of FBuffer in use
    size_t FBufferStart = 0;             // read-ahead: next unread byte in FBuffer
    bool FWriting = false;               // FBuffer holds pending writes
};

// Flushes a file, or a folder's list of entries, to the disk (fsync), so that
// it survives a crash or a power cut. Raises EWriteError naming it and the
// system's reason.
void FlushToDisk(const std::string& Path);
// Flushes everything that waits to be written on the file system that holds
// Path, data and entries, as FlushToDisk flushes one file (syncfs on Linux):
// for many files, one wait rather than one each. Returns false, having done
// nothing, where the system cannot (then flush each file). Raises
// EWriteError as FlushToDisk does.
bool FlushFileSystemOf(const std::string& Path);

// Why the entry Path inside the folder Folder cannot be taken for one that
// this program's user made, for a program that acts on what it finds there
// only when it made it: "it is a symbolic link", "it is on another file
// system" (a mount point), "it belongs to another user", "others may write
// it" (only when WritableMatters), or why it could not be examined. Empty when
// none holds. The running user's entries are trusted; a program running as
// root (an administrator's, on Windows) also trusts those of Folder's owner,
// so that a job run as root can act for the user. On Windows the owner is the
// one the system reports, and an entry whose owner cannot be read is not
// trusted; a junction or mount point counts as a link.
// A file (WritableMatters) is not trusted either when other hard links
// share it.
std::string UntrustedReason(const std::string& Path, const std::string& Folder, bool WritableMatters);
// UntrustedReason, WritableMatters, for the file that File holds open: what
// is checked is what is read, whatever the name leads to meanwhile.
std::string UntrustedOpenFile(const TFileStream& File, const std::string& Folder);
// Gives the file that File holds open the rights of the regular file Like:
// its mode (without set-id bits) and, where the user may give it, its group;
// with no such file (or an empty Like), the mode Mode. A file of another
// user's gives no right for everyone to write, and its group's rights only
// where its group is its folder's (a folder a group shares). Checks the mode
// the file got: a file system that does not keep it raises EFCreateError
// naming the file. Nothing is done on Windows, where a file takes its
// folder's rules.
void SetFileRights(TFileStream& File, unsigned Mode, const std::string& Like = {});

// An exclusive lock on a folder, held while the object lives and given up by
// the system when the process ends however it ends: tells another process
// whether the folder is still in use. The folder itself is locked, never what
// a symbolic link of that name leads to.
class TFolderLock : public TObject {
public:
    // Tries the lock without waiting; Locked() tells whether it was had.
    explicit TFolderLock(const std::string& Folder);
    ~TFolderLock() override;
    bool Locked() const noexcept { return FHandle != -1; }
    // Where the locked folder is now, which a rename of it or of a folder
    // above it changes since it was locked; empty when it is not locked, is
    // gone, or the system cannot tell. (On Windows the lock itself keeps the
    // folder from being renamed.)
    std::string CurrentPath() const;
    // Whether another holder has the lock of Folder now: false when it is
    // free and when Folder cannot be opened to try (missing, not a folder,
    // not readable), which Locked() alone does not tell apart.
    static bool HeldElsewhere(const std::string& Folder);

private:
    intptr_t FHandle = -1;  // a descriptor, or a HANDLE on Windows
};

// The lock that keeps the programs at one database folder apart: a reader of
// the database holds it shared, a writer exclusive, from before it looks at
// the folder until it is done. On POSIX systems it is a flock on the folder
// itself (a symbolic link to the folder is followed); on Windows, where a
// folder takes no lock, a LockFileEx on the file ".metastock-lock" in it,
// which stays there. The lock is advisory, and anyone who may open the
// folder (the file, on Windows) for reading may take it, so that a refusal
// tells what holds it only where more than the lock says so.
class TDatabaseLock : public TObject {
public:
    // The file that carries the lock where a folder takes none (Windows).
    static constexpr const char* FileName = ".metastock-lock";
    // A writer of ours builds the new database in a folder of this name and
    // random letters inside the database folder, and holds its TFolderLock
    // while it runs (TDatabaseReplacement). Only one who may write the
    // database folder can make it: such a folder locked tells that a writer
    // is at work.
    static constexpr const char* WriterFolderPrefix = ".metastock-new-";

    enum TKind { dlRead, dlWrite };
    // Takes the lock without waiting. Raises EFolderInUse naming Folder when
    // another program holds it against Kind: "another program is reading
    // it" where only shared holders are left (a writer tries a shared lock
    // to learn that), "another program is writing it" where a writer of
    // ours holds its new folder inside, and else "it is locked by another
    // program (reading or writing it)". A writer raises EStreamError with
    // the system's reason when the folder cannot be locked at all. A reader
    // goes on unlocked where it cannot take the lock for another reason (a
    // folder it may read but not list or write, or one that does not exist:
    // the open of MASTER then says what is wrong), since no writer can be at
    // work there either.
    TDatabaseLock(const std::string& Folder, TKind Kind);
    ~TDatabaseLock() override;

    // Marks the lock's own file for removal while the lock is still held, so
    // that it goes when the lock is given up and no other program can take a
    // lock on a file that is then gone: for a writer that made the folder and
    // removes it again. Nothing where the folder itself is locked (POSIX).
    void RemoveLockFile() noexcept;

    // How long every lock of this process waits for a folder that another
    // program holds before it refuses: none by default, for programs that
    // should not wait; a nightly job that may meet another sets some.
    static void SetWait(std::chrono::milliseconds Wait) noexcept;
    static std::chrono::milliseconds Wait() noexcept;

private:
    // The message of the EFolderInUse for Folder refused to Kind;
    // OnlyReaders when a shared try found that no exclusive holder is left.
    static std::string Refusal(const std::string& Folder, TKind Kind, bool OnlyReaders);

    intptr_t FHandle = -1;  // a descriptor, or a HANDLE on Windows
};

}  // namespace metastock
