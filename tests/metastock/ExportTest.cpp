/*
 * Drives the exporter through its call sequence and checks the files it leaves in a temporary
 * directory. AddSymbol creates the next price file, F1.dat, F2.dat and so on; AddRate,
 * AddCheckedRate or AddRecords append to it; CloseSymbol, the next AddSymbol, Clear or the
 * destructor completes its header. MASTER and, when switched on, EMASTER come from WriteMaster, so
 * a test calls that before reading them. Expected results are literal bytes, or what the import or
 * a second exporter gives for the same input. gtest builds a new fixture for each test, so the
 * tests share nothing but the constants.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <random>

#include "TestSupport.h"
#include "metastock/Export.h"
#include "metastock/Import.h"

namespace metastock {
namespace {

using testsupport::Bytes;
using testsupport::Concat;
using testsupport::Hex;
using testsupport::ReadFile;
using testsupport::Repeat;
using testsupport::TempDir;
using testsupport::WriteFile;

// As a date code this is (2005 - 1900) * 10000 + 3 * 100 + 15 = 1050315, which appears in the
// price files and in MASTER as 58 36 00 95. Those bytes recur in the expectations below.
const TDateTime kMarch15 = EncodeDate(2005, 3, 15);
// Code 1050317, bytes 68 36 00 95. One unit of the fraction is worth 1/8 at this size, so two days
// add 16, or 0x10, to the lowest byte.
const TDateTime kMarch17 = EncodeDate(2005, 3, 17);

// Gives each test an empty directory and an exporter already pointed at it. EMASTER output stays
// off until a test calls SetWriteEMASTER.
class ExportTest : public ::testing::Test {
protected:
    ExportTest() { Export.SetDirectory(Dir.Path()); }

    // One security with the example day as its only rate.
    void ExampleDay(int FieldCount) {
        // Every call takes the next file number, so calling this repeatedly fills F1.dat, F2.dat
        // and so on. The five values are exact in a 4-byte real, which keeps rounding out of the
        // expected bytes.
        Export.AddSymbol("ACME CORP", "ACM", FieldCount);
        Export.AddRate(kMarch15, 12.25, 13.0, 12.0, 12.5, 1000000.0);
        Export.CloseSymbol();
    }

    // Cuts record Index out of a file of equally long records. Index 0 is the header, which is
    // padded to the full record length, so the first security or rate is record 1. The file must
    // hold at least (Index + 1) * Length bytes.
    Bytes Record(const std::string& File, size_t Index, size_t Length) {
        const Bytes All = ReadFile(Dir.File(File));
        return Bytes(All.begin() + static_cast<long>(Index * Length),
                     All.begin() + static_cast<long>((Index + 1) * Length));
    }

    // Declared before Export so that it is destroyed after it: the exporter's destructor still
    // completes an open price file, and needs the directory for that.
    TempDir Dir;
    TMetastockExport Export;
};

// Without securities each index file is a lone header: count 0, next file number 1, then padding
// up to the record length. That is 4 + 49 = 53 bytes of MASTER, padded with zeros, and 4 + 188 =
// 192 bytes of EMASTER, padded with spaces.
TEST_F(ExportTest, EmptyIndexFiles) {
    Export.SetWriteEMASTER(true);
    Export.Clear();
    Export.WriteMaster();
    EXPECT_EQ(ReadFile(Dir.File("MASTER")), Concat({Hex("00 00 01 00"), Repeat(0, 49)}));
    EXPECT_EQ(ReadFile(Dir.File("EMASTER")), Concat({Hex("00 00 01 00"), Repeat(' ', 188)}));
    // Price files come from AddSymbol, so neither Clear nor WriteMaster may create one.
    EXPECT_FALSE(std::filesystem::exists(Dir.File("F1.dat")));
}

TEST_F(ExportTest, AcmeIndexRecordsByteForByte) {
    Export.SetWriteEMASTER(true);
    Export.AddSymbol("ACME CORP", "ACM", 7);
    // The later date goes in first, so the index records show the right range only if it is taken
    // from the dates and not from the order of the calls.
    Export.AddRate(kMarch17, 1, 1, 1, 1, 1);
    Export.AddRate(kMarch15, 1, 1, 1, 1, 1);
    Export.CloseSymbol();
    Export.WriteMaster();
    // In the record, byte 0 is the file number, byte 3 the record length (0x1C = 28), byte 4 the
    // field count, bytes 7 to 22 the name, 25 to 28 the first date, 29 to 32 the last date, 33 the
    // periodicity and 36 to 51 the symbol. Later tests index by these offsets.
    EXPECT_EQ(ReadFile(Dir.File("MASTER")), Concat({Hex("01 00 02 00"), Repeat(0, 49),
                                                    Hex("01 65 00 1C 07 00 00 41 43 4D 45 20 43 4F 52 50"
                                                        "20 20 20 20 20 20 20 00 00 58 36 00 95 68 36 00"
                                                        "95 44 00 00 41 43 4D 20 20 20 20 20 20 20 20 20"
                                                        "20 20 20 20 00")}));
    // EMASTER stores its dates as IEEE singles, so 1050315 is 58 36 80 49 here and 58 36 00 95 in
    // MASTER. The file number is at offset 2, the field count at 6, the symbol at 11, the name at
    // 32 and the periodicity at 60. Name and symbol are filled up with zero bytes, where MASTER
    // uses spaces.
    EXPECT_EQ(ReadFile(Dir.File("EMASTER")), Concat({Hex("01 00 02 00"), Repeat(' ', 188),
                                                     Hex("20 20 01 20 20 20 07 20 20 20 20 41 43 4D 00 00"
                                                         "00 00 00 00 00 00 00 00 00 00 00 20 20 20 20 20"
                                                         "41 43 4D 45 20 43 4F 52 50 00 00 00 00 00 00 00"
                                                         "20 20 20 20 20 20 20 20 20 20 20 20 44 20 20 20"
                                                         "58 36 80 49 20 20 20 20 68 36 80 49 20 20 20 20"),
                                                     Repeat(' ', 112)}));
}

// A security's Periodicity byte goes into its MASTER and EMASTER records,
// whatever byte it is; the rest of the files are those of a daily security.
TEST_F(ExportTest, ThePeriodicityByteGoesIntoMasterAndEMaster) {
    Export.SetWriteEMASTER(true);
    // This call passes no periodicity and gets 'D', so security 1 is the reference for the five
    // that follow.
    ExampleDay(7);
    const char Periodicities[] = {'W', 'M', 'D', 'x', '\0'};
    for (const char Periodicity : Periodicities) {
        Export.AddSymbol("ACME CORP", "ACM", 7, Periodicity);
        Export.AddRate(kMarch15, 12.25, 13.0, 12.0, 12.5, 1000000.0);
        Export.CloseSymbol();
    }
    Export.WriteMaster();
    const Bytes Daily = Record("MASTER", 1, 53), DailyE = Record("EMASTER", 1, 192);
    EXPECT_EQ(Daily[33], 'D');
    EXPECT_EQ(DailyE[60], 'D');
    TMetastockImport Import;
    Import.SetDirectory(Dir.Path());
    Import.ReadSymbols();
    for (size_t I = 0; I < std::size(Periodicities); ++I) {
        SCOPED_TRACE(I);
        Bytes Master = Record("MASTER", I + 2, 53), EMaster = Record("EMASTER", I + 2, 192);
        EXPECT_EQ(Master[33], static_cast<uint8_t>(Periodicities[I]));
        EXPECT_EQ(EMaster[60], static_cast<uint8_t>(Periodicities[I]));
        // Apart from the byte and the file number, the record of the daily one.
        Master[0] = Daily[0], Master[33] = 'D', EMaster[2] = DailyE[2], EMaster[60] = 'D';
        EXPECT_EQ(Master, Daily);
        EXPECT_EQ(EMaster, DailyE);
        // The periodicity stays out of the price file, so the files are equal although their index
        // records differ.
        EXPECT_EQ(ReadFile(Dir.File("F" + std::to_string(I + 2) + ".dat")), ReadFile(Dir.File("F1.dat")));
        TStockData Stock;
        Import.GetStock(static_cast<int>(I + 1), Stock);
        EXPECT_EQ(Stock.Periodicity, Periodicities[I]);
        // The import still lists a security that is not daily and returns its byte, but marks it
        // as not valid.
        EXPECT_EQ(Stock.Valid, Periodicities[I] == 'D');
    }
}

TEST_F(ExportTest, PriceRecordsOfFiveSixAndSevenFields) {
    // In order: date, open 12.25, high 13, low 12, close 12.5, volume 1000000 and open interest
    // 0.0, whose word is 00 00 00 02 and not four zero bytes.
    const Bytes Seven =
        Hex("58 36 00 95 00 00 44 84 00 00 50 84 00 00 40 84 00 00 48 84 00 24 74 94 00 00 00 02");
    // Six fields drop the open interest at the end; five drop the open price as well, which closes
    // the gap between date and high.
    const Bytes Six(Seven.begin(), Seven.end() - 4);
    const Bytes Five = Hex("58 36 00 95 00 00 50 84 00 00 40 84 00 00 48 84 00 24 74 94");
    ExampleDay(5);
    ExampleDay(6);
    ExampleDay(7);
    // The header is as long as one record: 4 bytes plus 16, 20 or 24 zeros. The number at offset 2
    // counts the header too, so one rate gives 2.
    EXPECT_EQ(ReadFile(Dir.File("F1.dat")), Concat({Hex("00 00 02 00"), Repeat(0, 16), Five}));
    EXPECT_EQ(ReadFile(Dir.File("F2.dat")), Concat({Hex("00 00 02 00"), Repeat(0, 20), Six}));
    EXPECT_EQ(ReadFile(Dir.File("F3.dat")), Concat({Hex("00 00 02 00"), Repeat(0, 24), Seven}));
}

TEST_F(ExportTest, SecurityWithoutRates) {
    Export.AddSymbol("EMPTY", "E", 7);
    Export.CloseSymbol();
    Export.CloseSymbol();  // a second call does nothing
    Export.WriteMaster();
    // With no rates the count is 1, the header alone.
    EXPECT_EQ(ReadFile(Dir.File("F1.dat")), Concat({Hex("00 00 01 00"), Repeat(0, 24)}));
    const Bytes Master = Record("MASTER", 1, 53);
    // The range starts out reversed, and without rates it is stored that way: the first date is
    // 99999.0, code 2731013 (13 October 2173), and the last is 0.0, code -8770 (30 December 1899).
    EXPECT_EQ(Bytes(Master.begin() + 25, Master.begin() + 33), Hex("14 B0 26 96 00 08 89 8E"));
    TMetastockImport Import;
    Import.SetDirectory(Dir.Path());
    Import.ReadSymbols();
    TStockData S;
    Import.GetStock(0, S);
    EXPECT_EQ(S.FirstDate, 99999.0);
    EXPECT_EQ(S.LastDate, 0.0);
}

// A minimum that started from the 99999.0 of an empty security would report 2173 as the first date
// of a security whose rates begin in 2200. The first rate therefore has to set both ends of the
// range.
TEST_F(ExportTest, TheDateRangeIsTheEarliestAndLatestDateWritten) {
    // Dates on both sides of 2173-10-13, the FirstDate that a security
    // without records keeps: by AddRate and by AddRecords.
    const TDateTime Late = EncodeDate(2200, 1, 2), Later = EncodeDate(3000, 6, 1);
    Export.AddSymbol("LATE", "L", 7);
    Export.AddRate(Later, 1, 1, 1, 1, 1);
    Export.AddRate(Late, 1, 1, 1, 1, 1);
    // LATE is still open here; AddSymbol completes it, and its range must not carry over into
    // EARLY.
    Export.AddSymbol("EARLY", "E", 5);
    Export.AddRate(kMarch15, 1, 1, 1, 1, 1);
    Export.AddRate(Later, 1, 1, 1, 1, 1);
    Export.CloseSymbol();
    Export.WriteMaster();
    TMetastockImport Import;
    Import.SetDirectory(Dir.Path());
    Import.ReadSymbols();
    TStockData S;
    Import.GetStock(0, S);
    EXPECT_EQ(S.FirstDate, Late);
    EXPECT_EQ(S.LastDate, Later);
    Import.GetStock(1, S);
    EXPECT_EQ(S.FirstDate, kMarch15);
    EXPECT_EQ(S.LastDate, Later);

    // The second exporter receives the records of LATE as raw blocks, so its range has to come
    // from decoding them.
    TempDir Copy;
    TMetastockExport Again;
    Again.SetDirectory(Copy.Path());
    Again.AddSymbol("LATE", "L", 7);
    Import.ReadStockRecords(0,
                            [&](const uint8_t* Records, size_t Count) { Again.AddRecords(Records, Count); });
    Again.CloseSymbol();
    Again.WriteMaster();
    const Bytes Copied = ReadFile(Copy.File("MASTER"));
    // The headers differ, since the source lists two securities and the copy one. Comparing starts
    // after the first 53 bytes for that reason.
    EXPECT_EQ(Bytes(Copied.begin() + 53, Copied.end()), Record("MASTER", 1, 53));
}

TEST_F(ExportTest, RatesInCallOrderWithTheirDateRange) {
    Export.AddSymbol("ACME", "A", 7);
    Export.AddRate(kMarch17, 1, 1, 1, 1, 1);
    // The time of day is dropped, so this rate and the next both carry the date word of 15 March.
    Export.AddRate(kMarch15 + 0.75, 2, 2, 2, 2, 2);
    Export.AddRate(kMarch15, 3, 3, 3, 3, 3);
    Export.CloseSymbol();
    const Bytes File = ReadFile(Dir.File("F1.dat"));
    // The header plus three rates. This must be an ASSERT, because the iterators below would leave
    // a shorter file.
    ASSERT_EQ(File.size(), 4u * 28);
    EXPECT_EQ(File[2], 4);
    // The records stay as they were added: 17 March at offset 28, then 15 March at 56. Only the
    // range in MASTER is ordered.
    EXPECT_EQ(Bytes(File.begin() + 28, File.begin() + 32), Hex("68 36 00 95"));
    EXPECT_EQ(Bytes(File.begin() + 56, File.begin() + 60), Hex("58 36 00 95"));
    Export.WriteMaster();
    const Bytes Master = Record("MASTER", 1, 53);
    EXPECT_EQ(Bytes(Master.begin() + 25, Master.begin() + 33), Hex("58 36 00 95 68 36 00 95"));
}

// A name keeps 16 characters and a symbol 14, although the symbol's field is 16 wide. The longest
// texts are added first, so bytes left over in a reused record buffer would show up behind the
// shorter ones that follow.
TEST_F(ExportTest, NamesAndSymbolsAreCutAndNeverLeakIntoTheNextRecord) {
    Export.SetWriteEMASTER(true);
    Export.AddSymbol("A NAME OF TWENTY CHR", "A SYMBOL OF 20 CHRS", 7);
    Export.AddSymbol("SIXTEEN LETTERS!", "S", 7);
    Export.AddSymbol("ACME", "AC", 7);
    Export.AddSymbol("", "", 7);
    Export.CloseSymbol();
    Export.WriteMaster();
    const auto Text = [](const Bytes& R, size_t From, size_t Width) {
        return std::string(R.begin() + static_cast<long>(From), R.begin() + static_cast<long>(From + Width));
    };
    // Built by count, because a string made from the literal "\0" would be empty.
    const std::string Nul(1, '\0');
    struct Case {
        std::string MasterName, MasterSymbol, EMasterName, EMasterSymbol;
    };
    // The 20-character symbol shows both paddings: after its 14 characters come two spaces in
    // MASTER and two zero bytes in EMASTER.
    const Case Cases[] = {
        {"A NAME OF TWENTY", "A SYMBOL OF 20  ", "A NAME OF TWENTY", "A SYMBOL OF 20" + Nul + Nul},
        {"SIXTEEN LETTERS!", "S" + std::string(15, ' '), "SIXTEEN LETTERS!", "S" + std::string(15, '\0')},
        {"ACME" + std::string(12, ' '), "AC" + std::string(14, ' '), "ACME" + std::string(12, '\0'),
         "AC" + std::string(14, '\0')},
        {std::string(16, ' '), std::string(16, ' '), std::string(16, '\0'), std::string(16, '\0')},
    };
    for (size_t I = 0; I < std::size(Cases); ++I) {
        const Bytes M = Record("MASTER", I + 1, 53), E = Record("EMASTER", I + 1, 192);
        EXPECT_EQ(Text(M, 7, 16), Cases[I].MasterName) << I;
        EXPECT_EQ(Text(M, 36, 16), Cases[I].MasterSymbol) << I;
        EXPECT_EQ(Text(E, 32, 16), Cases[I].EMasterName) << I;
        EXPECT_EQ(Text(E, 11, 16), Cases[I].EMasterSymbol) << I;
        EXPECT_EQ(M[0], I + 1);
        EXPECT_EQ(E[2], I + 1);
    }
    // The header holds the number of securities, 4, and at offset 2 the next free file number, 5.
    EXPECT_EQ(Record("MASTER", 0, 53)[0], 4);
    EXPECT_EQ(Record("MASTER", 0, 53)[2], 5);
}

TEST_F(ExportTest, WriteMasterTwiceAndEMasterLeftAlone) {
    // With EMASTER switched off, a file of that name from elsewhere must survive. These four bytes
    // would reveal it being rewritten, emptied or deleted.
    WriteFile(Dir.File("EMASTER"), Hex("DE AD BE EF"));
    ExampleDay(7);
    ExampleDay(5);
    Export.WriteMaster();
    const Bytes First = ReadFile(Dir.File("MASTER"));
    EXPECT_EQ(First.size(), 3u * 53);
    // A second call replaces the file; appending would double its 159 bytes.
    Export.WriteMaster();
    EXPECT_EQ(ReadFile(Dir.File("MASTER")), First);
    EXPECT_EQ(ReadFile(Dir.File("EMASTER")), Hex("DE AD BE EF"));
}

TEST_F(ExportTest, DirectoryGetsItsDelimiter) {
    const std::string Delim(1, PathDelim);
    // An empty directory becomes the delimiter alone, and a path that already ends in one gets no
    // second. Storing the path does not require the directory to exist.
    const std::pair<std::string, std::string> Cases[] = {
        {"", Delim}, {"data", "data" + Delim}, {"data" + Delim, "data" + Delim}};
    for (const auto& [Given, Stored] : Cases) {
        Export.SetDirectory(Given);
        EXPECT_EQ(Export.Directory(), Stored);
    }
}

// Clear forgets the securities but deletes no files. F1.dat is overwritten by the new security, 20
// bytes of header for five fields, while F2.dat keeps its 2 * 28 = 56 bytes and is no longer
// listed in MASTER.
TEST_F(ExportTest, ClearStartsAgainAtF1AndLeavesHigherFiles) {
    ExampleDay(7);
    ExampleDay(7);
    Export.Clear();
    Export.AddSymbol("NEW", "N", 5);
    Export.CloseSymbol();
    Export.WriteMaster();
    EXPECT_EQ(ReadFile(Dir.File("F1.dat")).size(), 20u);
    EXPECT_EQ(ReadFile(Dir.File("F2.dat")).size(), 56u);
    EXPECT_EQ(ReadFile(Dir.File("MASTER")).size(), 2u * 53);
}

TEST_F(ExportTest, RefusalsChangeNothing) {
    ExampleDay(7);
    // Passes only if the call throws an Exception whose message contains Text; a call that returns
    // is reported as accepted.
    const auto Refused = [&](const std::function<void()>& Call, const std::string& Text) {
        try {
            Call();
            ADD_FAILURE() << "accepted: " << Text;
        } catch (const Exception& E) {
            EXPECT_NE(std::string(E.what()).find(Text), std::string::npos) << E.what();
        }
    };
    for (int Fields : {0, 4, 8, 255, -1})
        Refused([&] { Export.AddSymbol("X", "BAD", Fields); }, "field count");
    // Messages are UTF-8 text: the symbol's Windows-1252 bytes are converted.
    Refused([&] { Export.AddSymbol("X", "CAF\xC9", 4); }, "Cannot add security CAF\xC3\x89: field count 4");
    // ExampleDay closed its security and the refused AddSymbol calls opened none, so there is
    // nothing to add a rate to.
    Refused([&] { Export.AddRate(kMarch15, 1, 1, 1, 1, 1); }, "no security is open");
    // The field count is checked before the file is created, so no refusal leaves an empty F2.dat
    // or uses up its number.
    EXPECT_FALSE(std::filesystem::exists(Dir.File("F2.dat")));
    Export.WriteMaster();
    EXPECT_EQ(ReadFile(Dir.File("MASTER")).size(), 2u * 53);

    Export.Clear();
    // Fills the database to its limit: a file number has one byte in the index records, which ends
    // at 255. Each AddSymbol completes the file before it.
    for (int I = 0; I < 255; ++I) Export.AddSymbol("S", IntToStr(I), 5);
    Refused(
        [&] {
            // The literal is split because a hex escape takes all the hex digits that follow, so
            // \x80256 would be read as one escape. Byte 0x80 is the euro sign in Windows-1252,
            // hence E2 82 AC in the message.
            Export.AddSymbol("S",
                             "\x80"
                             "256",
                             5);
        },
        "Cannot add security \xE2\x82\xAC"
        "256: a database holds at most 255");
    EXPECT_FALSE(std::filesystem::exists(Dir.File("F256.dat")));
    Export.AddRate(kMarch15, 1, 1, 1, 1, 1);  // F255.dat is still the open file
    Export.CloseSymbol();
    Export.WriteMaster();
    EXPECT_EQ(ReadFile(Dir.File("MASTER")).size(), 256u * 53);
    // The header and the one rate added after the refusal, which shows that the refusal did not
    // close F255.dat.
    EXPECT_EQ(ReadFile(Dir.File("F255.dat")).size(), 2u * 20);
}

// The count in the header has 16 bits and includes the header itself, so 65534 rates give 65535,
// or FF FF. One more would wrap it to 0.
TEST_F(ExportTest, AtMost65534RatesPerSecurity) {
    Export.AddSymbol("FULL", "F", 5);
    for (int I = 0; I < 65534; ++I) Export.AddRate(kMarch15 + I % 1000, 1, 2, 3, 4, 5);
    EXPECT_THROW(Export.AddRate(kMarch15, 1, 1, 1, 1, 1), Exception);
    Export.CloseSymbol();
    const Bytes File = ReadFile(Dir.File("F1.dat"));
    EXPECT_EQ(File.size(), 65535u * 20);
    EXPECT_EQ(File[2], 0xFF);
    EXPECT_EQ(File[3], 0xFF);
}

// Records handed on as read give the files that AddCheckedRate gives for
// their values, open interest and date range included, also across blocks and
// with records out of the form this component writes.
TEST_F(ExportTest, AddRecordsWritesWhatAddRateWritesForTheValuesRead) {
    for (int FieldCount = 5; FieldCount <= 7; ++FieldCount) {
        const size_t Length = PriceRecordLength(FieldCount);
        Bytes Records;
        // Record 7 has the code of 30 February, which is no date. The words 0x01000000, 4 and 5
        // are zeros in a form the encoder does not produce, so copying the records unchanged would
        // fail the comparison.
        for (int I = 0; I < 5000; ++I) {
            const uint32_t Date =
                I == 7 ? DoubleToMBF(1050230) : DoubleToMBF(DateTimeToDateCode(kMarch17 - I));
            const uint32_t Words[7] = {Date, DoubleToMBF(I),    0x01000000, DoubleToMBF(-I), 4,
                                       5,    DoubleToMBF(I % 2)};
            // With fewer fields the list is just cut short, so a word may land in another column;
            // both exporters read the same bytes.
            for (int V = 0; V < FieldCount; ++V) {
                const Bytes W = testsupport::Word(Words[V]);
                Records.insert(Records.end(), W.begin(), W.end());
            }
        }
        const size_t Count = Records.size() / Length;
        TempDir ByRate;
        TMetastockExport Reference;
        Reference.SetDirectory(ByRate.Path());
        Reference.AddSymbol("S", "S", FieldCount);
        for (size_t I = 0; I < Count; ++I) {
            // The reference takes the slow way, one decoded record at a time.
            Reference.AddCheckedRate(DecodePriceRecord(Records.data() + I * Length, FieldCount));
        }
        Reference.CloseSymbol();
        Reference.WriteMaster();

        Export.Clear();
        Export.AddSymbol("S", "S", FieldCount);
        // Two uneven calls show that the count and the date range carry on from one block to the
        // next.
        Export.AddRecords(Records.data(), 10);
        Export.AddRecords(Records.data() + 10 * Length, Count - 10);
        Export.CloseSymbol();
        Export.WriteMaster();
        EXPECT_EQ(ReadFile(Dir.File("F1.dat")), ReadFile(ByRate.File("F1.dat"))) << FieldCount;
        EXPECT_EQ(ReadFile(Dir.File("MASTER")), ReadFile(ByRate.File("MASTER"))) << FieldCount;
    }
}

// AddRate writes the open interest as 0.0, as it always has; the checked
// form stores it, and refuses what a 4-byte real cannot hold before writing.
TEST_F(ExportTest, AddCheckedRateStoresTheOpenInterestAndRefusesWhatNoRealHolds) {
    Export.AddSymbol("FUT", "F", 7);
    Export.AddRate(kMarch15, 1, 2, 3, 4, 5);
    Export.AddCheckedRate(TPriceRecord{kMarch17, 1, 2, 3, 4, 5, 5000});
    const double NaN = std::numeric_limits<double>::quiet_NaN(),
                 Inf = std::numeric_limits<double>::infinity();
    struct TCase {
        TPriceRecord Rate;
        const char* Message;
    };
    // The largest magnitude these reals hold is 2^127 - 2^103, so 2^127 is already too much, and
    // so is 3e38, although an IEEE single could store it. For such values DoubleToMBF returns a
    // zero word without raising, which is why they are checked first.
    const TCase Cases[] = {
        {{kMarch17, 1, 2, 3, NaN, 5, 0}, "its close (nan)"},
        {{kMarch17, -Inf, 2, 3, 4, 5, 0}, "its open (-inf)"},
        {{kMarch17, 1, 2, 3, 4, 3e38, 0}, "its volume (3e+38)"},
        {{kMarch17, 1, 2, 3, 4, 5, 0x1p127}, "its open interest (1.70141e+38)"},
    };
    for (const TCase& Case : Cases) {
        try {
            Export.AddCheckedRate(Case.Rate);
            ADD_FAILURE() << Case.Message;
        } catch (const Exception& E) {
            // The number stays 3 in all four cases, because a refused rate is not counted.
            EXPECT_EQ(std::string(E.what()), "Cannot add record 3 to " + Dir.File("F1.dat") + " (F): " +
                                                 Case.Message + " is no value a 4-byte real holds");
        }
    }
    Export.CloseSymbol();
    const Bytes File = ReadFile(Dir.File("F1.dat"));
    ASSERT_EQ(File.size(), 3u * 28);
    // The open interest is the last of seven words, 24 bytes into its record: 28 + 24 = 52 for the
    // first rate and 56 + 24 = 80 for the second.
    EXPECT_EQ(Bytes(File.begin() + 52, File.begin() + 56), Hex("00 00 00 02"));  // 0.0
    EXPECT_EQ(Bytes(File.begin() + 80, File.end()), testsupport::Word(DoubleToMBF(5000)));
    // A 5-field record has no open price to check.
    Export.AddSymbol("S", "S", 5);
    EXPECT_NO_THROW(Export.AddCheckedRate(TPriceRecord{kMarch17, NaN, 2, 3, 4, 5, NaN}));
}

TEST_F(ExportTest, AddRecordsRefusesBeforeWriting) {
    const Bytes Records(28 * 2, 0);
    EXPECT_THROW(Export.AddRecords(Records.data(), 1), Exception);  // no security open
    Export.AddSymbol("FULL", "F", 7);
    // This leaves room for one more record. The block of two must be refused as a whole, since
    // writing its first record would make the single one below fail.
    for (int I = 0; I < 65533; ++I) Export.AddRate(kMarch15, 1, 2, 3, 4, 5);
    EXPECT_THROW(Export.AddRecords(Records.data(), 2), Exception);
    Export.AddRecords(Records.data(), 1);
    Export.CloseSymbol();
    EXPECT_EQ(ReadFile(Dir.File("F1.dat")).size(), 65535u * 28);
}

TEST_F(ExportTest, OverflowLeavesNoPartialRecord) {
    Export.AddSymbol("BIG", "B", 7);
    Export.AddRate(kMarch15, 1, 1, 1, 1, 1);
    // The date and the four prices are fine and the volume comes last, so writing field by field
    // would leave 20 bytes of a record and move the last date to 17 March.
    EXPECT_THROW(Export.AddRate(kMarch17, 1, 1, 1, 1, 1.0e39), EOverflow);
    Export.CloseSymbol();
    Export.WriteMaster();
    EXPECT_EQ(ReadFile(Dir.File("F1.dat")).size(), 2u * 28);
    const Bytes Master = Record("MASTER", 1, 53);
    EXPECT_EQ(Bytes(Master.begin() + 29, Master.begin() + 33), Hex("58 36 00 95"));  // LastDate unchanged
}

TEST_F(ExportTest, OpenPriceFileIsCompletedBeforeMovingOn) {
    Export.AddSymbol("ONE", "1", 7);
    Export.AddRate(kMarch15, 1, 1, 1, 1, 1);
    Export.AddSymbol("TWO", "2", 7);  // completes F1.dat
    Export.AddRate(kMarch15, 1, 1, 1, 1, 1);
    Export.AddRate(kMarch17, 1, 1, 1, 1, 1);
    Export.Clear();  // completes F2.dat
    // The count at offset 2 is filled in when a file is completed: 2 for one rate, 3 for two.
    // Neither file was closed by CloseSymbol.
    EXPECT_EQ(ReadFile(Dir.File("F1.dat"))[2], 2);
    EXPECT_EQ(ReadFile(Dir.File("F2.dat"))[2], 3);
    {
        TMetastockExport Dying;
        // The directory may be set before it exists; it has to be there when AddSymbol creates the
        // file. The end of this block destroys the exporter with its security still open.
        Dying.SetDirectory(Dir.File("sub"));
        std::filesystem::create_directory(Dir.File("sub"));
        Dying.AddSymbol("THREE", "3", 6);
        Dying.AddRate(kMarch15, 1, 1, 1, 1, 1);
    }
    // The record is taken from the file itself, so this checks the header and that a single record
    // follows it.
    EXPECT_EQ(ReadFile(Dir.File("sub/F1.dat")),
              Concat({Hex("00 00 02 00"), Repeat(0, 20), Record("sub/F1.dat", 1, 24)}));
    EXPECT_EQ(ReadFile(Dir.File("sub/F1.dat")).size(), 48u);
}

TEST_F(ExportTest, CreateErrorsNameTheFile) {
    Export.SetDirectory(Dir.File("missing"));
    try {
        Export.AddSymbol("A", "A", 7);
        ADD_FAILURE();
    } catch (const EFCreateError& E) {
        EXPECT_EQ(std::string(E.what()), "Cannot create file " + Dir.File("missing") + PathDelim + "F1.dat");
    }
    try {
        // No security was added, yet MASTER is still attempted and its name reported.
        Export.WriteMaster();
        ADD_FAILURE();
    } catch (const EFCreateError& E) {
        EXPECT_EQ(std::string(E.what()), "Cannot create file " + Dir.File("missing") + PathDelim + "MASTER");
    }

    Export.SetDirectory(Dir.Path());
    // Holds F1.dat open so that creating it again must fail. Clear makes that the next file
    // number.
    TFileStream Holder(Dir.File("F1.dat"), fmCreate);
    Holder.WriteBuffer("held", 4);
    Export.Clear();
    EXPECT_THROW(Export.AddSymbol("A", "A", 7), EFCreateError);
    Holder.Close();
    // The failed creation must not have emptied the file.
    EXPECT_EQ(ReadFile(Dir.File("F1.dat")), Bytes({'h', 'e', 'l', 'd'}));
}

TEST_F(ExportTest, RoundTripThroughTheImport) {
    // A fixed seed repeats the same data on each run with the same library.
    std::mt19937 Random(20261215);
    std::uniform_real_distribution<double> Price(-1.0e6, 1.0e6);
    // Days run from 1 January 1900 to 31 December 9999, and a count of 0 includes securities
    // without rates.
    std::uniform_int_distribution<int> Day(2, 2958465), Fields(5, 7), Count(0, 300);
    struct Security {
        int Fields;
        std::vector<std::array<double, 6>> Rates;
    };
    std::vector<Security> Securities(60);
    Export.SetWriteEMASTER(true);
    for (size_t S = 0; S < Securities.size(); ++S) {
        Security& Sec = Securities[S];
        Sec.Fields = Fields(Random);
        Export.AddSymbol("NAME " + IntToStr(static_cast<int64_t>(S)),
                         "SYM" + IntToStr(static_cast<int64_t>(S)), Sec.Fields);
        for (int R = Count(Random); R > 0; --R) {
            // A braced list is evaluated from left to right, so the draws from Random have a fixed
            // order. The half day must be gone after reading.
            const std::array<double, 6> Rate = {Day(Random) + 0.5, Price(Random), Price(Random),
                                                Price(Random),     Price(Random), Price(Random) * 1000};
            Sec.Rates.push_back(Rate);
            Export.AddRate(Rate[0], Rate[1], Rate[2], Rate[3], Rate[4], Rate[5]);
        }
        Export.CloseSymbol();
    }
    Export.WriteMaster();

    TMetastockImport Import;
    Import.SetDirectory(Dir.Path());
    Import.ReadSymbols();
    ASSERT_EQ(Import.StockCount(), static_cast<int>(Securities.size()));
    std::vector<std::array<double, 6>> Read;
    Import.SetOnStockRate([&](TObject*, TDateTime D, double O, double H, double L, double C, double V) {
        Read.push_back({D, O, H, L, C, V});
    });
    // The files keep 24 significant bits, as a float does, so a value should come back as if it
    // had passed through a float.
    const auto Single = [](double X) { return static_cast<double>(static_cast<float>(X)); };
    for (size_t S = 0; S < Securities.size(); ++S) {
        TStockData Data;
        Import.GetStock(static_cast<int>(S), Data);
        const Security& Sec = Securities[S];
        EXPECT_TRUE(Data.Valid);
        EXPECT_EQ(Data.ID, static_cast<int>(S) + 1);
        EXPECT_EQ(Data.FieldCount, Sec.Fields);
        Read.clear();
        Import.ReadRates(Data.Symbol);
        ASSERT_EQ(Read.size(), Sec.Rates.size());
        TDateTime First = 99999.0, Last = 0.0;
        for (size_t R = 0; R < Read.size(); ++R) {
            const auto& In = Sec.Rates[R];
            const auto& Out = Read[R];
            First = std::min(First, std::trunc(In[0]));
            Last = std::max(Last, std::trunc(In[0]));
            // Years past 3577 have date codes beyond a single's exact range.
            if (In[0] < EncodeDate(3578, 1, 1)) {
                // 31 December 3577 has code 16771231, below 2^24 = 16777216. 1 January 3578 has
                // 16780101, in the range where a single holds just the even codes.
                EXPECT_EQ(Out[0], std::trunc(In[0]));
            }
            // For records without an open price the import reports -1.0.
            EXPECT_EQ(Out[1], Sec.Fields == 5 ? -1.0 : Single(In[1]));
            for (int V = 2; V < 6; ++V) EXPECT_EQ(Out[V], Single(In[V]));
        }
        // Last is the latest date, so one date past 3577 is enough to skip the comparison for the
        // whole security.
        if (!Read.empty() && Last < EncodeDate(3578, 1, 1)) {
            EXPECT_EQ(Data.FirstDate, First);
            EXPECT_EQ(Data.LastDate, Last);
        }
    }
}

}  // namespace
}  // namespace metastock
