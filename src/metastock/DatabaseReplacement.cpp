#include "metastock/DatabaseReplacement.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "metastock/Format.h"
#include "metastock/Import.h"
#include "platform/SysUtils.h"

namespace metastock {

namespace fs = std::filesystem;

namespace {

// A folder of ours is named by its role and an id that pairs the new folder
// of a run with its backup folder, and holds kMarkFile with kSignature.
constexpr const char* kNewPrefix = ".metastock-new-";
constexpr const char* kBackupPrefix = ".metastock-old-";
constexpr const char* kMarkFile = ".metastock-folder";
constexpr const char* kSignature = "metastock replacement folder 1\n";
// In the new folder: the moves to make ("old NAME" moves aside, "new NAME"
// moves in), and the mark that the new database is complete and on the disk.
constexpr const char* kPlanFile = ".metastock-plan";
constexpr const char* kCompleteFile = ".metastock-complete";
// In the new folder: where the backup folder is made with its mark before it
// moves into the target whole, so that the target never holds a backup
// folder without its mark.
constexpr const char* kStagingFolder = ".metastock-staging";
constexpr const char* kIndexFiles[] = {"MASTER", "EMASTER"};

std::function<void(const std::string&)>& StepHook() {
    static std::function<void(const std::string&)> Hook;
    return Hook;
}

void Step(const std::string& Name) {
    if (StepHook()) StepHook()(Name);
}

std::string RandomLetters(size_t Count) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device Source;
    std::uniform_int_distribution<size_t> Pick(0, sizeof kLetters - 2);
    std::string Text;
    for (size_t I = 0; I < Count; ++I) Text += kLetters[Pick(Source)];
    return Text;
}

bool EntryExists(const std::string& Path) {
    std::error_code Error;
    return fs::exists(fs::symlink_status(PathOfText(Path), Error));
}

bool IsIndexFile(const std::string& Name) {
    return std::find(std::begin(kIndexFiles), std::end(kIndexFiles), Name) != std::end(kIndexFiles);
}

// The whole of a small file, or nullopt-like false when it cannot be read.
bool ReadSmallFile(const std::string& Path, std::string& Text) {
    Text.clear();
    try {
        TFileStream File(Path, fmOpenRead);
        const int64_t Size = File.Size();
        if (Size > 1024 * 1024) return false;
        Text.resize(static_cast<size_t>(Size));
        File.ReadBuffer(Text.data(), Text.size());
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// A new file with Text, flushed to the disk.
void WriteSmallFile(const std::string& Path, const std::string& Text) {
    TFileStream File(Path, fmCreate);
    File.WriteBuffer(Text.data(), Text.size());
    File.Close();
    FlushToDisk(Path);
}

// Whether Folder is a folder of ours: a folder itself, not a link to one,
// holding the mark with the signature.
bool IsOurs(const std::string& Folder) {
    std::error_code Error;
    if (!fs::is_directory(fs::symlink_status(PathOfText(Folder), Error))) return false;
    std::string Mark;
    return ReadSmallFile(Folder + PathDelim + kMarkFile, Mark) && Mark == kSignature;
}

// Whether Folder is a folder of ours that a stopped run left before its mark
// was whole (a new folder) or after the mark was removed (a new or a backup
// folder being removed): a folder itself, named by one of our prefixes and a
// run's 12 letters, that holds nothing or only a beginning of the mark.
// Removing it loses nothing.
bool IsHalfMade(const std::string& Folder, const std::string& Name) {
    const std::string Letters = Name.substr(std::min(Name.size(), std::strlen(kNewPrefix)));
    std::error_code Error;
    if ((Name.rfind(kNewPrefix, 0) != 0 && Name.rfind(kBackupPrefix, 0) != 0) || Letters.size() != 12 ||
        Letters.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos ||
        !fs::is_directory(fs::symlink_status(PathOfText(Folder), Error)))
        return false;
    for (const fs::directory_entry& Entry : fs::directory_iterator(PathOfText(Folder), Error)) {
        std::string Mark;
        if (TextOfPath(Entry.path().filename()) != kMarkFile ||
            !ReadSmallFile(TextOfPath(Entry.path()), Mark) || std::string(kSignature).rfind(Mark, 0) != 0)
            return false;
    }
    return !Error;
}

// Makes Folder as a folder of ours; false when the name is taken.
bool MakeOurFolder(const std::string& Folder) {
    std::error_code Error;
    if (!fs::create_directory(PathOfText(Folder), Error)) {
        if (Error) throw EFCreateError(Folder, ReasonOf(Error));
        return false;
    }
    try {
        WriteSmallFile(Folder + PathDelim + kMarkFile, kSignature);
    } catch (...) {
        fs::remove_all(PathOfText(Folder), Error);
        throw;
    }
    return true;
}

void Move(const std::string& From, const std::string& To) {
    std::error_code Error;
    fs::rename(PathOfText(From), PathOfText(To), Error);
    if (Error)
        throw EWriteError("Cannot move file " + From + " to " + To + ": " + Error.message(), From,
                          ReasonOf(Error).Code);
}

void RemoveFile(const std::string& Path) {
    std::error_code Error;
    fs::remove(PathOfText(Path), Error);
    if (Error)
        throw EWriteError("Cannot remove file " + Path + ": " + Error.message(), Path, ReasonOf(Error).Code);
}

// Removes a folder of ours in an order that a stop at any point leaves
// something the next run reads right: the plan first (a new folder without a
// plan has moved nothing in), its other files next, the mark last.
void RemoveOurFolder(const std::string& Folder) {
    const std::string Prefix = Folder + PathDelim;
    if (EntryExists(Prefix + kPlanFile)) RemoveFile(Prefix + kPlanFile);
    std::error_code Error;
    for (const fs::directory_entry& Entry : fs::directory_iterator(PathOfText(Folder), Error)) {
        if (TextOfPath(Entry.path().filename()) == kMarkFile) continue;
        std::error_code Failed;
        fs::remove_all(Entry.path(), Failed);
        if (Failed) throw EWriteError("Cannot remove " + TextOfPath(Entry.path()) + ": " + Failed.message());
    }
    if (Error) throw EWriteError("Cannot list folder " + Folder + ": " + Error.message());
    RemoveFile(Prefix + kMarkFile);
    RemoveFile(Folder);
}

// The entries of Folder other than the files of ours, by name.
std::vector<std::string> DatabaseEntries(const std::string& Folder) {
    std::vector<std::string> Names;
    std::error_code Error;
    for (const fs::directory_entry& Entry : fs::directory_iterator(PathOfText(Folder), Error)) {
        const std::string Name = TextOfPath(Entry.path().filename());
        if (Name != kMarkFile && Name != kPlanFile && Name != kCompleteFile && Name != kStagingFolder)
            Names.push_back(Name);
    }
    if (Error) throw EReadError("Cannot list folder " + Folder + ": " + Error.message());
    return Names;
}

// The price file names that the MASTER of Folder (ending in the delimiter)
// lists, as far as it can be read: none when there is no MASTER or it is no
// regular file, and only the records that are there when it is short.
std::set<std::string> ListedPriceFiles(const std::string& Folder) {
    std::set<std::string> Names;
    try {
        TFileStream Master(Folder + "MASTER", fmOpenRead);
        const TMasterRecords Read = ReadMasterRecords(Master);
        for (int I = 0; I < Read.Count(); ++I)
            Names.insert(PriceFileName(Read.Record(I)[master::FileNumber]));
    } catch (const Exception&) {
        // No MASTER that can be read lists nothing.
    }
    return Names;
}

// What Commit moves: the entries of the target to move aside (index files
// first) and the new files to move in (index files last, MASTER at the end).
struct TPlan {
    std::vector<std::string> Old, New;

    std::string Text() const {
        std::string Out;
        for (const std::string& Name : Old) Out += "old " + Name + "\n";
        for (const std::string& Name : New) Out += "new " + Name + "\n";
        return Out;
    }
    static bool Parse(const std::string& Text, TPlan& Plan) {
        Plan = {};
        size_t At = 0;
        while (At < Text.size()) {
            const size_t End = Text.find('\n', At);
            if (End == std::string::npos) return false;
            const std::string Line = Text.substr(At, End - At);
            At = End + 1;
            const std::string Name = Line.substr(std::min<size_t>(4, Line.size()));
            // Names of one folder only: nothing in a plan may lead elsewhere.
            if (Name.empty() || Name.find_first_of("/\\") != std::string::npos || Name == "." || Name == "..")
                return false;
            if (Line.rfind("old ", 0) == 0)
                Plan.Old.push_back(Name);
            else if (Line.rfind("new ", 0) == 0)
                Plan.New.push_back(Name);
            else
                return false;
        }
        return !Plan.New.empty();
    }
};

// Index files first, then the others by name; Last reverses it.
void OrderIndexFirst(std::vector<std::string>& Names) {
    std::stable_sort(Names.begin(), Names.end(), [](const std::string& A, const std::string& B) {
        const auto Rank = [](const std::string& N) { return N == "MASTER" ? 0 : N == "EMASTER" ? 1 : 2; };
        return Rank(A) != Rank(B) ? Rank(A) < Rank(B) : A < B;
    });
}

// One replacement: the target, the new folder and its backup folder, each
// ending in the delimiter.
struct TMoves {
    std::string Target, New, Backup;
    TPlan Plan;

    bool InNew(const std::string& Name) const { return EntryExists(New + Name); }

    // The moves up to the new MASTER, from wherever a run stopped: when no new
    // file has moved in yet, what is left of the old database moves aside
    // first; then what is left of the new one moves in, MASTER last.
    void Forward() const {
        const bool MovingIn =
            std::any_of(Plan.New.begin(), Plan.New.end(), [this](const std::string& N) { return !InNew(N); });
        if (!MovingIn) {
            const std::string BackupFolder = Backup.substr(0, Backup.size() - 1);
            if (!IsOurs(BackupFolder)) {
                Step("backup");
                // Made and marked aside, then moved in by one rename; what a
                // stop left of an earlier try goes first.
                const std::string Staging = New + kStagingFolder;
                std::error_code Error;
                fs::remove_all(PathOfText(Staging), Error);
                if (!MakeOurFolder(Staging)) throw EFCreateError(Staging, ErrnoReason(EEXIST));
                FlushToDisk(New);
                if (EntryExists(BackupFolder))
                    throw EFCreateError(BackupFolder, {EEXIST, "a folder of that name is in the way"});
                Step("move in backup");
                Move(Staging, BackupFolder);
                FlushToDisk(Target);
            }
            for (const std::string& Name : Plan.Old)
                if (EntryExists(Target + Name)) {
                    Step("move aside " + Name);
                    Move(Target + Name, Backup + Name);
                }
            FlushToDisk(Backup);
            FlushToDisk(Target);
        }
        for (const std::string& Name : Plan.New)
            if (InNew(Name)) {
                if (Name == "MASTER") FlushToDisk(Target);
                Step("move in " + Name);
                Move(New + Name, Target + Name);
            }
        FlushToDisk(Target);
    }

    // Undoes the moves, from wherever a run stopped: the new files that moved
    // in go back, MASTER first, and the old files come back, MASTER last.
    void Backward() const {
        std::vector<std::string> Back(Plan.New.rbegin(), Plan.New.rend());
        for (const std::string& Name : Back)
            if (!InNew(Name) && EntryExists(Target + Name)) {
                Step("move back " + Name);
                Move(Target + Name, New + Name);
            }
        FlushToDisk(Target);
        RestoreBackup();
    }

    // Brings back every file of the backup folder whose name the target does
    // not hold, MASTER last.
    void RestoreBackup() const {
        const std::string BackupFolder = Backup.substr(0, Backup.size() - 1);
        if (!IsOurs(BackupFolder)) return;
        std::vector<std::string> Names = DatabaseEntries(BackupFolder);
        OrderIndexFirst(Names);
        std::reverse(Names.begin(), Names.end());
        for (const std::string& Name : Names)
            if (!EntryExists(Target + Name)) {
                Step("restore " + Name);
                Move(Backup + Name, Target + Name);
            }
        FlushToDisk(Target);
    }

    void RemoveFolders() const {
        for (const std::string& Folder : {Backup, New}) {
            const std::string Path = Folder.substr(0, Folder.size() - 1);
            if (IsOurs(Path)) RemoveOurFolder(Path);
        }
    }
};

TMoves MovesOf(const std::string& Target, const std::string& Id) {
    TMoves Moves;
    Moves.Target = Target;
    Moves.New = Target + kNewPrefix + Id + PathDelim;
    Moves.Backup = Target + kBackupPrefix + Id + PathDelim;
    return Moves;
}

// The ids of the folders of ours in Target that no live run holds, and
// whether each has a plan; nothing when Target cannot be listed.
struct TLeftover {
    std::string Id;
    bool New = false, Backup = false;
    bool HalfMade = false;  // a new folder without its whole mark (IsHalfMade)
};
std::vector<TLeftover> Leftovers(const std::string& Target) {
    std::vector<TLeftover> Found;
    std::error_code Error;
    for (const fs::directory_entry& Entry : fs::directory_iterator(PathOfText(Target), Error)) {
        const std::string Name = TextOfPath(Entry.path().filename());
        const bool New = Name.rfind(kNewPrefix, 0) == 0, Backup = Name.rfind(kBackupPrefix, 0) == 0;
        if (!New && !Backup) continue;
        const std::string Path = Target + Name;
        // A folder that only looks like ours is not looked into further.
        if (!IsOurs(Path)) {
            if (IsHalfMade(Path, Name))
                Found.push_back(TLeftover{Name.substr(std::strlen(kNewPrefix)), New, Backup, true});
            continue;
        }
        const std::string Id = Name.substr(std::strlen(New ? kNewPrefix : kBackupPrefix));
        auto At = std::find_if(Found.begin(), Found.end(), [&Id](const TLeftover& L) { return L.Id == Id; });
        if (At == Found.end()) At = Found.insert(Found.end(), TLeftover{Id});
        (New ? At->New : At->Backup) = true;
    }
    // A folder that a live run holds is that run's.
    Found.erase(std::remove_if(Found.begin(), Found.end(),
                               [&Target](const TLeftover& L) {
                                   return !TFolderLock(Target + kNewPrefix + L.Id).Locked() && L.New;
                               }),
                Found.end());
    return Found;
}

bool ReadPlan(const std::string& New, TPlan& Plan) {
    std::string Text;
    return ReadSmallFile(New + kPlanFile, Text) && TPlan::Parse(Text, Plan);
}

// Completes or undoes every replacement that stopped runs left in Target,
// which the caller holds the database lock of; one text for each.
std::vector<std::string> RecoverLocked(const std::string& Target) {
    std::vector<std::string> Done;
    for (const TLeftover& Left : Leftovers(Target)) {
        TMoves Moves = MovesOf(Target, Left.Id);
        const std::string New = Moves.New.substr(0, Moves.New.size() - 1);
        const std::string Backup = Moves.Backup.substr(0, Moves.Backup.size() - 1);
        if (Left.HalfMade) {
            const std::string& Folder = Left.New ? New : Backup;
            if (EntryExists(Folder + PathDelim + kMarkFile)) RemoveFile(Folder + PathDelim + kMarkFile);
            RemoveFile(Folder);
            Done.push_back("removed " + Folder + ", left behind by a run that did not finish");
            continue;
        }
        if (Left.New && ReadPlan(Moves.New, Moves.Plan)) {
            std::string Mark;
            if (ReadSmallFile(Moves.New + kCompleteFile, Mark) && Mark == kSignature) {
                Moves.Forward();
                Moves.RemoveFolders();
                Done.push_back("completed the replacement of the database in " + Target +
                               " that a run left unfinished: the new database is in");
            } else {
                Moves.Backward();
                Moves.RemoveFolders();
                Done.push_back("undid the replacement of the database in " + Target +
                               " that a run left unfinished: the old database is back");
            }
            continue;
        }
        // A new folder without a plan moved nothing; a backup folder alone
        // gives back what the target lacks.
        Moves.RestoreBackup();
        Moves.RemoveFolders();
        Done.push_back("removed " + (Left.New ? New : Backup) + ", left behind by a run that did not finish");
    }
    return Done;
}

}  // namespace

namespace testing {
void SetReplacementStepHook(std::function<void(const std::string& Step)> Hook) {
    StepHook() = std::move(Hook);
}
}  // namespace testing

TDatabaseReplacement::TDatabaseReplacement(const std::string& Target)
    : FName(Target), FTarget(IncludeTrailingPathDelimiter(Target)) {
    MakeTarget();
    try {
        FLock = std::make_unique<TDatabaseLock>(Target, TDatabaseLock::dlWrite);
    } catch (const EFolderInUse&) {
        // Another writer holds the folders this one made: they are its now.
        FCreatedFolders.clear();
        throw;
    } catch (...) {
        Discard();
        throw;
    }
    try {
        Step("recover");
        FRecovered = RecoverLocked(FTarget);
        // A fresh name each time: a name that is taken, by a folder of ours
        // or of the user's, is passed over.
        for (int Attempt = 0; Attempt < 100 && FDirectory.empty(); ++Attempt) {
            const std::string Id = RandomLetters(12);
            const std::string Candidate = FTarget + kNewPrefix + Id;
            if (EntryExists(FTarget + kBackupPrefix + Id)) continue;
            // A folder where nothing can be made is named as the user named
            // it, not by the hidden folder that was tried.
            try {
                if (!MakeOurFolder(Candidate)) continue;
            } catch (const EFCreateError& Error) {
                throw EWriteError("Cannot write into folder " + FName + ": " + Error.Reason(), FName,
                                  Error.ErrorCode());
            }
            FDirectory = Candidate + PathDelim;
            FFolderLock = std::make_unique<TFolderLock>(Candidate);
        }
        if (FDirectory.empty()) throw EFCreateError(FTarget + kNewPrefix, ErrnoReason(EEXIST));
        Step("create");
    } catch (...) {
        Discard();
        throw;
    }
}

TDatabaseReplacement::~TDatabaseReplacement() {
    if (!FCommitted) Discard();
}

void TDatabaseReplacement::Discard() noexcept {
    FFolderLock.reset();
    std::error_code Error;
    if (!FDirectory.empty()) try {
            RemoveOurFolder(FDirectory.substr(0, FDirectory.size() - 1));
        } catch (const Exception&) {
            // A destructor must not raise; the next run into Target removes
            // what is left, as the folder is marked.
        }
    // Only an empty folder is removed, so nothing a concurrent writer put
    // there is lost; the lock's own file goes first, once it is given up.
    // The folders made go deepest first, and a folder that is not empty
    // keeps its parents.
    FLock.reset();
    if (!FCreatedFolders.empty()) fs::remove(PathOfText(FTarget + TDatabaseLock::FileName), Error);
    for (auto Folder = FCreatedFolders.rbegin(); Folder != FCreatedFolders.rend(); ++Folder)
        if (!fs::remove(*Folder, Error)) break;
    FCreatedFolders.clear();
}

void TDatabaseReplacement::MakeTarget() {
    std::error_code Error;
    // The folder itself, without the delimiter that FTarget ends in: a file
    // named with one reads as missing, not as a file.
    const fs::path Path = PathOfText(FTarget).parent_path();
    const fs::file_status Status = fs::status(Path, Error);
    if (fs::exists(Status)) {
        if (!fs::is_directory(Status))
            throw EWriteError("Cannot write a database into " + FName + ": it is not a folder");
        return;
    }
    // The missing folders from the outermost in, each remembered, so that a
    // run that fails leaves no folder behind that it made.
    std::vector<fs::path> Missing;
    for (fs::path Folder = Path; !Folder.empty(); Folder = Folder.parent_path()) {
        if (fs::exists(fs::symlink_status(Folder, Error))) break;
        Missing.push_back(Folder);
        if (Folder == Folder.parent_path()) break;
    }
    for (auto Folder = Missing.rbegin(); Folder != Missing.rend(); ++Folder) {
        if (fs::create_directory(*Folder, Error))
            FCreatedFolders.push_back(*Folder);
        else if (Error) {
            Discard();
            throw EFCreateError(TextOfPath(*Folder), ReasonOf(Error));
        }
    }
}

int TDatabaseReplacement::HeldSecurities() const {
    if (!EntryExists(FTarget + "MASTER")) return -1;
    TFileStream Master(FTarget + "MASTER", fmOpenRead);
    return ReadMasterRecords(Master).FileCount;
}

void TDatabaseReplacement::RefuseExisting(int Count) const {
    std::vector<std::string> Names(std::begin(kIndexFiles), std::end(kIndexFiles));
    for (int I = 1; I <= Count; ++I) Names.push_back(PriceFileName(I));
    for (const std::string& Name : Names)
        if (EntryExists(FTarget + Name))
            throw EDatabaseExists(
                IsIndexFile(Name)
                    ? "Folder " + FName + " already holds a database (" + Name + ")"
                    : "Folder " + FName + " already holds " + Name + ", which the new database would replace",
                FTarget + Name);
}

std::vector<std::string> TDatabaseReplacement::UnlistedFiles(int Count) const {
    const std::set<std::string> Listed = ListedPriceFiles(FTarget);
    std::vector<std::string> Files;
    for (int I = 1; I <= Count; ++I)
        if (!Listed.count(PriceFileName(I)) && EntryExists(FTarget + PriceFileName(I)))
            Files.push_back(FTarget + PriceFileName(I));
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
    std::set<std::string> Names = ListedPriceFiles(FTarget);
    Names.insert(std::begin(kIndexFiles), std::end(kIndexFiles));
    for (const std::string& Name : DatabaseEntries(FDirectory.substr(0, FDirectory.size() - 1)))
        Names.insert(Name);
    for (const std::string& Name : Names) {
        const std::string Replaced = FTarget + Name;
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

std::vector<std::string> TDatabaseReplacement::Commit(bool ReplaceExisting) {
    const std::string NewFolder = FDirectory.substr(0, FDirectory.size() - 1);
    Step("check");
    if (!EntryExists(FDirectory + "MASTER"))
        throw Exception("Cannot move the new database into " + FTarget + ": it has no MASTER");

    TMoves Moves = MovesOf(FTarget, NewFolder.substr(FTarget.size() + std::strlen(kNewPrefix)));
    Moves.Plan.New = DatabaseEntries(NewFolder);
    OrderIndexFirst(Moves.Plan.New);
    std::reverse(Moves.Plan.New.begin(), Moves.Plan.New.end());
    const std::set<std::string> Listed = ListedPriceFiles(FTarget);
    std::set<std::string> Old(Listed.begin(), Listed.end());
    Old.insert(std::begin(kIndexFiles), std::end(kIndexFiles));
    Old.insert(Moves.Plan.New.begin(), Moves.Plan.New.end());

    if (!ReplaceExisting) RefuseExisting(0);
    // Everything that will move aside is looked at before anything moves: a
    // folder or a device in the way would stop the moves halfway.
    std::vector<std::string> Warnings;
    for (const std::string& Name : Old) {
        const std::string Path = FTarget + Name;
        std::error_code Error;
        const fs::file_status Status = fs::symlink_status(PathOfText(Path), Error);
        if (!fs::exists(Status)) continue;
        if (fs::is_directory(Status))
            throw EWriteError("Cannot replace " + Path + ": it is a folder; " + FName + " is as it was");
        if (!fs::is_regular_file(Status) && !fs::is_symlink(Status))
            throw EWriteError("Cannot replace " + Path + ": it is not a regular file; " + FName +
                              " is as it was");
        Moves.Plan.Old.push_back(Name);
        if (IsIndexFile(Name) || Listed.count(Name)) continue;
        if (!ReplaceExisting)
            throw EDatabaseExists(
                "Folder " + FName + " already holds " + Name + ", which the new database would replace",
                Path);
        Warnings.push_back("replaced " + Path + ", which the old MASTER did not list");
    }
    OrderIndexFirst(Moves.Plan.Old);

    try {
        // The new database on the disk before any move, then the plan, then
        // the mark that makes a stopped run complete rather than undo.
        Step("flush");
        // Every new file and the folder at once, in one commit of the file
        // system's journal, where the system can flush a file system whole:
        // each file's write-back began as it was completed, and a flush per
        // file would wait for a commit of its own.
        const bool Whole = FlushFileSystemOf(NewFolder);
        for (size_t Done = 0; Done < Moves.Plan.New.size(); ++Done) {
            if (!Whole) FlushToDisk(FDirectory + Moves.Plan.New[Done]);
            if (FOnFlush) FOnFlush(static_cast<int>(Done + 1), static_cast<int>(Moves.Plan.New.size()));
        }
        if (!Whole) FlushToDisk(NewFolder);
        Step("plan");
        WriteSmallFile(FDirectory + kPlanFile, Moves.Plan.Text());
        Step("complete");
        WriteSmallFile(FDirectory + kCompleteFile, kSignature);
        FlushToDisk(NewFolder);
        Moves.Forward();
        Step("remove backup");
    } catch (const EAbort&) {
        throw;  // before the plan: nothing moved, and the destructor removes the new folder
    } catch (const std::exception& Failure) {
        // Undone, so that a run stopped on its way back undoes too.
        std::string Message = MessageWithReason(Failure);
        try {
            if (EntryExists(FDirectory + kCompleteFile)) {
                RemoveFile(FDirectory + kCompleteFile);
                FlushToDisk(NewFolder);
            }
            Moves.Backward();
            FFolderLock.reset();
            Moves.RemoveFolders();
            FDirectory.clear();
            Message += "; " + FName + " is as it was";
        } catch (const std::exception& Back) {
            FCommitted = true;  // what is left is for recover, not for the destructor
            Message += "; moving the old database back failed too (" + MessageWithReason(Back) +
                       "): `metastock recover " + FName + "` completes it";
        }
        throw EWriteError(Message);
    }
    // The new database is in; what follows only tidies up.
    FCommitted = true;
    FFolderLock.reset();
    try {
        Moves.RemoveFolders();
    } catch (const Exception& Error) {
        Warnings.push_back(std::string(Error.what()) + "; the next write into " + FTarget + " removes it");
    }
    return Warnings;
}

std::vector<std::string> RecoverDatabase(const std::string& Folder) {
    const std::string Target = IncludeTrailingPathDelimiter(Folder);
    std::error_code Error;
    if (!fs::is_directory(PathOfText(Target), Error)) throw EFOpenError(Folder, {ENOENT, "no such folder"});
    const TDatabaseLock Lock(Folder, TDatabaseLock::dlWrite);
    return RecoverLocked(Target);
}

namespace {

// Raises EFOpenError for the MASTER of Folder, saying that Folder holds a
// replacement that did not finish, when it does.
void RefuseInterruptedReplacement(const std::string& Folder) {
    const std::string Target = IncludeTrailingPathDelimiter(Folder);
    for (const TLeftover& Left : Leftovers(Target)) {
        TPlan Plan;
        if (Left.HalfMade) continue;
        if (Left.Backup || (Left.New && ReadPlan(Target + kNewPrefix + Left.Id + PathDelim, Plan)))
            throw EFOpenError(Target + "MASTER", {0,
                                                  "the folder holds a replacement of its database that "
                                                  "did not finish; `metastock recover " +
                                                      Folder + "` completes or undoes it"});
    }
}

}  // namespace

std::unique_ptr<TFileStream> OpenMasterForReading(const std::string& Directory) {
    try {
        return std::make_unique<TFileStream>(Directory + "MASTER", fmOpenRead | fmShareDenyWrite);
    } catch (const EFOpenError&) {
        RefuseInterruptedReplacement(Directory);
        throw;
    }
}

}  // namespace metastock
