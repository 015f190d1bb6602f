// Any bytes as an update journal: ReadJournal hands on only entries that name
// an index file or a price file of the folder, never more bytes than the
// journal holds, and calls a journal sound or damaged only when it begins
// with our signature; a sound one was written to its line end. Read in small
// pieces, as from a pipe, it reads the same as held whole.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "metastock/FileNames.h"
#include "metastock/UpdateJournal.h"

using namespace metastock;

namespace {

struct TSeen {
    journal::TEntry::TKind Kind;
    std::string Name;
    int64_t Length;
    std::string Bytes;
    bool operator==(const TSeen&) const = default;
};

bool NamesNoFolder(const std::string& Name) {
    return Name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    std::vector<TSeen> Whole;
    const journal::TRead Read = journal::ReadJournal(Text, [&](const journal::TEntry& Entry) {
        const auto File = ParseDatabaseFileName(Entry.Name);
        FUZZ_CHECK(NamesNoFolder(Entry.Name));
        if (Entry.Kind == journal::TEntry::Whole)
            FUZZ_CHECK(Entry.Name == MasterFileName || Entry.Name == EMasterFileName);
        else
            FUZZ_CHECK(File && File->Kind == TDatabaseFileKind::PriceFile);
        FUZZ_CHECK(Entry.Bytes.size() <= Size);
        FUZZ_CHECK(Entry.Length >= 0);
        if (Entry.Kind == journal::TEntry::Whole)
            FUZZ_CHECK(static_cast<int64_t>(Entry.Bytes.size()) == Entry.Length);
        if (Entry.Kind == journal::TEntry::New) FUZZ_CHECK(Entry.Bytes.empty());
        Whole.push_back({Entry.Kind, Entry.Name, Entry.Length, Entry.Bytes});
    });
    FUZZ_CHECK(Read.Entries == static_cast<int64_t>(Whole.size()));
    if (Read.State == journal::TRead::Sound || Read.State == journal::TRead::Damaged)
        FUZZ_CHECK(Text.starts_with("metastock update journal 2\n") ||
                   Text.starts_with("metastock update journal 1\n"));
    if (Read.State == journal::TRead::Sound) FUZZ_CHECK(Size > 0 && Text.back() == '\n');
    if (Read.State == journal::TRead::Damaged || Read.State == journal::TRead::Wrong)
        FUZZ_CHECK(!Read.Problem.empty());

    // The same bytes in pieces of 1 to 61 bytes, by the input's length, so
    // that lines and entries break at every place across inputs.
    const size_t Piece = 1 + Size % 61;
    size_t At = 0;
    std::vector<TSeen> Pieces;
    const journal::TRead Again = journal::ReadJournal(
        [&](uint8_t* Buffer, size_t Count) {
            const size_t Part = std::min({Count, Size - At, Piece});
            std::copy_n(Data + At, Part, Buffer);
            At += Part;
            return Part;
        },
        [&](const journal::TEntry& Entry) {
            Pieces.push_back({Entry.Kind, Entry.Name, Entry.Length, Entry.Bytes});
        });
    FUZZ_CHECK(Again.State == Read.State && Again.Entries == Read.Entries && Again.Problem == Read.Problem);
    FUZZ_CHECK(Pieces == Whole);
    return 0;
}
