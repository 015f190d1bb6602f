// The number and date encodings over any word and any double.
#include <cmath>
#include <cstring>

#include "FuzzSupport.h"
#include "metastock/Metastock.h"

using namespace metastock;

namespace {

// The float's bit pattern, so that comparisons tell -0 from 0, which == would not.
uint32_t SingleBits(float Value) {
    uint32_t Bits;
    std::memcpy(&Bits, &Value, sizeof Bits);
    return Bits;
}

void CheckWord(uint32_t Word) {
    const double Value = MBFToDouble(Word);
    FUZZ_CHECK(std::isfinite(Value));
    FUZZ_CHECK(static_cast<double>(static_cast<float>(Value)) == Value);  // exact single
    // Words with a top byte of 0 or 1 all decode to zero, so they cannot come back unchanged.
    if ((Word >> 24) >= 2)
        FUZZ_CHECK(DoubleToMBF(Value) == Word);  // fields move back unchanged
    else
        FUZZ_CHECK(Value == 0.0);
    const TDateTime Date = DateCodeToDateTime(Value);
    FUZZ_CHECK(Date == 0.0 || (Date >= -693593.0 && Date <= 2958465.0 && Date == std::trunc(Date)));
}

void CheckDouble(double X) {
    // Halfway between the largest finite single, 2^128 - 2^104, and 2^128: from here on a finite
    // double would round to infinity. Only those may raise EOverflow; infinities and NaN must
    // return a word.
    const double Bound = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    uint32_t Word;
    try {
        Word = DoubleToMBF(X);
    } catch (const EOverflow&) {
        FUZZ_CHECK(std::isfinite(X) && std::fabs(X) >= Bound);
        return;
    }
    FUZZ_CHECK(!(std::isfinite(X) && std::fabs(X) >= Bound));
    const float Single = static_cast<float>(X);
    // Exponent field 254 (magnitudes from 2^127) and 255 (infinity, NaN) must give word 0.
    if (((SingleBits(Single) >> 23) & 0xFF) < 254)
        FUZZ_CHECK(SingleBits(static_cast<float>(MBFToDouble(Word))) == SingleBits(Single));
    else
        FUZZ_CHECK(Word == 0);
    const TDateTime Date = DateCodeToDateTime(X);
    FUZZ_CHECK(Date == 0.0 || (Date >= -693593.0 && Date <= 2958465.0));
    const int32_t Code = DateTimeToDateCode(X);
    // The time of day is dropped toward zero: 1.75 gives day 1, -1.25 day -1. NaN fails the range
    // test.
    if (X >= -693593.0 && X < 2958466.0 && Code >= 101) FUZZ_CHECK(DateCodeToDateTime(Code) == std::trunc(X));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // The stateful decoders must agree with the plain ones whatever came before.
    TDateCodeDecoder Decode;
    TDateCodeEncoder Encode;
    // Word shares the first four bytes of X; a tail under 8 bytes is ignored.
    for (size_t At = 0; At + 8 <= Size; At += 8) {
        uint32_t Word;
        double X;
        std::memcpy(&Word, Data + At, sizeof Word);
        std::memcpy(&X, Data + At, sizeof X);
        CheckWord(Word);
        CheckDouble(X);
        FUZZ_CHECK(Decode(MBFToDouble(Word)) == DateCodeToDateTime(MBFToDouble(Word)));
        FUZZ_CHECK(Encode(X) == DateTimeToDateCode(X));
        // Raw doubles seldom resemble dates, so this makes days from -50000 to 2949999 plus 0 to 3
        // quarters: 0xC0000000 gives 2175472.75.
        const double Day = static_cast<double>(Word % 3000000) - 50000.0 + (Word >> 30) * 0.25;
        FUZZ_CHECK(Encode(Day) == DateTimeToDateCode(Day));
    }
    return 0;
}
