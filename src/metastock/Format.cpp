#include "metastock/Format.h"

#include <algorithm>
#include <cmath>
#include <utility>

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
    FFirstCode = (static_cast<int64_t>(Year) - 1900) * 10000 + Month * 100 + 1;
    FMonthStart = Start;
    return true;
}

int32_t TDayCodeReader::Remember(int32_t Code) noexcept {
    const int32_t Day = Code % 100, Month = Code / 100 % 100;
    if (Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(1900 + Code / 10000, Month)) return 0;
    FFirst = Code - (Day - 1);
    FDays = static_cast<uint32_t>(DaysInMonth(1900 + Code / 10000, Month));
    return Code;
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
    StoreU16(Header + master::FileCount, static_cast<uint16_t>(Count));
    StoreU16(Header + master::NextFileNumber, static_cast<uint16_t>(Count + 1));
}

std::string NegativeFileCount(const std::string& FileName, const uint8_t* Header) {
    return "the FileCount of " + FileName + " is " + IntToStr(LoadU16(Header + master::FileCount)) +
           ", negative as a signed 16-bit number";
}

TMasterExtent MasterExtent(int64_t Size, const uint8_t* Header) noexcept {
    constexpr int64_t Length = MasterRecordSize;
    TMasterExtent Extent;
    Extent.FileCount = MasterFileCount(Header);
    Extent.Present = (Size - Length) / Length;
    if (Extent.FileCount >= 0 && Extent.Present >= Extent.FileCount)
        Extent.Excess = Size - Length * (Extent.FileCount + 1);
    return Extent;
}

TPriceFileExtent PriceFileExtent(const TStockData& Stock, int64_t Size, const uint8_t* Header) noexcept {
    TPriceFileExtent Extent;
    Extent.HeaderLength = std::max<int64_t>(price::RecordCount + 2, Stock.RecordLength);
    Extent.HeaderShort = Size < Extent.HeaderLength;
    if (Extent.HeaderShort) return Extent;
    const int64_t Length = static_cast<int64_t>(PriceRecordLength(Stock.FieldCount));
    Extent.RecordCount = PriceRecordCount(Header);
    Extent.Announced = std::max(0, Extent.RecordCount - 1);
    Extent.Present = (Size - Stock.RecordLength) / Length;
    Extent.ExpectedSize = Stock.RecordLength + Extent.Announced * Length;
    return Extent;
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
    Stock.RecordLength = Record[master::RecordLength];
    Stock.FieldCount = Record[master::FieldCount];
    Stock.Periodicity = static_cast<char>(Record[master::Periodicity]);
    Stock.Valid = Stock.Periodicity == DailyPeriodicity && IsSupportedFieldCount(Stock.FieldCount);
    Stock.ID = Record[master::FileNumber];
    Stock.Name = ReadText(Record + master::IssueName, NameWidth);
    Stock.Symbol = ReadText(Record + master::Symbol, SymbolWidth);
    Stock.FirstDate = ReadDate(Record + master::FirstDate);
    Stock.LastDate = ReadDate(Record + master::LastDate);
    return Stock;
}

void FillMasterRecord(uint8_t* Record, const TStockData& Stock, int FileNumber) {
    Record[master::FileNumber] = static_cast<uint8_t>(FileNumber);
    StoreU16(Record + master::FileType, 101);
    // Other field counts keep what the reused buffer holds.
    if (IsSupportedFieldCount(Stock.FieldCount))
        Record[master::RecordLength] = static_cast<uint8_t>(PriceRecordLength(Stock.FieldCount));
    Record[master::FieldCount] = static_cast<uint8_t>(Stock.FieldCount);
    // The reserved bytes after FieldCount, IssueName, Periodicity and Symbol's
    // fill are zero.
    std::memset(Record + master::FieldCount + 1, 0, master::IssueName - master::FieldCount - 1);
    WriteText(Record + master::IssueName, NameWidth, ' ', Stock.Name, NameWidth);
    std::memset(Record + master::IssueName + NameWidth, 0, master::FirstDate - master::IssueName - NameWidth);
    StoreU32(Record + master::FirstDate, DoubleToMBF(DateTimeToDateCode(Stock.FirstDate)));
    StoreU32(Record + master::LastDate, DoubleToMBF(DateTimeToDateCode(Stock.LastDate)));
    Record[master::Periodicity] = static_cast<uint8_t>(Stock.Periodicity);
    std::memset(Record + master::Periodicity + 1, 0, master::Symbol - master::Periodicity - 1);
    WriteText(Record + master::Symbol, master::SymbolFill, ' ', Stock.Symbol, SymbolWidth);
    std::memset(Record + master::Symbol + master::SymbolFill, 0,
                MasterRecordSize - master::Symbol - master::SymbolFill);
}

void FillEMasterRecord(uint8_t* Record, const TStockData& Stock, int FileNumber) {
    Record[emaster::FileNumber] = static_cast<uint8_t>(FileNumber);
    Record[emaster::FieldCount] = static_cast<uint8_t>(Stock.FieldCount);
    WriteText(Record + emaster::Symbol, emaster::SymbolArea, 0, Stock.Symbol, SymbolWidth);
    WriteText(Record + emaster::IssueName, NameWidth, 0, Stock.Name, NameWidth);
    Record[emaster::Periodicity] = static_cast<uint8_t>(Stock.Periodicity);
    StoreU32(Record + emaster::FirstDate, DateCodeToSingle(DateTimeToDateCode(Stock.FirstDate)));
    StoreU32(Record + emaster::LastDate, DateCodeToSingle(DateTimeToDateCode(Stock.LastDate)));
}

