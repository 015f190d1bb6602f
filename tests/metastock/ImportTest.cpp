/*
 * Tests of the Metastock import component: each test writes a MASTER list and price files into a
 * scratch folder, has the component read them, and compares the events, copies, columns or errors
 * that come out. ReadSymbols has to run before a price read can find its entry, since it builds
 * the list that symbols and indexes are looked up in. The fixture's handlers append what they are
 * told to two vectors, which keep growing through a test unless it clears them. Damaged input is
 * checked twice over: the right exception comes, and neither the previous list nor the recorded
 * events have changed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "TestSupport.h"
#include "metastock/Import.h"

namespace metastock {
namespace {

using testsupport::Bytes;
using testsupport::Concat;
using testsupport::Hex;
using testsupport::Master;
using testsupport::MasterEntry;
using testsupport::MessageOf;
using testsupport::PriceFile;
using testsupport::Repeat;
using testsupport::TempDir;
using testsupport::Thrown;
using testsupport::WriteFile;

// The arguments of one new-symbol event, plus CountSeen, the StockCount read from inside the
// handler. It shows how much of the list was already in place when the event came.
struct NewSymbol {
    int ID;
    bool Valid;
    std::string Name, Symbol;
    TDateTime FirstDate, LastDate;
    int CountSeen;
};

// Compared field by field with exact doubles. That works here because the sample prices, such as
// 12.25, have exact binary forms; a NaN in any field would make two equal-looking rates differ.
struct Rate {
    TDateTime Date;
    double Open, High, Low, Close, Volume;
    bool operator==(const Rate&) const = default;
};

// An import component over a scratch folder that records its events.
class ImportTest : public ::testing::Test {
protected:
    // Both handlers capture this, which stays valid because Import is a member of the same object.
    // A test that needs another handler replaces these, and from then on Symbols or Rates is
    // filled only if the new handler does it.
    ImportTest() {
        Import.SetDirectory(Dir.Path());
        Import.SetOnNewSymbol([this](TObject* Sender, int ID, bool Valid, std::string Name,
                                     std::string Symbol, TDateTime First, TDateTime Last) {
            EXPECT_EQ(Sender, &Import);
            Symbols.push_back({ID, Valid, Name, Symbol, First, Last, Import.StockCount()});
        });
        Import.SetOnStockRate([this](TObject* Sender, TDateTime Date, double Open, double High, double Low,
                                     double Close, double Volume) {
            EXPECT_EQ(Sender, &Import);
            Rates.push_back({Date, Open, High, Low, Close, Volume});
        });
    }

    // Overwrites MASTER and reads it at once, so a second call in a test replaces the component's
    // list. Symbols is not cleared, so its events add up over the calls.
    void ReadMaster(const std::vector<MasterEntry>& Entries) {
        WriteFile(Dir.File("MASTER"), Master(static_cast<uint16_t>(Entries.size()), Entries));
        Import.ReadSymbols();
    }

    // Copies the whole current list through GetStock, so the result stays as it is when a later
    // ReadSymbols rebuilds the list.
    std::vector<TStockData> List() const {
        std::vector<TStockData> Out(static_cast<size_t>(Import.StockCount()));
        for (int I = 0; I < Import.StockCount(); ++I) Import.GetStock(I, Out[static_cast<size_t>(I)]);
        return Out;
    }

    // Members are destroyed in reverse order, so Import goes before the folder it reads from.
    TempDir Dir;
    TMetastockImport Import;
    std::vector<NewSymbol> Symbols;
    std::vector<Rate> Rates;
};

// The bytes are spelled out here rather than built by the helpers, so that a mistake shared by the
// helper and the reader cannot hide. The file is a 53-byte header whose first two bytes are the
// count, then one 53-byte entry. The date bytes 58 36 00 95 are the little-endian number
// 0x95003658, which is 1050315: year 1900 + 105, month 03, day 15.
TEST_F(ImportTest, ReadsTheAcmeMasterByteForByte) {
    WriteFile(Dir.File("MASTER"), Concat({Hex("01 00 02 00"), Repeat(0, 49),
                                          Hex("01 65 00 1C 07 00 00 41 43 4D 45 20 43 4F 52 50"
                                              "20 20 20 20 20 20 20 00 00 58 36 00 95 68 36 00"
                                              "95 44 00 00 41 43 4D 20 20 20 20 20 20 20 20 20"
                                              "20 20 20 20 00")}));
    Import.ReadSymbols();
    ASSERT_EQ(Import.StockCount(), 1);
    TStockData S;
    Import.GetStock(0, S);
    EXPECT_EQ(S.ID, 1);
    EXPECT_TRUE(S.Valid);
    EXPECT_EQ(S.Name, "ACME CORP");
    EXPECT_EQ(S.Symbol, "ACM");
    EXPECT_EQ(S.FieldCount, 7);
    EXPECT_EQ(S.RecordLength, 28);
    EXPECT_EQ(S.FirstDate, EncodeDate(2005, 3, 15));
    EXPECT_EQ(S.LastDate, EncodeDate(2005, 3, 17));
    ASSERT_EQ(Symbols.size(), 1u);
    EXPECT_EQ(Symbols[0].Name, "ACME CORP");
    // The entry is already counted while its own event runs, so a handler may call GetStock for
    // it.
    EXPECT_EQ(Symbols[0].CountSeen, 1);
}

// SetDirectory stores the text as given; it is ReadSymbols that appends the delimiter, and it does
// so before it opens MASTER. That is why Directory() is normalised even after a failed open. An
// empty directory becomes the delimiter alone, so the third case looks for MASTER in the root and
// counts on none being there.
TEST_F(ImportTest, DirectoryGetsItsDelimiterEvenWhenTheOpenFails) {
    struct Case {
        std::string Given, Normalised;
    };
    const std::string Missing = Dir.Path() + "missing";
    const Case Cases[] = {{Missing, Missing + PathDelim},
                          {Missing + PathDelim, Missing + PathDelim},
                          {"", std::string(1, PathDelim)}};
    for (const Case& C : Cases) {
        Import.SetDirectory(C.Given);
        EXPECT_EQ(MessageOf<EFOpenError>([&] { Import.ReadSymbols(); }),
                  "Cannot open file " + C.Normalised + "MASTER");
        EXPECT_EQ(Import.Directory(), C.Normalised);
    }
    WriteFile(Dir.File("MASTER"), Master(0, {}));
    // Drops the delimiter that Path() ends with, so that ReadSymbols has to put it back.
    Import.SetDirectory(Dir.Path().substr(0, Dir.Path().size() - 1));
    Import.ReadSymbols();
    EXPECT_EQ(Import.Directory(), Dir.Path());
}

// An entry is valid when its periodicity is exactly a capital D and it has 5, 6 or 7 fields;
// invalid entries are listed all the same. Text ends at the first zero byte and then loses blanks
// and control characters at both ends, so "\x01\tLOWER d" gives "LOWER d" and a name that starts
// with a zero byte gives an empty one. Bytes from 0x80 up are kept unchanged.
TEST_F(ImportTest, ValidityAndTextFields) {
    struct Case {
        MasterEntry Entry;
        bool Valid;
        std::string Name, Symbol;
    };
    const auto Entry = [](char Periodicity, uint8_t Fields, std::string Name, std::string Symbol) {
        MasterEntry E;
        E.Periodicity = Periodicity;
        E.FieldCount = Fields;
        E.Name = std::move(Name);
        E.Symbol = std::move(Symbol);
        return E;
    };
    const std::vector<Case> Cases = {
        {Entry('D', 5, "ACME", "A"), true, "ACME", "A"},
        {Entry('D', 6, "  ACME    ", "B"), true, "ACME", "B"},
        {Entry('D', 7, std::string("ACME\0XYZ", 8), "C"), true, "ACME", "C"},
        {Entry('d', 7, "\x01\tLOWER d", "D"), false, "LOWER d", "D"},
        {Entry('W', 7, "WEEKLY", "E"), false, "WEEKLY", "E"},
        {Entry('M', 5, "MONTHLY", "M"), false, "MONTHLY", "M"},
        {Entry('\x80', 6, "EURO", "X"), false, "EURO", "X"},
        {Entry('D', 4, "FOUR", "F"), false, "FOUR", "F"},
        {Entry('D', 8, "EIGHT", "G"), false, "EIGHT", "G"},
        {Entry('D', 0, std::string("\0ABC", 4), "H"), false, "", "H"},
        {Entry('D', 255, "SIXTEEN LETTERS!", "FOURTEENCHARSX"), false, "SIXTEEN LETTERS!", "FOURTEENCHARSX"},
        {Entry('D', 7, "\xc4pfel \xe9t\xe9", " \xb5SYM "), true, "\xc4pfel \xe9t\xe9", "\xb5SYM"},
    };
    std::vector<MasterEntry> Entries;
    for (const Case& C : Cases) Entries.push_back(C.Entry);
    // A symbol of 14 characters is read whole, whatever follows the field.
    Bytes File = Master(static_cast<uint16_t>(Entries.size()), Entries);
    // 53 * 11 skips the header and ten entries, which leads to the entry with index 10, the one
    // with the 14-character symbol. The symbol starts at byte 36 of an entry, so byte 50 is the
    // first one behind it. A reader that ran on to a zero byte would return XYZ as part of the
    // symbol.
    std::memcpy(File.data() + 53 * 11 + 50, "XYZ", 3);
    WriteFile(Dir.File("MASTER"), File);
    Import.ReadSymbols();
    ASSERT_EQ(Symbols.size(), Cases.size());
    const auto List = this->List();
    // The list and the events are checked side by side, since both have to carry the same trimmed
    // text and the same validity.
    for (size_t I = 0; I < Cases.size(); ++I) {
        EXPECT_EQ(List[I].Valid, Cases[I].Valid) << I;
        EXPECT_EQ(List[I].Name, Cases[I].Name) << I;
        EXPECT_EQ(Symbols[I].Valid, Cases[I].Valid) << I;
        EXPECT_EQ(Symbols[I].Name, Cases[I].Name) << I;
        EXPECT_EQ(List[I].FieldCount, Cases[I].Entry.FieldCount) << I;
        EXPECT_EQ(List[I].Periodicity, Cases[I].Entry.Periodicity) << I;
        EXPECT_EQ(List[I].Symbol, Cases[I].Symbol) << I;
    }
}

// File numbers 0 and 255 are the ends of the one-byte range and must come through unsigned. A
// stored date that is zero or names no valid day becomes 0.0 and raises no error. 0x9626B014
// decodes to 2731013, that is year 1900 + 273, month 10, day 13, which is day number 99999.
TEST_F(ImportTest, FileNumbersAndDatesAsStored) {
    MasterEntry Zero;
    Zero.FileNumber = 0;
    Zero.FirstDate = 0x9626B014;  // 13 October 2173
    Zero.LastDate = 0x8E890800;   // -8770: no valid date
    MasterEntry Top;
    Top.FileNumber = 255;
    Top.FirstDate = 0x95003659;  // 1050315.125: the fraction is dropped
    Top.LastDate = 0;
    ReadMaster({Zero, Top});
    const auto List = this->List();
    EXPECT_EQ(List[0].ID, 0);
    EXPECT_EQ(List[0].FirstDate, 99999.0);
    EXPECT_EQ(List[0].LastDate, 0.0);
    EXPECT_EQ(List[1].ID, 255);
    EXPECT_EQ(List[1].FirstDate, EncodeDate(2005, 3, 15));
    EXPECT_EQ(List[1].LastDate, 0.0);
}

// Kept is filled from index 2, which no longer exists after the second read, yet it must still
// hold its text. The count of 3 events comes from the first read alone, because the handler is
// gone before the second.
TEST_F(ImportTest, ListIsRebuiltAndCopiesStayIndependent) {
    MasterEntry A, B, C;
    A.Symbol = "A";
    B.Symbol = "B";
    C.Symbol = "C";
    ReadMaster({A, B, C});
    TStockData Kept;
    Import.GetStock(2, Kept);
    Import.SetOnNewSymbol(nullptr);  // the list is built without a handler too
    ReadMaster({C});
    ASSERT_EQ(Import.StockCount(), 1);
    EXPECT_EQ(List()[0].Symbol, "C");
    EXPECT_EQ(Kept.Symbol, "C");
    EXPECT_EQ(Symbols.size(), 3u);
    ReadMaster({});
    EXPECT_EQ(Import.StockCount(), 0);
}

// Index 0 is already out of range while the list is empty, and with one entry the first bad index
// is 1, equal to the count. A refused call must leave the caller's record untouched, which the
// preset symbol shows.
TEST_F(ImportTest, GetStockOutOfRange) {
    TStockData Data;
    Data.Symbol = "UNCHANGED";
    for (int Index : {0, -1}) {
        EXPECT_THROW(Import.GetStock(Index, Data), Exception);
    }
    MasterEntry A;
    ReadMaster({A});
    for (int Index : {-1, 1})
        EXPECT_EQ(MessageOf<Exception>([&] { Import.GetStock(Index, Data); }), "Index out of range") << Index;
    EXPECT_EQ(Data.Symbol, "UNCHANGED");
}

// The count is stored in 16 bits and taken as signed: 32768 reads as -32768 and 65535 as -1. Both
// are refused before the old list is dropped, so KEPT is still there and its single event remains
// the only one.
TEST_F(ImportTest, NegativeFileCountKeepsThePreviousList) {
    MasterEntry A;
    A.Symbol = "KEPT";
    ReadMaster({A});
    for (uint16_t Count : {32768, 65535}) {
        SCOPED_TRACE(Count);
        WriteFile(Dir.File("MASTER"), Master(Count, {A}));
        if (const auto E = Thrown<ERangeError>([&] { Import.ReadSymbols(); })) {
            // The platform's text, with the file and the cause beside it.
            EXPECT_STREQ(E->what(), "Range check error");
            EXPECT_EQ(MessageWithReason(*E), "Range check error: the FileCount of " + Dir.File("MASTER") +
                                                 " is " + std::to_string(Count) +
                                                 ", negative as a signed 16-bit number");
        }
        ASSERT_EQ(Import.StockCount(), 1);
        EXPECT_EQ(List()[0].Symbol, "KEPT");
    }
    EXPECT_EQ(Symbols.size(), 1u);
}

// 32767 is the highest count that is still positive in a signed 16-bit number, one below the first
// refused value.
TEST_F(ImportTest, LargestFileCountIsAccepted) {
    std::vector<MasterEntry> Entries(32767);
    ReadMaster(Entries);
    EXPECT_EQ(Import.StockCount(), 32767);
}

// The full file has 53 * 4 = 212 bytes. The cuts leave 10 bytes, inside the header; 159, one whole
// entry missing; and 211, one byte missing. In the last two, at least two entries are intact, so
// the absence of events shows that the length is checked before anything is reported or replaced.
TEST_F(ImportTest, ShortMasterIsRejectedBeforeAnyEvent) {
    MasterEntry A;
    A.Symbol = "KEPT";
    ReadMaster({A});
    Symbols.clear();
    const Bytes Three = Master(3, {A, A, A});
    const Bytes Cases[] = {Bytes(Three.begin(), Three.begin() + 10), Bytes(Three.begin(), Three.end() - 53),
                           Bytes(Three.begin(), Three.end() - 1)};
    for (const Bytes& Short : Cases) {
        WriteFile(Dir.File("MASTER"), Short);
        const std::string Message = MessageOf<EReadError>([&] { Import.ReadSymbols(); });
        EXPECT_NE(Message.find(Dir.File("MASTER")), std::string::npos) << Short.size() << ": " << Message;
        EXPECT_TRUE(Symbols.empty());
        ASSERT_EQ(Import.StockCount(), 1);
        EXPECT_EQ(List()[0].Symbol, "KEPT");
    }
}

// The handler throws on the first of two entries, yet the count is 2: the whole list is in place
// before events start, and an error from a handler does not roll it back.
TEST_F(ImportTest, HandlerErrorLeavesReadSymbolsAndClosesTheFile) {
    MasterEntry A, B;
    A.Symbol = "A";
    B.Symbol = "B";
    Import.SetOnNewSymbol([](TObject*, int, bool, std::string, std::string Symbol, TDateTime, TDateTime) {
        if (Symbol == "A") throw Exception("stop");
    });
    EXPECT_THROW(ReadMaster({A, B}), Exception);
    EXPECT_EQ(Import.StockCount(), 2);
    EXPECT_EQ(List()[0].Symbol, "A");
    // MASTER was closed: it can be opened again at once.
    Import.SetOnNewSymbol(nullptr);
    EXPECT_NO_THROW(Import.ReadSymbols());
}

// Writer stays open until the end of the test, so its hold on MASTER is in force when ReadSymbols
// tries to open the file.
TEST_F(ImportTest, MasterHeldByAWriterCannotBeOpened) {
    WriteFile(Dir.File("MASTER"), Master(0, {}));
    TFileStream Writer(Dir.File("MASTER"), fmCreate);
    EXPECT_THROW(Import.ReadSymbols(), EFOpenError);
}

// ---- Prices ----

const std::vector<uint32_t> kSeven = {0x95003658, 0x84440000, 0x84500000, 0x84400000,
                                      0x84480000, 0x94742400, 0x02000000};
// The decoded form of the first six numbers of kSeven. For 0x84440000 the top byte 0x84 gives the
// power 2^(132-128) = 16, and the rest with its implied leading bit is 0xC4 / 256 = 0.765625, so
// the open is 12.25. The seventh number is not part of the event.
const Rate kExample = {EncodeDate(2005, 3, 15), 12.25, 13.0, 12.0, 12.5, 1000000.0};

#ifndef _WIN32
// Each read runs in a child with an alarm, so that an open that waits fails
// the test instead of hanging it (fork and alarm: POSIX only).
TEST_F(ImportTest, NotRegularFilesAreRefusedWithoutWaiting) {
    MasterEntry E;
    E.Symbol = "S";
    for (const testsupport::NotRegularFile& Kind : testsupport::NotRegularFiles()) {
        for (const char* Place : {"MASTER", "F1.dat"}) {
            SCOPED_TRACE(std::string(Kind.What) + " as " + Place);
            // Both names are removed first, because the previous round left something other than a
            // regular file under one of them. Both then start as good files, so only the one at
            // Place can cause the error: MASTER stops ReadSymbols, F1.dat stops ReadRates.
            for (const char* Name : {"MASTER", "F1.dat"}) std::filesystem::remove_all(Dir.File(Name));
            WriteFile(Dir.File("MASTER"), Master(1, {E}));
            WriteFile(Dir.File("F1.dat"), PriceFile(28, 2, {kSeven}));
            Kind.Make(Dir.File(Place));
            const std::string Report = testsupport::InChildProcess([&] {
                // An unhandled alarm ends the child after five seconds, so an open that blocks
                // yields no matching report. What the child does to Import is lost to the parent,
                // hence the outcome travels back as text.
                alarm(5);
                try {
                    Import.ReadSymbols();
                    Import.ReadRates("S");
                } catch (const EFOpenError& Error) {
                    return std::string(Error.what()) + ": " + Error.Reason();
                }
                return std::string("read without an error");
            });
            EXPECT_EQ(Report, "Cannot open file " + Dir.File(Place) + ": " + Kind.Reason);
        }
    }
}
#endif

TEST_F(ImportTest, ReadsRecordsOfFiveSixAndSevenFields) {
    const std::vector<uint32_t> Six(kSeven.begin(), kSeven.end() - 1);
    // A record of five fields has no open: date, high, low, close, volume. One of six has the open
    // and lacks the seventh number.
    const std::vector<uint32_t> Five = {kSeven[0], kSeven[2], kSeven[3], kSeven[4], kSeven[5]};
    MasterEntry E5, E6, E7;
    E5.FileNumber = 1, E5.FieldCount = 5, E5.RecordLength = 20, E5.Symbol = "FIVE";
    E6.FileNumber = 2, E6.FieldCount = 6, E6.RecordLength = 24, E6.Symbol = "SIX";
    E7.FileNumber = 3, E7.FieldCount = 7, E7.RecordLength = 28, E7.Symbol = "SEVEN";
    ReadMaster({E5, E6, E7});
    WriteFile(Dir.File("F1.dat"), PriceFile(20, 2, {Five}));
    WriteFile(Dir.File("F2.dat"), PriceFile(24, 2, {Six}));
    // The 7-field record exactly as the format shows it, after a header with
    // nonzero bytes 0 and 1.
    WriteFile(Dir.File("F3.dat"), Concat({Hex("FF FF 02 00"), Repeat(0, 24),
                                          Hex("58 36 00 95 00 00 44 84 00 00 50 84 00 00 40 84"
                                              "00 00 48 84 00 24 74 94 00 00 00 02")}));
    Import.ReadRates("FIVE");
    Import.ReadRates("SIX");
    Import.ReadRates("SEVEN");
    Rate FiveRate = kExample;
    // The event has no way to leave a price out, so a missing open is reported as -1.
    FiveRate.Open = -1.0;
    EXPECT_EQ(Rates, (std::vector<Rate>{FiveRate, kExample, kExample}));
}

// The stored count is one more than the number of records: 5001 means 5000 events, and both 1 and
// 0 mean none, so 0 must not wrap round to a huge number. The same 5000 records are passed for
// each count, which shows that the count and not the file's length ends the read.
TEST_F(ImportTest, RecordCountGivesTheNumberOfEvents) {
    MasterEntry E;
    E.Symbol = "S";
    ReadMaster({E});
    std::vector<std::vector<uint32_t>> Records;
    for (uint32_t I = 0; I < 5000; ++I) {  // spans several read buffers
        auto R = kSeven;
        // The number is 2048 + I / 4096, so each record has its own close and one that is lost,
        // repeated or out of order shows up.
        R[4] = 0x8C000000 | I;  // a distinct close each
        Records.push_back(R);
    }
    for (uint16_t Count : {0, 1, 2, 5001}) {
        Rates.clear();
        WriteFile(Dir.File("F1.dat"), PriceFile(28, Count, Records));
        Import.ReadRates("S");
        ASSERT_EQ(Rates.size(), Count > 1 ? Count - 1u : 0u) << Count;
        for (size_t I = 0; I < Rates.size(); ++I) ASSERT_EQ(Rates[I].Close, MBFToDouble(Records[I][4])) << I;
    }
}

// RecordLength tells where the first record begins, here at byte 32, although a record of seven
// fields takes only 28 bytes.
TEST_F(ImportTest, FirstRecordStartsAtRecordLength) {
    MasterEntry E;
    E.RecordLength = 32;
    E.Symbol = "S";
    ReadMaster({E});
    WriteFile(Dir.File("F1.dat"), PriceFile(32, 2, {kSeven}));
    Import.ReadRates("S");
    EXPECT_EQ(Rates, std::vector<Rate>{kExample});
}

// F1.dat is a single byte, too short for any header, and still raises no error: the field count
// decides before the length of the file matters.
TEST_F(ImportTest, UnsupportedFieldCountReportsNothing) {
    MasterEntry Four, Eight;
    Four.FieldCount = 4, Four.FileNumber = 1, Four.Symbol = "FOUR";
    Eight.FieldCount = 8, Eight.FileNumber = 2, Eight.Symbol = "EIGHT";
    ReadMaster({Four, Eight});
    WriteFile(Dir.File("F1.dat"), Hex("00"));
    WriteFile(Dir.File("F2.dat"), PriceFile(32, 3, {kSeven, kSeven}));
    EXPECT_NO_THROW(Import.ReadRates("FOUR"));
    EXPECT_NO_THROW(Import.ReadRates("EIGHT"));
    EXPECT_TRUE(Rates.empty());
}

// The two ACM files hold one and two records, so a single new rate proves that the first entry was
// used. Case and blanks count in the comparison; nothing is trimmed from what the caller passes.
TEST_F(ImportTest, SymbolIsMatchedExactlyAndFirstWins) {
    EXPECT_THROW(Import.ReadRates("S"), Exception);  // before any ReadSymbols
    MasterEntry First, Second, Invalid;
    First.FileNumber = 1, First.Symbol = "ACM";
    Second.FileNumber = 2, Second.Symbol = "ACM";
    Invalid.FileNumber = 3, Invalid.Symbol = "INV", Invalid.Periodicity = 'W', Invalid.FieldCount = 6,
    Invalid.RecordLength = 24;
    ReadMaster({First, Second, Invalid});
    WriteFile(Dir.File("F1.dat"), PriceFile(28, 2, {kSeven}));
    WriteFile(Dir.File("F2.dat"), PriceFile(28, 3, {kSeven, kSeven}));
    WriteFile(Dir.File("F3.dat"),
              PriceFile(24, 2, {std::vector<uint32_t>(kSeven.begin(), kSeven.end() - 1)}));
    for (const char* Wrong : {"acm", " ACM", "ACM ", ""})
        EXPECT_EQ(MessageOf<Exception>([&] { Import.ReadRates(Wrong); }), "Can not find symbol file")
            << Wrong;
    EXPECT_TRUE(Rates.empty());
    Import.ReadRates("ACM");
    EXPECT_EQ(Rates.size(), 1u);
    Import.ReadRates("INV");  // listed as not valid, read all the same
    EXPECT_EQ(Rates.size(), 2u);
}

// By index, the second entry of a repeated symbol can be reached, which ReadRates cannot do. The
// files hold one and two records, so the totals 2 and then 3 tell which one was read.
TEST_F(ImportTest, ReadStockRatesReadsEachOfTwoEntriesWithOneSymbol) {
    MasterEntry First, Second;
    First.FileNumber = 1, First.Symbol = "ACM";
    Second.FileNumber = 2, Second.Symbol = "ACM";
    ReadMaster({First, Second});
    WriteFile(Dir.File("F1.dat"), PriceFile(28, 2, {kSeven}));
    WriteFile(Dir.File("F2.dat"), PriceFile(28, 3, {kSeven, kSeven}));
    Import.ReadStockRates(1);
    EXPECT_EQ(Rates.size(), 2u);
    Import.ReadStockRates(0);
    EXPECT_EQ(Rates.size(), 3u);
    for (int Wrong : {-1, 2})
        EXPECT_EQ(MessageOf<Exception>([&] { Import.ReadStockRates(Wrong); }), "Index out of range") << Wrong;
    EXPECT_EQ(Rates.size(), 3u);
}

// More records than one block holds, so that records are decoded after the
// handler has changed the list.
TEST_F(ImportTest, ReadStockRatesKeepsTheEntryItStartedWith) {
    MasterEntry Other, Seven;
    Other.FileNumber = 1;
    Seven.FileNumber = 2;
    Seven.Symbol = "S";
    MasterEntry Five = Seven;
    Five.FieldCount = 5;
    Five.RecordLength = 20;
    // The three lists make index 1 disappear with the whole list, disappear alone, or turn into an
    // entry for the same file with 5 fields. A read that looked its entry up again would go out of
    // range or cut the 28-byte records into 20-byte ones.
    const std::vector<std::vector<MasterEntry>> NewLists = {{}, {Other}, {Other, Five}};
    for (const std::vector<MasterEntry>& NewList : NewLists) {
        SCOPED_TRACE(NewList.size());
        ReadMaster({Other, Seven});
        WriteFile(Dir.File("F2.dat"), PriceFile(28, 3001, std::vector<std::vector<uint32_t>>(3000, kSeven)));
        Rates.clear();
        bool Reread = false;
        // The handler refers to Reread and NewList of this round, so it has to be replaced before
        // prices are read in the next one. Reread makes it rewrite the list on the first record
        // only.
        Import.SetOnStockRate(
            [&](TObject*, TDateTime Date, double Open, double High, double Low, double Close, double Volume) {
                Rates.push_back({Date, Open, High, Low, Close, Volume});
                if (Reread) return;
                Reread = true;
                WriteFile(Dir.File("MASTER"), Master(static_cast<uint16_t>(NewList.size()), NewList));
                Import.ReadSymbols();
            });
        Import.ReadStockRates(1);
        EXPECT_EQ(Import.StockCount(), static_cast<int>(NewList.size()));
        ASSERT_EQ(Rates.size(), 3000u);
        EXPECT_EQ(std::count(Rates.begin(), Rates.end(), kExample), 3000);
    }
}

// The records come as raw bytes, 28 for each, packed one after another from byte 32 on. The pieces
// joined together must equal the file behind its header, and the altered last record shows that
// the end arrives as well.
TEST_F(ImportTest, ReadStockRecordsHandsOnTheRecordsAsStored) {
    MasterEntry Seven, Wide;
    Seven.Symbol = "S", Seven.RecordLength = 32;  // records start after a longer header
    Wide.FileNumber = 2, Wide.Symbol = "W", Wide.FieldCount = 8;
    ReadMaster({Seven, Wide});
    std::vector<std::vector<uint32_t>> Many(5000, kSeven);
    Many[4999][1] = 0x01020304;
    const Bytes Data = PriceFile(32, 5001, Many);
    WriteFile(Dir.File("F1.dat"), Data);
    WriteFile(Dir.File("F2.dat"), PriceFile(32, 2, {{1, 2, 3, 4, 5, 6, 7, 8}}));
    Bytes Seen;
    size_t Blocks = 0;
    const auto Collect = [&](const uint8_t* Records, size_t Count) {
        Seen.insert(Seen.end(), Records, Records + Count * 28);
        ++Blocks;
    };
    Import.ReadStockRecords(0, Collect);
    EXPECT_EQ(Seen, Bytes(Data.begin() + 32, Data.end()));
    EXPECT_GT(Blocks, 1u);  // bounded blocks, not the whole file
    Seen.clear();
    Import.ReadStockRecords(1, Collect);  // 8 fields: nothing
    EXPECT_TRUE(Seen.empty());
    EXPECT_THROW(Import.ReadStockRecords(2, Collect), Exception);
}

// ReadStockRates serves as the reference for the columns, row by row. The two differ in one point:
// where a record has no open, the event says -1 and the column holds NaN.
TEST_F(ImportTest, ReadStockColumnsDecodesWhatReadStockRatesReports) {
    MasterEntry Five, Seven, Wide;
    Five.Symbol = "F", Five.FieldCount = 5, Five.RecordLength = 20;
    Seven.FileNumber = 2, Seven.Symbol = "S", Seven.RecordLength = 32;  // a longer header
    Wide.FileNumber = 3, Wide.Symbol = "W", Wide.FieldCount = 8;
    ReadMaster({Five, Seven, Wide});
    const std::vector<uint32_t> Five0 = {kSeven[0], kSeven[2], kSeven[3], kSeven[4], kSeven[5]};
    WriteFile(Dir.File("F1.dat"), PriceFile(20, 3, {Five0, Five0}));
    std::vector<std::vector<uint32_t>> Many(5000, kSeven);
    // The seventh field holds the row number, which this format stores exactly for values this
    // small. A block written at the wrong offset in the columns would therefore be noticed.
    for (size_t I = 0; I < Many.size(); ++I) Many[I][6] = DoubleToMBF(static_cast<double>(I));
    WriteFile(Dir.File("F2.dat"), PriceFile(32, 5001, Many));
    WriteFile(Dir.File("F3.dat"), PriceFile(32, 2, {{1, 2, 3, 4, 5, 6, 7, 8}}));

    for (int Index : {0, 1}) {
        Rates.clear();
        Import.ReadStockRates(Index);
        std::vector<double> Columns[7];
        size_t Allocated = 0;
        // The callback gets the number of records and returns where to write them. It must be
        // called once: the pointers lead into Columns, and another resize could move that storage.
        Import.ReadStockColumns(Index, [&](size_t Count) {
            ++Allocated;
            for (auto& Column : Columns) Column.resize(Count);
            return TRateColumns{Columns[0].data(), Columns[1].data(), Columns[2].data(), Columns[3].data(),
                                Columns[4].data(), Columns[5].data(), Columns[6].data()};
        });
        EXPECT_EQ(Allocated, 1u);
        ASSERT_EQ(Columns[0].size(), Rates.size());
        for (size_t I = 0; I < Rates.size(); ++I) {
            EXPECT_EQ(Columns[0][I], Rates[I].Date);
            EXPECT_EQ(std::isnan(Columns[1][I]), Index == 0);
            if (Index == 1) {
                EXPECT_EQ(Columns[1][I], Rates[I].Open);
                ASSERT_EQ(Columns[6][I], static_cast<double>(I));  // stored, block by block
            }
            EXPECT_EQ(Columns[2][I], Rates[I].High);
            EXPECT_EQ(Columns[5][I], Rates[I].Volume);
        }
    }
    // The callback is expected even when there is nothing to read; starting from 99 tells a call
    // with 0 from no call at all.
    size_t Asked = 99;
    Import.ReadStockColumns(2, [&](size_t Count) {  // 8 fields: no records
        Asked = Count;
        return TRateColumns{};
    });
    EXPECT_EQ(Asked, 0u);
    WriteFile(Dir.File("F2.dat"), PriceFile(32, 5001, {kSeven}));  // short: refused before Allocate
    EXPECT_THROW(Import.ReadStockColumns(1,
                                         [](size_t) -> TRateColumns {
                                             ADD_FAILURE();
                                             return {};
                                         }),
                 EReadError);
}

// The name is F, the file number and .dat, put directly behind the directory. Since ReadSymbols is
// what adds the delimiter, a directory set after it is joined without one, and the file read here
// has a name that ends in xF3.dat.
TEST_F(ImportTest, PriceFileNameComesFromDirectoryAndFileNumber) {
    MasterEntry E;
    E.FileNumber = 3;
    E.Symbol = "S";
    ReadMaster({E});
    EXPECT_EQ(MessageOf<EFOpenError>([&] { Import.ReadRates("S"); }),
              "Cannot open file " + Dir.File("F3.dat"));
    // A Directory assigned after ReadSymbols is used as it stands.
    const std::string Bare = Dir.Path() + "x";
    Import.SetDirectory(Bare);
    WriteFile(Bare + "F3.dat", PriceFile(28, 2, {kSeven}));
    Import.ReadRates("S");
    EXPECT_EQ(Rates.size(), 1u);
}

// The full file has 28 * 4 = 112 bytes. The lengths are an empty file, a cut inside the count at
// bytes 2 and 3, one byte short of the header, one record short (84) and one byte short (111).
// With 84 bytes two records are whole, yet none may be reported.
TEST_F(ImportTest, ShortPriceFileIsRejectedBeforeAnyEvent) {
    MasterEntry E;
    E.Symbol = "S";
    ReadMaster({E});
    const Bytes Full = PriceFile(28, 4, {kSeven, kSeven, kSeven});
    for (size_t Length : {size_t{0}, size_t{3}, size_t{27}, Full.size() - 28, Full.size() - 1}) {
        WriteFile(Dir.File("F1.dat"), Bytes(Full.begin(), Full.begin() + static_cast<long>(Length)));
        EXPECT_NE(MessageOf<EReadError>([&] { Import.ReadRates("S"); }).find(Dir.File("F1.dat")),
                  std::string::npos)
            << Length;
        EXPECT_TRUE(Rates.empty()) << Length;
    }
}

// An error from the handler ends the read at that record, so the other two are not reported, and
// it reaches the caller. The same file is then read again with no handler assigned.
TEST_F(ImportTest, HandlerErrorStopsTheReadAndClosesTheFile) {
    MasterEntry E;
    E.Symbol = "S";
    ReadMaster({E});
    WriteFile(Dir.File("F1.dat"), PriceFile(28, 4, {kSeven, kSeven, kSeven}));
    int Calls = 0;
    Import.SetOnStockRate([&](TObject*, TDateTime, double, double, double, double, double) {
        ++Calls;
        throw Exception("stop");
    });
    EXPECT_THROW(Import.ReadRates("S"), Exception);
    EXPECT_EQ(Calls, 1);
    Import.SetOnStockRate(nullptr);  // unassigned: read, nothing reported
    EXPECT_NO_THROW(Import.ReadRates("S"));
    TFileStream Again(Dir.File("F1.dat"), fmOpenRead);
}

}  // namespace
}  // namespace metastock
