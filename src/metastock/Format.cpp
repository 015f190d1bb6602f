#include "metastock/Format.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace metastock {

void RaiseOverflow() {
    throw EOverflow();
}

TDateTime DateCodeToDateTime(double Code) noexcept {
    int Year, Month, Day;
    TDateTime Date = 0.0;
    return SplitDateCode(Code, Year, Month, Day) && TryEncodeDate(Year, Month, Day, Date) ? Date : 0.0;
}

bool TDateCodeDecoder::Remember(int Year, int Month) noexcept {
    TDateTime Start;
    if (!TryEncodeDate(Year, Month, 1, Start)) return false;
    FYear = Year;
    FMonth = Month;
    FDays = DaysInMonth(Year, Month);
    FMonthStart = Start;
    return true;
}

int32_t DateTimeToDateCode(TDateTime Date) noexcept {
    uint16_t Year, Month, Day;
    DecodeDate(Date, Year, Month, Day);
    return (static_cast<int32_t>(Year) - 1900) * 10000 + Month * 100 + Day;
}

int32_t TDateCodeEncoder::Remember(TDateTime Date) noexcept {
    uint16_t Year, Month, Day;
    DecodeDate(Date, Year, Month, Day);
    const int32_t Code = (static_cast<int32_t>(Year) - 1900) * 10000 + Month * 100 + Day;
    // A month before the epoch is not remembered: below zero the day is found
    // by truncation toward zero, which a plain offset would not reproduce.
    const TDateTime First = std::trunc(Date) - (Day - 1);
    if (Year != 0 && First >= 0.0) {
        FFirst = First;
        FEnd = First + DaysInMonth(Year, Month);
        FFirstCode = Code - (Day - 1);
    }
    return Code;
}

uint32_t DateCodeToSingle(int32_t Code) noexcept {
    const float Value = static_cast<float>(Code);
    uint32_t Single;
    std::memcpy(&Single, &Value, sizeof Single);
    return Single;
}

void StoreIndexHeader(uint8_t* Header, int Count) {
    StoreU16(Header, static_cast<uint16_t>(Count));
    StoreU16(Header + 2, static_cast<uint16_t>(Count + 1));
}

std::string NegativeFileCount(const std::string& FileName, const uint8_t* Header) {
    return "the FileCount of " + FileName + " is " + IntToStr(LoadU16(Header)) +
           ", negative as a signed 16-bit number";
}

std::string TextAsRead(std::string_view Text, size_t Width) {
    Text = Text.substr(0, Width);
    return Trim(std::string(Text.substr(0, Text.find('\0'))));
}

namespace {

// A text field of Width bytes, as the import reads it.
std::string ReadText(const uint8_t* Field, size_t Width) {
    return TextAsRead(std::string_view(reinterpret_cast<const char*>(Field), Width), Width);
}

// Clears a text area with its pad byte and copies the string over it.
void WriteText(uint8_t* Field, size_t Area, uint8_t Pad, const std::string& Text, size_t Width) {
    std::memset(Field, Pad, Area);
    std::memcpy(Field, Text.data(), std::min(Text.size(), Width));
}

TDateTime ReadDate(const uint8_t* Field) {
    return DateCodeToDateTime(MBFToDouble(LoadU32(Field)));
}

}  // namespace

TStockData DecodeMasterRecord(const uint8_t* Record) {
    TStockData Stock;
    Stock.RecordLength = Record[3];
    Stock.FieldCount = Record[4];
    Stock.Valid = Record[33] == 'D' && IsSupportedFieldCount(Stock.FieldCount);
    Stock.ID = Record[0];
    Stock.Name = ReadText(Record + 7, NameWidth);
    Stock.Symbol = ReadText(Record + 36, SymbolWidth);
    Stock.FirstDate = ReadDate(Record + 25);
    Stock.LastDate = ReadDate(Record + 29);
    return Stock;
}

void FillMasterRecord(uint8_t* Record, const TStockData& Stock, int FileNumber) {
    Record[0] = static_cast<uint8_t>(FileNumber);
    StoreU16(Record + 1, 101);  // FileType
    // Other field counts keep what the reused buffer holds.
    if (IsSupportedFieldCount(Stock.FieldCount))
        Record[3] = static_cast<uint8_t>(PriceRecordLength(Stock.FieldCount));
    Record[4] = static_cast<uint8_t>(Stock.FieldCount);
    Record[5] = Record[6] = 0;
    WriteText(Record + 7, NameWidth, ' ', Stock.Name, NameWidth);
    Record[23] = Record[24] = 0;
    StoreU32(Record + 25, DoubleToMBF(DateTimeToDateCode(Stock.FirstDate)));
    StoreU32(Record + 29, DoubleToMBF(DateTimeToDateCode(Stock.LastDate)));
    Record[33] = 'D';
    Record[34] = Record[35] = 0;
    // The space fill of Symbol runs over the reserved byte and Flag too.
    WriteText(Record + 36, 16, ' ', Stock.Symbol, SymbolWidth);
    Record[52] = 0;
}

