#include "metastock/UpdateJournal.h"

#include <algorithm>
#include <filesystem>

#include "metastock/FileNames.h"
#include "metastock/ReplacementFolders.h"
#include "metastock/ReplacementMoves.h"
#include "metastock/platform/Classes.h"
#include "metastock/platform/SysUtils.h"

namespace metastock {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSignature = "metastock update journal 1\n";
constexpr std::string_view kEnd = "end\n";
// A journal is small: the index files whole and a header per price file.
constexpr int64_t kMaxJournal = 1024 * 1024;

std::string Number(int64_t Value) {
    return std::to_string(Value);
}

// One thing the journal says to undo.
struct TUndo {
    enum { Whole, Cut, Tail, New } Kind;
    std::string Name;
    int64_t Length = 0;
    std::string Bytes;  // Whole: the file; Cut: its first bytes
};

// Reads the journal's text; returns what is wrong with it, empty when it is
// sound. Cut is set for a journal that ends before its "end".
std::string ParseJournal(const std::string& Text, std::vector<TUndo>& Undo, bool& Cut) {
    Cut = false;
    if (Text.compare(0, kSignature.size(), kSignature) != 0) return "it does not begin with our signature";
    size_t At = kSignature.size();
    while (true) {
        const size_t End = Text.find('\n', At);
        if (End == std::string::npos) {
            Cut = true;
            return {};
        }
        const std::string Line = Text.substr(At, End - At);
        At = End + 1;
        if (Line + "\n" == kEnd) return At == Text.size() ? std::string() : "it goes on after its end";
        std::vector<std::string> Words;
        for (size_t From = 0; From <= Line.size();) {
            const size_t Space = std::min(Line.find(' ', From), Line.size());
            Words.push_back(Line.substr(From, Space - From));
            From = Space + 1;
        }
        TUndo Item;
        const auto File = Words.size() > 1 ? ParseDatabaseFileName(Words[1]) : std::nullopt;
        const bool IndexFile =
            Words.size() > 1 && (Words[1] == MasterFileName || Words[1] == EMasterFileName);
        const bool PriceFile = File && File->Kind == TDatabaseFileKind::PriceFile;
        const auto Count = [&Words](size_t I, int64_t& Value) {
            if (I >= Words.size() || Words[I].empty() || Words[I].size() > 10 ||
                Words[I].find_first_not_of("0123456789") != std::string::npos)
                return false;
            Value = std::stoll(Words[I]);
            return Value <= kMaxJournal * 64;
        };
        int64_t Size = 0;
        if (Words[0] == "whole" && Words.size() == 3 && IndexFile && Count(2, Item.Length)) {
            Item.Kind = TUndo::Whole;
            Size = Item.Length;
        } else if (Words[0] == "cut" && Words.size() == 4 && PriceFile && Count(2, Item.Length) &&
                   Count(3, Size)) {
            Item.Kind = TUndo::Cut;
        } else if (Words[0] == "tail" && Words.size() == 4 && PriceFile && Count(2, Item.Length) &&
                   Count(3, Size)) {
            Item.Kind = TUndo::Tail;  // Length holds the offset
        } else if (Words[0] == "new" && Words.size() == 2 && PriceFile) {
            Item.Kind = TUndo::New;
        } else if (Words.size() > 1 && !IndexFile && !PriceFile) {
            return "it names " + Words[1] + ", which is no index or price file of the database";
        } else {
            return "a line of it is none of an update's (" + Line + ")";
        }
        Item.Name = Words[1];
        if (At + static_cast<size_t>(Size) > Text.size()) {
            Cut = true;
            return {};
        }
        Item.Bytes = Text.substr(At, static_cast<size_t>(Size));
        At += static_cast<size_t>(Size);
        Undo.push_back(std::move(Item));
    }
}

// Why the journal at Path, in Folder, is not one this user's update made.
std::string DistrustOfJournal(const std::string& Path, const std::string& Folder) {
    std::error_code Error;
    if (!fs::is_regular_file(fs::symlink_status(PathOfText(Path), Error))) return "it is no regular file";
    if (fs::hard_link_count(PathOfText(Path), Error) != 1) return "other hard links share it";
    return UntrustedReason(Path, Folder, true);
}

// Gives a price file its original length and first bytes back, where it has
// other ones: a file the update has not touched, which may share its data
// with other links, is left alone.
void CutBack(const std::string& Path, int64_t Length, const std::string& Header) {
    std::error_code Error;
    if (!fs::exists(fs::symlink_status(PathOfText(Path), Error))) return;
    {
        TFileStream Reader(Path, fmOpenRead);
        std::string Start(std::min<size_t>(Header.size(), static_cast<size_t>(Reader.Size())), '\0');
        Reader.ReadBuffer(Start.data(), Start.size());
        if (Reader.Size() == Length && Start == Header) return;
    }
    TFileStream File(Path, fmOpenReadWrite);
    File.SetSize(Length);
    File.Seek(0);
    File.WriteBuffer(Header.data(), Header.size());
    File.Close();
}

// Writes Bytes back at Offset of a price file where it holds others: the
// records that a correction rewrote.
void PutBack(const std::string& Path, int64_t Offset, const std::string& Bytes) {
    std::error_code Error;
    if (!fs::exists(fs::symlink_status(PathOfText(Path), Error))) return;
    {
        TFileStream Reader(Path, fmOpenRead);
        if (Reader.Size() >= Offset + static_cast<int64_t>(Bytes.size())) {
            std::string Now(Bytes.size(), '\0');
            Reader.Seek(Offset);
            Reader.ReadBuffer(Now.data(), Now.size());
            if (Now == Bytes) return;
        }
    }
    TFileStream File(Path, fmOpenReadWrite);
    File.Seek(Offset);
    File.WriteBuffer(Bytes.data(), Bytes.size());
    File.Close();
}

}  // namespace

