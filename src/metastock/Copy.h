// The copy of a database's securities from an import component into an
// export component: the one way the tool's copy, the app's Write Stocks and
// the Python package copy a database.
#pragma once

#include <functional>

#include "metastock/Export.h"
#include "metastock/Import.h"

namespace metastock {

struct TCopyEvents {
    // After each block of records of entry Index has gone to the export,
    // with the records as stored: for a display that stays drawn while a
    // long security is copied, and for a check that walks the records on the
    // copy's own read. May raise EAbort to stop.
    std::function<void(int Index, const uint8_t* Records, size_t Count)> OnRecords;
    // After each security, Done of Total.
    std::function<void(int Done, int Total)> OnSecurity;
    // For a security whose field count the format does not define: it is
    // copied with its listing and an empty price file of 7 fields, its price
    // file not read (see UnreadableFieldCount).
    std::function<void(int Index, const TStockData& Stock)> OnWithoutPrices;
};

// Copies the first Count entries of Import's list (all of them when Count is
// -1), in list order, into Export, whose Directory is set and whose list is
// empty: each security's name, symbol, field count and Periodicity byte
// (a weekly security stays weekly; any byte is kept), and its price records
// as stored, open interest included; a record is re-encoded only where it
// is not in the form the export writes (TPriceRecordRecoder), and a block
// of records in that form is moved from file to file by the system where it
// can (TFileStream::CopyFrom), after it was read and checked. The caller
// writes the index files (WriteMaster) after. A failure completes the price
// file left open before it leaves.
void CopySecurities(TMetastockImport& Import, TMetastockExport& Export, const TCopyEvents& Events = {},
                    int Count = -1);

struct TDatabaseCopyEvents : TCopyEvents {
    // Once the source's list is read and the target is ready, before any
    // record is copied: for a look at the source's securities. Raising here
    // or in any event leaves the target as it was.
    std::function<void(const TMetastockImport& Import)> OnStart;
    // Once the new database is complete beside the target, before anything
    // in the target moves: the last moment to refuse it.
    std::function<void()> OnCopied;
    // A note for the user: what the target's replacement found of runs that
    // stopped there, a security copied without prices, and the warnings of
    // the moves (files replaced that no MASTER listed).
    std::function<void(const std::string& Note)> OnNote;
};

// Copies the database in the folder Source into the folder Target, every
// security as CopySecurities copies it, and writes MASTER, and EMASTER when
// EMaster is set. The new database is built beside Target's files and moved
// in whole (TDatabaseReplacement), with Source's read lock held throughout:
// a refusal, a failure or a stop leaves Target as it was. Refuses the same
// folder ("Write directory can not be same as Read"), a Source whose MASTER
// lists price files that are missing (EStreamError naming each, before
// Target is touched or made), a Target whose database the copy would
// replace unless Overwrite is set (EDatabaseExists), and a Target that
// shares a file with Source.
void CopyDatabase(const std::string& Source, const std::string& Target, bool EMaster, bool Overwrite,
                  const TDatabaseCopyEvents& Events = {});

}  // namespace metastock