void FillEMasterRecord(uint8_t* Record, const TStockData& Stock, int FileNumber) {
    Record[2] = static_cast<uint8_t>(FileNumber);
    Record[6] = static_cast<uint8_t>(Stock.FieldCount);
    WriteText(Record + 11, 16, 0, Stock.Symbol, SymbolWidth);
    WriteText(Record + 32, NameWidth, 0, Stock.Name, NameWidth);
    Record[60] = 'D';
    StoreU32(Record + 64, DateCodeToSingle(DateTimeToDateCode(Stock.FirstDate)));
    StoreU32(Record + 72, DateCodeToSingle(DateTimeToDateCode(Stock.LastDate)));
}

TPriceRecord DecodePriceRecord(const uint8_t* Record, int FieldCount, TDateCodeDecoder& Dates) noexcept {
    TPriceRecord Rate;
    Rate.Date = Dates(MBFToDouble(LoadU32(Record)));
    const uint8_t* Value = Record + 4;
    if (FieldCount > 5) {
        Rate.Open = MBFToDouble(LoadU32(Value));
        Value += 4;
    } else {
        Rate.Open = -1.0;
    }
    Rate.High = MBFToDouble(LoadU32(Value));
    Rate.Low = MBFToDouble(LoadU32(Value + 4));
    Rate.Close = MBFToDouble(LoadU32(Value + 8));
    Rate.Volume = MBFToDouble(LoadU32(Value + 12));
    if (FieldCount > 6) Rate.OpenInterest = MBFToDouble(LoadU32(Value + 16));
    return Rate;
}

void DecodeRateColumns(const uint8_t* Records, size_t Count, int FieldCount, TDateCodeDecoder& Dates,
                       const TRateColumns& Columns, size_t At) noexcept {
    constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
    const size_t Length = PriceRecordLength(FieldCount);
    // The open price, when there is one, shifts the later values by a word.
    const size_t Shift = FieldCount > 5 ? 4 : 0;
    for (size_t I = 0; I < Count; ++I) {
        const uint8_t* Record = Records + I * Length;
        const size_t Row = At + I;
        // 0.0 is "no date": it is 30 December 1899, and no code names a day
        // before 1900 (their codes are negative and split into no month).
        const TDateTime Date = Dates(MBFToDouble(LoadU32(Record)));
        Columns.Date[Row] = Date != 0.0 ? Date : kMissing;
        Columns.Open[Row] = FieldCount > 5 ? MBFToDouble(LoadU32(Record + 4)) : kMissing;
        Columns.High[Row] = MBFToDouble(LoadU32(Record + Shift + 4));
        Columns.Low[Row] = MBFToDouble(LoadU32(Record + Shift + 8));
        Columns.Close[Row] = MBFToDouble(LoadU32(Record + Shift + 12));
        Columns.Volume[Row] = MBFToDouble(LoadU32(Record + Shift + 16));
        Columns.OpenInterest[Row] = FieldCount > 6 ? MBFToDouble(LoadU32(Record + 24)) : kMissing;
    }
}

namespace {

#if defined(__SSE2__)
// DoubleToMBF of four values at once: the same fields move on four lanes.
// Large gets a lane set for a value that needs DoubleToMBF's own handling:
// a magnitude of 2^127 or more once rounded, an infinity or a NaN.
__m128i FourWords(__m128d AB, __m128d CD, __m128i& Large) {
    const __m128i Single = _mm_castps_si128(_mm_movelh_ps(_mm_cvtpd_ps(AB), _mm_cvtpd_ps(CD)));
    const __m128i Exponent = _mm_and_si128(Single, _mm_set1_epi32(0x7F800000));
    Large = _mm_or_si128(Large, _mm_cmpgt_epi32(Exponent, _mm_set1_epi32(0x7F000000 - 1)));
    const __m128i Moved = _mm_add_epi32(_mm_slli_epi32(Exponent, 1), _mm_set1_epi32(0x02000000));
    const __m128i Sign = _mm_and_si128(_mm_srli_epi32(Single, 8), _mm_set1_epi32(0x00800000));
    const __m128i Fraction = _mm_and_si128(Single, _mm_set1_epi32(0x007FFFFF));
    return _mm_or_si128(Moved, _mm_or_si128(Sign, Fraction));
}
#endif

// All values at once on vector lanes, where the machine has them; false, with
// Record unchanged, when a value needs DoubleToMBF's own handling (a
// magnitude of 2^127 or more, an infinity, a NaN) or there are no lanes.
bool EncodeOrdinaryValues(uint8_t* Record, int FieldCount, double Code, double Open, double High, double Low,
                          double Close, double Volume, double OpenInterest) noexcept {
#if defined(__SSE2__)
    __m128i Large = _mm_setzero_si128();
    __m128i First, Second;
    if (FieldCount > 5) {
        First = FourWords(_mm_set_pd(Open, Code), _mm_set_pd(Low, High), Large);
        Second = FourWords(_mm_set_pd(Volume, Close), _mm_set_sd(FieldCount > 6 ? OpenInterest : 0.0), Large);
    } else {
        First = FourWords(_mm_set_pd(High, Code), _mm_set_pd(Close, Low), Large);
        Second = FourWords(_mm_set_sd(Volume), _mm_setzero_pd(), Large);
    }
    if (_mm_movemask_epi8(Large) != 0) return false;
    uint8_t Words[32];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Words), First);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Words + 16), Second);
    switch (FieldCount) {  // constant sizes, so that the copies are plain moves
        case 5:
            std::memcpy(Record, Words, 20);
            break;
        case 6:
            std::memcpy(Record, Words, 24);
            break;
        default:
            std::memcpy(Record, Words, 28);
            break;
    }
    return true;