void TUpdateJournal::KeepWhole(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    FText += "whole " + Name + " " + Number(static_cast<int64_t>(Bytes.size())) + "\n";
    FText.append(Bytes.begin(), Bytes.end());
}

void TUpdateJournal::KeepLength(const std::string& Name, int64_t Length, const std::vector<uint8_t>& Header,
                                int64_t Offset, const std::vector<uint8_t>& Tail) {
    FText += "cut " + Name + " " + Number(Length) + " " + Number(static_cast<int64_t>(Header.size())) + "\n";
    FText.append(Header.begin(), Header.end());
    if (Tail.empty()) return;
    FText += "tail " + Name + " " + Number(Offset) + " " + Number(static_cast<int64_t>(Tail.size())) + "\n";
    FText.append(Tail.begin(), Tail.end());
}

void TUpdateJournal::WillCreate(const std::string& Name) {
    FText += "new " + Name + "\n";
}

void TUpdateJournal::Begin() {
    const std::string Path = FFolder + FileName;
    {
        TFileStream File(Path, fmCreate);
        const std::string Text = std::string(kSignature) + FText + std::string(kEnd);
        File.WriteBuffer(Text.data(), Text.size());
        File.Close();
    }
    std::error_code Error;
    fs::permissions(PathOfText(Path), fs::perms::owner_read | fs::perms::owner_write, Error);
    FlushFolder(FFolder, {Path});
}

void TUpdateJournal::Commit() {
    const std::string Path = FFolder + FileName;
    std::error_code Error;
    fs::remove(PathOfText(Path), Error);
    if (Error) RaiseFileError(TFileAction::Remove, Path, ReasonOf(Error));
    FlushToDisk(FFolder);
}

void ReplaceFileBytes(const std::string& Folder, const std::string& Name, const std::vector<uint8_t>& Bytes) {
    const std::string Scratch = Folder + TUpdateJournal::ScratchFileName;
    TFileStream File(Scratch, fmCreate);
    File.WriteBuffer(Bytes.data(), Bytes.size());
    File.Close();
    replacement::MoveEntry(Scratch, Folder + Name);
}

std::vector<uint8_t> ReadWholeFile(const std::string& Path) {
    TFileStream File(Path, fmOpenRead);
    std::vector<uint8_t> Bytes(static_cast<size_t>(File.Size()));
    File.ReadBuffer(Bytes.data(), Bytes.size());
    return Bytes;
}

void FlushFolder(const std::string& Folder, const std::vector<std::string>& Files) {
    if (FlushFileSystemOf(Folder)) return;
    for (const std::string& File : Files) FlushToDisk(File);
    FlushToDisk(Folder);
}

std::vector<std::string> RollBackJournal(const std::string& Folder, const std::string& Refusal) {
    const std::string Path = Folder + TUpdateJournal::FileName;
    if (!replacement::EntryExists(Path)) return {};
    const std::string Why = DistrustOfJournal(Path, Folder);
    if (!Why.empty())
        throw Exception(Refusal + ": " + Path + " is left as it is: " + Why +
                        "; look at it and remove it by hand");
    std::string Text;
    std::vector<TUndo> Undo;
    bool Cut = false;
    std::string Problem = "it cannot be read or is too large";
    {
        TFileStream File(Path, fmOpenRead);
        if (File.Size() <= kMaxJournal) {
            Text.resize(static_cast<size_t>(File.Size()));
            File.ReadBuffer(Text.data(), Text.size());
            Problem = ParseJournal(Text, Undo, Cut);
        }
    }
    if (!Problem.empty())
        throw Exception(Refusal + ": " + Path + " is left as it is: " + Problem +
                        "; look at it and remove it by hand");
    // Written whole and flushed before anything changed: a journal cut short
    // changed nothing.
    if (!Cut) {
        std::vector<std::string> Changed;
        for (const TUndo& Item : Undo) {
            if (Item.Kind != TUndo::New) Changed.push_back(Folder + Item.Name);
            replacement::Step("roll back " + Item.Name);
            switch (Item.Kind) {
                case TUndo::Whole:
                    if (!replacement::EntryExists(Folder + Item.Name) ||
                        ReadWholeFile(Folder + Item.Name) !=
                            std::vector<uint8_t>(Item.Bytes.begin(), Item.Bytes.end()))
                        ReplaceFileBytes(Folder, Item.Name,
                                         std::vector<uint8_t>(Item.Bytes.begin(), Item.Bytes.end()));
                    break;
                case TUndo::Cut:
                    CutBack(Folder + Item.Name, Item.Length, Item.Bytes);
                    break;
                case TUndo::Tail:
                    PutBack(Folder + Item.Name, Item.Length, Item.Bytes);
                    break;
                case TUndo::New: {
                    std::error_code Error;
                    fs::remove(PathOfText(Folder + Item.Name), Error);
                    if (Error) RaiseFileError(TFileAction::Remove, Folder + Item.Name, ReasonOf(Error));
                    break;
                }
            }
        }
        // What was given back is on the disk before the journal goes.
        FlushFolder(Folder, Changed);
    }
    std::error_code Error;
    fs::remove(PathOfText(Folder + TUpdateJournal::ScratchFileName), Error);
    TUpdateJournal(Folder).Commit();
    return {Cut ? "removed " + Path +
                      ", which an update that did not finish began to write before it changed anything"
                : "rolled back the update of the database in " + Folder +
                      " that a run left unfinished: the database is as it was before it"};
}

bool HoldsJournal(const std::string& Folder) {
    return replacement::EntryExists(Folder + TUpdateJournal::FileName);
}

}  // namespace metastock
