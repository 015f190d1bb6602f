// Writes the seed corpora of the fuzz targets, made with our own export
// component and our own writers of the update journal and of a replacement's
// plan: make_seeds OUTPUT_DIR creates
// OUTPUT_DIR/{master,prices,encodings,csv,journal,plan}.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "metastock/Metastock.h"
#include "metastock/ReplacementFolders.h"
#include "metastock/UpdateJournal.h"

using namespace metastock;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The iterator pair takes every byte up to the end of the file, blanks and line ends included. A
// file that does not open gives an empty vector.
Bytes Read(const fs::path& File) {
    std::ifstream In(File, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void Write(const fs::path& File, const Bytes& Data) {
    std::ofstream Out(File, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

// Exports Count securities cycling through 5, 6 and 7 fields, Rates rates each.
void Export(const fs::path& Dir, int Count, int Rates) {
    // Work is exported into again and again, so it is emptied first: without this, the price files
    // of a larger export would stay beside a smaller one's MASTER.
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    TMetastockExport E;
    E.SetDirectory(Dir.string());
    E.SetWriteEMASTER(true);
    for (int S = 0; S < Count; ++S) {
        E.AddSymbol("SECURITY " + IntToStr(S), "S" + IntToStr(S), 5 + S % 3);
        // Row R is dated R days after 1 March 2005: R = 1 gives 2 March with 10.25, 12, 9.5,
        // 10.375 and 2000.
        for (int R = 0; R < Rates; ++R)
            E.AddRate(EncodeDate(2005, 3, 1) + R, 10 + R * 0.25, 11 + R, 9.5, 10.5 - R * 0.125,
                      1000.0 * (R + 1));
        E.CloseSymbol();
    }
    // Comes after the last CloseSymbol. With Count 0 the loop is skipped and this is the one
    // writing call, which makes the list without securities.
    E.WriteMaster();
}

Bytes Part(const Bytes& Data, size_t From, size_t Count) {
    // Both ends are held to the size, so no iterator passes the end: of 10 bytes, From 8 and Count
    // 5 give the last two, and From 12 gives none.
    From = std::min(From, Data.size());
    return Bytes(Data.begin() + static_cast<std::ptrdiff_t>(From),
                 Data.begin() + static_cast<std::ptrdiff_t>(std::min(Data.size(), From + Count)));
}

// A journal and copies of it cut short at its signature, inside its first
// entry's line, inside its bytes, and just before the end line's line end,
// as a stop while it was written leaves it.
void WriteJournalSeeds(const fs::path& Dir, const std::string& Name, const Bytes& Journal) {
    Write(Dir / Name, Journal);
    // The signature line has 27 bytes, so 10 ends inside it and 40 ends 13 bytes after it. For an
    // empty Journal, size() - 1 wraps to the largest size_t, which the test in the loop drops, as
    // it drops a 40 past the end of a short journal.
    const size_t Cuts[] = {10, 40, Journal.size() / 2, Journal.size() - 1};
    for (const size_t Cut : Cuts)
        if (Cut < Journal.size())
            Write(Dir / (Name + "-cut-" + IntToStr(static_cast<int>(Cut))), Part(Journal, 0, Cut));
}

// The same journal in version 1: its lines without their CRCs, and "end".
Bytes VersionOne(const Bytes& Journal) {
    std::string Out = "metastock update journal 1\n";
    // The entries come from ReadJournal, not from the text, so the copy holds just what the reader
    // hands on, in its order.
    journal::ReadJournal(std::string_view(reinterpret_cast<const char*>(Journal.data()), Journal.size()),
                         [&Out](const journal::TEntry& Entry) {
                             switch (Entry.Kind) {
                                 case journal::TEntry::Whole:
                                     // One number is enough here: a whole entry's Length is also
                                     // the count of the bytes that follow its line.
                                     Out += "whole " + Entry.Name + " " + std::to_string(Entry.Length) + "\n";
                                     break;
                                 case journal::TEntry::Cut:
                                 case journal::TEntry::Tail:
                                     // Two numbers: the recorded length, then the count of bytes
                                     // that follow. Length 84 with 4 bytes kept ends the line in
                                     // "84 4".
                                     Out +=
                                         std::string(Entry.Kind == journal::TEntry::Cut ? "cut " : "tail ") +
                                         Entry.Name + " " + std::to_string(Entry.Length) + " " +
                                         std::to_string(Entry.Bytes.size()) + "\n";
                                     break;
                                 case journal::TEntry::New:
                                     Out += "new " + Entry.Name + "\n";
                                     // Leaves the callback, not just the switch, since a new file
                                     // has no earlier bytes to put after its line.
                                     return;
                             }
                             // The bytes follow with no line end of their own; the count in the
                             // line above tells where the next line starts.
                             Out += Entry.Bytes;
                         });
    Out += "end\n";
    return Bytes(Out.begin(), Out.end());
}

// The journals of real updates: an append to a database that the export
// made, its journal copied at the step where the update has begun (the hook
// leaves the append to go on and commit), and a journal that records a
// correction's tail written with TUpdateJournal itself.
void MakeJournals(const fs::path& Work, const fs::path& Out) {
    Export(Work, 3, 4);
    const std::string Folder = Work.string() + "/";
    Bytes Appended;
    // The hook is called with the name of each step and copies the journal at "flush" alone. The
    // copy must be taken inside the call, because the append goes on when the hook returns.
    testing::SetReplacementStepHook([&](const std::string& Step) {
        if (Step == "flush") Appended = Read(Work / TUpdateJournal::FileName);
    });
    std::vector<TAppendSecurity> Table(2);
    Table[0].Symbol = "S1";
    // S1 is the second security that Export wrote; NEW is in no export, so it brings a name too.
    // One append thus covers both a file that grows and a security that is added.
    Table[1].Symbol = Table[1].Name = "NEW";
    for (TAppendSecurity& Security : Table)
        for (int R = 0; R < 2; ++R) {
            TAppendRow Row;
            // The exported rates end on 4 March 2005, so rows of 1 and 2 April come after them.
            Row.Rate = {EncodeDate(2005, 4, 1) + R, 20.0, 21.0 + R, 19.5, 20.5, 500.0 * (R + 1), 0.0};
            Row.HasOpen = true;
            Security.Rows.push_back(Row);
        }
    AppendToDatabase(Folder, Table, TAppendOptions{});
    // The hook refers to the local variables Appended and Work, so it must be gone before this
    // function returns.
    testing::SetReplacementStepHook(nullptr);
    // Without this check a renamed or dropped step would leave a seed of no bytes, and nobody
    // would notice.
    if (Appended.empty()) throw Exception("the append wrote no journal before its flush");
    WriteJournalSeeds(Out, "append", Appended);
    Write(Out / "append-v1", VersionOne(Appended));

    // Read after the append has finished, so these are the bytes of the grown database.
    const Bytes Master = Read(Work / "MASTER"), EMaster = Read(Work / "EMASTER"),
                Prices = Read(Work / "F2.dat");
    {
        TUpdateJournal Journal(Folder);
        Journal.KeepWhole("MASTER", Master);
        Journal.KeepWhole("EMASTER", EMaster);
        // The offset 28 stands here twice, for KeepLength and for Part; both must change together,
        // or the kept tail would not be the bytes that stood at that offset.
        Journal.KeepLength("F2.dat", static_cast<int64_t>(Prices.size()), Part(Prices, 0, 4), 28,
                           Part(Prices, 28, 56));
        Journal.KeepLength("F3.dat", 84, Part(Read(Work / "F3.dat"), 0, 4));
        Journal.WillCreate("F5.dat");
        // Begin comes after all the entries have been given. The block then ends the object, and
        // the file it leaves is read below.
        Journal.Begin();
    }
    const Bytes Corrected = Read(Work / TUpdateJournal::FileName);
    // Taken away so that the next journal starts in a folder that holds none.
    fs::remove(Work / TUpdateJournal::FileName);
    WriteJournalSeeds(Out, "correction", Corrected);
    Write(Out / "correction-v1", VersionOne(Corrected));
    {
        TUpdateJournal Journal(Folder);
        // Begun without entries, for the shortest journal that the writer makes.
        Journal.Begin();
    }
    WriteJournalSeeds(Out, "empty", Read(Work / TUpdateJournal::FileName));
    fs::remove(Work / TUpdateJournal::FileName);
}

// The plans of a few replacements, and one cut short in its last line.
void MakePlans(const fs::path& Out) {
    // The first list is Old, the second New. Old may be empty, as in the first plan, but FuzzPlan
    // requires a sound plan to move at least one file in.
    const replacement::TPlan Plans[] = {
        {{}, {"MASTER"}},
        {{"MASTER", "EMASTER", "F1.dat", "F2.dat"}, {"F1.dat", "F2.dat", "F3.dat", "EMASTER", "MASTER"}},
        {{"MASTER", "XMASTER", "F255.dat", "F256.MWD"}, {"F1.dat", "F65535.MWD", "MASTER"}},
    };
    int I = 0;
    for (const replacement::TPlan& Plan : Plans) {
        const std::string Text = Plan.Text();
        Write(Out / ("plan-" + IntToStr(I)), Bytes(Text.begin(), Text.end()));
        // The three characters dropped include the last line end, which a sound plan must have.
        Write(Out / ("plan-cut-" + IntToStr(I)), Bytes(Text.begin(), Text.end() - 3));
        ++I;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_seeds OUTPUT_DIR\n";
        return 2;
    }
    const fs::path Out = argv[1];
    const fs::path Work = Out / "work";
    for (const char* Sub : {"master", "prices", "encodings", "csv", "journal", "plan"})
        fs::create_directories(Out / Sub);

    // No two exports share a rate count, which the names of the price seeds rely on: 1 security
    // with 3 rates gives f5-3, 3 with 2 give f5-2, f6-2 and f7-2, and 12 with 1 give f5-1, f6-1
    // and f7-1.
    for (const auto& [Count, Rates] : {std::pair{0, 0}, {1, 3}, {3, 2}, {12, 1}}) {
        Export(Work, Count, Rates);
        const Bytes Master = Read(Work / "MASTER");
        Write(Out / "master" / ("master-" + IntToStr(Count)), Master);
        if (Count > 0) {  // cut short in the last record
            Write(Out / "master" / ("short-" + IntToStr(Count)), Bytes(Master.begin(), Master.end() - 7));
        }
        // Three are enough, since Export repeats its field counts from the fourth security on and
        // a further file would overwrite a seed of the same name.
        for (int S = 0; S < Count && S < 3; ++S) {
            // Must stay the same formula as in Export, or the seed would state another field count
            // than its file has.
            const int Fields = 5 + S % 3;
            // FuzzPrices takes the first byte as the field count and the second as the record
            // length, and the rest as the price file: 5 fields give 5 and 20.
            Bytes Seed = {static_cast<uint8_t>(Fields), static_cast<uint8_t>(4 * Fields)};
            const Bytes Prices = Read(Work / ("F" + IntToStr(S + 1) + ".dat"));
            Seed.insert(Seed.end(), Prices.begin(), Prices.end());
            Write(Out / "prices" / ("f" + IntToStr(Fields) + "-" + IntToStr(Rates)), Seed);
        }
    }

    Bytes Words;
    // Each value adds 16 bytes: the double itself, then the same chunk with its first four bytes
    // replaced by the MBF form. The 12 values make 192 bytes.
    for (double X : {0.0, 0.5, -1.0, 12.25, 99.95, 1000000.0, 1050315.0, 16777217.0, 2731013.0, -8770.0,
                     1.0e39, 38426.75}) {
        uint8_t Chunk[8];
        std::memcpy(Chunk, &X, sizeof X);
        Words.insert(Words.end(), Chunk, Chunk + 8);
        // Single-precision MBF ends near 1.7e38, so 1.0e39 goes in as a double but is converted as
        // 1.0.
        StoreU32(Chunk, DoubleToMBF(X > 1.0e38 ? 1.0 : X));
        Words.insert(Words.end(), Chunk, Chunk + 8);
    }
    Write(Out / "encodings" / "worked-values", Words);

    // Price tables as to-csv writes them and as people write them by hand.
    const std::pair<const char*, std::string> Tables[] = {
        {"plain",
         "symbol,name,date,open,high,low,close,volume\n"
         "ACM,ACME CORP,2005-03-15,12.25,13,12,12.5,1000000\n"
         "ACM,ACME CORP,2005-03-16,99.94999694824219,100.5,99,100.25,250\n"
         "SIX,SIX,1999-12-31,1,2,0.5,1.5,10\n"},
        {"quoted",
         "name,symbol,date,close,high,low,volume\r\n"
         "\"Quote \"\"Q\"\", Inc\",\"Q,1\",20050315,7,7.5,-1.5,3\r\n"
         "\"Multi\nline\",M,20050316,1e3,1000,999,0\r\n"},
        {"missing-open",
         "symbol,name,date,open,high,low,close,volume\n"
         "A,A,2005-03-15,,2,1,1.5,100\n"
         "A,A,2005-03-16,1.25,2,1,1.5,100\n"},
        {"periods",
         "symbol,name,date,open,high,low,close,volume,open_interest,fields,entry,period\n"
         "W,WEEKLY,2005-03-18,12.25,13,12,12.5,1000000,5000,7,1,W\n"
         "M,MONTHLY,2005-03-31,,7.5,-1.5,7,3,,5,2,M\n"
         "D,DAILY,,,,,,,,6,3,D\n"},
    };
    // Write opens its files as binary, so the mixed line ends of "quoted" arrive unchanged.
    for (const auto& [Name, Text] : Tables) Write(Out / "csv" / Name, Bytes(Text.begin(), Text.end()));

    MakeJournals(Work, Out / "journal");
    MakePlans(Out / "plan");
    // Work lies inside the output folder but is no corpus, so it goes once the last seed is made.
    fs::remove_all(Work);
    return 0;
}
