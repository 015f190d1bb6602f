#include "metastock/DatabaseReplacement.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "metastock/FileNames.h"
#include "metastock/Format.h"
#include "metastock/Import.h"
#include "metastock/OurFiles.h"
#include "metastock/platform/SysUtils.h"

namespace metastock {

namespace fs = std::filesystem;
using namespace replacement;

namespace {

// The price file names that the MASTER of Folder (ending in the delimiter)
// lists, as far as it can be read: none when there is no MASTER or it is no
// regular file, and only the records that are there when it is short.
std::set<std::string> ListedPriceFiles(const std::string& Folder) {
    std::set<std::string> Names;
    try {
        TFileStream Master(Folder + MasterFileName, fmOpenRead);
        const TMasterRecords Read = ReadMasterRecords(Master);
        for (int I = 0; I < Read.Count(); ++I)
            Names.insert(PriceFileName(Read.Record(I)[master::FileNumber]));
    } catch (const Exception&) {
        // No MASTER that can be read lists nothing.
    }
    return Names;
}

// The entries of Folder (ending in the delimiter) that hold securities beyond
// those MASTER lists: XMASTER and the price files F<n>.MWD, in any letter
// case, by name.
std::vector<std::string> FilesBeyondMaster(const std::string& Folder) {
    std::vector<std::string> Names;
    std::error_code Error;
    for (const fs::directory_entry& Entry : fs::directory_iterator(PathOfText(Folder), Error)) {
        const std::string Name = TextOfPath(Entry.path().filename());
        const auto File = ParseDatabaseFileName(Name);
        if (File &&
            (File->Kind == TDatabaseFileKind::XMaster || File->Kind == TDatabaseFileKind::MwdPriceFile))
            Names.push_back(Name);
    }
    OrderIndexFirst(Names);
    return Names;
}

// The reason alone of a stream error, as a user reads it after a colon.
std::string ReasonText(const EStreamError& Error) {
    return Error.Reason().empty() ? Error.Message() : Error.Reason();
}

}  // namespace

TDatabaseReplacement::TDatabaseReplacement(const std::string& Target, bool ReplaceExisting)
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
        if (!ReplaceExisting) {
            RefuseExisting(0);
            RefuseUnfinishedWrite(Target);
        }
        Step("recover");
        FRecovered = RecoverLocked(FTarget, "Cannot write into folder " + FName);
        // A fresh name each time: a name that is taken, by a folder of ours
        // or of the user's, is passed over.
        for (int Attempt = 0; Attempt < 100 && FDirectory.empty(); ++Attempt) {
            const TRunFolders Run{FTarget, NewRunId()};
            if (EntryExists(Run.Backup()) || EntryExists(Run.Kept())) continue;
            // A folder where nothing can be made is named as the user named
            // it, not by the hidden folder or mark that was tried.
            try {
                if (!MakeOurFolder(Run.New())) continue;
            } catch (const EStreamError& Error) {
                throw EWriteError("Cannot write into folder " + FName + ": " + ReasonText(Error) + "; " +
                                      FName + " is as it was",
                                  FName, Error.SystemReason());
            }
            FRun = Run;
            FDirectory = Run.New() + PathDelim;
            FFolderLock = std::make_unique<TFolderLock>(Run.New());
        }
        if (FDirectory.empty()) RaiseFileError(TFileAction::Create, FTarget + NewPrefix, ErrnoReason(EEXIST));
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
    // Target may have been renamed meanwhile, and the new folder with it:
    // it is removed where it is now.
    std::string Moved;
    try {
        if (FFolderLock) Moved = FFolderLock->CurrentPath();
    } catch (const std::exception&) {
        Moved.clear();
    }
    FFolderLock.reset();
    std::error_code Error;
    if (!FDirectory.empty()) try {
            std::vector<std::string> Warnings;
            RemoveOurFolder(!Moved.empty() && IsOurs(Moved) ? Moved : FRun.New(), Warnings);
        } catch (const Exception&) {
            // A destructor must not raise; the next run into Target removes
            // what is left, as the folder is marked.
        }
    // Only an empty folder is removed, so nothing a concurrent writer put
    // there is lost. The lock's own file (on Windows) goes only from a folder
    // this run made, marked while the lock is still held, so that no other
    // program locks a file that is then removed. The folders made go deepest
    // first, and a folder that is not empty keeps its parents.
    if (FLock && !FCreatedFolders.empty()) FLock->RemoveLockFile();
    FLock.reset();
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
            RaiseFileError(TFileAction::CreateFolder, TextOfPath(*Folder), ReasonOf(Error));
        }
    }
}

