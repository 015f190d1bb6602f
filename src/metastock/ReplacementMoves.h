// The moves of one replacement between its target folder and the run's
// folders of ours (ReplacementFolders.h), taken up wherever a stopped run
// left them, with a log of the moves made so that a failure can take them
// back. Every move is a rename inside one file system, so a file is always in
// exactly one place.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "metastock/ReplacementFolders.h"

namespace metastock::replacement {

class TMoves {
public:
    TMoves(TRunFolders Run, TPlan Plan) : FRun(std::move(Run)), FPlan(std::move(Plan)) {}

    const TRunFolders& Run() const noexcept { return FRun; }
    const TPlan& Plan() const noexcept { return FPlan; }

    // Whether Name of the plan's new files is still in the new folder.
    bool InNew(const std::string& Name) const;
    // Whether moving in has begun: a new file is no longer in the new folder.
    // Only once the whole old database is aside does a new file move.
    bool MovingInBegun() const;

    // The moves up to the new MASTER: unless moving in has begun, the backup
    // folder is made (with a copy of the plan) where it is missing and what is
    // left of the old database moves aside; then what is left of the new one
    // moves in, MASTER last.
    void Forward();
    // Undoes the moves: the new files that moved in go back, MASTER first,
    // and then RestoreOld.
    void Backward();
    // Brings back each old file of the plan that the backup folder holds and
    // the target does not, MASTER last.
    void RestoreOld();
    // Moves the entries Names of the target into the kept folder, which it
    // makes: for new files found without their new folder.
    void KeepAside(const std::vector<std::string>& Names);

    // Takes back every move this object made, the last first, and removes the
    // folders it made; raises what a move back raises.
    void TakeBack();
    // Removes the backup folder and then the new folder, each entry by entry
    // (RemoveOurFolder); returns its warnings.
    std::vector<std::string> RemoveFolders() const;

private:
    void Move(const std::string& From, const std::string& To);
    void MakeBackupFolder();

    TRunFolders FRun;
    TPlan FPlan;
    std::vector<std::pair<std::string, std::string>> FMoved;  // from, to
    std::vector<std::string> FMade;                           // folders made, where they stand after TakeBack
};

// Renames From to To; EWriteError naming both and the system's reason.
void MoveEntry(const std::string& From, const std::string& To);

}  // namespace metastock::replacement
