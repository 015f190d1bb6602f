/*
 * Keeps the old bytes of the files that an update in place changes, and puts them back if the
 * update does not finish. KeepWhole, KeepLength and WillCreate append entries; Begin adds the end
 * line and flushes, and only then may the database change; Commit removes the journal when the
 * changes stand. RollBackJournal first reads the journal through without acting, to judge it, and
 * then reads it again to undo each entry or, for a journal cut short, to compare the files.
 * Undoing sets recorded contents rather than reversing steps, so it can be repeated.
 */
#include "metastock/UpdateJournal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "metastock/FileNames.h"
#include "metastock/OurFiles.h"
#include "metastock/Recovery.h"
#include "metastock/ReplacementFolders.h"
#include "metastock/ReplacementMoves.h"
#include "metastock/platform/SysUtils.h"

namespace metastock {

namespace fs = std::filesystem;

namespace {

// Version 1 lines carry no CRC and its end line is the bare word "end". Version 2, the one written
// here, ends each line with a CRC and counts the entries in its end line.
constexpr std::string_view kSignature1 = "metastock update journal 1";
constexpr std::string_view kSignature2 = "metastock update journal 2";
// The most bytes one entry records: an index file whole, or the records of
// one price file; what an update would journal beyond it, it refuses to do.
constexpr int64_t kMaxEntryBytes = 16 * 1024 * 1024;
// The longest line of a journal: a keyword, a file name and three numbers.
constexpr size_t kMaxLine = 96;

// CRC-32 (the polynomial of zlib and of the ZIP format), updated with Size
// bytes of Data.
uint32_t Crc32(uint32_t Crc, const void* Data, size_t Size) {
    static const std::array<uint32_t, 256> Table = [] {
        std::array<uint32_t, 256> T{};
        for (uint32_t I = 0; I < 256; ++I) {
            uint32_t C = I;
            for (int K = 0; K < 8; ++K) C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
            T[I] = C;
        }
        return T;
    }();
    // Complementing on entry and on return lets calls be chained: starting from 0, the sum of A
    // passed on with B equals the sum of A and B joined. With Size 0 Data is not read and may be
    // null.
    Crc = ~Crc;
    const auto* Byte = static_cast<const uint8_t*>(Data);
    for (size_t I = 0; I < Size; ++I) Crc = Table[(Crc ^ Byte[I]) & 0xFF] ^ (Crc >> 8);
    return ~Crc;
}

std::string Hex(uint32_t Value) {
    char Text[9];
    // Sums are compared as this text, so a journal must hold exactly eight lower-case digits.
    std::snprintf(Text, sizeof Text, "%08x", Value);
    return Text;
}

std::vector<std::string> Words(const std::string& Line) {
    std::vector<std::string> Out;
    // The <= gives an empty last word after a final space and one empty word for an empty line.
    // The result therefore always has a first word, and stray spaces change the count of words
    // that callers check.
    for (size_t From = 0; From <= Line.size();) {
        const size_t Space = std::min(Line.find(' ', From), Line.size());
        Out.push_back(Line.substr(From, Space - From));
        From = Space + 1;
    }
    return Out;
}

bool Number(const std::string& Word, int64_t& Value) {
    // At most 12 digits, up to 999999999999, so stoll cannot overflow; signs, spaces and an empty
    // word are refused.
    if (Word.empty() || Word.size() > 12 || Word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    Value = std::stoll(Word);
    return true;
}

// Whether Tail, the last bytes of a version 2 journal, ends with a whole end
// line whose CRC is right: the journal was written to its end. The bytes
// before the end line are an entry's, which may hold anything, so the line
// is found by its form from the right.
bool EndsWithEndLine(const std::string& Tail) {
    if (Tail.empty() || Tail.back() != '\n') return false;
    // Goes left from one "end " to the next; the test of At keeps At - 1 from wrapping round at
    // position 0.
    for (size_t At = Tail.rfind("end "); At != std::string::npos;
         At = At ? Tail.rfind("end ", At - 1) : std::string::npos) {
        // Everything up to the final newline must form three words, so an "end " inside an entry's
        // bytes fails here unless the rest happens to be a line with a right CRC.
        const std::vector<std::string> W = Words(Tail.substr(At, Tail.size() - 1 - At));
        int64_t Count = 0;
        if (W.size() != 3 || W[0] != "end" || !Number(W[1], Count)) continue;
        const std::string Body = W[0] + " " + W[1];
        if (Hex(Crc32(0, Body.data(), Body.size())) == W[2]) return true;
    }
    return false;
}

}  // namespace

namespace journal {

TRead ReadJournal(const std::function<size_t(uint8_t* Buffer, size_t Count)>& Source,
                  const std::function<void(const TEntry&)>& OnEntry) {
    // The last bytes read from Source, to tell a journal cut short from one
    // damaged before its end line.
    std::string Last;
    ours::TLineReader Reader([&Source, &Last](uint8_t* Buffer, size_t Count) {
        const size_t Got = Source(Buffer, Count);
        Last.append(reinterpret_cast<const char*>(Buffer), Got);
        // Trimmed to the last 96 bytes only when over 192, so small reads do not shift the text
        // each time. An end line takes at most 26 bytes and fits.
        if (Last.size() > 2 * kMaxLine) Last.erase(0, Last.size() - kMaxLine);
        return Got;
    });
    TRead Read;
    std::string Line;
    const ours::TLineReader::TLine First = Reader.Next(Line, kMaxLine);
    if (First != ours::TLineReader::Whole) {
        // A stop during the first write leaves the beginning of a signature, such as "metastock
        // upd", which is a journal cut short and not a strange file. An empty Line counts as such
        // a beginning too.
        const bool Begun = First == ours::TLineReader::Cut && (kSignature2.substr(0, Line.size()) == Line ||
                                                               kSignature1.substr(0, Line.size()) == Line);
        Read.State = Begun ? TRead::CutShort : TRead::Wrong;
        if (!Begun) Read.Problem = "it does not begin with our signature";
        return Read;
    }
    if (Line != kSignature1 && Line != kSignature2) {
        Read.State = TRead::Wrong;
        Read.Problem = "it does not begin with our signature";
        return Read;
    }
    const bool Checked = Line == kSignature2;
    // A fault: in a journal that was written to its end, damage; else the
    // place where it was cut short.
    const auto Fault = [&](const std::string& What) {
        Read.Problem = "entry " + std::to_string(Read.Entries + 1) + " " + What;
        // Version 1 has no sums to tell damage from a foreign file, so a fault in it makes the
        // journal Wrong.
        if (!Checked) {
            Read.State = TRead::Wrong;
            return Read;
        }
        // Reads on to the end of Source only to bring its final bytes into Last; what is read is
        // thrown away.
        std::string Rest;
        while (!Reader.AtEnd()) Reader.Take(std::min<size_t>(kMaxLine, 64 * 1024), Rest), Rest.clear();
        Read.State = EndsWithEndLine(Last) ? TRead::Damaged : TRead::CutShort;
        return Read;
    };
    while (true) {
        const ours::TLineReader::TLine Got = Reader.Next(Line, kMaxLine);
        // The text ran out before an end line, so the journal was never finished, whatever its
        // version.
        if (Got == ours::TLineReader::Cut) {
            Read.State = TRead::CutShort;
            return Read;
        }
        if (Got == ours::TLineReader::TooLong) return Fault("is no line of a journal");
        std::vector<std::string> W = Words(Line);
        std::string Crc;
        // The CRC is taken off the words here, so that both versions share the parsing below.
        if (Checked) {
            if (W.size() < 2) return Fault("is no line of a journal (" + Line + ")");
            Crc = W.back();
            W.pop_back();
        }
        // The line as it was summed: without its CRC, the space before that and the newline.
        std::string Body;
        for (const std::string& Word : W) Body += (Body.empty() ? "" : " ") + Word;
        if (W[0] == "end") {
            int64_t Count = 0;
            if (Checked &&
                (W.size() != 2 || !Number(W[1], Count) || Hex(Crc32(0, Body.data(), Body.size())) != Crc))
                return Fault("is no sound end line (" + Line + ")");
            if (!Checked && W.size() != 1) return Fault("is no end line (" + Line + ")");
            // The end line itself passed its CRC, so a count of 3 after 2 entries means that the
            // entries before it are not the ones written.
            if (Checked && Count != Read.Entries) {
                Read.State = TRead::Damaged;
                Read.Problem = "it ends after " + std::to_string(Read.Entries) + " entries where it says " +
                               std::to_string(Count);
                return Read;
            }
            if (!Reader.AtEnd()) {
                Read.State = Checked ? TRead::Damaged : TRead::Wrong;
                Read.Problem = "it goes on after its end";
            }
            return Read;
        }
        TEntry Entry;
        // Undo joins this name to the folder and changes the file there, so only index and price
        // files may pass, each with the keywords meant for its kind.
        const auto File = W.size() > 1 ? ParseDatabaseFileName(W[1]) : std::nullopt;
        const bool IndexFile = W.size() > 1 && (W[1] == MasterFileName || W[1] == EMasterFileName);
        const bool PriceFile = File && File->Kind == TDatabaseFileKind::PriceFile;
        // How many bytes follow the line. "cut F1.DAT 2800 28" means an old length of 2800 and 28
        // bytes of header; in "tail F1.DAT 1400 56" the first number is an offset, kept in Length
        // all the same. A "new" line has no bytes.
        int64_t Size = 0;
        if (W[0] == "whole" && W.size() == 3 && IndexFile && Number(W[2], Entry.Length)) {
            Entry.Kind = TEntry::Whole;
            Size = Entry.Length;
        } else if ((W[0] == "cut" || W[0] == "tail") && W.size() == 4 && PriceFile &&
                   Number(W[2], Entry.Length) && Number(W[3], Size)) {
            Entry.Kind = W[0] == "cut" ? TEntry::Cut : TEntry::Tail;
        } else if (W[0] == "new" && W.size() == 2 && PriceFile) {
            Entry.Kind = TEntry::New;
        } else if (W.size() > 1 && !IndexFile && !PriceFile &&
                   (!Checked || Hex(Crc32(0, Body.data(), Body.size())) == Crc)) {
            // With a right CRC the name was written like this and is no damage. In version 2 a
            // line whose own sum does not match goes to Fault instead, as the name may be garbled.
            Read.State = TRead::Wrong;
            Read.Problem = "it names " + W[1] + ", which is no index or price file of the database";
            return Read;
        } else {
            return Fault("is none of an update's (" + Line + ")");
        }
        // Checked before Take, so that a garbled number of up to 12 digits is not used as a size
        // to read.
        if (Size > kMaxEntryBytes) return Fault("records more bytes than an update records of one file");
        Entry.Name = W[1];
        if (!Reader.Take(static_cast<size_t>(Size), Entry.Bytes)) {
            Read.State = TRead::CutShort;
            return Read;
        }
        if (Checked) {
            const uint32_t Sum =
                Crc32(Crc32(0, Body.data(), Body.size()), Entry.Bytes.data(), Entry.Bytes.size());
            if (Hex(Sum) != Crc) return Fault("(" + Line + ") fails its checksum");
        }
        ++Read.Entries;
        // Called as soon as an entry is read, before the rest of the journal is known to be sound.
        // A caller that changes files must first read it through without OnEntry and look at the
        // state.
        if (OnEntry) OnEntry(Entry);
    }
}

TRead ReadJournal(std::string_view Text, const std::function<void(const TEntry&)>& OnEntry) {
    size_t At = 0;
    return ReadJournal(
        [&Text, &At](uint8_t* Buffer, size_t Count) {
            // At is kept between calls; once Text is used up Part is 0, which tells the reader
            // that the source has ended.
            const size_t Part = std::min(Count, Text.size() - At);
            std::copy_n(Text.data() + At, Part, Buffer);
            At += Part;
            return Part;
        },
        OnEntry);
}

}  // namespace journal

namespace {

using journal::TEntry;

bool Missing(const std::string& Path) {
    // A link counts as present even when it points nowhere, as EntryExists does not follow it.
    return !replacement::EntryExists(Path);
}

// The first Size bytes of the file at Offset of Path, fewer where it ends.
std::string BytesAt(const std::string& Path, int64_t Offset, size_t Size) {
    TFileStream File(Path, fmOpenRead);
    const int64_t Length = File.Size();
    // Callers compare the result with recorded bytes, so a file that ends early shows up as
    // different. In a file of 100 bytes, 28 bytes asked for at 90 give 10.
    if (Offset >= Length) return {};
    std::string Bytes(std::min<size_t>(Size, static_cast<size_t>(Length - Offset)), '\0');
    File.Seek(Offset);
    File.ReadBuffer(Bytes.data(), Bytes.size());
    return Bytes;
}

int64_t LengthOf(const std::string& Path) {
    return TFileStream(Path, fmOpenRead).Size();
}

// Why the file of Entry in Folder is not as the entry records it before the
// update; empty when it is.
std::string Differs(const std::string& Folder, const TEntry& Entry) {
    const std::string Path = Folder + Entry.Name;
    switch (Entry.Kind) {
        case TEntry::Whole:
            if (Missing(Path)) return Entry.Name + " is missing";
            if (LengthOf(Path) != Entry.Length || BytesAt(Path, 0, Entry.Bytes.size()) != Entry.Bytes)
                return Entry.Name + " differs from the copy the journal keeps";
            return {};
        case TEntry::Cut:
            if (Missing(Path)) return Entry.Name + " is missing";
            // The length comes first, because records appended by an update need not show in the
            // header's bytes.
            if (LengthOf(Path) != Entry.Length)
                return Entry.Name + " is " + std::to_string(LengthOf(Path)) + " bytes long, not " +
                       std::to_string(Entry.Length);
            if (BytesAt(Path, 0, Entry.Bytes.size()) != Entry.Bytes)
                return Entry.Name + " has another header than the journal keeps";
            return {};
        case TEntry::Tail:
            if (Missing(Path) || BytesAt(Path, Entry.Length, Entry.Bytes.size()) != Entry.Bytes)
                return Entry.Name + " holds other records than the journal keeps";
            return {};
        case TEntry::New:
            // The file may appear only after the journal is complete, so finding it beside an
            // incomplete one means the two do not belong together.
            if (!Missing(Path)) return Entry.Name + " is there, which the update was to make";
            return {};
    }
    return {};
}

// Gives a price file its original length and first bytes back, where it has
// other ones: a file the update has not touched, which may share its data
// with other links, is left alone.
void CutBack(const std::string& Path, int64_t Length, const std::string& Header) {
    if (Missing(Path)) return;
    if (LengthOf(Path) == Length && BytesAt(Path, 0, Header.size()) == Header) return;
    TFileStream File(Path, fmOpenReadWrite);
    // Drops what was appended: with Length 2800, a file of 2856 bytes loses its last 56. If a stop
    // falls between this and the header, the header still differs and the next rollback writes it
    // again.
    File.SetSize(Length);
    File.Seek(0);
    File.WriteBuffer(Header.data(), Header.size());
    File.Close();
}

// Writes Bytes back at Offset of a price file where it holds others: the
// records that a correction rewrote.
void PutBack(const std::string& Path, int64_t Offset, const std::string& Bytes) {
    // KeepLength writes the cut entry before the tail, so the file already has its old length when
    // its records are put back.
    if (Missing(Path) || BytesAt(Path, Offset, Bytes.size()) == Bytes) return;
    TFileStream File(Path, fmOpenReadWrite);
    File.Seek(Offset);
    File.WriteBuffer(Bytes.data(), Bytes.size());
    File.Close();
}

void Undo(const std::string& Folder, const TEntry& Entry) {
    const std::string Path = Folder + Entry.Name;
    replacement::Step("roll back " + Entry.Name);
    switch (Entry.Kind) {
        case TEntry::Whole:
            // An index file that is already as recorded is not rewritten, so a repeated rollback
            // skips it.
            if (Missing(Path) || LengthOf(Path) != Entry.Length ||
                BytesAt(Path, 0, Entry.Bytes.size()) != Entry.Bytes)
                ReplaceFileBytes(Folder, Entry.Name,
                                 std::vector<uint8_t>(Entry.Bytes.begin(), Entry.Bytes.end()));
            break;
        case TEntry::Cut:
            CutBack(Path, Entry.Length, Entry.Bytes);
            break;
        case TEntry::Tail:
            PutBack(Path, Entry.Length, Entry.Bytes);
            break;
        case TEntry::New:
            // Only the file the update made: an entry of that name that is
            // not this user's own file was never the update's.
            ours::RemoveOurLeftover(Path);
            break;
    }
}

// Runs the journal of File through ReadJournal from its start.
journal::TRead ReadFrom(TFileStream& File, const std::function<void(const TEntry&)>& OnEntry) {
    File.Seek(0);
    return journal::ReadJournal([&File](uint8_t* Buffer, size_t Count) { return File.Read(Buffer, Count); },
                                OnEntry);
}

}  // namespace

TUpdateJournal::TUpdateJournal(std::string Folder) : FFolder(std::move(Folder)) {}

TUpdateJournal::~TUpdateJournal() {
    // Before Begin the database has not been touched, so an unfinished journal is worthless and
    // goes. After Begin it stays for recovery, even when an exception destroys this object.
    if (!FFile || FBegun) return;
    FFile.reset();
    // The form with an error code keeps the destructor from throwing; a journal that cannot be
    // removed is later read as cut short.
    std::error_code Error;
    fs::remove(PathOfText(FFolder + FileName), Error);
}

void TUpdateJournal::Entry(const std::string& Line, const uint8_t* Bytes, size_t Size) {
    // Refused before anything of this entry is written. The message drops the keyword, so "whole
    // MASTER 20000000" is named as "MASTER 20000000".
    if (static_cast<int64_t>(Size) > kMaxEntryBytes)
        throw Exception("Cannot update the database in " + FFolder + ": " + Line.substr(Line.find(' ') + 1) +
                        " is larger than an update in place keeps a copy of");
    // Created with the first entry and not in the constructor, so an object used only for Commit
    // or RollBack makes no journal.
    if (!FFile) {
        FFile = ours::CreateOurFile(FFolder + FileName, 0600);
        const std::string Signature = std::string(kSignature2) + "\n";
        FFile->WriteBuffer(Signature.data(), Signature.size());
    }
    // One sum covers the line and the bytes after it, so neither can change unnoticed. ReadJournal
    // must sum them in the same order.
    const std::string Text = Line + " " + Hex(Crc32(Crc32(0, Line.data(), Line.size()), Bytes, Size)) + "\n";
    FFile->WriteBuffer(Text.data(), Text.size());
    if (Size > 0) FFile->WriteBuffer(Bytes, Size);
    ++FEntries;
}

void TUpdateJournal::KeepWhole(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    Entry("whole " + Name + " " + std::to_string(Bytes.size()), Bytes.data(), Bytes.size());
}

void TUpdateJournal::KeepLength(const std::string& Name, int64_t Length, const std::vector<uint8_t>& Header,
                                int64_t Offset, const std::vector<uint8_t>& Tail) {
    Entry("cut " + Name + " " + std::to_string(Length) + " " + std::to_string(Header.size()), Header.data(),
          Header.size());
    // With no Tail, the old length and header are enough to undo an update that only appends
    // records.
    if (!Tail.empty())
        Entry("tail " + Name + " " + std::to_string(Offset) + " " + std::to_string(Tail.size()), Tail.data(),
              Tail.size());
}

void TUpdateJournal::WillCreate(const std::string& Name) {
    // There are no old bytes to keep: undoing this entry removes the file.
    Entry("new " + Name, nullptr, 0);
}

void TUpdateJournal::Begin() {
    // An update without entries still gets a valid journal, which ends in "end 0".
    if (!FFile) {
        FFile = ours::CreateOurFile(FFolder + FileName, 0600);
        const std::string Signature = std::string(kSignature2) + "\n";
        FFile->WriteBuffer(Signature.data(), Signature.size());
    }
    const std::string Body = "end " + std::to_string(FEntries);
    const std::string Text = Body + " " + Hex(Crc32(0, Body.data(), Body.size())) + "\n";
    FFile->WriteBuffer(Text.data(), Text.size());
    FFile->Close();
    // Set before the flush, so that a flush that raises leaves the finished journal in place.
    FBegun = true;
    // The caller may change the database only after this returns; RollBackJournal relies on that
    // when it takes a journal cut short to mean that nothing changed.
    FlushFolder(FFolder, {FFolder + FileName});
}

void TUpdateJournal::Commit() {
    ours::RemoveEntry(FFolder + FileName);
    // Without this a power failure could bring the journal back, and the next recovery would undo
    // a finished update. The changed files are not flushed here; that must be done before Commit.
    FlushToDisk(FFolder);
}

std::vector<std::string> TUpdateJournal::RollBack(const std::string& Refusal) {
    // Closes the journal before it is opened again, and leaves the destructor nothing to remove:
    // if the rollback fails, the journal must survive this object.
    FFile.reset();
    return RollBackJournal(FFolder, Refusal);
}

void ReplaceFileBytes(const std::string& Folder, const std::string& Name, const std::vector<uint8_t>& Bytes) {
    // The scratch file lies in the same folder, so the rename stays inside one file system and a
    // stop leaves the old file or the new one, not a mixture. Other links to the old file keep its
    // data. Nothing is flushed here; the caller does that.
    const std::string Scratch = Folder + TUpdateJournal::ScratchFileName;
    {
        const std::unique_ptr<TFileStream> File = ours::CreateOurFile(Scratch, 0644, Folder + Name);
        File->WriteBuffer(Bytes.data(), Bytes.size());
        File->Close();
    }
    replacement::MoveEntry(Scratch, Folder + Name);
}

std::vector<uint8_t> ReadWholeFile(const std::string& Path) {
    TFileStream File(Path, fmOpenRead);
    std::vector<uint8_t> Bytes(static_cast<size_t>(File.Size()));
    File.ReadBuffer(Bytes.data(), Bytes.size());
    return Bytes;
}

void FlushFolder(const std::string& Folder, const std::vector<std::string>& Files) {
    // One flush of the whole file system does for all the files; where that is not to be had, the
    // files are flushed one by one and then the folder with their names.
    if (FlushFileSystemOf(Folder)) return;
    for (const std::string& File : Files) FlushToDisk(File);
    FlushToDisk(Folder);
}

std::vector<std::string> RollBackJournal(const std::string& Folder, const std::string& Refusal) {
    const std::string Path = Folder + TUpdateJournal::FileName;
    if (Missing(Path)) return {};
    // Always throws, so no code after a call of it runs: File is not null below, and the cases
    // that refuse do not reach the removal of the journal.
    const auto Refuse = [&](const std::string& Why) {
        throw Exception(Refusal + ": " + Path + " is left as it is: " + Why);
    };
    std::string Why;
    std::unique_ptr<TFileStream> File = ours::OpenOurFile(Path, Why);
    if (!File)
        Refuse(Why +
               "; it is not this program's to act on: look at it, and remove it if no update of "
               "yours left it");
    // This pass has no callback, so the state of the whole journal is known before any file is
    // changed.
    const journal::TRead Read = ReadFrom(*File, nullptr);
    const TDiskState State = Read.State == journal::TRead::Sound      ? TDiskState::JournalWhole
                             : Read.State == journal::TRead::CutShort ? TDiskState::JournalCutShort
                             : Read.State == journal::TRead::Damaged  ? TDiskState::JournalDamaged
                                                                      : TDiskState::JournalNotOurs;
    std::string Done;
    switch (State) {
        case TDiskState::JournalNotOurs:
            Refuse(Read.Problem +
                   "; it is no journal that this program wrote: look at it, and remove it if no "
                   "update of yours left it");
            break;
        case TDiskState::JournalDamaged:
            Refuse("it is damaged (" + Read.Problem +
                   "), so the update it records cannot be rolled back safely; check the database, and where "
                   "the check finds problems, put back a backup of it");
            break;
        case TDiskState::JournalCutShort: {
            // Written whole and flushed before anything changed: a journal
            // cut short changed nothing, as the files must show.
            std::string Difference;
            // Only entries read whole get here; the one that was being written at the stop does
            // not. The first difference found is the one reported.
            ReadFrom(*File, [&](const TEntry& Entry) {
                if (Difference.empty()) Difference = Differs(Folder, Entry);
            });
            if (!Difference.empty())
                Refuse("it was cut short while it was written, before its update began, yet " + Difference +
                       "; check the database, and where the check finds problems, put back a backup of it");
            Done = "removed " + Path +
                   ", which an update that did not finish began to write before it changed "
                   "anything";
            break;
        }
        default:  // JournalWhole
            Done = "rolled back the update of the database in " + Folder +
                   " that a run left unfinished: the database is as it was before it";
            break;
    }
    try {
        // Only a whole journal changes the database. One cut short goes straight to the removal
        // below.
        if (State == TDiskState::JournalWhole) {
            std::vector<std::string> Changed;
            ReadFrom(*File, [&](const TEntry& Entry) {
                Undo(Folder, Entry);
                // A file under New has been removed, so there is nothing of it to flush;
                // FlushFolder covers the folder's own entry for it.
                if (Entry.Kind != TEntry::New) Changed.push_back(Folder + Entry.Name);
            });
            // What was given back is on the disk before the journal goes.
            FlushFolder(Folder, Changed);
        }
        File.reset();
        // A stop inside ReplaceFileBytes, before its rename, leaves this file behind.
        ours::RemoveOurLeftover(Folder + TUpdateJournal::ScratchFileName);
        replacement::Step("remove journal");
        // A new object has no open file, so its destructor does nothing after Commit.
        TUpdateJournal(Folder).Commit();
    } catch (const std::exception& Failure) {
        // Each step of a rollback may be taken again: the journal stays for
        // the next recovery, which takes it up where this one stopped.
        RaiseWriteFailure(Refusal + ": rolling back the update stopped (" + MessageWithReason(Failure) +
                              "); " + Path + " stays, and the next recovery rolls the update back",
                          Failure);
    }
    return {Done};
}

bool HoldsJournal(const std::string& Folder) {
    // Tells only that the name is taken, by whatever entry; RollBackJournal finds out whether it
    // can be acted on.
    return replacement::EntryExists(Folder + TUpdateJournal::FileName);
}

}  // namespace metastock
