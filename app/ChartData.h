// What a price chart shows, and where it comes from: a security and its
// price records as read from its database.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "metastock/Metastock.h"

// A security and its price records, in file order as read.
struct TChartData {
    metastock::TStockData Stock;
    std::vector<metastock::TPriceRecord> Rates;
};

// One security of one database: the folder and the file number of its price
// file. Two securities may share a symbol, in one folder or in two; they never
// share an entry.
struct TChartEntry {
    std::string Directory;
    int FileNumber = 0;
    auto operator<=>(const TChartEntry&) const = default;
};

// Reads the security of Entry through TMetastockImport, as "Read Rates" does.
// Raises the import's errors, and an Exception naming MASTER when it lists no
// such file number.
TChartData ReadChartData(const TChartEntry& Entry);
// Reads the first security whose symbol reads as Symbol (Windows-1252) from
// the database in Directory. Raises as above when MASTER lists no such symbol.
TChartData ReadChartData(const std::string& Directory, const QString& Symbol);