#else
    (void)Record, (void)FieldCount, (void)Code, (void)Open, (void)High, (void)Low, (void)Close, (void)Volume,
        (void)OpenInterest;
    return false;
#endif
}

}  // namespace

namespace detail {

void EncodePriceRecordValues(uint8_t* Record, int FieldCount, double Code, double Open, double High,
                             double Low, double Close, double Volume, double OpenInterest) {
    if (EncodeOrdinaryValues(Record, FieldCount, Code, Open, High, Low, Close, Volume, OpenInterest)) return;
    // Value by value, through DoubleToMBF, which raises before Record changes.
    uint32_t Words[MaxFieldCount];
    int Count = 0;
    Words[Count++] = DoubleToMBF(Code);
    if (FieldCount > 5) Words[Count++] = DoubleToMBF(Open);
    Words[Count++] = DoubleToMBF(High);
    Words[Count++] = DoubleToMBF(Low);
    Words[Count++] = DoubleToMBF(Close);
    Words[Count++] = DoubleToMBF(Volume);
    if (FieldCount > 6) Words[Count++] = DoubleToMBF(OpenInterest);
    for (int I = 0; I < Count; ++I) StoreU32(Record + 4 * I, Words[I]);
}

}  // namespace detail

const char* UnstorableValue(const TPriceRecord& Rate, int FieldCount, double& Value) noexcept {
    struct TValue {
        double Value;
        const char* Name;
        int Fields;  // the least field count that stores it
    };
    const TValue Values[] = {{Rate.Open, "open", 6},     {Rate.High, "high", 5},
                             {Rate.Low, "low", 5},       {Rate.Close, "close", 5},
                             {Rate.Volume, "volume", 5}, {Rate.OpenInterest, "open interest", 7}};
    for (const TValue& V : Values) {
        if (FieldCount < V.Fields) continue;
        // DoubleToMBF gives the word 0 for what a 4-byte real cannot hold,
        // and raises for the largest magnitudes.
        if (!std::isfinite(V.Value) || std::fabs(V.Value) >= 0x1p127 || DoubleToMBF(V.Value) == 0) {
            Value = V.Value;
            return V.Name;
        }
    }
    return nullptr;
}

TDateTime TPriceRecordRecoder::Recode(const uint8_t* In, uint8_t* Out) {
    TDateTime Date;
    if (IsStoredAsWritten(In, Date)) {
        std::memcpy(Out, In, PriceRecordLength(FFieldCount));
        return Date;
    }
    // Values read from a 4-byte real always fit one, so this never raises.
    const TPriceRecord Rate = DecodePriceRecord(In, FFieldCount, FDates);
    EncodePriceRecord(Out, FFieldCount, Rate);
    return Rate.Date;
}

bool TPriceRecordRecoder::IsStoredAsWritten(const uint8_t* Record, TDateTime& Date) {
    // Exponent bytes 0 and 1 read as 0.0, which is written with byte 2.
    for (int I = 1; I < FFieldCount; ++I)
        if (Record[4 * I + 3] < 2) return false;

    // A whole date code below 2^24 that names a day comes back as the same
    // word; anything else takes the long way.
    const double Code = MBFToDouble(LoadU32(Record));
    if (!(Code >= 1.0 && Code < 16777216.0) || Code != std::trunc(Code)) return false;
    Date = FDates(Code);
    return Date != 0.0;
}

}  // namespace metastock
