/*
 * Carries out a plan by renames and finds out from the disk alone how far an earlier run got: a
 * new file gone from the new folder has moved in, an old file gone from the target is aside.
 * Forward, Backward and RestoreOld skip what is already done, so each can be called again after a
 * stop. Move logs the renames and FMade the folders made; TakeBack empties both logs from the end.
 * The flushes between the phases put one phase on disk before the next depends on it.
 */
#include "metastock/ReplacementMoves.h"

#include <algorithm>
#include <filesystem>

#include "metastock/FileNames.h"
#include "metastock/platform/Classes.h"
#include "metastock/platform/SysUtils.h"

namespace metastock::replacement {

namespace fs = std::filesystem;

void MoveEntry(const std::string& From, const std::string& To) {
    std::error_code Error;
    fs::rename(PathOfText(From), PathOfText(To), Error);
    if (Error) RaiseFileError(TFileAction::Move, From, ReasonOf(Error), To);
}

bool TMoves::InNew(const std::string& Name) const {
    return EntryExists(InFolder(FRun.New(), Name));
}

bool TMoves::MovingInBegun() const {
    return std::any_of(FPlan.New.begin(), FPlan.New.end(),
                       [this](const std::string& N) { return !InNew(N); });
}

void TMoves::Move(const std::string& From, const std::string& To) {
    MoveEntry(From, To);
    // Logged only once the rename has succeeded, since MoveEntry raises otherwise; TakeBack then
    // never reverses a move that did not happen.
    FMoved.emplace_back(From, To);
}

// Made and marked inside the new folder with a copy of the plan, then moved
// into the target by one rename, so that the target never holds a backup
// folder without its mark, and a backup folder found alone still says which
// files are the new run's.
void TMoves::MakeBackupFolder() {
    Step("backup");
    const std::string Staging = FRun.Staging();
    // What a stop left of an earlier try.
    if (IsOurs(Staging)) {
        std::vector<std::string> Warnings;
        RemoveOurFolder(Staging, Warnings);
    } else if (IsHalfMade(Staging)) {
        RemoveHalfMadeFolder(Staging);
    }
    if (!MakeOurFolder(Staging)) RaiseFileError(TFileAction::Create, Staging, ErrnoReason(EEXIST));
    // The staging path is the right one to log: TakeBack first renames the backup folder back to
    // it, then removes the folder there.
    FMade.push_back(Staging);
    WriteSmallFile(InFolder(Staging, PlanFile), FPlan.Text());
    FlushToDisk(FRun.New());
    if (EntryExists(FRun.Backup()))
        throw EFCreateError(FRun.Backup(), {EEXIST, "a folder of that name is in the way"});
    Step("move in backup");
    Move(Staging, FRun.Backup());
    FlushToDisk(FRun.Target);
}

void TMoves::Forward() {
    // Once a new file is in the target, a name of FPlan.Old there may be the new file, and moving
    // it aside would mix it with the old database.
    if (!MovingInBegun()) {
        if (!IsOurs(FRun.Backup())) MakeBackupFolder();
        for (const std::string& Name : FPlan.Old)
            if (EntryExists(FRun.Target + Name)) {
                Step("move aside " + Name);
                Move(FRun.Target + Name, InFolder(FRun.Backup(), Name));
            }
        FlushToDisk(FRun.Backup());
        FlushToDisk(FRun.Target);
    }
    for (const std::string& Name : FPlan.New)
        if (InNew(Name)) {
            // The other new files reach the disk before MASTER appears among them.
            if (Name == MasterFileName) FlushToDisk(FRun.Target);
            Step("move in " + Name);
            Move(InFolder(FRun.New(), Name), FRun.Target + Name);
        }
    FlushToDisk(FRun.Target);
}

void TMoves::Backward() {
    for (auto Name = FPlan.New.rbegin(); Name != FPlan.New.rend(); ++Name)
        if (!InNew(*Name) && EntryExists(FRun.Target + *Name)) {
            Step("move back " + *Name);
            Move(FRun.Target + *Name, InFolder(FRun.New(), *Name));
        }
    FlushToDisk(FRun.Target);
    RestoreOld();
}

void TMoves::RestoreOld() {
    if (!IsOurs(FRun.Backup())) return;
    // A rename would replace a file already in the target, so a name that is there stays as it is.
    for (auto Name = FPlan.Old.rbegin(); Name != FPlan.Old.rend(); ++Name)
        if (EntryExists(InFolder(FRun.Backup(), *Name)) && !EntryExists(FRun.Target + *Name)) {
            Step("restore " + *Name);
            Move(InFolder(FRun.Backup(), *Name), FRun.Target + *Name);
        }
    FlushToDisk(FRun.Target);
}

void TMoves::KeepAside(const std::vector<std::string>& Names) {
    if (Names.empty()) return;
    Step("keep");
    if (!MakeOurFolder(FRun.Kept()))
        throw EFCreateError(FRun.Kept(), {EEXIST, "a folder of that name is in the way"});
    FMade.push_back(FRun.Kept());
    for (const std::string& Name : Names) {
        Step("keep " + Name);
        Move(FRun.Target + Name, InFolder(FRun.Kept(), Name));
    }
    FlushToDisk(FRun.Kept());
    FlushToDisk(FRun.Target);
}

void TMoves::TakeBack() {
    while (!FMoved.empty()) {
        const auto& [From, To] = FMoved.back();
        MoveEntry(To, From);
        // Popped after the rename, so a move back that raises stays in the log.
        FMoved.pop_back();
    }
    std::vector<std::string> Warnings;
    while (!FMade.empty()) {
        RemoveOurFolder(FMade.back(), Warnings);
        FMade.pop_back();
    }
    FlushToDisk(FRun.Target);
}

std::vector<std::string> TMoves::RemoveFolders() const {
    std::vector<std::string> Warnings;
    // The backup folder goes first: found alone with its plan, it would make recovery restore the
    // old database.
    for (const std::string& Folder : {FRun.Backup(), FRun.New()})
        if (IsOurs(Folder)) RemoveOurFolder(Folder, Warnings);
    return Warnings;
}

}  // namespace metastock::replacement
