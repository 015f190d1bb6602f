// Damaged and hostile databases, kept as small fixtures of ours, written
// byte by byte: a FileCount larger than the file or negative, file numbers 0
// and 255, names of control bytes and bytes above 127, a RecordCount beyond
// the file, a RecordLength beyond the file, field counts of 0 and 255.
#pragma once

#include "TestSupport.h"

namespace testsupport {

struct HostileDatabase {
    const char* What;
    Bytes MasterFile;
    std::vector<std::pair<std::string, Bytes>> PriceFiles;
    const char* Error;      // what a read of the whole database raises; empty: it gives data
    const char* ErrorFile;  // the file the error names; empty: the platform's own message
    int Symbols;            // listed securities when the list is read
    int Rates;              // price records reported in all
};

std::vector<HostileDatabase> HostileDatabases();

// Writes MASTER and the price files of a case into Folder.
void WriteHostileDatabase(const std::string& Folder, const HostileDatabase& Case);

}  // namespace testsupport
