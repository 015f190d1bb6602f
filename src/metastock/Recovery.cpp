#include "metastock/Recovery.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "metastock/FileNames.h"
#include "metastock/ReplacementFolders.h"
#include "metastock/ReplacementMoves.h"
#include "metastock/UpdateJournal.h"
#include "metastock/platform/Classes.h"
#include "metastock/platform/SysUtils.h"

namespace metastock {

namespace fs = std::filesystem;

namespace replacement {

namespace {

bool Contains(const std::vector<std::string>& Names, const std::string& Name) {
    return std::find(Names.begin(), Names.end(), Name) != Names.end();
}

// Why what is on disk for Left is none of the states that the action
// expects; empty when it adds up.
std::string WhyNotComplete(const TMoves& Moves) {
    const TRunFolders& Run = Moves.Run();
    const TPlan& Plan = Moves.Plan();
    // Only files that a writer of ours made move in: a regular file of one
    // link, the user's own.
    for (const std::string& Name : Plan.New) {
        if (!Moves.InNew(Name)) continue;
        const std::string Path = InFolder(Run.New(), Name);
        std::error_code Error;
        std::string Why =
            !fs::is_regular_file(fs::symlink_status(PathOfText(Path), Error)) ? "it is no regular file"
            : fs::hard_link_count(PathOfText(Path), Error) != 1               ? "other hard links share it"
                                                                : UntrustedReason(Path, Run.New(), false);
        if (!Why.empty()) return "the new " + Name + " in " + Run.New() + " is not to be moved in: " + Why;
    }
    if (!Moves.MovingInBegun()) {
        for (const std::string& Name : Plan.Old)
            if (EntryExists(Run.Target + Name) && EntryExists(InFolder(Run.Backup(), Name)))
                return Name + " is both in " + Run.Target + " and in " + Run.Backup();
        return {};
    }
    for (const std::string& Name : Plan.New) {
        const bool InNew = Moves.InNew(Name), InTarget = EntryExists(Run.Target + Name);
        if (!InNew && !InTarget)
            return "the new " + Name + " is neither in " + Run.New() + " nor in " + Run.Target;
        if (InNew && InTarget) return Name + " is both in " + Run.New() + " and in " + Run.Target;
    }
    for (const std::string& Name : Plan.Old)
        if (!Contains(Plan.New, Name) && EntryExists(Run.Target + Name))
            return Name + " of the old database is still in " + Run.Target + " although new files moved in";
    return {};
}

// The plan's new files that moved into the target: no longer in the new
// folder, and in the target.
std::vector<std::string> MovedIn(const TMoves& Moves) {
    std::vector<std::string> Names;
    for (const std::string& Name : Moves.Plan().New)
        if (!Moves.InNew(Name) && EntryExists(Moves.Run().Target + Name)) Names.push_back(Name);
    return Names;
}

// Every old file in exactly one place, the target (where it is not a new
// file that moved in) or the backup folder, and nothing else of a database
// in the backup folder.
std::string WhyOldIsNotWhole(const TMoves& Moves, const std::vector<std::string>& NewInTarget) {
    const TRunFolders& Run = Moves.Run();
    for (const std::string& Name : Moves.Plan().Old) {
        const bool InTarget = EntryExists(Run.Target + Name) && !Contains(NewInTarget, Name);
        const bool InBackup = EntryExists(InFolder(Run.Backup(), Name));
        if (InTarget && InBackup) return Name + " is both in " + Run.Target + " and in " + Run.Backup();
        if (!InTarget && !InBackup)
            return "the old " + Name + " is neither in " + Run.Target + " nor in " + Run.Backup();
    }
    if (IsOurs(Run.Backup()))
        for (const std::string& Name : DatabaseEntries(Run.Backup()))
            if (!Contains(Moves.Plan().Old, Name))
                return Run.Backup() + " holds " + Name + ", which its plan does not name";
    return {};
}

// The new files found in the target when the new folder is gone: those of
// the plan, once every old file is aside (only then does a new file move);
// none before.
std::vector<std::string> NewFilesWithoutTheirFolder(const TMoves& Moves, std::string& Problem) {
    const TRunFolders& Run = Moves.Run();
    const TPlan& Plan = Moves.Plan();
    const bool AllAside = std::all_of(Plan.Old.begin(), Plan.Old.end(), [&Run](const std::string& Name) {
        return EntryExists(InFolder(Run.Backup(), Name));
    });
    std::vector<std::string> Names;
    for (const std::string& Name : Plan.New) {
        if (!EntryExists(Run.Target + Name)) continue;
        if (AllAside)
            Names.push_back(Name);
        else if (!Contains(Plan.Old, Name))
            Problem =
                "the new " + Name + " is in " + Run.Target + " although the old database is not all aside";
    }
    return Names;
}

// The state of a replacement's leftover that passed the checks of trust, by
// the folders, marks and plan it has.
TDiskState Classify(const TLeftover& Left) {
    if (Left.New == TLeftover::Ours && Left.HasPlan)
        return Left.Complete ? TDiskState::Complete : TDiskState::MovingIn;
    if (Left.New != TLeftover::Ours && Left.Backup == TLeftover::Ours && Left.HasPlan)
        return TDiskState::BackupAlone;
    if (Left.New == TLeftover::Ours) return TDiskState::NothingMoved;
    if (Left.Backup == TLeftover::Ours) return TDiskState::BackupWithoutPlan;
    return TDiskState::HalfMade;
}

// Why what is on disk for a leftover in State does not add up to it; empty
// when it does. Keep: for BackupAlone, the new files found in the target.
std::string WhyNotSo(TDiskState State, const TMoves& Moves, std::vector<std::string>& Keep) {
    switch (State) {
        case TDiskState::Complete:
            return WhyNotComplete(Moves);
        case TDiskState::MovingIn:
            return WhyOldIsNotWhole(Moves, MovedIn(Moves));
        case TDiskState::BackupAlone: {
            std::string Problem;
            Keep = NewFilesWithoutTheirFolder(Moves, Problem);
            return Problem.empty() ? WhyOldIsNotWhole(Moves, Keep) : Problem;
        }
        case TDiskState::BackupWithoutPlan: {
            // A backup folder without a plan that holds files of a database
            // cannot say whose they are.
            const std::vector<std::string> Files = DatabaseEntries(Moves.Run().Backup());
            return Files.empty() ? std::string()
                                 : Moves.Run().Backup() + " holds " + Files.front() +
                                       " and no plan that says whose it is";
        }
        default:
            return {};
    }
}

}  // namespace

std::vector<std::string> RecoverLocked(const std::string& Target, const std::string& Refusal) {
    // An update in place that did not finish is rolled back first: its
    // journal holds what the files held before it.
    std::vector<std::string> Done = RollBackJournal(Target, Refusal);
    const std::vector<TLeftover> Leftovers = FindLeftovers(Target);
    // Every leftover is checked before any is acted on.
    for (const TLeftover& Left : Leftovers)
        if (!Left.Problem.empty()) throw Exception(Refusal + ": " + Left.Problem);
    struct TWork {
        const TLeftover& Left;
        TMoves Moves;
        TDiskState State;
        std::vector<std::string> Keep;
    };
    std::vector<TWork> Work;
    for (const TLeftover& Left : Leftovers) {
        TMoves Moves(Left.Run, Left.Plan);
        std::vector<std::string> Keep;
        const TDiskState State = Classify(Left);
        const std::string Problem = WhyNotSo(State, Moves, Keep);
        if (!Problem.empty())
            throw Exception(Refusal + ": what a stopped run left in " + Target + " does not add up (" +
                            Problem + "); it is left as it is: look at it and put it right by hand");
        Work.push_back({Left, std::move(Moves), State, std::move(Keep)});
    }

    // The moves of every leftover; a failure takes back all of them.
    size_t Doing = 0;
    try {
        for (; Doing < Work.size(); ++Doing) {
            TWork& W = Work[Doing];
            switch (W.State) {
                case TDiskState::Complete:
                    W.Moves.Forward();
                    break;
                case TDiskState::MovingIn:
                    W.Moves.Backward();
                    break;
                case TDiskState::BackupAlone:
                    W.Moves.KeepAside(W.Keep);
                    W.Moves.RestoreOld();
                    break;
                default:  // nothing moved: the folders go
                    break;
            }
        }
    } catch (const std::exception& Failure) {
        std::string Message = Refusal + ": " + MessageWithReason(Failure);
        try {
            for (size_t I = std::min(Doing + 1, Work.size()); I-- > 0;) Work[I].Moves.TakeBack();
            Message += "; " + Target + " is as it was before the recovery";
        } catch (const std::exception& Back) {
            Message += "; moving back failed too (" + MessageWithReason(Back) + ")";
        }
        throw Exception(Message);
    }

    // Everything is where it belongs; what follows only tidies up.
    for (TWork& W : Work) {
        const TRunFolders& Run = W.Left.Run;
        std::vector<std::string> Warnings;
        for (const auto& [State, Folder] :
             {std::pair{W.Left.Backup, Run.Backup()}, std::pair{W.Left.New, Run.New()}})
            if (State == TLeftover::HalfMade) RemoveHalfMadeFolder(Folder);
        Warnings = W.Moves.RemoveFolders();
        switch (W.State) {
            case TDiskState::Complete:
                Done.push_back("completed the replacement of the database in " + Target +
                               " that a run left unfinished: the new database is in");
                break;
            case TDiskState::MovingIn:
                Done.push_back("undid the replacement of the database in " + Target +
                               " that a run left unfinished: the old database is back");
                break;
            case TDiskState::BackupAlone: {
                std::string Text = "restored the old database in " + Target + " from " + Run.Backup() +
                                   ", whose new database was not whole";
                if (!W.Keep.empty())
                    Text += "; the files of the new one that had moved in are kept in " + Run.Kept();
                Done.push_back(Text);
                break;
            }
            default:
                for (const auto& [State, Folder] :
                     {std::pair{W.Left.New, Run.New()}, std::pair{W.Left.Backup, Run.Backup()}})
                    if (State != TLeftover::Absent)
                        Done.push_back("removed " + Folder + ", left behind by a run that did not finish");
                break;
        }
        Done.insert(Done.end(), Warnings.begin(), Warnings.end());
    }
    return Done;
}

}  // namespace replacement

std::vector<std::string> RecoverDatabase(const std::string& Folder) {
    const std::string Target = IncludeTrailingPathDelimiter(Folder);
    std::error_code Error;
    if (!fs::is_directory(PathOfText(Target), Error)) throw EFOpenError(Folder, {ENOENT, "no such folder"});
    const TDatabaseLock Lock(Folder, TDatabaseLock::dlWrite);
    return replacement::RecoverLocked(Target, "Cannot recover the database in " + Folder);
}

}  // namespace metastock
