/*
 * Sorts a bare file name into a database file kind, trying the three index names first and then a
 * numbered price file under each extension. The index test reuses that parser, so the two cannot
 * disagree. Nothing here touches the disk or keeps state.
 */
#include "metastock/FileNames.h"

#include <algorithm>
#include <cctype>

namespace metastock {

namespace {

bool EqualIgnoringCase(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               // toupper is undefined for negative values other than EOF, hence the casts.
               return std::toupper(static_cast<unsigned char>(X)) ==
                      std::toupper(static_cast<unsigned char>(Y));
           });
}

// The file number of "F<n><Extension>", or 0 when Name is not one.
int PriceFileNumber(std::string_view Name, std::string_view Extension) {
    // Requires at least one character between F and the extension, which keeps Digits[0] below in
    // range.
    if (Name.size() <= 1 + Extension.size() || (Name[0] != 'F' && Name[0] != 'f') ||
        !EqualIgnoringCase(Name.substr(Name.size() - Extension.size()), Extension))
        return 0;
    const std::string_view Digits = Name.substr(1, Name.size() - 1 - Extension.size());
    // Five digits cap Number at 99999, so it cannot overflow; "F70000.dat" passes here and fails
    // the final range check.
    if (Digits.size() > 5 || Digits[0] == '0') return 0;
    int Number = 0;
    for (const char C : Digits) {
        if (C < '0' || C > '9') return 0;
        Number = Number * 10 + (C - '0');
    }
    return Number <= 65535 ? Number : 0;
}

}  // namespace

std::string PriceFileName(int FileNumber) {
    return "F" + std::to_string(FileNumber) + ".dat";
}

std::optional<TDatabaseFile> ParseDatabaseFileName(std::string_view Name) {
    if (EqualIgnoringCase(Name, MasterFileName)) return TDatabaseFile{TDatabaseFileKind::Master};
    if (EqualIgnoringCase(Name, EMasterFileName)) return TDatabaseFile{TDatabaseFileKind::EMaster};
    if (EqualIgnoringCase(Name, XMasterFileName)) return TDatabaseFile{TDatabaseFileKind::XMaster};
    if (const int Number = PriceFileNumber(Name, ".dat"))
        return TDatabaseFile{TDatabaseFileKind::PriceFile, Number};
    if (const int Number = PriceFileNumber(Name, ".MWD"))
        return TDatabaseFile{TDatabaseFileKind::MwdPriceFile, Number};
    return std::nullopt;
}

bool IsIndexFileName(std::string_view Name) {
    const std::optional<TDatabaseFile> File = ParseDatabaseFileName(Name);
    // Any kind added to the enum counts as an index unless excluded here.
    return File && File->Kind != TDatabaseFileKind::PriceFile &&
           File->Kind != TDatabaseFileKind::MwdPriceFile;
}

}  // namespace metastock
