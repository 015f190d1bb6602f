// The rollback journal of an update of a database in place (an append of new
// records and securities): before the first byte of the database changes, the
// journal records what the update will change, and it is flushed to the disk
// with its folder; removing it is the commit. An update that fails, or a run
// that stops dead, is rolled back from it: the index files get their original
// bytes back, each price file its original length and header, and the price
// files the update made are removed.
//
// The journal is ".metastock-journal" in the database folder, a file of ours
// (OurFiles.h) of mode 0600. It is written as the update plans, entry by
// entry, and read as a stream, one entry at a time:
//
//     metastock update journal 2
//     whole MASTER <length> <crc>        followed by the file's <length> original bytes
//     cut F<n>.dat <length> <size> <crc> followed by the file's first <size> bytes
//     tail F<n>.dat <offset> <size> <crc> followed by the <size> bytes from <offset>
//     new F<n>.dat <crc>                 a price file the update makes
//     end <entries> <crc>
//
// Each <crc> is the CRC-32 of its line before " <crc>" and of the bytes that
// follow the line, in eight hexadecimal digits. Version 1 journals have the
// same lines without a CRC and end with "end"; they are still rolled back.
//
// What a journal found in a folder means:
//   - without a whole end line (0 bytes included): it was cut short while it
//     was written, before anything changed. It is removed once the files
//     match the "before" that its whole entries record; when one does not, it
//     is refused, naming the file, and nothing is touched.
//   - with its end line, every entry whole and every CRC right: the update
//     may have begun; it is rolled back, and the journal removed.
//   - with its end line but an entry that fails its CRC, or a count that
//     differs: it is damaged, and refused untouched, naming the entry.
// A journal is acted on only when it is a file of ours and every name in it
// is MASTER, EMASTER or a price file F<n>.dat of the folder; nothing else is
// ever written, cut or removed because a journal says so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "metastock/platform/Classes.h"

namespace metastock {

class TUpdateJournal {
public:
    static constexpr const char* FileName = ".metastock-journal";
    // Where an index file or a price file with other hard links is built anew
    // before it is renamed over the old one.
    static constexpr const char* ScratchFileName = ".metastock-journal-new";

    // Folder ends in the delimiter.
    explicit TUpdateJournal(std::string Folder);
    // Removes a journal that was begun to be written but not Begun: it
    // changed nothing. Never raises.
    ~TUpdateJournal();
    TUpdateJournal(const TUpdateJournal&) = delete;
    TUpdateJournal& operator=(const TUpdateJournal&) = delete;

    // Records the whole of the index file Name (MASTER, EMASTER).
    void KeepWhole(const std::string& Name, const std::vector<uint8_t>& Bytes);
    // Records the length of the price file Name, its header, and the bytes
    // Tail that stand from Offset on (none for a file that only grows).
    void KeepLength(const std::string& Name, int64_t Length, const std::vector<uint8_t>& Header,
                    int64_t Offset = 0, const std::vector<uint8_t>& Tail = {});
    // Records that the update makes the price file Name.
    void WillCreate(const std::string& Name);

    // Writes the end line and flushes the journal and the folder: from here
    // on, a failure or a stop rolls the update back.
    void Begin();
    // Removes the journal and flushes the folder: the update stands.
    void Commit();
    // Rolls the update back (RollBackJournal), once the journal is closed.
    std::vector<std::string> RollBack(const std::string& Refusal);

private:
    void Entry(const std::string& Line, const uint8_t* Bytes, size_t Size);

    std::string FFolder;
    std::unique_ptr<TFileStream> FFile;
    int64_t FEntries = 0;
    bool FBegun = false;
};

namespace journal {

// One entry of a journal.
struct TEntry {
    enum TKind { Whole, Cut, Tail, New } Kind = Whole;
    std::string Name;
    int64_t Length = 0;  // Whole, Cut: the file's length; Tail: the offset
    std::string Bytes;   // Whole: the file; Cut: its first bytes; Tail: the bytes at the offset
};

// What reading a journal through found.
struct TRead {
    enum TState { Sound, CutShort, Damaged, Wrong } State = Sound;
    int64_t Entries = 0;  // whole entries read before the end or the first fault
    std::string Problem;  // Damaged, Wrong: what and where
};

// Reads a journal from Source to its end, handing each whole entry to
// OnEntry (which may be empty) in order; stops at the first fault. Memory is
// bounded by one entry, itself bounded by what an update records of one file.
TRead ReadJournal(const std::function<size_t(uint8_t* Buffer, size_t Count)>& Source,
                  const std::function<void(const TEntry&)>& OnEntry);
// The same over a journal held in memory.
TRead ReadJournal(std::string_view Text, const std::function<void(const TEntry&)>& OnEntry);

}  // namespace journal

// Rolls back the update that a journal in Folder (ending in the delimiter)
// records and removes the journal, or removes a journal cut short whose
// files are as it records them; returns what it did, nothing when Folder
// holds no journal. A journal that does not check out is left as it is:
// Exception beginning with Refusal, naming the journal and what is wrong.
std::vector<std::string> RollBackJournal(const std::string& Folder, const std::string& Refusal);

// Whether Folder (ending in the delimiter) holds a journal: an update that
// did not finish, which readers refuse to read.
bool HoldsJournal(const std::string& Folder);

// Writes Bytes as the file Name of Folder (ending in the delimiter): built
// beside under TUpdateJournal::ScratchFileName, with the rights of the file
// it replaces, and renamed over it, so that nothing is written through a
// link. Not flushed: under a journal, one flush of everything (FlushFolder)
// serves every file.
void ReplaceFileBytes(const std::string& Folder, const std::string& Name, const std::vector<uint8_t>& Bytes);

// The bytes of a small file (an index file), read whole.
std::vector<uint8_t> ReadWholeFile(const std::string& Path);

// Flushes Folder (ending in the delimiter) and Files in it to the disk: the
// whole file system at once where the system can, else each file and the
// folder.
void FlushFolder(const std::string& Folder, const std::vector<std::string>& Files);

}  // namespace metastock
