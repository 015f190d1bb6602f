// Recovery of what stopped runs left in a database folder: an update in
// place (its journal, UpdateJournal.h) and replacements (ReplacementFolders.h
// has their folders and files). Every state that a run stopped at any point
// leaves on disk, and what recovery does in each, in the order it takes
// them: the journal first, as it records the database the replacements see.
//
//   state (TDiskState)      on disk                              recovery
//   ----------------------  -----------------------------------  ------------------
//   JournalCutShort         .metastock-journal without a whole   remove it, once the
//                           end line (0 bytes included): written files match what it
//                           before anything changed               records; else refuse
//   JournalWhole            a journal with its end line and      roll back, then
//                           every entry's CRC right              remove it
//   JournalDamaged          its end line, an entry that fails    refuse, untouched
//                           its CRC or a count that differs
//   JournalNotOurs          no file of ours, or not a journal    refuse, untouched
//   HalfMade                a folder of ours without its whole   remove it
//                           mark, empty; a staging folder so
//   NothingMoved            a new folder without a plan, or with remove it
//                           one cut short (empty included)
//   MovingIn                a new folder with a plan, no         undo: the new files
//                           completion mark                      that moved in go
//                                                                back, the old come
//                                                                back
//   Complete                a new folder with plan and           complete: the rest
//                           completion mark                      of the old moves
//                                                                aside, the rest of
//                                                                the new moves in
//   BackupAlone             a backup folder with its plan's      restore the old
//                           copy, no new folder                  database; new files
//                                                                found go to a kept
//                                                                folder
//   BackupWithoutPlan       a backup folder, no plan, no file    remove it
//                           of a database
//   Untrusted               anything of ours that fails a check  refuse, change
//                           of trust, or files that do not add   nothing
//                           up to the state its marks say
//
// A leftover is acted on only when it passes every check of trust and what is
// on disk adds up to one of the states; otherwise nothing is changed, and the
// run refuses naming the folder. A recovery whose moves fail part way takes
// them back: the folder is as it was before. A recovery whose rollback stops
// or fails leaves the journal, and the next recovery takes it up again.
#pragma once

#include <string>
#include <vector>

namespace metastock {

// The states of the table above.
enum class TDiskState {
    JournalCutShort,
    JournalWhole,
    JournalDamaged,
    JournalNotOurs,
    HalfMade,
    NothingMoved,
    MovingIn,
    Complete,
    BackupAlone,
    BackupWithoutPlan,
    Untrusted,
};

// Completes or undoes, under Folder's database lock, every replacement that
// a stopped run left in Folder, and removes the folders of ours it left.
// Returns one text for each thing done, none when there was nothing to do,
// and warnings of folders of ours left in place. Raises Exception naming
// what it refused or what stopped it.
std::vector<std::string> RecoverDatabase(const std::string& Folder);

namespace replacement {
// RecoverDatabase for a caller that holds the database lock of Target
// (ending in the delimiter); Refusal begins each message it raises ("Cannot
// write into folder /data").
std::vector<std::string> RecoverLocked(const std::string& Target, const std::string& Refusal);
}  // namespace replacement

}  // namespace metastock
