// The on-disk rules of a Metastock database directory.
//
// Numbers are 4-byte Microsoft Binary Format reals: byte 3 is the exponent,
// biased by 129 (0 means zero), bit 23 of the little-endian word is the sign
// and bits 22..0 the fraction, as in an IEEE single. A date is a date code,
// (year - 1900) * 10000 + month * 100 + day, stored as an MBF real (in EMASTER
// as an IEEE single). Integers are little-endian.
//
// MASTER: a 53-byte header (FileCount as a signed 16-bit number, then
// NextFileNumber, then zeros) and one 53-byte record per security. EMASTER:
// the same list in 192-byte records. Price file "F<n>.dat": a header record
// whose bytes 2..3 hold RecordCount (price records plus one), then one record
// of 5, 6 or 7 MBF values per trading day.
//
// These functions encode and decode records held in memory; the components do
// the file I/O.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "metastock/FileNames.h"
#include "metastock/platform/SysUtils.h"

namespace metastock {

// The Periodicity bytes of MASTER and EMASTER that the format defines: one
// price record a trading day, a week or a month.
inline constexpr char DailyPeriodicity = 'D';
inline constexpr char WeeklyPeriodicity = 'W';
inline constexpr char MonthlyPeriodicity = 'M';

inline constexpr bool IsKnownPeriodicity(char Periodicity) noexcept {
    return Periodicity == DailyPeriodicity || Periodicity == WeeklyPeriodicity ||
           Periodicity == MonthlyPeriodicity;
}

// What a Periodicity byte stands for: "daily", "weekly", "monthly"; nullptr
// for any other byte.
inline constexpr const char* PeriodicityName(char Periodicity) noexcept {
    return Periodicity == DailyPeriodicity     ? "daily"
           : Periodicity == WeeklyPeriodicity  ? "weekly"
           : Periodicity == MonthlyPeriodicity ? "monthly"
                                               : nullptr;
}

// The description of one security, as a MASTER record gives it.
struct TStockData {
    // Bytes before the first price record in the price file: the length of
    // its header record, 4 x FieldCount in every database this library writes.
    uint8_t RecordLength = 0;
    // Whether the record describes daily prices (Periodicity 'D') of a field
    // count the format defines (5, 6 or 7).
    bool Valid = false;
    // MASTER's Periodicity byte as stored: 'D', 'W' or 'M' (daily, weekly,
    // monthly prices), or any other byte a file holds. The price records of
    // each are read alike: one a period, dated with its last trading day.
    char Periodicity = DailyPeriodicity;
    // The file number: the price file is F<ID>.dat. MASTER's FileNumber byte.
    int ID = 0;
    // Windows-1252 bytes, trimmed: at most NameWidth and SymbolWidth.
    std::string Name;
    std::string Symbol;
    // Values per price record: 5 (no open price), 6, or 7 (with open interest).
    int FieldCount = 0;
    // The dates of the first and the last price record; 0.0 when the field
    // holds no date code.
    TDateTime FirstDate = 0.0;
    TDateTime LastDate = 0.0;
};

// ---- Little-endian integers ----

inline uint16_t LoadU16(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] | P[1] << 8);
}
inline void StoreU16(uint8_t* P, uint16_t V) {
    P[0] = static_cast<uint8_t>(V);
    P[1] = static_cast<uint8_t>(V >> 8);
}
inline uint32_t LoadU32(const uint8_t* P) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t V;
        std::memcpy(&V, P, sizeof V);
        return V;
    }
    return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 |
           static_cast<uint32_t>(P[2]) << 16 | static_cast<uint32_t>(P[3]) << 24;
}
inline void StoreU32(uint8_t* P, uint32_t V) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(P, &V, sizeof V);
        return;
    }
    for (int I = 0; I < 4; ++I) P[I] = static_cast<uint8_t>(V >> (8 * I));
}

// ---- Numbers and dates ----

// The value of an MBF word. Exponent bytes 0 and 1 give 0.0; every other word
// is moved field by field into an IEEE single and widened, with no rounding.
inline double MBFToDouble(uint32_t Word) noexcept {
    const uint32_t Exponent = Word >> 24;
    // Branch-free: for exponent bytes 0 and 1 the moved word is discarded.
    const uint32_t Single = (Word & 0x00800000u) << 8 | (Exponent - 2) << 23 | (Word & 0x007FFFFFu);
    float Value;
    std::memcpy(&Value, &Single, sizeof Value);
    return Exponent > 1 ? static_cast<double>(Value) : 0.0;
}