int TDatabaseReplacement::HeldSecurities() const {
    if (!EntryExists(FTarget + MasterFileName)) return -1;
    TFileStream Master(FTarget + MasterFileName, fmOpenRead);
    return ReadMasterRecords(Master).FileCount;
}

void TDatabaseReplacement::RefuseExisting(int Count) const {
    std::vector<std::string> Names{MasterFileName, EMasterFileName};
    for (const std::string& Name : FilesBeyondMaster(FTarget)) Names.push_back(Name);
    for (int I = 1; I <= Count; ++I) Names.push_back(PriceFileName(I));
    for (const std::string& Name : Names)
        if (EntryExists(FTarget + Name)) {
            const auto File = ParseDatabaseFileName(Name);
            throw EDatabaseExists(
                File->Kind != TDatabaseFileKind::PriceFile
                    ? "Folder " + FName + " already holds a database (" + Name + ")"
                    : "Folder " + FName + " already holds " + Name + ", which the new database would replace",
                FTarget + Name);
        }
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
    Names.insert({MasterFileName, EMasterFileName});
    for (const std::string& Name : DatabaseEntries(FRun.New())) Names.insert(Name);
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
    Step("check");
    if (!EntryExists(FDirectory + MasterFileName))
        throw Exception("Cannot move the new database into " + FTarget + ": it has no MASTER");
    TPlan Plan = BuildPlan();
    std::vector<std::string> Warnings = RefuseEntriesInTheWay(Plan, ReplaceExisting);
    TMoves Moves(FRun, Plan);
    try {
        FlushNewFiles(Plan);
        MoveIn(Moves);
    } catch (const EAbort&) {
        throw;  // before the plan: nothing moved, and the destructor removes the new folder
    } catch (const std::exception& Failure) {
        RollBack(Moves, Failure);
    }
    // The new database is in; what follows only tidies up.
    FCommitted = true;
    FFolderLock.reset();
    try {
        for (const std::string& Warning : Moves.RemoveFolders()) Warnings.push_back(Warning);
    } catch (const Exception& Error) {
        Warnings.push_back(std::string(Error.what()) + "; the next write into " + FTarget + " removes it");
    }
    return Warnings;
}

// The new files to move in, MASTER last, and every entry of the target that
// may have to move aside: the old database's index files and the price
// files its MASTER lists, XMASTER and the F<n>.MWD files, and whatever is in
// the way of a new file. RefuseEntriesInTheWay keeps those that exist.
TPlan TDatabaseReplacement::BuildPlan() const {
    TPlan Plan;
    Plan.New = DatabaseEntries(FRun.New());
    OrderIndexFirst(Plan.New);
    std::reverse(Plan.New.begin(), Plan.New.end());
    std::set<std::string> Old = ListedPriceFiles(FTarget);
    Old.insert({MasterFileName, EMasterFileName});
    for (const std::string& Name : FilesBeyondMaster(FTarget)) Old.insert(Name);
    Old.insert(Plan.New.begin(), Plan.New.end());
    Plan.Old.assign(Old.begin(), Old.end());
    return Plan;
}

// Everything that will move aside is looked at before anything moves: a
// folder or a device in the way would stop the moves halfway. Keeps in
// Plan.Old the entries that exist; returns the warnings of what is replaced
// beyond the old database.
std::vector<std::string> TDatabaseReplacement::RefuseEntriesInTheWay(TPlan& Plan,
                                                                     bool ReplaceExisting) const {
    if (!ReplaceExisting) RefuseExisting(0);
    const std::set<std::string> Listed = ListedPriceFiles(FTarget);
    std::vector<std::string> Warnings, Present, Beyond;
    for (const std::string& Name : Plan.Old) {
        const std::string Path = FTarget + Name;
        std::error_code Error;
        const fs::file_status Status = fs::symlink_status(PathOfText(Path), Error);
        if (!fs::exists(Status)) continue;
        if (fs::is_directory(Status))
            throw EWriteError("Cannot replace " + Path + ": it is a folder; " + FName + " is as it was");
        if (!fs::is_regular_file(Status) && !fs::is_symlink(Status))
            throw EWriteError("Cannot replace " + Path + ": it is not a regular file; " + FName +
                              " is as it was");
        Present.push_back(Name);
        const auto File = ParseDatabaseFileName(Name);
        if (File->Kind == TDatabaseFileKind::XMaster || File->Kind == TDatabaseFileKind::MwdPriceFile) {
            Beyond.push_back(Name);
            continue;
        }
        if (Name == MasterFileName || Name == EMasterFileName || Listed.count(Name)) continue;
        if (!ReplaceExisting)
            throw EDatabaseExists(
                "Folder " + FName + " already holds " + Name + ", which the new database would replace",
                Path);
        Warnings.push_back("replaced " + Path + ", which the old MASTER did not list");
    }
    if (!Beyond.empty()) {
        OrderIndexFirst(Beyond);
        std::string Names;
        for (size_t I = 0; I < Beyond.size() && I < 3; ++I) Names += (I ? ", " : "") + FTarget + Beyond[I];
        if (Beyond.size() > 3) Names += " and " + IntToStr(static_cast<int>(Beyond.size() - 3)) + " more";
        Warnings.push_back(
            "replaced the securities beyond those MASTER lists, which this library does not read, "
            "with the old database: " +
            Names);
    }
    OrderIndexFirst(Present);
    Plan.Old = Present;
    return Warnings;
}

