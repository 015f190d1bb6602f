// TDatabaseReplacement: writes a database into a folder, which may already
// hold one, so that the folder shows the old database or the new one and never
// a mix of both, nor neither.
//
// The writer holds the folder's database lock (TDatabaseLock, exclusive) from
// the start to the end, so that no other program writes or reads the folder
// meanwhile. The new database is written into a folder of ours inside the
// target folder, on the same file system, and moved in by renames only once
// it is complete:
//
//     TDatabaseReplacement Replacement(Target);  // locks Target, makes the new folder
//     TMetastockExport Export;
//     Export.SetDirectory(Replacement.Directory());
//     ... AddSymbol, AddRate, CloseSymbol, WriteMaster ...
//     Replacement.Commit(Force);                 // moves the new database in
//
// Commit looks at every entry it will replace before it touches anything,
// flushes the new files, writes the plan of the moves and then a mark that
// says the new database is complete, moves the old database's files into a
// backup folder of ours, moves the new files in (MASTER last) and removes
// the backup folder. A rename replaces a directory entry, so nothing is ever
// written through a symbolic link or into a file that has other hard links.
//
// A failure moves back what was moved: the folder is as it was. A process
// that stops dead leaves the folders of ours behind; the next replacement
// into the same folder, and RecoverDatabase, complete the replacement when
// the mark says the new database is complete and undo it otherwise. Folders
// of ours carry a file with a fixed signature; a folder that only looks like
// one is never entered, moved or removed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "metastock/Recovery.h"
#include "metastock/ReplacementMoves.h"
#include "metastock/platform/Classes.h"
#include "metastock/platform/SysUtils.h"

namespace metastock {

// A write that would replace files of a database, or price files, that the
// caller did not ask to replace. File is the entry's path.
class EDatabaseExists : public Exception {
public:
    EDatabaseExists(const std::string& Message, std::string File)
        : Exception(Message), FFile(std::move(File)) {}
    const std::string& File() const noexcept { return FFile; }

private:
    std::string FFile;
};

class TDatabaseReplacement {
public:
    // Makes Target when it is missing, with its parents (which go again, if
    // empty, when the replacement is not committed), refuses a Target that is
    // a file with EWriteError ("... it is not a folder"), takes its database
    // lock (EFolderInUse when another program reads or writes it), completes
    // or undoes what stopped runs left there (see Recovered) and makes the new
    // folder inside it, named ".metastock-new-" and random letters. Raises
    // EFCreateError naming the folder that cannot be made. Target is a
    // directory text as the components take it (a trailing delimiter is
    // optional). Without ReplaceExisting, a Target that holds a database
    // (MASTER, EMASTER, XMASTER, F<n>.MWD) is refused with EDatabaseExists,
    // and one that holds an update or a replacement that did not finish with
    // EUnfinishedWrite, before anything is recovered: a refusal writes
    // nothing.
    explicit TDatabaseReplacement(const std::string& Target, bool ReplaceExisting = true);
    // Removes the new folder with its files unless Commit completed; never
    // raises.
    ~TDatabaseReplacement();
    TDatabaseReplacement(const TDatabaseReplacement&) = delete;
    TDatabaseReplacement& operator=(const TDatabaseReplacement&) = delete;

    // The new folder, ending in the path delimiter: where the new database is
    // to be written.
    const std::string& Directory() const noexcept { return FDirectory; }
    // Target, ending in the path delimiter.
    const std::string& Target() const noexcept { return FTarget; }

    // What the constructor did with what stopped runs left in Target, one
    // text each, for a warning to the user.
    const std::vector<std::string>& Recovered() const noexcept { return FRecovered; }

    // The number of securities that Target's MASTER announces, -1 when Target
    // holds no MASTER; raises what reading the MASTER header raises.
    int HeldSecurities() const;
    // Raises EDatabaseExists naming the first entry of Target that a new
    // database of Count securities would replace: MASTER, EMASTER, XMASTER,
    // a price file F<n>.MWD of the securities beyond MASTER, then F1.dat to
    // F<Count>.dat. For a refusal before anything is written.
    void RefuseExisting(int Count) const;
    // The price files among F1.dat to F<Count>.dat that Target holds and its
    // MASTER does not list, by path: files that a new database of Count
    // securities replaces although they belong to no database.
    std::vector<std::string> UnlistedFiles(int Count) const;

    // Raises Exception when a file that Commit would replace or remove in
    // Target is the same file (device and inode) as a file of the folder
    // Source, for a copy whose target shares files with its source (hard
    // links, symbolic links). Call it once the new database is written.
    void RefuseSharingFilesWith(const std::string& Source) const;

    // Moves the new database into Target so that it survives a crash or a
    // power cut (see above). Without ReplaceExisting, a Target that holds
    // MASTER, EMASTER, XMASTER, F<n>.MWD or a file the new database writes is
    // refused with EDatabaseExists, nothing touched; with it, XMASTER and the
    // F<n>.MWD files go with the old database, and a warning names them. An entry to be replaced that is a
    // folder or no regular file (a symbolic link is moved as the link) is
    // refused with EWriteError naming it, nothing touched. A failed move
    // raises EWriteError naming it and the system's reason, after what was
    // moved is back. Returns warnings: the files replaced that the old MASTER
    // did not list, and a folder of ours that could not be removed.
    std::vector<std::string> Commit(bool ReplaceExisting);

    // Called by Commit after it flushed each of the Total new files to the
    // disk, Done of them so far: for a progress display, which may raise
    // EAbort to stop the replacement before anything moves (the folder stays
    // as it was, and Commit raises the EAbort).
    void SetOnFlush(std::function<void(int Done, int Total)> OnFlush) { FOnFlush = std::move(OnFlush); }

private:
    // Removes the new folder, and the folders that this object made for
    // Target as long as they are empty.
    void Discard() noexcept;
    // The steps of Commit, in order.
    replacement::TPlan BuildPlan() const;
    std::vector<std::string> RefuseEntriesInTheWay(replacement::TPlan& Plan, bool ReplaceExisting) const;
    void FlushNewFiles(const replacement::TPlan& Plan);
    void MoveIn(replacement::TMoves& Moves);
    [[noreturn]] void RollBack(replacement::TMoves& Moves, const std::exception& Failure);
    // Makes the folders of Target that are missing, outermost first, and
    // remembers them; refuses a Target that is no folder.
    void MakeTarget();

    std::string FName;                         // Target as given, for messages
    std::string FTarget;                       // ends in the path delimiter
    std::string FDirectory;                    // the new folder, ends in the path delimiter
    replacement::TRunFolders FRun;             // this run's folders
    std::unique_ptr<TDatabaseLock> FLock;      // on Target while this object lives
    std::unique_ptr<TFolderLock> FFolderLock;  // on FDirectory until it is removed
    std::vector<std::string> FRecovered;
    std::function<void(int Done, int Total)> FOnFlush;
    std::vector<std::filesystem::path> FCreatedFolders;  // made here, outermost first
    bool FCommitted = false;
};

}  // namespace metastock