[[noreturn]] void RaiseOverflow();

// The MBF word of a double, rounded to single precision first (to nearest,
// ties to even). Raises EOverflow for a finite magnitude of 2^128 - 2^103 or
// more; magnitudes from 2^127 up, infinities and NaNs give the word 0.
inline uint32_t DoubleToMBF(double X) {
    // From 2^128 - 2^103 on, rounding to a single overflows.
    constexpr double kOverflow = 0x1.ffffffp127;
    const double Magnitude = std::fabs(X);
    if (Magnitude >= kOverflow && Magnitude != std::numeric_limits<double>::infinity()) [[unlikely]]
        RaiseOverflow();
    const float Value = static_cast<float>(X);
    uint32_t Single;
    std::memcpy(&Single, &Value, sizeof Single);
    const uint32_t Exponent = (Single >> 23) & 0xFF;
    if (Exponent >= 254) return 0;
    return (Exponent + 2) << 24 | (Single >> 8 & 0x00800000u) | (Single & 0x007FFFFFu);
}

// The date of a date code; 0.0 when the code is not a valid date. Never raises.
TDateTime DateCodeToDateTime(double Code) noexcept;

// Year, month and day of a date code, as the unsigned 16-bit values the date
// encoder takes. False when the code's integer parts do not fit 32 bits.
inline bool SplitDateCode(double Code, int& Year, int& Month, int& Day) noexcept {
    if (!(Code > -2147483648.0 && Code < 2147483648.0)) return false;
    // Truncating the code first and dividing whole numbers gives the integer
    // parts of Code / 10000 and Code / 100 exactly.
    const int32_t C = static_cast<int32_t>(Code);
    const int32_t Y = C / 10000;
    const int32_t M = C / 100 - 100 * Y;
    const int32_t D = C - 100 * (C / 100);
    Year = static_cast<uint16_t>(1900 + Y);
    Month = static_cast<uint16_t>(M);
    Day = static_cast<uint16_t>(D);
    return true;
}

// DateCodeToDateTime for a run of codes: it remembers the last month it
// decoded, since a price file holds runs of days of one month.
class TDateCodeDecoder {
public:
    TDateTime operator()(double Code) noexcept {
        if (!(Code > -2147483648.0 && Code < 2147483648.0)) return 0.0;
        // A day of the remembered month is an offset from its first code,
        // without the divisions that split a code.
        const int64_t Offset = static_cast<int64_t>(static_cast<int32_t>(Code)) - FFirstCode;
        if (Offset >= 0 && Offset < FDays) return FMonthStart + static_cast<double>(Offset);
        int Year, Month, Day;
        SplitDateCode(Code, Year, Month, Day);
        if ((Year != FYear || Month != FMonth) && !Remember(Year, Month)) return 0.0;
        return Day >= 1 && Day <= FDays ? FMonthStart + (Day - 1) : 0.0;
    }

private:
    // Makes Year and Month the remembered month; false when it is no month.
    bool Remember(int Year, int Month) noexcept;

    int FYear = -1;
    int FMonth = -1;
    int FDays = 0;
    int64_t FFirstCode = 0;  // the code of the month's first day
    TDateTime FMonthStart = 0.0;
};

// The day codes of a run of date words, read from the words' bits without a
// conversion: the code of a word that holds a whole number from 1 to
// 2^24 - 1 naming a day (the word the export writes for that day), 0 for
// any other word. Codes of days order as the days do. It remembers the last
// month it read, since a price file holds runs of days of one month.
class TDayCodeReader {
public:
    int32_t operator()(uint32_t Word) noexcept {
        // 1.m x 2^Power; a whole number below 2^24 has Power 0 to 23, no
        // sign and no bits of m below the binary point.
        const uint32_t Power = (Word >> 24) - 129;  // wraps for exponents below 129
        const uint32_t Shift = 23 - std::min<uint32_t>(Power, 23);
        const uint32_t Mantissa = (Word & 0x007FFFFFu) | 0x00800000u;
        if ((Power > 23) | (Word >> 23 & 1u) | ((Mantissa & ((1u << Shift) - 1u)) != 0)) return 0;
        const int32_t Code = static_cast<int32_t>(Mantissa >> Shift);
        if (static_cast<uint32_t>(Code - FFirst) < FDays) return Code;
        return Remember(Code);
    }

private:
    // Code when it names a day, whose month it then remembers; 0 otherwise.
    int32_t Remember(int32_t Code) noexcept;

