// The copy of a database's securities from an import component into an
// export component: the one way the tool's copy, the app's Write Stocks and
// the Python package copy a database.
#pragma once

#include <functional>
#include <string>

#include "metastock/Export.h"
#include "metastock/Import.h"
#include "metastock/Resample.h"

namespace metastock {

struct TCopyEvents {
    // After each block of records of entry Index has gone to the export (or
    // into the periods of a resampled security), with the records as stored: for a display that stays drawn
    // while a long security is copied, and for a check that walks the records on the copy's own read. May
    // raise EAbort to stop.
    std::function<void(int Index, const uint8_t* Records, size_t Count)> OnRecords;
    // After each security, Done of Total.
    std::function<void(int Done, int Total)> OnSecurity;
    // For a security whose field count the format does not define: it is
    // copied with its listing and an empty price file of 7 fields, its price
    // file not read (see UnreadableFieldCount).
    std::function<void(int Index, const TStockData& Stock)> OnWithoutPrices;
    // A note for the user: of CopySecurities, the daily records that a
    // resampled security leaves out as their dates do not decode; of
    // CopyDatabase, more (see TDatabaseCopyEvents).
    std::function<void(const std::string& Note)> OnNote;
};

// A copy that was asked to make weekly or monthly securities of a source
// that holds securities that are not daily, naming them.
class ENotDaily : public Exception {
public:
    using Exception::Exception;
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
//
// Resample 'W' or 'M' makes each daily security a weekly or monthly one of
// its field count, its records those of TPeriodResampler, stored as
// AddCheckedRate stores any value; securities that are not daily are copied
// as they are. Records whose date does not decode are left out, with one
// note for the security; dates that go back or repeat, and a summed volume
// that a 4-byte real cannot hold, raise Exception naming the security and
// the date or the period.
void CopySecurities(TMetastockImport& Import, TMetastockExport& Export, const TCopyEvents& Events = {},
                    int Count = -1, char Resample = 0);

struct TDatabaseCopyEvents : TCopyEvents {
    // Once the source's list is read and the target is ready, before any
    // record is copied: for a look at the source's securities. Raising here
    // or in any event leaves the target as it was.
    std::function<void(const TMetastockImport& Import)> OnStart;
    // Once the new database is complete beside the target, before anything
    // in the target moves: the last moment to refuse it.
    std::function<void()> OnCopied;
    // Where set, takes what the target's recovery of stopped runs did, once
    // it is done and before OnStart; called only when something was done.
    std::function<void(const std::vector<std::string>& Done)> OnRecovered;
    // OnNote also gives what the target's replacement found of runs that
    // stopped there (without OnRecovered), a security copied without prices,
    // and the warnings of the moves (files replaced that no MASTER listed).
};

struct TDatabaseCopyOptions {
    bool EMaster = false;    // write EMASTER beside MASTER
    bool Overwrite = false;  // replace a database in the target
    // 0, or 'W' or 'M' to make a weekly or monthly database of a daily one
    // (see CopySecurities).
    char Resample = 0;
    // With Resample, copy the securities that are not daily as they are,
    // rather than refuse the source.
    bool KeepOthers = false;
};

// What a copy into its own folder is refused with, by every front end.
inline constexpr const char* SameFolderMessage = "Write directory can not be same as Read";

// Copies the database in the folder Source into the folder Target, every
// security as CopySecurities copies it, and writes MASTER, and EMASTER when
// EMaster is set. The new database is built beside Target's files and moved
// in whole (TDatabaseReplacement), with Source's read lock held throughout:
// a refusal, a failure or a stop leaves Target as it was. Refuses the same
// folder (SameFolderMessage), a Source whose MASTER
// lists price files that are missing (EStreamError naming each, before
// Target is touched or made), a Target whose database the copy would
// replace unless Overwrite is set (EDatabaseExists), and a Target that
// shares a file with Source.
void CopyDatabase(const std::string& Source, const std::string& Target, bool EMaster, bool Overwrite,
                  const TDatabaseCopyEvents& Events = {});
// CopyDatabase with Options; with Resample, a Source that holds securities
// that are not daily is refused (ENotDaily, naming each, before Target is
// touched or made) unless KeepOthers is set.
void CopyDatabase(const std::string& Source, const std::string& Target, const TDatabaseCopyOptions& Options,
                  const TDatabaseCopyEvents& Events = {});

}  // namespace metastock
