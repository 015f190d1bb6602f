// The folders of ours that a replacement of a database keeps inside the
// target folder, the files in them, and what a stopped run leaves there: the
// lower layer of the replacement (DatabaseReplacement.h), which readers use
// too, to tell a folder whose replacement did not finish.
//
// A run has an id of 12 letters. Its new folder ".metastock-new-<id>" holds
// the new database, then the plan of the moves (".metastock-plan": "old NAME"
// lines for the entries of the target that move aside, "new NAME" lines for
// the files that move in, MASTER last) and then the completion mark
// (".metastock-complete"). Its backup folder ".metastock-old-<id>" is made
// inside the new folder (".metastock-staging"), given a copy of the plan and
// moved into the target whole before the first file moves; the old files move
// into it. Every folder of ours holds ".metastock-folder" with our signature.
//
// What a run stopped at any point leaves, and what recovery does with it:
//
//   on disk, for one id                          recovery
//   --------------------------------------------  ---------------------------
//   a folder without its whole mark, empty        remove it (HalfMade)
//   new folder without a plan                     remove it: nothing moved
//   new folder, plan, no completion mark          undo: the new files that
//                                                 moved in go back, the old
//                                                 files come back
//   new folder, plan and completion mark          complete: the rest of the
//                                                 old files move aside, the
//                                                 rest of the new move in
//   backup folder alone, with its plan's copy     restore the old database
//                                                 whole; new files found in
//                                                 the target go into a kept
//                                                 folder ".metastock-kept-<id>"
//   backup folder alone, no plan, no data file    remove it
//   anything else                                 refuse, change nothing
//
// Trust: a leftover is acted on only when its folders and their marks and
// plan pass UntrustedReason (not links, on the target's file system, the
// running user's, the marks and plan writable by no one else) and every name
// of its plan is a file of a database. A folder named like ours without our
// mark is not ours and is never entered.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "metastock/platform/Classes.h"

namespace metastock::replacement {

// The lock of a database folder tells a live writer by its new folder.
inline constexpr const char* NewPrefix = TDatabaseLock::WriterFolderPrefix;
inline constexpr const char* BackupPrefix = ".metastock-old-";
inline constexpr const char* KeptPrefix = ".metastock-kept-";
inline constexpr const char* MarkFile = ".metastock-folder";
inline constexpr const char* Signature = "metastock replacement folder 1\n";
inline constexpr const char* PlanFile = ".metastock-plan";
inline constexpr const char* CompleteFile = ".metastock-complete";
inline constexpr const char* StagingFolder = ".metastock-staging";
// A scratch file that a writer may keep in its new folder while it builds
// the new database (the tool's from-csv gathers the rows of a table there).
inline constexpr const char* ScratchFile = ".metastock-scratch";

// Folder + the delimiter + Name.
std::string InFolder(const std::string& Folder, const std::string& Name);
// Whether an entry of that name exists, not following a link.
bool EntryExists(const std::string& Path);

// The folders of one run in a target folder; paths without a final
// delimiter, but Target, which ends in it.
struct TRunFolders {
    std::string Target;
    std::string Id;

    std::string New() const { return Target + NewPrefix + Id; }
    std::string Backup() const { return Target + BackupPrefix + Id; }
    std::string Kept() const { return Target + KeptPrefix + Id; }
    std::string Staging() const { return InFolder(New(), StagingFolder); }
};

// A fresh id of a run.
std::string NewRunId();

// What a replacement moves: the entries of the target that move aside, index
// files first, and the new files that move in, MASTER last. Every name is a
// file of a database (ParseDatabaseFileName).
struct TPlan {
    std::vector<std::string> Old, New;

    std::string Text() const;
    enum TRead { Sound, Cut, Wrong };
    // Reads Text into Plan. Cut: its last line is incomplete, or it does not
    // end with MASTER moving in (it is empty, say), as a stop while it was
    // written leaves it. Wrong: a line is no move or names what is no
    // file of a database; Problem says which.
    static TRead Parse(const std::string& Text, TPlan& Plan, std::string& Problem);
};

// Index files first, MASTER before EMASTER, then the others by name.
void OrderIndexFirst(std::vector<std::string>& Names);

// The whole of a small file of ours; false when it cannot be read.
bool ReadSmallFile(const std::string& Path, std::string& Text);
// A new file of ours with Text, writable by its owner only, flushed to disk.
void WriteSmallFile(const std::string& Path, const std::string& Text);

// Whether Folder is a folder of ours that a stop left before its mark was
// whole (a new folder, the staging folder) or after the mark was removed (a
// folder being removed): a folder itself, holding nothing or only a beginning
// of the mark. Removing it loses nothing.
bool IsHalfMade(const std::string& Folder);
// Removes such a folder: the beginning of its mark, if any, and the folder.
void RemoveHalfMadeFolder(const std::string& Folder);

// Whether Folder is a folder itself, not a link, holding our mark.
bool IsOurs(const std::string& Folder);
// Makes Folder as a folder of ours; false when the name is taken.
bool MakeOurFolder(const std::string& Folder);
// Removes a folder of ours entry by entry, in an order that leaves the next
// run something it reads right: the plan first (a folder without a plan has
// nothing to move), the files of a database and of ours next, the mark and
// the folder last. Anything else in it stays, with the folder, and a warning
// naming both is added to Warnings; the mark goes all the same, so that no
// run acts on the folder again. Never removes recursively.
void RemoveOurFolder(const std::string& Folder, std::vector<std::string>& Warnings);

// The database file names among the entries of Folder, not counting ours.
std::vector<std::string> DatabaseEntries(const std::string& Folder);

// The folders of one run that a stopped run left in a target.
struct TLeftover {
    TRunFolders Run;
    enum TFolder { Absent, HalfMade, Ours };
    TFolder New = Absent, Backup = Absent;
    bool HasPlan = false;   // a sound plan, from the new folder or the backup's copy
    bool Complete = false;  // the new folder holds the completion mark
    TPlan Plan;
    // Why no one may act on it, naming the folder and what to do; empty when
    // it passes every check of trust (see above).
    std::string Problem;
};
// The leftovers of stopped runs in Target (ending in the delimiter), with
// what each holds; folders that a live run holds, and folders that only look
// like ours, are not among them. Nothing when Target cannot be listed.
std::vector<TLeftover> FindLeftovers(const std::string& Target);

// Whether Target holds a replacement that did not finish and that recovery
// would act on: readers say so rather than read a half-moved folder.
bool HoldsUnfinishedReplacement(const std::string& Target);

// Called with the name of each step of a replacement or a recovery as it
// begins; see testing::SetReplacementStepHook.
void Step(const std::string& Name);

}  // namespace metastock::replacement

namespace metastock::testing {
// Called with the name of each step of a replacement as it begins ("create",
// "check", "flush", "plan", "complete", "backup", "move aside MASTER", ...,
// "move in MASTER", "remove backup"), and of a recovery ("recover move ...").
// A test raises from it to fail the run at that step, or ends the process
// there to stop it dead. Empty: no hook.
void SetReplacementStepHook(std::function<void(const std::string& Step)> Hook);
}  // namespace metastock::testing
