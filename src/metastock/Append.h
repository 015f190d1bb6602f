// AppendToDatabase: adds new days to the securities of a database and new
// securities to it, in place, at the cost of what is added: the new records go
// to the end of each price file, its RecordCount and the MASTER (and EMASTER)
// records are brought up to date as the export writes them, and every other
// byte stays as it was. The update runs under the folder's exclusive lock and
// a rollback journal (UpdateJournal.h): it happens whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "metastock/Format.h"

namespace metastock {

// A row of the table that the database refuses (a stored day with other
// values, a field count or value the security cannot hold, two rows of one
// day): a fault of the data, not of the files.
class EAppendRefused : public Exception {
    using Exception::Exception;
};

// One row of a table for a security.
struct TAppendRow {
    TPriceRecord Rate;  // Open is -1 where the row gives none, OpenInterest 0
    bool HasOpen = false;
    bool HasOpenInterest = false;
    int64_t Line = 0;  // for messages: where the row stands in its table
};

// The rows of a table for one security.
struct TAppendSecurity {
    std::string Symbol, Name;  // as stored (Windows-1252); an empty Name: the symbol
    int Entry = 0;             // 1 up: the security at that place in MASTER; 0: by symbol
    int FieldCount = 0;        // as the table gives it; 0: not given
    char Periodicity = 0;      // as the table gives it (D, W, M); 0: not given
    std::vector<TAppendRow> Rows;
};

struct TAppendOptions {
    std::string Source;   // the table's name, for messages ("prices.csv:12: ...")
    bool DryRun = false;  // check and count, write nothing
    // Rows of stored days replace the stored records of those days, or are
    // inserted where a day is missing (a vendor's correction); without it
    // they must match what is stored.
    bool Replace = false;
    // Where not empty, a symbol that no security has is refused with this
    // reason instead of becoming a new security.
    std::string NewSecurityRefusal;
    // Where set, takes what the recovery of stopped runs did, before the
    // table is read and whether or not the append goes through, in place of
    // the summary's Notes: a front end says at once that the folder changed.
    // Called only when something was done.
    std::function<void(const std::vector<std::string>& Done)> OnRecovered;
};

struct TAppendSummary {
    int64_t Appended = 0;            // records added
    int64_t Skipped = 0;             // rows whose record is stored already, as given
    int64_t Corrected = 0;           // with Replace: stored days replaced, or missing ones inserted
    int Extended = 0;                // securities that got records
    int Added = 0;                   // new securities
    std::vector<std::string> Notes;  // recoveries done first (without OnRecovered), names that differ
};

// The securities of a table, whose rows are handed over one security at a
// time, so that a table larger than memory can be added: its rows may wait in
// a scratch file. The rows of a security may be asked for more than once
// (they are checked first, and written once everything is checked), and come
// the same each time.
class TAppendTable {
public:
    virtual ~TAppendTable() = default;
    virtual size_t Count() const = 0;
    // Security I (0 up) as the table gives it; its Rows are not used.
    virtual const TAppendSecurity& Security(size_t I) const = 0;
    // Puts the rows of security I in Rows, in the table's order.
    virtual void ReadRows(size_t I, std::vector<TAppendRow>& Rows) = 0;
};

// Adds the securities of Table to the database in Directory. A security's rows dated after
// its last record are appended in date order; a row of a date stored already
// with the same values (as stored) is skipped, one with other values refused.
// A symbol that no security has makes a new security at the end of MASTER,
// with the lowest file number free. Everything is checked before anything is
// written: a refusal raises Exception ("SOURCE:LINE: ...") and leaves the
// database as it was, as does a failure while writing ("...; DIR is as it
// was").
// Memory grows with one security's rows, not with the table.
TAppendSummary AppendToDatabase(const std::string& Directory, TAppendTable& Table,
                                const TAppendOptions& Options);
// The same for a table held in memory, rows and all.
TAppendSummary AppendToDatabase(const std::string& Directory, std::vector<TAppendSecurity> Securities,
                                const TAppendOptions& Options);

}  // namespace metastock