    int32_t FFirst = 0;  // the code of the remembered month's first day
    uint32_t FDays = 0;  // its number of days; 0 before the first month
};

// The date code of a TDateTime, ignoring the time of day.
int32_t DateTimeToDateCode(TDateTime Date) noexcept;

// DateTimeToDateCode for a run of dates: it remembers the last month it
// encoded, since rates come as runs of days of one month.
class TDateCodeEncoder {
public:
    int32_t operator()(TDateTime Date) noexcept {
        if (Date >= FFirst && Date < FEnd) return FFirstCode + static_cast<int32_t>(Date - FFirst);
        return Remember(Date);
    }

private:
    // Encodes Date and remembers its month when it has one.
    int32_t Remember(TDateTime Date) noexcept;

    TDateTime FFirst = 0.0;  // first day of the remembered month
    TDateTime FEnd = 0.0;    // the day after its last
    int32_t FFirstCode = 0;
};

// The IEEE single bits of a date code, as EMASTER stores it.
uint32_t DateCodeToSingle(int32_t Code) noexcept;

// ---- Index files ----

inline constexpr size_t MasterRecordSize = 53;
inline constexpr size_t EMasterRecordSize = 192;
inline constexpr size_t NameWidth = 16;
inline constexpr size_t SymbolWidth = 14;

// Where each field of MASTER lies in its record. The header record holds
// FileCount (signed 16 bits) and NextFileNumber, then zero bytes.
namespace master {
inline constexpr size_t FileCount = 0;
inline constexpr size_t NextFileNumber = 2;
// A security record.
inline constexpr size_t FileNumber = 0;    // 1 byte
inline constexpr size_t FileType = 1;      // 16 bits, 101
inline constexpr size_t RecordLength = 3;  // 1 byte
inline constexpr size_t FieldCount = 4;    // 1 byte
inline constexpr size_t IssueName = 7;     // NameWidth bytes, padded with spaces
inline constexpr size_t FirstDate = 25;    // MBF date code
inline constexpr size_t LastDate = 29;     // MBF date code
inline constexpr size_t Periodicity = 33;  // 'D', 'W' or 'M'
inline constexpr size_t Symbol = 36;       // SymbolWidth bytes, padded with spaces
// The space fill of Symbol runs over the reserved byte after it and Flag.
inline constexpr size_t SymbolFill = 16;
}  // namespace master

// Where each field of EMASTER lies in its record. The header record holds
// FileCount and NextFileNumber as MASTER's does, then spaces; so do the
// bytes of a security record that no field names.
namespace emaster {
inline constexpr size_t FileNumber = 2;    // 1 byte
inline constexpr size_t FieldCount = 6;    // 1 byte
inline constexpr size_t Symbol = 11;       // 16 bytes, padded with zero bytes
inline constexpr size_t IssueName = 32;    // NameWidth bytes, padded with zero bytes
inline constexpr size_t Periodicity = 60;  // as MASTER's
inline constexpr size_t FirstDate = 64;    // IEEE single date code
inline constexpr size_t LastDate = 72;     // IEEE single date code
inline constexpr size_t SymbolArea = 16;
}  // namespace emaster

// A name or symbol as MASTER gives it back once written into a field of
// Width: cut to Width, up to the first zero byte, without codes up to 32 at
// the ends.
std::string TextAsRead(std::string_view Text, size_t Width);
// FileNumber is one byte wide, so an index names at most this many securities.
inline constexpr int MaxSecurities = 255;

// FileCount of a MASTER header, as the signed number the reader takes it for.
inline int16_t MasterFileCount(const uint8_t* Header) {
    return static_cast<int16_t>(LoadU16(Header + master::FileCount));
}

// What the length of a MASTER and its header say: FileCount, and the whole
// security records after the header. Size is at least MasterRecordSize.
struct TMasterExtent {
    int FileCount = 0;    // as the header gives it; negative from 32768 on
    int64_t Present = 0;  // whole records after the header
    // Bytes after the records FileCount announces; 0 when some are missing.
    int64_t Excess = 0;
};
TMasterExtent MasterExtent(int64_t Size, const uint8_t* Header) noexcept;

