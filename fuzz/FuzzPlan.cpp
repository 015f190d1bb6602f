// Any bytes as the plan of a replacement: a sound plan names only files of a
// database, none with a delimiter, moves at least one file in, and reads back
// the same from the text it writes.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "metastock/FileNames.h"
#include "metastock/ReplacementFolders.h"

using namespace metastock;
using replacement::TPlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    TPlan Plan;
    std::string Problem;
    const TPlan::TRead Read = TPlan::Parse(Text, Plan, Problem);
    if (Read == TPlan::Wrong) FUZZ_CHECK(!Problem.empty());
    if (Read != TPlan::Sound) return 0;
    FUZZ_CHECK(!Plan.New.empty());
    FUZZ_CHECK(Size > 0 && Text.back() == '\n');
    for (const auto* Names : {&Plan.Old, &Plan.New})
        for (const std::string& Name : *Names) {
            FUZZ_CHECK(ParseDatabaseFileName(Name).has_value());
            FUZZ_CHECK(Name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos);
        }
    TPlan Again;
    FUZZ_CHECK(TPlan::Parse(Plan.Text(), Again, Problem) == TPlan::Sound);
    FUZZ_CHECK(Again.Old == Plan.Old && Again.New == Plan.New);
    return 0;
}
