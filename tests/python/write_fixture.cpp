// Writes a database with the export component, for the Python package's
// tests: write_fixture DIR [--emaster] < SCRIPT. Each line of SCRIPT is one of
//
//   security FIELDS NAME SYMBOL [PERIOD]     NAME and SYMBOL as hex bytes, "-" when empty;
//                                            PERIOD the Periodicity byte, D when missing
//   rate DAY OPEN HIGH LOW CLOSE VOLUME      DAY a TDateTime; numbers as strtod reads them
//   patch FILE RECORD WORD VALUE             after writing: the MBF word of VALUE
//                                            into word WORD of price record RECORD (from 0)
//                                            of F<FILE>.dat
//
// so that the tests compare the package with what the C++ export writes, and
// can put values into a file that the export never writes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "metastock/Metastock.h"

namespace {

std::string FromHex(const std::string& Hex) {
    std::string Bytes;
    if (Hex == "-") return Bytes;
    for (size_t I = 0; I + 1 < Hex.size(); I += 2)
        Bytes += static_cast<char>(std::stoi(Hex.substr(I, 2), nullptr, 16));
    return Bytes;
}

double Number(const std::string& Text) {
    return std::strtod(Text.c_str(), nullptr);
}

struct TPatch {
    int File, Record, Word;
    double Value;
};

// Overwrites one word of a written price file in place.
void Apply(const std::string& Directory, const std::vector<int>& FieldCounts, const TPatch& Patch) {
    using namespace metastock;
    const size_t Length = PriceRecordLength(FieldCounts.at(static_cast<size_t>(Patch.File - 1)));
    std::fstream File(Directory + "/F" + std::to_string(Patch.File) + ".dat",
                      std::ios::in | std::ios::out | std::ios::binary);
    uint8_t Word[4];
    StoreU32(Word, DoubleToMBF(Patch.Value));
    File.seekp(
        static_cast<std::streamoff>((static_cast<size_t>(Patch.Record) + 1) * Length + 4 * Patch.Word));
    File.write(reinterpret_cast<const char*>(Word), sizeof Word);
    if (!File) throw metastock::Exception("Cannot patch F" + std::to_string(Patch.File) + ".dat");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--emaster")) {
        std::fprintf(stderr, "usage: write_fixture DIR [--emaster] < SCRIPT\n");
        return 2;
    }
    using namespace metastock;
    try {
        std::filesystem::create_directories(argv[1]);
        TMetastockExport Export;
        Export.SetDirectory(argv[1]);
        Export.SetWriteEMASTER(argc == 3);
        Export.Clear();
        std::vector<int> FieldCounts;
        std::vector<TPatch> Patches;
        std::string Line;
        while (std::getline(std::cin, Line)) {
            std::istringstream Words(Line);
            std::string Kind;
            Words >> Kind;
            if (Kind == "security") {
                int Fields;
                std::string Name, Symbol, Period;
                Words >> Fields >> Name >> Symbol >> Period;
                Export.AddSymbol(FromHex(Name), FromHex(Symbol), Fields, Period.empty() ? 'D' : Period[0]);
                FieldCounts.push_back(Fields);
            } else if (Kind == "rate") {
                std::string V[6];
                for (auto& Value : V) Words >> Value;
                Export.AddRate(Number(V[0]), Number(V[1]), Number(V[2]), Number(V[3]), Number(V[4]),
                               Number(V[5]));
            } else if (Kind == "patch") {
                TPatch Patch;
                std::string Value;
                Words >> Patch.File >> Patch.Record >> Patch.Word >> Value;
                Patch.Value = Number(Value);
                Patches.push_back(Patch);
            } else if (!Kind.empty()) {
                throw Exception("unknown line: " + Line);
            }
        }
        Export.CloseSymbol();
        Export.WriteMaster();
        for (const TPatch& Patch : Patches) Apply(argv[1], FieldCounts, Patch);
    } catch (const Exception& Error) {
        std::fprintf(stderr, "write_fixture: %s\n", Error.what());
        return 1;
    }
    return 0;
}