TPriceRecord DecodePriceRecord(const uint8_t* Record, int FieldCount, TDateCodeDecoder& Dates) noexcept {
    TPriceRecord Rate;
    Rate.Date = Dates(MBFToDouble(LoadU32(Record + price::Date)));
    Rate.Open = FieldCount > MinFieldCount ? MBFToDouble(LoadU32(Record + price::Open)) : -1.0;
    Rate.High = MBFToDouble(LoadU32(Record + price::High(FieldCount)));
    Rate.Low = MBFToDouble(LoadU32(Record + price::Low(FieldCount)));
    Rate.Close = MBFToDouble(LoadU32(Record + price::Close(FieldCount)));
    Rate.Volume = MBFToDouble(LoadU32(Record + price::Volume(FieldCount)));
    if (FieldCount == MaxFieldCount) Rate.OpenInterest = MBFToDouble(LoadU32(Record + price::OpenInterest));
    return Rate;
}

void DecodeRateColumns(const uint8_t* Records, size_t Count, int FieldCount, TDateCodeDecoder& Dates,
                       const TRateColumns& Columns, size_t At) noexcept {
    constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
    const size_t Length = PriceRecordLength(FieldCount);
    const size_t High = price::High(FieldCount), Low = price::Low(FieldCount),
                 Close = price::Close(FieldCount), Volume = price::Volume(FieldCount);
    for (size_t I = 0; I < Count; ++I) {
        const uint8_t* Record = Records + I * Length;
        const size_t Row = At + I;
        // 0.0 is "no date": it is 30 December 1899, and no code names a day
        // before 1900 (their codes are negative and split into no month).
        const TDateTime Date = Dates(MBFToDouble(LoadU32(Record + price::Date)));
        Columns.Date[Row] = Date != 0.0 ? Date : kMissing;
        Columns.Open[Row] =
            FieldCount > MinFieldCount ? MBFToDouble(LoadU32(Record + price::Open)) : kMissing;
        Columns.High[Row] = MBFToDouble(LoadU32(Record + High));
        Columns.Low[Row] = MBFToDouble(LoadU32(Record + Low));
        Columns.Close[Row] = MBFToDouble(LoadU32(Record + Close));
        Columns.Volume[Row] = MBFToDouble(LoadU32(Record + Volume));
        Columns.OpenInterest[Row] =
            FieldCount == MaxFieldCount ? MBFToDouble(LoadU32(Record + price::OpenInterest)) : kMissing;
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
        if (!IsStorableValue(V.Value)) {
            Value = V.Value;
            return V.Name;
        }
    }
    return nullptr;
}

namespace {

// Whether one of the value words after the date has an exponent byte below
// 2, tested word by word in one expression.
template <size_t... Field>
uint32_t HasSmallExponent(const uint8_t* Record, std::index_sequence<Field...>) noexcept {
    return (static_cast<uint32_t>(LoadU32(Record + 4 * (Field + 1)) < 0x02000000u) | ...);
}

// Whether each of Count records of FieldCount fields at In is in the form the
// export writes, with Low and High set to the least and the greatest of their
// date codes. Each value word needs an exponent byte of 2 or more (bytes 0
// and 1 read as 0.0, which is written with byte 2); the date word must be the
// one the export writes for a day. Every test of the block is gathered into
// one flag, so that the loop has no branch per record but the month's.
template <int FieldCount>
bool ScanWrittenForm(const uint8_t* In, size_t Count, TDayCodeReader& Days, int32_t& Low,
                     int32_t& High) noexcept {
    constexpr size_t Length = 4 * FieldCount;
    uint32_t Bad = 0;
    int32_t Least = std::numeric_limits<int32_t>::max(), Greatest = 0;
    for (size_t R = 0; R < Count; ++R, In += Length) {
        Bad |= HasSmallExponent(In, std::make_index_sequence<FieldCount - 1>());
        const int32_t Code = Days(LoadU32(In + price::Date));
        Bad |= Code == 0;
        Least = std::min(Least, Code);
        Greatest = std::max(Greatest, Code);
    }
    Low = Least;
    High = Greatest;
    return Bad == 0;
}

}  // namespace

TDateTime TPriceRecordRecoder::Recode(const uint8_t* In, uint8_t* Out) {
    TDateTime Date, Same;
    if (IsWrittenForm(In, 1, Date, Same)) {
        std::memcpy(Out, In, PriceRecordLength(FFieldCount));
        return Date;
    }
    // Values read from a 4-byte real always fit one, so this never raises.
    const TPriceRecord Rate = DecodePriceRecord(In, FFieldCount, FDates);
    EncodePriceRecord(Out, FFieldCount, Rate);
    return Rate.Date;
}

bool TPriceRecordRecoder::IsWrittenForm(const uint8_t* In, size_t Count, TDateTime& First, TDateTime& Last) {
    int32_t Low = 0, High = 0;
    const bool Written = FFieldCount == 5   ? ScanWrittenForm<5>(In, Count, FDays, Low, High)
                         : FFieldCount == 6 ? ScanWrittenForm<6>(In, Count, FDays, Low, High)
                                            : ScanWrittenForm<7>(In, Count, FDays, Low, High);
    if (!Written) return false;
    // Codes of days order as their days do.
    First = FDates(Low);
    Last = FDates(High);
    return true;
}

}  // namespace metastock
