// The rollback journal of an update of a database in place (an append of new
// records and securities): before the first byte of the database changes, the
// journal records what the update will change, and it is flushed to the disk
// with its folder; removing it is the commit. An update that fails, or a run
// that stops dead, is rolled back from it: the index files get their original
// bytes back, each price file its original length and header, and the price
// files the update made are removed.
//
// The journal is ".metastock-journal" in the database folder: a regular file
// of one link, mode 0600, that begins with our signature. Its lines:
//
//     metastock update journal 1
//     whole MASTER <length>        followed by the file's <length> original bytes
//     cut F<n>.dat <length> <size> followed by the file's first <size> bytes
//     tail F<n>.dat <offset> <size> followed by the <size> bytes from <offset>
//     new F<n>.dat                 a price file the update makes
//     end
//
// A journal is acted on only when it passes the checks of trust of the
// folders of ours (ReplacementFolders.h) and every name in it is MASTER,
// EMASTER or a price file F<n>.dat of the folder; nothing else is ever
// written, cut or removed because a journal says so. A journal without its
// "end" was cut short while it was written, before anything changed: it is
// only removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace metastock {

class TUpdateJournal {
public:
    static constexpr const char* FileName = ".metastock-journal";
    // Where an index file or a price file with other hard links is built anew
    // before it is renamed over the old one.
    static constexpr const char* ScratchFileName = ".metastock-journal-new";

    // Folder ends in the delimiter.
    explicit TUpdateJournal(std::string Folder) : FFolder(std::move(Folder)) {}

    // Records the whole of the index file Name (MASTER, EMASTER).
    void KeepWhole(const std::string& Name, const std::vector<uint8_t>& Bytes);
    // Records the length of the price file Name, its header, and the bytes
    // Tail that stand from Offset on (none for a file that only grows).
    void KeepLength(const std::string& Name, int64_t Length, const std::vector<uint8_t>& Header,
                    int64_t Offset = 0, const std::vector<uint8_t>& Tail = {});
    // Records that the update makes the price file Name.
    void WillCreate(const std::string& Name);

    // Writes the journal and flushes it and the folder: from here on, a
    // failure or a stop rolls the update back.
    void Begin();
    // Removes the journal and flushes the folder: the update stands.
    void Commit();

private:
    std::string FFolder;
    std::string FText;
};

// Rolls back the update that a journal in Folder (ending in the delimiter)
// records and removes the journal; returns what it did, nothing when Folder
// holds no journal. A journal that does not check out is left as it is:
// Exception beginning with Refusal, naming the journal and what is wrong.
std::vector<std::string> RollBackJournal(const std::string& Folder, const std::string& Refusal);

// Whether Folder (ending in the delimiter) holds a journal: an update that
// did not finish, which readers refuse to read.
bool HoldsJournal(const std::string& Folder);

// Writes Bytes as the file Name of Folder (ending in the delimiter): built
// beside under TUpdateJournal::ScratchFileName and renamed over it, so that
// nothing is written through a link. Not flushed: under a journal, one
// flush of everything (FlushFolder) serves every file.
void ReplaceFileBytes(const std::string& Folder, const std::string& Name, const std::vector<uint8_t>& Bytes);

// The bytes of a small file (an index file), read whole.
std::vector<uint8_t> ReadWholeFile(const std::string& Path);

// Flushes Folder (ending in the delimiter) and Files in it to the disk: the
// whole file system at once where the system can, else each file and the
// folder.
void FlushFolder(const std::string& Folder, const std::vector<std::string>& Files);

}  // namespace metastock
