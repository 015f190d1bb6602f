/*
 * Opens, reads, makes and removes files kept beside a database, and splits their content into
 * lines and blocks. Reading goes through OpenOurFile, which hands out a stream once the open file
 * has passed its check; making goes through CreateOurFile, which first has RemoveOurLeftover clear
 * the name. A file refused for reading is reported as text in Why, while a failed create or remove
 * is raised. TLineReader keeps one buffer and position for Next, Take and AtEnd, so calls to them
 * can be mixed on one source.
 */
#include "metastock/OurFiles.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "metastock/platform/SysUtils.h"

namespace metastock::ours {

namespace fs = std::filesystem;

// With / as the delimiter, /a/b gives /a, /b keeps the root /, and a bare b gives the current
// folder.
std::string FolderOf(const std::string& Path) {
    const size_t Last = Path.find_last_of(PathDelim);
    return Last == std::string::npos ? std::string(".")
           : Last == 0               ? Path.substr(0, 1)
                                     : Path.substr(0, Last);
}

std::unique_ptr<TFileStream> OpenOurFile(const std::string& Path, std::string& Why) {
    Why.clear();
    std::error_code Error;
    // The entry itself is looked at, so a link whose target is gone is not taken for a missing
    // file.
    if (!fs::exists(fs::symlink_status(PathOfText(Path), Error))) return nullptr;
    std::unique_ptr<TFileStream> File;
    try {
        File = std::make_unique<TFileStream>(Path, fmOpenRead | fmNoFollow);
    } catch (const EStreamError& Failed) {
        Why = Failed.Reason().empty() ? Failed.Message() : Failed.Reason();
        return nullptr;
    }
    Why = UntrustedOpenFile(*File, FolderOf(Path));
    if (!Why.empty()) return nullptr;
    return File;
}

bool ReadOurFile(const std::string& Path, size_t Max, std::string& Text, std::string& Why) {
    Text.clear();
    const std::unique_ptr<TFileStream> File = OpenOurFile(Path, Why);
    if (!File) return false;
    try {
        const int64_t Size = File->Size();
        // Checked before the resize, so an oversized file costs no memory; exactly Max bytes still
        // pass.
        if (Size > static_cast<int64_t>(Max)) {
            Why = "it is larger than such a file of ours can be";
            return false;
        }
        Text.resize(static_cast<size_t>(Size));
        File->ReadBuffer(Text.data(), Text.size());
    } catch (const EStreamError& Failed) {
        // Text may already be resized here, so callers must go by the result.
        Why = Failed.Reason().empty() ? Failed.Message() : Failed.Reason();
        return false;
    }
    return true;
}

std::unique_ptr<TFileStream> CreateOurFile(const std::string& Path, unsigned Mode, const std::string& Like) {
    const std::string Why = RemoveOurLeftover(Path);
    if (!Why.empty())
        throw EFCreateError(Path, {EEXIST,
                                   "an entry of that name is in the way, which this program will not "
                                   "take for its own: " +
                                       Why});
    auto File = std::make_unique<TFileStream>(Path, fmCreateNew);
    try {
        SetFileRights(*File, Mode, Like);
    } catch (...) {
        // Closed before the removal, as Windows may refuse to delete an open file. A failed
        // removal is dropped so that the first error is the one rethrown.
        File.reset();
        std::error_code Error;
        fs::remove(PathOfText(Path), Error);
        throw;
    }
    return File;
}

void WriteOurFile(const std::string& Path, const std::string& Text, unsigned Mode) {
    {
        const std::unique_ptr<TFileStream> File = CreateOurFile(Path, Mode);
        File->WriteBuffer(Text.data(), Text.size());
        File->Close();
    }
    FlushToDisk(Path);
}

void KeepRightsOf(const std::string& Path, const std::string& Like) {
    std::error_code Error;
    if (!fs::is_regular_file(fs::symlink_status(PathOfText(Like), Error))) return;
    TFileStream File(Path, fmOpenReadWrite);
    SetFileRights(File, 0644, Like);
}

void RemoveEntry(const std::string& Path) {
    std::error_code Error;
    fs::remove(PathOfText(Path), Error);
    // Removing a missing entry sets no error, so that case passes quietly.
    if (Error) RaiseFileError(TFileAction::Remove, Path, ReasonOf(Error));
}

std::string RemoveOurLeftover(const std::string& Path) {
    std::error_code Error;
    const fs::file_status Status = fs::symlink_status(PathOfText(Path), Error);
    if (!fs::exists(Status)) return {};
    if (!fs::is_regular_file(Status))
        return fs::is_symlink(Status) ? "it is a symbolic link" : "it is no file";
    const std::string Why = UntrustedReason(Path, FolderOf(Path), false);
    if (!Why.empty()) return Why;
    RemoveEntry(Path);
    return {};
}

TLineReader::TLineReader(std::function<size_t(uint8_t*, size_t)> Read) : FRead(std::move(Read)) {}

// The text is copied into the buffer, and FEnded keeps Fill from calling the empty FRead.
TLineReader::TLineReader(std::string_view Text) : FBuffer(Text), FEnded(true) {}

// The stream is held by reference and must outlive the reader.
TLineReader::TLineReader(TFileStream& Stream)
    : FRead([&Stream](uint8_t* Buffer, size_t Count) { return Stream.Read(Buffer, Count); }) {}

// Drops the bytes already taken and appends up to 64 KiB to the unread ones, so positions in
// FBuffer found earlier no longer hold. A short read is not the end; a read of 0 is.
bool TLineReader::Fill() {
    if (FEnded) return false;
    constexpr size_t kChunk = 64 * 1024;
    FBuffer.erase(0, FAt);
    FAt = 0;
    const size_t Had = FBuffer.size();
    FBuffer.resize(Had + kChunk);
    const size_t Got = FRead(reinterpret_cast<uint8_t*>(FBuffer.data() + Had), kChunk);
    FBuffer.resize(Had + Got);
    if (Got == 0) FEnded = true;
    return Got > 0;
}

// With MaxLength 4, "abcd" and its line end are Whole and move Offset by 5, while "abcde" is
// TooLong. TooLong takes nothing: Offset stays at the start of that line, and another call gives
// the same answer.
TLineReader::TLine TLineReader::Next(std::string& Line, size_t MaxLength) {
    Line.clear();
    while (true) {
        const size_t End = FBuffer.find('\n', FAt);
        if (End != std::string::npos && End - FAt <= MaxLength) {
            Line.assign(FBuffer, FAt, End - FAt);
            FOffset += static_cast<int64_t>(End + 1 - FAt);
            FAt = End + 1;
            return Whole;
        }
        // A line end found beyond the limit also ends here, so Fill runs just when none is
        // buffered yet.
        if (FBuffer.size() - FAt > MaxLength) return TooLong;
        if (!Fill()) {
            Line.assign(FBuffer, FAt, std::string::npos);
            FOffset += static_cast<int64_t>(FBuffer.size() - FAt);
            FAt = FBuffer.size();
            return Cut;
        }
    }
}

// A request may span several fills. When the source ends early, the bytes already appended stay in
// Bytes and count in Offset.
bool TLineReader::Take(size_t Count, std::string& Bytes) {
    while (Count > 0) {
        if (FAt == FBuffer.size() && !Fill()) return false;
        const size_t Part = std::min(Count, FBuffer.size() - FAt);
        Bytes.append(FBuffer, FAt, Part);
        FAt += Part;
        FOffset += static_cast<int64_t>(Part);
        Count -= Part;
    }
    return true;
}

// May read ahead from the source to find out, but leaves Offset unchanged.
bool TLineReader::AtEnd() {
    return FAt == FBuffer.size() && !Fill();
}

}  // namespace metastock::ours
