// The names of the files of a database folder, and their recognition.
//
// A database is the folder's MASTER (up to 255 securities), optionally
// EMASTER (the same list in longer records) and one price file F<n>.dat per
// security, n being the security's file number (1 to 255). Many databases
// also hold XMASTER, a further index of securities beyond those MASTER lists,
// and their price files F<n>.MWD. Programs on Windows write these names in
// any letter case, so they are recognised in any case; this library writes
// them as spelled here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace metastock {

inline constexpr const char* MasterFileName = "MASTER";
inline constexpr const char* EMasterFileName = "EMASTER";
inline constexpr const char* XMasterFileName = "XMASTER";

// The name of the price file of file number FileNumber: "F1.dat".
std::string PriceFileName(int FileNumber);

enum class TDatabaseFileKind {
    Master,        // MASTER
    EMaster,       // EMASTER
    XMaster,       // XMASTER
    PriceFile,     // F<n>.dat
    MwdPriceFile,  // F<n>.MWD, a price file of a security that XMASTER lists
};

struct TDatabaseFile {
    TDatabaseFileKind Kind;
    int Number = 0;  // n of a price file, 0 for the index files
};

// What the file named Name (a name in a folder, not a path) is in a database,
// in any letter case; nullopt for a name that is none of a database's files.
// A price file's number is a whole number from 1 to 65535 written without a
// leading zero ("F1.dat", not "F01.dat"), as programs of the format name them.
std::optional<TDatabaseFile> ParseDatabaseFileName(std::string_view Name);

// Whether Name is a database's index file (MASTER, EMASTER, XMASTER) in any
// letter case.
bool IsIndexFileName(std::string_view Name);

}  // namespace metastock