// What is wrong with a MASTER header whose FileCount reads negative, for the
// Where of ERangeError: "the FileCount of FILE is 32769, negative as a
// signed 16-bit number".
std::string NegativeFileCount(const std::string& FileName, const uint8_t* Header);

// Writes FileCount and NextFileNumber into a MASTER or EMASTER header buffer,
// whose other bytes the caller has filled.
void StoreIndexHeader(uint8_t* Header, int Count);

// Decodes one MASTER record. ID stays the raw FileNumber byte.
TStockData DecodeMasterRecord(const uint8_t* Record);

// Fills a reused MASTER record buffer (prepared as all spaces) with a
// security; only the named fields and reserved zero bytes are written.
void FillMasterRecord(uint8_t* Record, const TStockData& Stock, int FileNumber);

// Fills a reused EMASTER record buffer (prepared as all spaces).
void FillEMasterRecord(uint8_t* Record, const TStockData& Stock, int FileNumber);

// ---- Price files ----

inline constexpr int MinFieldCount = 5;
inline constexpr int MaxFieldCount = 7;
// RecordCount is 16 bits and counts the header, so a file holds this many prices.
inline constexpr int MaxPriceRecords = 65534;

inline bool IsSupportedFieldCount(int FieldCount) {
    return FieldCount >= MinFieldCount && FieldCount <= MaxFieldCount;
}
// The supported field counts as messages name them: "... is not 5, 6 or 7".
inline constexpr const char* SupportedFieldCountsText = "5, 6 or 7";
inline size_t PriceRecordLength(int FieldCount) {
    return 4 * static_cast<size_t>(FieldCount);
}

// Where each value lies in a price record: the date first, the open price
// only in 6 and 7 fields, the open interest only in 7. The header record
// holds RecordCount, the records of the file with the header, at 2.
namespace price {
inline constexpr size_t RecordCount = 2;  // unsigned 16 bits, in the header record
inline constexpr size_t Date = 0;
inline constexpr size_t Open = 4;
inline constexpr size_t High(int FieldCount) {
    return FieldCount > MinFieldCount ? 8 : 4;
}
inline constexpr size_t Low(int FieldCount) {
    return High(FieldCount) + 4;
}
inline constexpr size_t Close(int FieldCount) {
    return High(FieldCount) + 8;
}
inline constexpr size_t Volume(int FieldCount) {
    return High(FieldCount) + 12;
}
inline constexpr size_t OpenInterest = 24;
}  // namespace price

// RecordCount of a price file header (at least its first 4 bytes).
inline uint16_t PriceRecordCount(const uint8_t* Header) {
    return LoadU16(Header + price::RecordCount);
}

// What the length of a price file and its header say of its records, for
// the security's MASTER record. The records begin at RecordLength; the
// header must reach that far, and at least to the end of RecordCount.
struct TPriceFileExtent {
    int64_t HeaderLength = 0;  // the bytes the header must have
    bool HeaderShort = false;  // the file is shorter than HeaderLength: nothing else holds
    int RecordCount = 0;       // as the header gives it
    int64_t Announced = 0;     // price records RecordCount announces: RecordCount - 1, at least 0
    int64_t Present = 0;       // whole price records after RecordLength
    int64_t ExpectedSize = 0;  // RecordLength and the announced records
};
// For a field count of 5, 6 or 7. Header is read only when the file holds
// HeaderLength bytes.
TPriceFileExtent PriceFileExtent(const TStockData& Stock, int64_t Size, const uint8_t* Header) noexcept;

// ---- The years a date code holds ----

// A date code is stored in a 4-byte real, which holds whole numbers exactly
// up to 2^24: 16771231, 31 December 3577, is the last day it holds.
inline constexpr int FirstDateCodeYear = 1900;
inline constexpr int LastDateCodeYear = 3577;

// One trading day. A 5-field record has no open price; it reads as -1.0.
struct TPriceRecord {
    TDateTime Date = 0.0;
    double Open = 0.0;
    double High = 0.0;
    double Low = 0.0;
    double Close = 0.0;
    double Volume = 0.0;
    double OpenInterest = 0.0;  // the 7th value; none in 5 and 6 fields
};

// Decodes a record of a supported field count; OpenInterest is 0.0 for 5 and
// 6 fields, which hold none.
TPriceRecord DecodePriceRecord(const uint8_t* Record, int FieldCount, TDateCodeDecoder& Dates) noexcept;
inline TPriceRecord DecodePriceRecord(const uint8_t* Record, int FieldCount) noexcept {
    TDateCodeDecoder Dates;
    return DecodePriceRecord(Record, FieldCount, Dates);
}

