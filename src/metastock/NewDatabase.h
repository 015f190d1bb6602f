// The one way a new database is written into a folder, for the tool, the
// app, the Python package and CopyDatabase: under the folder's write lock,
// built beside its files and moved in whole (TDatabaseReplacement).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "metastock/DatabaseReplacement.h"
#include "metastock/Export.h"

namespace metastock {

struct TNewDatabase {
    bool EMaster = false;    // write EMASTER beside MASTER
    bool Overwrite = false;  // replace a database in the folder, else refuse it (EDatabaseExists)
    // The securities the new database will list, where known: the refusal
    // of a database in the way names it.
    int Count = 0;
    // The export component that the securities go through, for a front end
    // that keeps its own; a fresh one when null.
    TMetastockExport* Export = nullptr;
    // Takes the folder's lock and makes the replacement (passing Overwrite as
    // its ReplaceExisting): at once by default; a front end that waits for a
    // folder in use passes its own.
    std::function<std::unique_ptr<TDatabaseReplacement>(const std::string& Target, bool ReplaceExisting)>
        Open;
    // Each note of the replacement on what stopped runs left in the folder
    // (see TDatabaseReplacement::Recovered), once the folder is locked.
    std::function<void(const std::string& Note)> OnRecovered;
    // Once the folder is locked, recovered and not refused, before anything
    // is written: false stops with nothing written, for a front end that
    // asks the user first.
    std::function<bool(const TDatabaseReplacement& Replacement)> OnReady;
    // Once MASTER is written beside the folder's files, before anything in
    // the folder moves: the last moment to refuse the new database, or to
    // follow the moves (SetOnFlush).
    std::function<void(TDatabaseReplacement& Replacement)> OnWritten;
};

// Writes a new database into the folder Target, which is made if missing:
// Fill adds the securities to the export component, whose Directory is set
// beside Target's files and whose list is empty; then MASTER (and EMASTER)
// is written and the new database moved in. A refusal, a failure or an
// exception from Fill or an event leaves Target as it was. Returns the
// warnings of the moves (see TDatabaseReplacement::Commit), or nothing when
// OnReady declined.
std::vector<std::string> WriteNewDatabase(const std::string& Target, const TNewDatabase& How,
                                          const std::function<void(TMetastockExport& Export)>& Fill);

}  // namespace metastock
