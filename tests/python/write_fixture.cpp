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
//
// write_fixture DIR --stop-append STEP < SCRIPT adds the securities and rates
// of SCRIPT (security and rate lines) to the database in DIR as an append
// does, and dies at its step STEP ("flush": everything written, nothing
// committed), as a process that is killed there: what it leaves is a stopped
// update, its journal in DIR. Exits 3 when it died at STEP, 1 when the
// append ended without reaching it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "metastock/Metastock.h"
#include "metastock/ReplacementFolders.h"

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

// The securities of SCRIPT as rows to append, each rate a row with an open
// price; then the append, stopped dead at Step.
int StopAppend(const std::string& Directory, const std::string& Step) {
    using namespace metastock;
    std::vector<TAppendSecurity> Securities;
    std::string Line;
    int64_t LineNumber = 0;
    while (std::getline(std::cin, Line)) {
        std::istringstream Words(Line);
        std::string Kind;
        Words >> Kind;
        ++LineNumber;
        if (Kind == "security") {
            std::string Name, Symbol;
            TAppendSecurity& Security = Securities.emplace_back();
            Words >> Security.FieldCount >> Name >> Symbol;
            Security.Name = FromHex(Name);
            Security.Symbol = FromHex(Symbol);
        } else if (Kind == "rate") {
            std::string V[6];
            for (auto& Value : V) Words >> Value;
            TAppendRow Row;
            Row.Rate = TPriceRecord{Number(V[0]), Number(V[1]), Number(V[2]), Number(V[3]),
                                    Number(V[4]), Number(V[5]), 0.0};
            Row.HasOpen = true;
            Row.Line = LineNumber;
            Securities.at(Securities.size() - 1).Rows.push_back(Row);
        } else if (!Kind.empty()) {
            throw Exception("unknown line: " + Line);
        }
    }
    testing::SetReplacementStepHook([&Step](const std::string& Name) {
        if (Name == Step) std::_Exit(3);  // dead, as by a kill: nothing more runs
    });
    TAppendOptions Options;
    Options.Source = "script";
    AppendToDatabase(Directory, std::move(Securities), Options);
    std::fprintf(stderr, "write_fixture: the append never reached the step %s\n", Step.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[2]) == "--stop-append") {
        try {
            return StopAppend(argv[1], argv[3]);
        } catch (const metastock::Exception& Error) {
            std::fprintf(stderr, "write_fixture: %s\n", Error.what());
            return 1;
        }
    }
    if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--emaster")) {
        std::fprintf(stderr, "usage: write_fixture DIR [--emaster | --stop-append STEP] < SCRIPT\n");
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
