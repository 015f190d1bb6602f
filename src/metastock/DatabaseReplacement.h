// TDatabaseReplacement: writes a database into a folder, which may already
// hold one, so that the folder shows the old database or the new one and never
// a mix of both.
//
// The new database is written into a temporary folder inside the target
// folder, on the same file system, and moved in by renames only once it is
// complete. A rename replaces a directory entry, so nothing is ever written
// through a symbolic link or into a file that has other hard links.
//
//     TDatabaseReplacement Replacement(Target);  // makes Target and the temporary folder
//     TMetastockExport Export;
//     Export.SetDirectory(Replacement.Directory());
//     ... AddSymbol, AddRate, CloseSymbol, WriteMaster ...
//     Replacement.Commit();                      // moves the new database in
//
// Should anything fail before Commit, or Commit not be called, the destructor
// removes the temporary folder with everything in it, and Target is left as it
// was (a Target that the constructor created is removed again).
//
// A process that is killed leaves its temporary folder behind. The folder is
// locked while its process lives, so the next replacement into the same
// Target tells a leftover from the folder of a run still going, and removes it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"

namespace metastock {

class TDatabaseReplacement {
public:
    // Makes Target when it is missing, with its parents, and a new
    // temporary folder inside it named ".metastock-new-" and random letters.
    // Removes the temporary folders that killed runs left in Target (see
    // RemovedLeftovers); nothing else in Target is touched.
    // Raises EFCreateError naming the folder that cannot be made. Target is a
    // directory text as the components take it (a trailing delimiter is
    // optional).
    explicit TDatabaseReplacement(const std::string& Target);
    // Removes the temporary folder with its files unless Commit completed;
    // never raises.
    ~TDatabaseReplacement();
    TDatabaseReplacement(const TDatabaseReplacement&) = delete;
    TDatabaseReplacement& operator=(const TDatabaseReplacement&) = delete;

    // The temporary folder, ending in the path delimiter: where the new
    // database is to be written.
    const std::string& Directory() const noexcept { return FDirectory; }

    // The leftover temporary folders that the constructor removed, for a
    // warning to the user.
    const std::vector<std::string>& RemovedLeftovers() const noexcept { return FRemovedLeftovers; }

    // Raises Exception when a file that Commit would replace or remove in
    // Target is the same file (device and inode) as a file of the folder
    // Source, for a copy whose target shares files with its source (hard
    // links, symbolic links). Call it once the new database is written.
    void RefuseSharingFilesWith(const std::string& Source) const;

    // Moves the new database into Target so that it survives a crash or a
    // power cut. Every new file and then the temporary folder are flushed to
    // the disk first. Then, in this order, each step flushed to the disk
    // before the next: the old index files (MASTER, EMASTER) are removed; the
    // new price files moved in and the price files that the old MASTER listed
    // and the new one does not removed; the new index files moved in, MASTER
    // last. A crash thus leaves the old database, the new one, or a Target
    // without MASTER, never an index over price files it does not describe.
    // Files of Target that the old MASTER does not list are never touched. Raises Exception when the
    // temporary folder holds no MASTER, and EWriteError naming the file and the
    // system's reason when a move or a removal fails; Target then holds no
    // MASTER, which shows that it is no complete database.
    void Commit();

private:
    // The entries of Target that Commit replaces or removes.
    std::vector<std::string> ReplacedFiles() const;

    // Removes the unlocked temporary folders in Target.
    void RemoveLeftovers();

    std::string FTarget;                 // ends in the path delimiter
    std::string FDirectory;              // the temporary folder, ends in the path delimiter
    std::unique_ptr<TFolderLock> FLock;  // on FDirectory while this object lives
    std::vector<std::string> FRemovedLeftovers;
    bool FCreatedTarget = false;
    bool FCommitted = false;
};

}  // namespace metastock
