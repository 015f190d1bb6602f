// The files of ours in a database folder: the update journal, the marks and
// plans of a replacement, the scratch file an update builds a file in. One
// way to open, read, make and remove them, one rule of trust, and one reader
// of their lines that tells a line cut short. The journal and the
// replacement stand on it.
//
// A file of ours is opened without following a link and trusted only by
// what the open file is (UntrustedOpenFile: a regular file of one link, the
// running user's, writable by no one else, on the folder's file system), so
// that what is checked is what is read. A file of ours is made exclusively:
// a name that is taken is never reused, and an entry of that name that is not
// this user's own leftover is refused, naming it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "metastock/platform/Classes.h"

namespace metastock::ours {

// The folder of Path: what comes before its last delimiter.
std::string FolderOf(const std::string& Path);

// Opens Path, a file of ours in its folder, for reading. Returns null with an
// empty Why when no entry has that name, null with Why set when it cannot be
// opened or is not to be trusted ("it is a symbolic link", "it belongs to
// another user", ...).
std::unique_ptr<TFileStream> OpenOurFile(const std::string& Path, std::string& Why);

// The whole of a small file of ours, at most Max bytes: false, with Why,
// when it is missing (Why empty), untrusted, unreadable or larger.
bool ReadOurFile(const std::string& Path, size_t Max, std::string& Text, std::string& Why);

// Makes Path anew as a file of ours, open for writing, with the rights of the
// file Like (see SetFileRights) or else Mode. An entry of that name that a
// stopped run of this user left is removed first; any other (another user's,
// a link, a folder) is refused with EFCreateError naming it and why.
std::unique_ptr<TFileStream> CreateOurFile(const std::string& Path, unsigned Mode,
                                           const std::string& Like = {});

// A new small file of ours holding Text, flushed to the disk.
void WriteOurFile(const std::string& Path, const std::string& Text, unsigned Mode);

// Gives the file Path the rights of the regular file Like (SetFileRights),
// when Like is one; else leaves it as it is.
void KeepRightsOf(const std::string& Path, const std::string& Like);

// Removes the entry Path (a link itself, never what it leads to); a missing
// entry is no error. EWriteError naming Path.
void RemoveEntry(const std::string& Path);
// Removes the entry Path when it is a file that this user may take for one of
// ours (UntrustedReason finds nothing); returns why not otherwise, empty when
// it was removed or missing.
std::string RemoveOurLeftover(const std::string& Path);

// Reads lines and blocks of bytes from a source of bytes, a stream or a text,
// through a bounded buffer.
class TLineReader {
public:
    // Read(Buffer, Count) returns how many bytes it put in Buffer, 0 at the end.
    explicit TLineReader(std::function<size_t(uint8_t* Buffer, size_t Count)> Read);
    explicit TLineReader(std::string_view Text);
    explicit TLineReader(TFileStream& Stream);

    enum TLine { Whole, Cut, TooLong };
    // The next line, without its line end, in Line. Cut: the source ended
    // before the line end (Line holds what there was; empty at the very end).
    // TooLong: no line end within MaxLength bytes.
    TLine Next(std::string& Line, size_t MaxLength);
    // The next Count bytes, appended to Bytes: false when the source ends
    // first.
    bool Take(size_t Count, std::string& Bytes);
    // Whether the source holds nothing more.
    bool AtEnd();
    // How many bytes have been taken so far.
    int64_t Offset() const noexcept { return FOffset; }

private:
    bool Fill();

    std::function<size_t(uint8_t*, size_t)> FRead;
    std::string FBuffer;
    size_t FAt = 0;
    int64_t FOffset = 0;
    bool FEnded = false;
};

}  // namespace metastock::ours