// The new database on the disk before any move.
void TDatabaseReplacement::FlushNewFiles(const TPlan& Plan) {
    Step("flush");
    // Every new file and the folder at once, in one commit of the file
    // system's journal, where the system can flush a file system whole: each
    // file's write-back began as it was completed, and a flush per file would
    // wait for a commit of its own.
    // Each new file takes the rights of the file of its name that it
    // replaces, or of the old MASTER where it replaces none, so that a shared
    // folder's group keeps what it may do.
    for (const std::string& Name : Plan.New)
        ours::KeepRightsOf(FDirectory + Name,
                           FTarget + (std::find(Plan.Old.begin(), Plan.Old.end(), Name) != Plan.Old.end()
                                          ? Name
                                          : std::string(MasterFileName)));
    const bool Whole = FlushFileSystemOf(FRun.New());
    for (size_t Done = 0; Done < Plan.New.size(); ++Done) {
        if (!Whole) FlushToDisk(FDirectory + Plan.New[Done]);
        if (FOnFlush) FOnFlush(static_cast<int>(Done + 1), static_cast<int>(Plan.New.size()));
    }
    if (!Whole) FlushToDisk(FRun.New());
}

// The plan, then the mark that makes a stopped run complete rather than
// undo, then the moves.
void TDatabaseReplacement::MoveIn(TMoves& Moves) {
    Step("plan");
    WriteSmallFile(FDirectory + PlanFile, Moves.Plan().Text());
    Step("complete");
    WriteSmallFile(FDirectory + CompleteFile, Signature);
    FlushToDisk(FRun.New());
    Moves.Forward();
    Step("remove backup");
}

// Undoes a Commit that failed after its plan: the completion mark goes
// first, so that a run stopped on its way back undoes too. Raises the
// failure, saying whether the folder is as it was.
void TDatabaseReplacement::RollBack(TMoves& Moves, const std::exception& Failure) {
    // A file of ours that fails (the plan, a mark) means nothing to the
    // user: the folder written into is named.
    const auto* Stream = dynamic_cast<const EStreamError*>(&Failure);
    const std::string Failed = Stream ? TextOfPath(PathOfText(Stream->FileName()).filename()) : std::string();
    const bool Ours = Failed == PlanFile || Failed == CompleteFile || Failed == MarkFile;
    std::string Message =
        Ours ? "Cannot write into folder " + FName + ": " + ReasonText(*Stream) : MessageWithReason(Failure);
    try {
        if (EntryExists(FDirectory + CompleteFile)) {
            std::error_code Error;
            fs::remove(PathOfText(FDirectory + CompleteFile), Error);
            if (Error) RaiseFileError(TFileAction::Remove, FDirectory + CompleteFile, ReasonOf(Error));
            FlushToDisk(FRun.New());
        }
        Moves.Backward();
        FFolderLock.reset();
        for (const std::string& Warning : Moves.RemoveFolders()) Message += "; " + Warning;
        FDirectory.clear();
        Message += "; " + FName + " is as it was";
    } catch (const std::exception& Back) {
        FCommitted = true;  // what is left is for recovery, not for the destructor
        Message += "; moving the old database back failed too (" + MessageWithReason(Back) +
                   "): recovering the folder completes it";
    }
    RaiseWriteFailure(std::move(Message), Failure, Ours || !Stream ? FName : std::string());
}

}  // namespace metastock