// Price records decoded into one array per value, for callers that take many
// records at once rather than one event each.
struct TRateColumns {
    TDateTime* Date = nullptr;  // NaN where the date code is not a valid date
    double* Open = nullptr;     // NaN for 5 fields, which hold no open price
    double* High = nullptr;
    double* Low = nullptr;
    double* Close = nullptr;
    double* Volume = nullptr;
    double* OpenInterest = nullptr;  // the stored 7th value; NaN for 5 and 6 fields
};

// Decodes Count records of a supported field count into the elements At to
// At + Count - 1 of every column. Values are widened exactly, as
// DecodePriceRecord widens them.
void DecodeRateColumns(const uint8_t* Records, size_t Count, int FieldCount, TDateCodeDecoder& Dates,
                       const TRateColumns& Columns, size_t At) noexcept;

namespace detail {
// EncodePriceRecord of a date code and the values, passed in registers.
void EncodePriceRecordValues(uint8_t* Record, int FieldCount, double Code, double Open, double High,
                             double Low, double Close, double Volume, double OpenInterest);
}  // namespace detail

// Encodes a record of a supported field count into PriceRecordLength bytes:
// the date code, the open price for 6 and 7 fields, high, low, close, volume,
// and OpenInterest for 7. Raises EOverflow before the buffer is changed when a
// value is too large. Inline, so that the values reach the encoder in
// registers.
inline void EncodePriceRecord(uint8_t* Record, int FieldCount, const TPriceRecord& Rate,
                              TDateCodeEncoder& Dates) {
    detail::EncodePriceRecordValues(Record, FieldCount, Dates(Rate.Date), Rate.Open, Rate.High, Rate.Low,
                                    Rate.Close, Rate.Volume, Rate.OpenInterest);
}
inline void EncodePriceRecord(uint8_t* Record, int FieldCount, const TPriceRecord& Rate) {
    TDateCodeEncoder Dates;
    EncodePriceRecord(Record, FieldCount, Rate, Dates);
}

// The magnitude from which a value rounds to 2^127 or more as a 4-byte
// real, which the format cannot hold: half a unit of the last place below
// 2^127, where a tie rounds up.
inline constexpr double StorableLimit = 0x1p127 - 0x1p102;
// Whether a 4-byte real holds Value as DoubleToMBF stores it: a magnitude
// below StorableLimit (NaN and the infinities fail the comparison). Values
// too small for one are stored as 0, which it holds.
inline bool IsStorableValue(double Value) noexcept {
    return std::fabs(Value) < StorableLimit;
}
// How a value that IsStorableValue refuses is described: "its volume is no
// value a 4-byte real holds".
inline constexpr const char* UnstorableValueText = "is no value a 4-byte real holds";

// The first value of Rate that a 4-byte real cannot hold, which
// DoubleToMBF would store as 0.0 (NaN, an infinity, a magnitude of 2^127 or
// more once rounded) or refuse, by its name ("open", "high", "low", "close",
// "volume", "open interest"), and the value in Value; nullptr when every
// value fits. Only the values that FieldCount stores count.
const char* UnstorableValue(const TPriceRecord& Rate, int FieldCount, double& Value) noexcept;

// Turns price records as read into the bytes that the export component
// writes for their values, OpenInterest included: Recode gives
// EncodePriceRecord of DecodePriceRecord of the record, and its date. A
// record already in that form, as every record this library writes, is
// copied as it stands: its value words need an exponent byte of 2 or more,
// and its date code a whole day.
class TPriceRecordRecoder {
public:
    explicit TPriceRecordRecoder(int FieldCount) : FFieldCount(FieldCount) {}

    // Writes PriceRecordLength(FieldCount) bytes to Out; returns the date.
    TDateTime Recode(const uint8_t* In, uint8_t* Out);
    // Whether every one of Count records at In is already in that form, so
    // that Recode would give each as it stands and the block may be copied
    // byte for byte; First and Last then get the earliest and the latest of
    // their dates. Count is at least 1.
    bool IsWrittenForm(const uint8_t* In, size_t Count, TDateTime& First, TDateTime& Last);

private:
    int FFieldCount;
    TDateCodeDecoder FDates;
    TDayCodeReader FDays;
};

}  // namespace metastock
