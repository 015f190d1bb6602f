#include "metastock/DatabaseReplacement.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "metastock/Format.h"
#include "platform/SysUtils.h"

namespace metastock {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTemporaryPrefix = ".metastock-new-";
constexpr const char* kIndexFiles[] = {"MASTER", "EMASTER"};

std::string RandomLetters(size_t Count) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device Source;
    std::uniform_int_distribution<size_t> Pick(0, sizeof kLetters - 2);
    std::string Text;
    for (size_t I = 0; I < Count; ++I) Text += kLetters[Pick(Source)];
    return Text;
}

// The price file names that the MASTER of Folder lists, as far as it can be
// read: none when there is no MASTER or it is no regular file, and only the
// records that are there when it is short.
std::set<std::string> ListedPriceFiles(const std::string& Folder) {
    std::set<std::string> Names;
    const std::string Master = Folder + "MASTER";
    std::error_code Error;
    if (!fs::is_regular_file(PathOfText(Master), Error)) return Names;
    std::ifstream In(PathOfText(Master), std::ios::binary);
    uint8_t Record[MasterRecordSize];
    if (!In.read(reinterpret_cast<char*>(Record), sizeof Record)) return Names;
    const int Count = MasterFileCount(Record);
    for (int I = 0; I < Count && In.read(reinterpret_cast<char*>(Record), sizeof Record); ++I)
        Names.insert("F" + IntToStr(Record[0]) + ".dat");
    return Names;
}

bool EntryExists(const std::string& Path) {
    std::error_code Error;
    return fs::exists(fs::symlink_status(PathOfText(Path), Error));
}

void Remove(const std::string& Path) {
    std::error_code Error;
    fs::remove(PathOfText(Path), Error);
    if (Error) throw EWriteError("Cannot remove file " + Path + ": " + Error.message());
}

void Move(const std::string& From, const std::string& To) {
    std::error_code Error;
    fs::rename(PathOfText(From), PathOfText(To), Error);
    if (Error) throw EWriteError("Cannot move file " + From + " to " + To + ": " + Error.message());
}

}  // namespace

TDatabaseReplacement::TDatabaseReplacement(const std::string& Target)
    : FTarget(IncludeTrailingPathDelimiter(Target)) {
    std::error_code Error;
    if (!fs::exists(PathOfText(FTarget), Error)) {
        fs::create_directories(PathOfText(FTarget), Error);
        if (Error) throw EFCreateError(Target, Error.message());
        FCreatedTarget = true;
    }
    RemoveLeftovers();
    // A fresh name each time: create_directory fails rather than reuse a
    // folder that is already there.
    std::string Candidate;
    for (int Attempt = 0; Attempt < 100 && FDirectory.empty(); ++Attempt) {
        Candidate = FTarget + kTemporaryPrefix + RandomLetters(12);
        if (fs::create_directory(PathOfText(Candidate), Error)) {
            FDirectory = Candidate + PathDelim;
            FLock = std::make_unique<TFolderLock>(Candidate);
        } else if (Error) {
            break;
        }
    }
    if (FDirectory.empty() || !FLock->Locked()) {
        // The system's reason, such as a folder the user may not write to.
        const std::string Reason = !FDirectory.empty() ? std::string("cannot lock it")
                                   : Error             ? Error.message()
                                                       : std::strerror(EEXIST);
        if (!FDirectory.empty()) fs::remove(PathOfText(FDirectory), Error);
        if (FCreatedTarget) fs::remove(PathOfText(FTarget), Error);
        throw EFCreateError(Candidate, Reason);
    }
}

void TDatabaseReplacement::RemoveLeftovers() {
    std::error_code Error;
    for (const fs::directory_entry& Entry : fs::directory_iterator(PathOfText(FTarget), Error)) {
        const std::string Name = TextOfPath(Entry.path().filename());
        std::error_code Ignored;
        // A folder of ours by its name, itself and not a link to one, that
        // no live process holds.
        if (Name.rfind(kTemporaryPrefix, 0) != 0 || !Entry.is_directory(Ignored) || Entry.is_symlink(Ignored))
            continue;
        // The try is given up before the removal: Windows removes no folder
        // that is held open, not even by the remover.
        if (!TFolderLock(TextOfPath(Entry.path())).Locked()) continue;
        fs::remove_all(Entry.path(), Ignored);
        if (!Ignored) FRemovedLeftovers.push_back(TextOfPath(Entry.path()));
    }
}

