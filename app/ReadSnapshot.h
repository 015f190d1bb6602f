// What "Read Stocks" read, so that the commands that read the folder again
// later (Read Rates, the chart, Write Stocks) can tell that the database is
// still the one listed: the bytes of MASTER and, for each listed security,
// the size of its price file and the RecordCount in its header. An update in
// place (records appended, a file replaced by another of the same name)
// changes one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "metastock/Metastock.h"

class TReadSnapshot {
public:
    // The snapshot of the database in Directory (ending in the path
    // delimiter) whose MASTER Import listed last. Call it under the folder's
    // read lock, right after ReadSymbols, so that both saw the same files.
    static TReadSnapshot Take(const metastock::TMetastockImport& Import);

    // Whether the folder still holds what the snapshot saw: MASTER and every
    // listed price file, or, for a read of entry Entry alone, MASTER and
    // that entry's price file. Call it under the folder's read lock, and keep
    // the lock while reading what it vouches for.
    bool Unchanged(int Entry = -1) const;

    const std::string& Directory() const noexcept { return FDirectory; }

    bool operator==(const TReadSnapshot&) const = default;

private:
    // A file as seen: its size, -1 when it could not be opened; and for a
    // price file its RecordCount, -1 when the file is shorter than it.
    struct TFileSeen {
        int64_t Size = -1;
        int RecordCount = -1;
        bool operator==(const TFileSeen&) const = default;
    };
    static std::vector<uint8_t> ReadMaster(const std::string& Directory);
    static TFileSeen ReadPriceFile(const std::string& Directory, int FileNumber);

    std::string FDirectory;
    std::vector<int> FFileNumbers;  // of the listed securities, in list order
    std::vector<uint8_t> FMaster;   // its bytes and size; empty when it could not be read
    std::vector<TFileSeen> FPriceFiles;
};
