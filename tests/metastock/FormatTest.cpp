/*
 * Checks the conversions the data files are built from: numbers to and from 4-byte MBF words,
 * dates to and from numeric codes, and whole records made of both. The plain functions are tested
 * first, against literal bytes and known dates. They then serve as the reference for the faster or
 * stateful ways: the date decoder and encoder, the record recoder and the column decoder must
 * agree with them on ordinary, odd and random input. The stateful objects are reused across their
 * inputs on purpose, since an error in what they remember would not show on a new object.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include "TestSupport.h"
#include "metastock/Format.h"

namespace metastock {
namespace {

using testsupport::Bytes;
using testsupport::Hex;
using testsupport::MessageOf;
using testsupport::Word;

// The MBF word of four bytes in file order.
uint32_t MBF(const char* FileBytes) {
    // The bytes are written as they stand in a file, lowest first, so "00 00 00 81" loads as
    // 0x81000000 with the exponent in the top byte.
    const Bytes B = Hex(FileBytes);
    return LoadU32(B.data());
}

// Stays a plain aggregate, so that the table can use braces and the test can unpack the parameter
// into two names.
struct WorkedValue {
    double Value;
    const char* Bytes;
};

// A value as the table writes it, in full: 99.95, 1050315.
std::string ValueText(double Value) {
    // to_chars writes no terminating zero, so the string is built from the buffer's start and the
    // returned end. 64 characters are ample for the table; fixed notation of a very large value
    // would need more.
    char Text[64];
    return std::string(Text, std::to_chars(Text, Text + sizeof Text, Value, std::chars_format::fixed).ptr);
}

// "-12.25 as 00 00 C4 84" in the test's output, not the object's raw bytes.
void PrintTo(const WorkedValue& Worked, std::ostream* Out) {
    *Out << ValueText(Worked.Value) << " as " << Worked.Bytes;
}

// The value as a test's name: -12.25 -> "Minus12_25".
std::string WorkedValueName(const ::testing::TestParamInfo<WorkedValue>& Info) {
    // gtest accepts letters, digits and underscores in a parameter's name and requires the names
    // to be unique, so the sign and the point are replaced and no value may appear twice in the
    // table.
    std::string Name;
    for (char C : ValueText(Info.param.Value))
        Name += C == '-' ? "Minus" : C == '.' ? "_" : std::string(1, C);
    return Name;
}

class MBFWorkedValues : public ::testing::TestWithParam<WorkedValue> {};

TEST_P(MBFWorkedValues, EncodeAndDecode) {
    const auto& [Value, FileBytes] = GetParam();
    EXPECT_EQ(DoubleToMBF(Value), MBF(FileBytes));
    // Decoding gives the nearest single and not the double that went in: 99.95 comes back as
    // 99.94999694824219.
    EXPECT_EQ(MBFToDouble(MBF(FileBytes)), static_cast<double>(static_cast<float>(Value)));
}

// The last byte is the exponent, 0x81 for 1.0 and one more for each doubling. 12.25 is 1.53125 *
// 2^3, so its exponent is 0x84 and its fraction 0.53125 * 2^23 = 0x440000. The sign is the top bit
// of the third byte, which turns 44 into C4 for -12.25.
INSTANTIATE_TEST_SUITE_P(Table, MBFWorkedValues,
                         ::testing::Values(WorkedValue{0.0, "00 00 00 02"}, WorkedValue{0.5, "00 00 00 80"},
                                           WorkedValue{1.0, "00 00 00 81"}, WorkedValue{-1.0, "00 00 80 81"},
                                           WorkedValue{1.5, "00 00 40 81"}, WorkedValue{2.0, "00 00 00 82"},
                                           WorkedValue{12.25, "00 00 44 84"},
                                           WorkedValue{-12.25, "00 00 C4 84"},
                                           WorkedValue{99.95, "66 E6 47 87"},
                                           WorkedValue{1000000.0, "00 24 74 94"},
                                           WorkedValue{1050315.0, "58 36 00 95"}),
                         WorkedValueName);

TEST(MBFToDouble, SpecialWords) {
    struct Case {
        const char* Bytes;
        double Expected;
    };
    // The exponent byte is that of an IEEE single plus 2. Byte 2 therefore stands for zero and the
    // denormals, down to 2^-149, byte 3 for 2^-126, and byte FF for IEEE exponent 253, whose
    // largest value is 2^127 - 2^103. Bytes 0 and 1 have no counterpart and decode to zero.
    const Case Cases[] = {
        {"00 00 00 00", 0.0},
        {"00 00 00 01", 0.0},
        {"00 00 00 02", 0.0},
        {"FF FF FF 01", 0.0},  // exponent byte 1, whatever the fraction
        {"01 00 00 02", std::ldexp(1.0, -149)},
        {"00 00 00 03", std::ldexp(1.0, -126)},
        {"FF FF 7F FF", std::ldexp(1.0, 127) - std::ldexp(1.0, 103)},
        {"FF FF FF FF", -(std::ldexp(1.0, 127) - std::ldexp(1.0, 103))},
        {"66 E6 47 87", 99.94999694824219},
        {"00 00 00 99", 16777216.0},
    };
    for (const Case& C : Cases) EXPECT_EQ(MBFToDouble(MBF(C.Bytes)), C.Expected) << C.Bytes;
}

TEST(DoubleToMBF, ZeroesAndLargeMagnitudes) {
    // A negative zero keeps its sign bit next to exponent byte 2.
    EXPECT_EQ(DoubleToMBF(-0.0), MBF("00 00 80 02"));
    // 2^24 + 1 lies halfway between two singles and rounds to the even one, 2^24.
    EXPECT_EQ(DoubleToMBF(16777217.0), MBF("00 00 00 99"));
    const double Inf = std::numeric_limits<double>::infinity();
    // IEEE exponents 254 and 255 plus 2 no longer fit in a byte. Such values, from 2^127 up to the
    // largest single, as well as infinities and NaN, become the zero word and raise nothing.
    for (double X : {std::ldexp(1.0, 127), std::ldexp(1.0, 128) - std::ldexp(1.0, 104), Inf, -Inf,
                     std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(DoubleToMBF(X), 0u) << X;
}

TEST(DoubleToMBF, OverflowRaises) {
    // Halfway between the largest single, 2^128 - 2^104, and 2^128. The tie rounds up, out of the
    // range of a single, so the bound itself already raises. An infinite input does not, as the
    // test above shows.
    const double Bound = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    for (double X : {1.0e39, -1.0e39, Bound, -Bound, std::numeric_limits<double>::max()})
        EXPECT_THROW(DoubleToMBF(X), EOverflow) << X;
    // Just below the bound the value rounds to the largest single: four zero bytes.
    EXPECT_EQ(DoubleToMBF(std::nextafter(Bound, 0.0)), 0u);
    EXPECT_EQ(MessageOf<Exception>([] { DoubleToMBF(1.0e39); }), "Floating point overflow");
}

TEST(DoubleToMBF, EverySingleBelowExponent254SurvivesTheRoundTrip) {
    // Every exponent field, with a spread of fractions and both signs.
    for (uint32_t Exponent = 0; Exponent < 254; ++Exponent)
        for (uint32_t Fraction : {0u, 1u, 0x2AAAAAu, 0x400000u, 0x7FFFFFu})
            for (uint32_t Sign : {0u, 1u}) {
                // Puts the single together from its parts: sign in bit 31, exponent from bit 23,
                // fraction below. Exponent 0 adds the zeros and denormals; 254 and 255 are left
                // out because they encode as the zero word.
                const uint32_t Bits = Sign << 31 | Exponent << 23 | Fraction;
                float Single;
                std::memcpy(&Single, &Bits, sizeof Single);
                const double Back = MBFToDouble(DoubleToMBF(Single));
                const float BackSingle = static_cast<float>(Back);
                uint32_t BackBits;
                std::memcpy(&BackBits, &BackSingle, sizeof BackBits);
                // Compares bits and not values, since 0.0 == -0.0 would hide a lost sign.
                ASSERT_EQ(BackBits, Bits) << std::hex << Bits;
            }
}

TEST(DateCodeToDateTime, ValidAndInvalidCodes) {
    struct Case {
        double Code;
        TDateTime Expected;
    };
    // A code is (year - 1900) * 10000 + month * 100 + day. Codes that name no day give 0.0, which
    // is itself 30 December 1899, so a caller cannot tell that day from a bad code. In the
    // wrapping case the year is 63741 + 1900 = 65641, and 65641 - 65536 = 105.
    const Case Cases[] = {
        {1050315.0, 38426.0},
        {1050315.7, 38426.0},  // the fraction is dropped
        {1000229.0, EncodeDate(2000, 2, 29)},
        {101.0, EncodeDate(1900, 1, 1)},
        {991231.0, EncodeDate(1999, 12, 31)},
        {2731013.0, 99999.0},
        {1010229.0, 0.0},  // 29 February 2001
        {1050230.0, 0.0},  // 30 February
        {1051315.0, 0.0},  // month 13
        {1050300.0, 0.0},  // day 0
        {0.0, 0.0},
        {-8770.0, 0.0},
        {-1050315.0, 0.0},
        {637410315.0, EncodeDate(105, 3, 15)},  // the year wraps at 65536
        {3.0e9, 0.0},                           // integer parts overflow
        {1.0e38, 0.0},
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
        {std::numeric_limits<double>::infinity(), 0.0},
    };
    for (const Case& C : Cases) EXPECT_EQ(DateCodeToDateTime(C.Code), C.Expected) << C.Code;
}

TEST(DateCode, OfADateTime) {
    // Day 0.0 is 30 December 1899: (1899 - 1900) * 10000 + 1230 = -8770. Codes before 1900 are
    // negative.
    EXPECT_EQ(DateTimeToDateCode(0.0), -8770);
    EXPECT_EQ(DateTimeToDateCode(99999.0), 2731013);
    EXPECT_EQ(DateTimeToDateCode(38426.75), 1050315);  // the time of day is ignored
    // These two words are the first and last date that MASTER holds for a security without rates.
    // They must decode to 99999.0 and 0.0 again for the import to recognise them.
    EXPECT_EQ(DoubleToMBF(-8770), MBF("00 08 89 8E"));
    EXPECT_EQ(DoubleToMBF(2731013), MBF("14 B0 26 96"));
    EXPECT_EQ(DateCodeToDateTime(MBFToDouble(MBF("00 08 89 8E"))), 0.0);
    EXPECT_EQ(DateCodeToDateTime(MBFToDouble(MBF("14 B0 26 96"))), 99999.0);
    // Gives the bits of an IEEE single and not an MBF word; this is the form the dates take in
    // EMASTER.
    EXPECT_EQ(DateCodeToSingle(1050315), LoadU32(Hex("58 36 80 49").data()));
}

TEST(DateCode, RoundTripOfEveryDayFrom1900To3577) {
    // 3577 is the last year whose codes all stay below 2^24 and are therefore exact in 24 bits.
    const TDateTime First = EncodeDate(1900, 1, 1), Last = EncodeDate(3577, 12, 31);
    for (TDateTime Day = First; Day <= Last; Day += 1.0) {
        // Noon shows on each day that the time is dropped and does not round up to the next date.
        const TDateTime Noon = Day + 0.5;
        ASSERT_EQ(DateCodeToDateTime(MBFToDouble(DoubleToMBF(DateTimeToDateCode(Noon)))), Day) << Day;
    }
}

TEST(DateCodeDecoder, AgreesWithDateCodeToDateTimeWhateverCameBefore) {
    // Runs of days, month ends, invalid days in a cached month, and random words.
    std::vector<double> Codes;
    // Fifteen months of consecutive days cross two year ends and the leap day of 2000, with many
    // steps inside one month.
    for (TDateTime Day = EncodeDate(1999, 12, 1); Day < EncodeDate(2001, 3, 5); Day += 1.0) {
        Codes.push_back(DateTimeToDateCode(Day));
        Codes.push_back(DateTimeToDateCode(Day) + 1);  // sometimes the 29th to 32nd
    }
    // Codes for February 2001 with days 29, 0, 31 and 32: the month itself is valid, so a decoder
    // that remembers the month must still check the day against its length.
    for (double C : {1010229.0, 1010200.0, 1010231.0, 1010232.0, 1010300.0, -8770.0, 0.0, 1.0e12})
        Codes.push_back(C);
    uint32_t Word = 12345;
    for (int I = 0; I < 200000; ++I) {
        // A simple generator whose arithmetic wraps at 32 bits, so it yields the same words on
        // each platform.
        Word = Word * 1664525u + 1013904223u;
        Codes.push_back(MBFToDouble(Word));
        // Clears the sign and sets the bits of 0x94 in the exponent byte. The codes of 2005 have
        // 0x95, so many of these words fall near real dates where a plain random word rarely
        // would.
        Codes.push_back(MBFToDouble((Word & 0xFF7FFFFF) | 0x94000000));  // near real date codes
    }
    // One decoder takes all the codes in turn, so whatever it keeps from one code meets the next.
    TDateCodeDecoder Decode;
    for (double C : Codes) ASSERT_EQ(Decode(C), DateCodeToDateTime(C)) << C;
}

TEST(DateCodeEncoder, AgreesWithDateTimeToDateCodeWhateverCameBefore) {
    std::vector<TDateTime> Dates;
    // Below zero, cutting the fraction and rounding down differ: -1.25 becomes -1 or -2. Quarter
    // days on both sides of 0 show whether the two functions agree there.
    for (TDateTime Day = -70; Day < 70; Day += 0.25) Dates.push_back(Day);  // around the epoch
    for (TDateTime Day = EncodeDate(1999, 12, 20); Day < EncodeDate(2000, 3, 5); Day += 0.75) {
        Dates.push_back(Day);
        // Going back to the leap day after each step makes the encoder change between months all
        // the time.
        Dates.push_back(EncodeDate(2000, 2, 29) + 0.5);
    }
    // 2958466 is the day after 31 December 9999. The valid date at the end shows that values out
    // of range leave nothing behind that spoils the next result.
    for (TDateTime D : {-693594.0, 2958466.0, 1.0e300, std::numeric_limits<double>::quiet_NaN(), 38426.0})
        Dates.push_back(D);
    TDateCodeEncoder Encode;
    for (TDateTime D : Dates) ASSERT_EQ(Encode(D), DateTimeToDateCode(D)) << D;
}

// The long name and symbol are written first and the short ones into the same buffer, so
// characters the second call failed to overwrite would reappear in the decoded texts.
TEST(MasterRecord, FillsAReusedBufferWithoutLeftovers) {
    uint8_t Record[MasterRecordSize];
    std::memset(Record, ' ', sizeof Record);
    TStockData Long;
    Long.Name = "A NAME OF SIXTEEN";
    Long.Symbol = "FOURTEEN CHARS";
    Long.FieldCount = 7;
    FillMasterRecord(Record, Long, 1);
    TStockData Short;
    Short.Name = "AB";
    Short.Symbol = "C";
    Short.FieldCount = 5;
    FillMasterRecord(Record, Short, 2);
    const TStockData Back = DecodeMasterRecord(Record);
    EXPECT_EQ(Back.Name, "AB");
    EXPECT_EQ(Back.Symbol, "C");
    EXPECT_EQ(Back.ID, 2);
    // The record length was not set in Short; it follows from the field count, 5 * 4 = 20.
    EXPECT_EQ(Back.RecordLength, 20);
    EXPECT_EQ(Back.FieldCount, 5);
    // Decoding strips the padding, so the raw bytes are compared as well: the name must be filled
    // with spaces up to its 16 characters.
    EXPECT_EQ(Bytes(Record + 7, Record + 23), Hex("41 42 20 20 20 20 20 20 20 20 20 20 20 20 20 20"));
}

// The value that overflows is the low, after the date, open and high. An encoder that stored words
// as it went would have changed the first 12 bytes by then.
TEST(PriceRecord, EncodeRaisesBeforeChangingTheBuffer) {
    uint8_t Record[28];
    std::memset(Record, 0xAB, sizeof Record);
    EXPECT_THROW(EncodePriceRecord(Record, 7, TPriceRecord{38426.0, 1.0, 2.0, 1.0e39, 1.0, 1.0}), EOverflow);
    for (uint8_t B : Record) ASSERT_EQ(B, 0xAB);
}

TEST(PriceRecord, EncodesEveryValueAsDoubleToMBFDoes) {
    // Ordinary values, values at the edges of the single range, and values
    // that take DoubleToMBF's own way (2^127 and more, infinities, NaNs).
    std::vector<double> Values = {0.0,
                                  -0.0,
                                  1.0,
                                  -12.25,
                                  99.95,
                                  1.0e-45,
                                  1.0e-40,
                                  std::ldexp(1.0, -126),
                                  std::ldexp(1.0, 127),
                                  std::nextafter(std::ldexp(1.0, 127), 0.0),
                                  std::ldexp(1.0, 128) - std::ldexp(1.0, 104),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    // Powers of two with random exponents spread the values evenly over the magnitudes. They run
    // from below the smallest single, which rounds to zero, to above 2^127, which encodes as the
    // zero word.
    std::mt19937_64 Random(9);
    std::uniform_real_distribution<double> Exponent(-160.0, 127.99);  // below the overflow bound
    for (int I = 0; I < 3000; ++I) Values.push_back((Random() % 2 ? 1 : -1) * std::exp2(Exponent(Random)));
    for (int FieldCount = 5; FieldCount <= 7; ++FieldCount)
        for (size_t I = 0; I < Values.size(); ++I) {
            // Takes five neighbouring values, wrapping at the end, so that over the whole loop
            // each value passes through each price position and meets different neighbours. The
            // open interest is left out and stays 0.0.
            const TPriceRecord Rate{38426.0 + static_cast<double>(I), Values[I],
                                    Values[(I + 1) % Values.size()],  Values[(I + 2) % Values.size()],
                                    Values[(I + 3) % Values.size()],  Values[(I + 4) % Values.size()]};
            // Lists the expected values in the order they have in the file. The open price is
            // there from 6 fields on, the open interest with 7.
            std::vector<double> InFileOrder = {static_cast<double>(DateTimeToDateCode(Rate.Date))};
            if (FieldCount > 5) InFileOrder.push_back(Rate.Open);
            for (double V : {Rate.High, Rate.Low, Rate.Close, Rate.Volume}) InFileOrder.push_back(V);
            if (FieldCount > 6) InFileOrder.push_back(0.0);
            uint8_t Record[28];
            EncodePriceRecord(Record, FieldCount, Rate);
            for (size_t V = 0; V < InFileOrder.size(); ++V)
                ASSERT_EQ(LoadU32(Record + 4 * V), DoubleToMBF(InFileOrder[V]))
                    << FieldCount << " " << I << " " << V;
        }
}

// The recoder must give exactly what decoding and encoding again give, both
// for records already in that form and for every way a record can differ.
TEST(PriceRecordRecoder, GivesWhatDecodingAndEncodingAgainGive) {
    const uint32_t Day = DoubleToMBF(1050315), Price = DoubleToMBF(12.25), Zero = DoubleToMBF(0.0);
    // Mixes dates that survive decoding and encoding with ones that do not: days that do not
    // exist, a code with a fraction, codes around 2^24, and words whose exponent byte means zero.
    const std::vector<uint32_t> Dates = {Day,
                                         DoubleToMBF(1050331),
                                         DoubleToMBF(1000229),
                                         DoubleToMBF(1050401),  // month ends and starts
                                         DoubleToMBF(1010229),
                                         DoubleToMBF(1050230),
                                         DoubleToMBF(1051315),
                                         DoubleToMBF(1050300),  // no such day
                                         DoubleToMBF(1050315.5),
                                         DoubleToMBF(-8770),
                                         DoubleToMBF(101),
                                         DoubleToMBF(16777214),
                                         DoubleToMBF(16777216),
                                         DoubleToMBF(29991231),
                                         0,
                                         0x01000000,
                                         0xFFFFFFFF,
                                         Zero};
    // 0, 0x01FFFFFF and 0x00800000 decode to zero and come back as a word with exponent byte 2, so
    // the recoder must change them. The others, among them negative zero (0x02800000) and the
    // largest magnitudes, are already in final form and must pass unchanged.
    const std::vector<uint32_t> Values = {Price,      Zero,       0,          0x01FFFFFF, 0x00800000,
                                          0x02800000, 0x02000001, 0xFF7FFFFF, 0xFFFFFFFF};
    std::vector<std::vector<uint32_t>> Records;
    for (uint32_t Date : Dates) Records.push_back({Date, Price, Price, Price, Price, Price, Zero});
    // Puts one special word into one position of an otherwise regular record, so that a position
    // the recoder overlooks shows up alone.
    for (size_t I = 0; I < Values.size(); ++I)
        for (size_t Place = 1; Place < 7; ++Place) {
            std::vector<uint32_t> Record{Day, Price, Price, Price, Price, Price, Zero};
            Record[Place] = Values[I];
            Records.push_back(Record);
        }
    // And a long run of random words, dates mostly valid codes.
    std::mt19937 Random(5);
    for (int I = 0; I < 20000; ++I) {
        std::vector<uint32_t> Record(7);
        for (uint32_t& W : Record) W = Random();
        // Three of four records get a code from the years 2000 to 2079. Month 0, day 0 and days
        // beyond the end of a month occur among them, so some still name no date.
        if (I % 4 != 0)
            Record[0] = DoubleToMBF(1000000 + Random() % 80 * 10000 + Random() % 13 * 100 + Random() % 32);
        if (I % 2 == 0) Record[6] = Zero;
        // In every third record the mask leaves exponent bytes of 0 or 2, which are the edge
        // between words that change and words that stay.
        for (size_t V = 1; V < 6 && I % 3 == 0; ++V) Record[V] &= 0x02FFFFFF;  // small exponents
        Records.push_back(Record);
    }
    for (int FieldCount = 5; FieldCount <= 7; ++FieldCount) {
        // The same recoder handles all records of one field count, so a date it remembers is
        // tested against whatever follows.
        TPriceRecordRecoder Recoder(FieldCount);
        const size_t Length = PriceRecordLength(FieldCount);
        for (const auto& Words : Records) {
            uint8_t In[28], Out[28], Expected[28];
            for (int V = 0; V < FieldCount; ++V) StoreU32(In + 4 * V, Words[static_cast<size_t>(V)]);
            const TPriceRecord Rate = DecodePriceRecord(In, FieldCount);
            EncodePriceRecord(Expected, FieldCount, Rate);
            // Besides writing the record, Recode returns its date as the plain decoder gives it,
            // which spares its caller a second decoding for the date range.
            EXPECT_EQ(Recoder.Recode(In, Out), Rate.Date);
            // Out is not initialised, so just the first Length bytes may be compared.
            ASSERT_EQ(Bytes(Out, Out + Length), Bytes(Expected, Expected + Length))
                << FieldCount << " " << std::hex << Words[0];
        }
    }
}

// A block is taken as it stands only when every record in it is in the
// export's form; its date range is that of its records in any order.
TEST(PriceRecordRecoder, TakesABlockAsWrittenOnlyWhenEveryRecordIs) {
    // The earliest and latest day stand in the middle, so a range taken from the first and last
    // record would be wrong.
    const std::vector<TDateTime> Days = {EncodeDate(2005, 3, 15),  EncodeDate(2000, 2, 29),
                                         EncodeDate(1900, 1, 1),   EncodeDate(2099, 12, 31),
                                         EncodeDate(1999, 12, 31), EncodeDate(2004, 10, 24)};
    // Words that decoding and encoding again would change, or that name no day.
    const std::vector<std::pair<size_t, uint32_t>> Breaks = {{0, DoubleToMBF(1050230)},
                                                             {0, DoubleToMBF(1010229)},
                                                             {0, DoubleToMBF(1050315.5)},
                                                             {0, DoubleToMBF(1051301)},
                                                             {0, DoubleToMBF(1050300)},
                                                             {0, DoubleToMBF(-8770)},
                                                             {0, DoubleToMBF(16777216)},
                                                             {0, 0},
                                                             {0, 0x01000000},
                                                             {1, 0},
                                                             {3, 0x01FFFFFF},
                                                             {4, 0x00800000}};
    for (int FieldCount = 5; FieldCount <= 7; ++FieldCount) {
        const size_t Length = PriceRecordLength(FieldCount);
        // Encoding the rates puts the whole block into the export's form, so it must be accepted
        // before single words are changed.
        Bytes Block(Days.size() * Length);
        for (size_t R = 0; R < Days.size(); ++R)
            EncodePriceRecord(Block.data() + R * Length, FieldCount,
                              TPriceRecord{Days[R], 1.5, 2.0, 1.0, 1.75, 1000.0 + R, 0.0});
        TPriceRecordRecoder Recoder(FieldCount);
        TDateTime First = 0.0, Last = 0.0;
        ASSERT_TRUE(Recoder.IsWrittenForm(Block.data(), Days.size(), First, Last)) << FieldCount;
        EXPECT_EQ(First, EncodeDate(1900, 1, 1));
        EXPECT_EQ(Last, EncodeDate(2099, 12, 31));
        // Fields 0 to 4 exist in records of each length. The code -8770 would come back as the
        // same word, yet it must be refused because it decodes to 0.0, the value for no date.
        for (const auto& [Field, Word] : Breaks)
            for (size_t R = 0; R < Days.size(); ++R) {
                // Starts from the intact block each time, so one changed word has to be found by
                // itself, in the first record as well as in the last.
                Bytes Broken = Block;
                StoreU32(Broken.data() + R * Length + 4 * Field, Word);
                EXPECT_FALSE(Recoder.IsWrittenForm(Broken.data(), Days.size(), First, Last))
                    << FieldCount << " record " << R << " field " << Field << " " << std::hex << Word;
            }
    }
}

// Columns hold what the record decoder gives for every record, with NaN for
// the values a record does not hold and for date codes that are no date.
TEST(RateColumns, AgreeWithTheRecordDecoder) {
    std::mt19937 Random(5);
    const std::vector<uint32_t> Dates = {DoubleToMBF(1050315),    DoubleToMBF(1050316),
                                         DoubleToMBF(1050231),  // no such day
                                         DoubleToMBF(-8770),    // 30 December 1899: no code
                                         DoubleToMBF(1050315.75), 0,
                                         DoubleToMBF(1e9)};
    for (int FieldCount = 5; FieldCount <= 7; ++FieldCount) {
        const size_t Length = PriceRecordLength(FieldCount);
        std::vector<uint8_t> Records(Dates.size() * Length);
        for (size_t R = 0; R < Dates.size(); ++R) {
            StoreU32(Records.data() + R * Length, Dates[R]);
            // Random words can serve as prices because MBF has neither infinity nor NaN: each
            // decodes to a finite number that compares equal to itself.
            for (size_t V = 4; V < Length; V += 4) StoreU32(Records.data() + R * Length + V, Random());
        }
        // The columns are two rows longer than the data and filled from row 2 on, as when a block
        // is added behind earlier ones. Record R must land in row At + R.
        const size_t At = 2, Rows = At + Dates.size();
        std::vector<double> Date(Rows), Open(Rows), High(Rows), Low(Rows), Close(Rows), Volume(Rows),
            Interest(Rows);
        TDateCodeDecoder Decoder;
        DecodeRateColumns(
            Records.data(), Dates.size(), FieldCount, Decoder,
            {Date.data(), Open.data(), High.data(), Low.data(), Close.data(), Volume.data(), Interest.data()},
            At);
        for (size_t R = 0; R < Dates.size(); ++R) {
            const uint8_t* Record = Records.data() + R * Length;
            const TPriceRecord Rate = DecodePriceRecord(Record, FieldCount);
            // The record decoder reports 0.0 for no date, and the columns report NaN instead.
            if (Rate.Date != 0.0)
                EXPECT_EQ(Date[At + R], Rate.Date) << FieldCount << " " << R;
            else
                EXPECT_TRUE(std::isnan(Date[At + R])) << FieldCount << " " << R;
            // A missing open price is NaN here, not a number that could pass for a price.
            if (FieldCount > 5)
                EXPECT_EQ(Open[At + R], Rate.Open);
            else
                EXPECT_TRUE(std::isnan(Open[At + R]));
            EXPECT_EQ(High[At + R], Rate.High);
            EXPECT_EQ(Low[At + R], Rate.Low);
            EXPECT_EQ(Close[At + R], Rate.Close);
            EXPECT_EQ(Volume[At + R], Rate.Volume);
            // The open interest is read directly from the record, as its seventh word at offset 6
            // * 4 = 24.
            if (FieldCount > 6)
                EXPECT_EQ(Interest[At + R], MBFToDouble(LoadU32(Record + 24)));
            else
                EXPECT_TRUE(std::isnan(Interest[At + R]));
        }
        // Rows 2 and 3 of the data are 31 February and -8770. This checks them for NaN without
        // relying on what the record decoder returned.
        EXPECT_TRUE(std::isnan(Date[At + 2]) && std::isnan(Date[At + 3]));  // no such day
        EXPECT_EQ(Date[At + 4], Date[At]);  // the fraction of a code is dropped
    }
}

}  // namespace
}  // namespace metastock