TDatabaseReplacement::~TDatabaseReplacement() {
    if (FCommitted) return;
    std::error_code Error;
    FLock.reset();
    fs::remove_all(PathOfText(FDirectory), Error);
    // Only an empty folder is removed, so nothing a concurrent writer put
    // there is lost.
    if (FCreatedTarget) fs::remove(PathOfText(FTarget), Error);
}

std::vector<std::string> TDatabaseReplacement::ReplacedFiles() const {
    std::set<std::string> Names = ListedPriceFiles(FTarget);
    Names.insert(std::begin(kIndexFiles), std::end(kIndexFiles));
    std::error_code Error;
    for (const fs::directory_entry& Entry : fs::directory_iterator(PathOfText(FDirectory), Error))
        Names.insert(TextOfPath(Entry.path().filename()));
    std::vector<std::string> Files;
    for (const std::string& Name : Names)
        if (EntryExists(FTarget + Name)) Files.push_back(FTarget + Name);
    return Files;
}

void TDatabaseReplacement::RefuseSharingFilesWith(const std::string& Source) const {
    struct TFile {
        std::string Path;
        uintmax_t Size;
    };
    std::vector<TFile> SourceFiles;
    std::error_code Error;
    for (const fs::directory_entry& Entry :
         fs::directory_iterator(PathOfText(IncludeTrailingPathDelimiter(Source)), Error))
        if (Entry.is_regular_file(Error))
            SourceFiles.push_back({TextOfPath(Entry.path()), Entry.file_size(Error)});
    for (const std::string& Replaced : ReplacedFiles()) {
        // Only files of one size can be one file; comparing the sizes first
        // spares most of the identity checks.
        const uintmax_t Size = fs::file_size(PathOfText(Replaced), Error);
        if (Error) continue;
        for (const TFile& File : SourceFiles)
            if (File.Size == Size && fs::equivalent(PathOfText(Replaced), PathOfText(File.Path), Error))
                throw Exception("Cannot replace " + Replaced + ": it is the same file as " + File.Path +
                                " of the source");
    }
}

void TDatabaseReplacement::Commit() {
    if (!EntryExists(FDirectory + "MASTER"))
        throw Exception("Cannot move the new database into " + FTarget + ": it has no MASTER");
    const std::set<std::string> Old = ListedPriceFiles(FTarget);
    const std::set<std::string> New = ListedPriceFiles(FDirectory);

    std::vector<std::string> PriceFiles;
    std::error_code Error;
    for (const fs::directory_entry& Entry : fs::directory_iterator(PathOfText(FDirectory), Error)) {
        const std::string Name = TextOfPath(Entry.path().filename());
        if (std::find(std::begin(kIndexFiles), std::end(kIndexFiles), Name) == std::end(kIndexFiles))
            PriceFiles.push_back(Name);
    }
    if (Error) throw EReadError("Cannot list folder " + FDirectory + ": " + Error.message());

    // The new database on the disk before any move.
    for (const std::string& Name : PriceFiles) FlushToDisk(FDirectory + Name);
    for (const char* Index : kIndexFiles)
        if (EntryExists(FDirectory + Index)) FlushToDisk(FDirectory + Index);
    FlushToDisk(FDirectory);

    // Without its index first, the folder is never an old index over new
    // prices, even when a move fails halfway or the machine stops; each step
    // reaches the disk before the next begins.
    for (const char* Index : kIndexFiles)
        if (EntryExists(FTarget + Index)) Remove(FTarget + Index);
    FlushToDisk(FTarget);
    for (const std::string& Name : PriceFiles) Move(FDirectory + Name, FTarget + Name);
    for (const std::string& Name : Old)
        if (New.count(Name) == 0 && EntryExists(FTarget + Name)) Remove(FTarget + Name);
    FlushToDisk(FTarget);
    if (EntryExists(FDirectory + "EMASTER")) Move(FDirectory + "EMASTER", FTarget + "EMASTER");
    Move(FDirectory + "MASTER", FTarget + "MASTER");
    FlushToDisk(FTarget);

    FCommitted = true;
    FLock.reset();
    fs::remove_all(PathOfText(FDirectory), Error);
}

}  // namespace metastock
