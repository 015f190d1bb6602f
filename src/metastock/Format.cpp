#include "metastock/Format.h"

#include <algorithm>
#include <cmath>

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

namespace {

// A text field: its bytes up to the first zero byte, at most Width, trimmed.
std::string ReadText(const uint8_t* Field, size_t Width) {
    const auto* End = std::find(Field, Field + Width, uint8_t{0});
    return Trim(std::string(reinterpret_cast<const char*>(Field), static_cast<size_t>(End - Field)));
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
    return Rate;
}

void EncodePriceRecord(uint8_t* Record, int FieldCount, const TPriceRecord& Rate, TDateCodeEncoder& Dates) {
    uint32_t Words[MaxFieldCount];
    int Count = 0;
    Words[Count++] = DoubleToMBF(Dates(Rate.Date));
    if (FieldCount > 5) Words[Count++] = DoubleToMBF(Rate.Open);
    Words[Count++] = DoubleToMBF(Rate.High);
    Words[Count++] = DoubleToMBF(Rate.Low);
    Words[Count++] = DoubleToMBF(Rate.Close);
    Words[Count++] = DoubleToMBF(Rate.Volume);
    if (FieldCount > 6) Words[Count++] = DoubleToMBF(0.0);               // OpenInterest
    for (int I = 0; I < Count; ++I) StoreU32(Record + 4 * I, Words[I]);  // one copy on little-endian hosts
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
    constexpr uint32_t kZeroWord = 0x02000000;  // 0.0 as DoubleToMBF writes it
    // Exponent bytes 0 and 1 read as 0.0, which is written with byte 2.
    const int Values = FFieldCount > 6 ? 5 : FFieldCount - 1;
    for (int I = 1; I <= Values; ++I)
        if (Record[4 * I + 3] < 2) return false;
    if (FFieldCount > 6 && LoadU32(Record + 24) != kZeroWord) return false;

    // A whole date code below 2^24 that names a day comes back as the same
    // word; anything else takes the long way.
    const double Code = MBFToDouble(LoadU32(Record));
    if (!(Code >= 1.0 && Code < 16777216.0) || Code != std::trunc(Code)) return false;
    Date = FDates(Code);
    return Date != 0.0;
}

}  // namespace metastock
