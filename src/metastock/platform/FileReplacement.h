// TFileReplacement: replaces one regular file whole, so that the name shows
// the old content or the new one and never a part, even after a crash or a
// power cut.
//
// The new content goes into a new file beside the old one, made under a name
// nobody can guess or plant a link at beforehand, with the old file's mode
// (or what umask leaves of 0666). Commit flushes it to the disk, renames it
// over the old name and flushes the folder. A replacement that is not
// committed removes its new file: the old one stays as it was.
#pragma once

#include <filesystem>
#include <string>

namespace metastock {

class TFileReplacement {
public:
    // Makes the new file beside Path. FileName names the file in messages,
    // as the user gave it. Raises EFCreateError naming FileName.
    TFileReplacement(const std::filesystem::path& Path, std::string FileName);
    // Removes the new file unless Commit completed; never raises.
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement&) = delete;
    TFileReplacement& operator=(const TFileReplacement&) = delete;

    // The descriptor of the new file, open for writing.
    int Handle() const noexcept { return FHandle; }
    // Flushes and closes the new file, renames it over Path and flushes the
    // folder. Raises EWriteError naming FileName and the system's reason;
    // the old file then stays as it was.
    void Commit();

private:
    std::filesystem::path FPath;
    std::string FFileName;
    std::filesystem::path FTemporary;
    int FHandle = -1;
    bool FCommitted = false;
};

}  // namespace metastock
