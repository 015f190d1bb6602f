#include "metastock/platform/SysUtils.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#endif

namespace metastock {

TSystemReason ErrnoReason(int Code) {
    return {Code, std::strerror(Code), Code};
}

TSystemReason ReasonOf(const std::error_code& Error) {
    const std::error_condition Condition = Error.default_error_condition();
    return {Condition.category() == std::generic_category() ? Condition.value() : 0, Error.message(),
            Error.value()};
}

EFOpenError::EFOpenError(const std::string& FileName, TSystemReason Reason)
    : EStreamError("Cannot open file " + FileName, FileName, std::move(Reason)) {}

std::string EFOpenError::FullMessage() const {
    return Reason().empty() ? Message() : Message() + ": " + Reason();
}

EFCreateError::EFCreateError(const std::string& FileName, TSystemReason Reason)
    : EStreamError("Cannot create file " + FileName, FileName, std::move(Reason)) {}

std::string EFCreateError::FullMessage() const {
    return Reason().empty() ? Message() : Message() + ": " + Reason();
}

std::string MessageWithReason(const std::exception& E) {
    if (const auto* Own = dynamic_cast<const Exception*>(&E)) return Own->FullMessage();
    return E.what();
}

void RaiseWriteFailure(std::string Message, const std::exception& Cause, std::string FileName) {
    const auto* Stream = dynamic_cast<const EStreamError*>(&Cause);
    if (FileName.empty() && Stream) FileName = Stream->FileName();
    throw EWriteError(std::move(Message), std::move(FileName),
                      Stream ? Stream->SystemReason() : TSystemReason{});
}

void RaiseFileError(TFileAction Action, const std::string& Path, TSystemReason Reason,
                    const std::string& Target) {
    const std::string Because = ": " + Reason.Text;
    switch (Action) {
        case TFileAction::Open:
            throw EFOpenError(Path, std::move(Reason));
        case TFileAction::Create:
            throw EFCreateError(Path, std::move(Reason));
        case TFileAction::Read:
            throw EReadError("Cannot read file " + Path + Because, Path, std::move(Reason));
        case TFileAction::List:
            throw EReadError("Cannot list folder " + Path + Because, Path, std::move(Reason));
        case TFileAction::Write:
            throw EWriteError("Cannot write to file " + Path + Because, Path, std::move(Reason));
        case TFileAction::Replace:
            throw EWriteError("Cannot replace file " + Path + Because, Path, std::move(Reason));
        case TFileAction::Flush:
            throw EWriteError("Cannot flush " + Path + " to the disk" + Because, Path, std::move(Reason));
        case TFileAction::Remove:
            throw EWriteError("Cannot remove " + Path + Because, Path, std::move(Reason));
        case TFileAction::Move:
            throw EWriteError("Cannot move file " + Path + " to " + Target + Because, Path,
                              std::move(Reason));
        case TFileAction::CreateFolder:
            throw EWriteError("Cannot create folder " + Path + Because, Path, std::move(Reason));
        case TFileAction::Seek:
            throw EStreamError("Cannot seek in file " + Path + Because, Path, std::move(Reason));
        case TFileAction::Size:
            throw EStreamError("Cannot read the size of file " + Path + Because, Path, std::move(Reason));
        case TFileAction::Lock:
            throw EStreamError("Cannot lock folder " + Path + Because, Path, std::move(Reason));
    }
    throw EStreamError("Cannot use " + Path + Because, Path, std::move(Reason));
}

namespace {

// TDateTime of 1 January 0001 and of 31 December 9999.
constexpr int64_t kMinDay = -693593;
constexpr int64_t kMaxDay = 2958465;

// Days since 1 January 1970 of a civil date (H. Hinnant's days_from_civil),
// branch-light so that price files decode quickly.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

bool IsLeapYear(int Year) noexcept {
    return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
}

int DaysInMonth(int Year, int Month) noexcept {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date) noexcept {
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
        return false;
    Date = static_cast<TDateTime>(
        DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) + UnixEpochDate);
    return true;
}

TDateTime EncodeDate(uint16_t Year, uint16_t Month, uint16_t Day) {
    TDateTime Date = 0.0;
    if (!TryEncodeDate(Year, Month, Day, Date)) throw EConvertError("Invalid argument to date encode");
    return Date;
}

void DecodeDate(TDateTime Date, uint16_t& Year, uint16_t& Month, uint16_t& Day) noexcept {
    // The whole part is the day; a negative value's fraction is a time of day
    // too, so the day is found by truncation toward zero.
    if (!(Date > static_cast<double>(kMinDay - 1) && Date < static_cast<double>(kMaxDay + 1))) {
        Year = Month = Day = 0;
        return;
    }
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(static_cast<int64_t>(std::trunc(Date)) - UnixEpochDate, y, m, d);
    Year = static_cast<uint16_t>(y);
    Month = static_cast<uint16_t>(m);
    Day = static_cast<uint16_t>(d);
}

std::string IntToStr(int64_t Value) {
    return std::to_string(Value);
}

std::string Trim(const std::string& S) {
    size_t First = 0, Last = S.size();
    while (First < Last && static_cast<unsigned char>(S[First]) <= 32) ++First;
    while (Last > First && static_cast<unsigned char>(S[Last - 1]) <= 32) --Last;
    return S.substr(First, Last - First);
}

std::filesystem::path PathOfText(const std::string& Text) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(Text.begin(), Text.end()));
#else
    return std::filesystem::path(Text);
#endif
}

std::string TextOfPath(const std::filesystem::path& Path) {
    const std::u8string Text = Path.u8string();
    return std::string(Text.begin(), Text.end());
}

namespace {

// Whether two existing paths are one file or folder, as the file system says.
bool SameFile(const std::filesystem::path& A, const std::filesystem::path& B) {
#ifdef _WIN32
    // std::filesystem::equivalent of MinGW cannot open folders: compare the
    // volume and file index that Windows gives for each, folders included.
    const auto Identity = [](const std::filesystem::path& Path, BY_HANDLE_FILE_INFORMATION& Info) {
        HANDLE File = ::CreateFileW(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (File == INVALID_HANDLE_VALUE) return false;
        const bool Known = ::GetFileInformationByHandle(File, &Info) != 0;
        ::CloseHandle(File);
        return Known;
    };
    BY_HANDLE_FILE_INFORMATION InfoA, InfoB;
    return Identity(A, InfoA) && Identity(B, InfoB) &&
           InfoA.dwVolumeSerialNumber == InfoB.dwVolumeSerialNumber &&
           InfoA.nFileIndexHigh == InfoB.nFileIndexHigh && InfoA.nFileIndexLow == InfoB.nFileIndexLow;
#else
    std::error_code Error;
    return std::filesystem::equivalent(A, B, Error);
#endif
}

}  // namespace

bool SameDirectory(const std::string& A, const std::string& B) {
    // The part that exists is resolved as the kernel resolves it, symbolic
    // links before "..": a text such as X/LINK/.. names the folder above
    // LINK's target, not X.
    const auto Completed = [](const std::string& Text) {
        const std::filesystem::path Path = PathOfText(IncludeTrailingPathDelimiter(Text));
        std::error_code Error;
        const std::filesystem::path Resolved = std::filesystem::weakly_canonical(Path, Error);
        return Error ? std::filesystem::absolute(Path).lexically_normal() : Resolved;
    };
    const std::filesystem::path PathA = Completed(A), PathB = Completed(B);
    std::error_code Error;
    if (std::filesystem::exists(PathA, Error) && std::filesystem::exists(PathB, Error))
        return SameFile(PathA, PathB);
#ifdef _WIN32
    return _wcsicmp(PathA.c_str(), PathB.c_str()) == 0;
#else
    return PathA == PathB;
#endif
}

bool IsPathDelimiter(char C) noexcept {
#ifdef _WIN32
    return C == '\\' || C == '/';
#else
    return C == PathDelim;
#endif
}

std::string IncludeTrailingPathDelimiter(const std::string& Directory) {
    return !Directory.empty() && IsPathDelimiter(Directory.back()) ? Directory : Directory + PathDelim;
}

std::string ExtractFilePath(const std::string& FileName) {
#ifdef _WIN32
    const size_t Pos = FileName.find_last_of("\\/:");
#else
    const size_t Pos = FileName.find_last_of(PathDelim);
#endif
    return Pos == std::string::npos ? std::string() : FileName.substr(0, Pos + 1);
}

namespace {

std::string PaddedNumber(unsigned Value, int Width) {
    std::string Text = std::to_string(Value);
    if (static_cast<int>(Text.size()) < Width) Text.insert(0, static_cast<size_t>(Width) - Text.size(), '0');
    return Text;
}

// printf-like formatting that ignores the C locale, which Qt sets from the
// user's environment.
std::string ToChars(double Value, std::chars_format Format, int Digits) {
    char Buffer[400];  // the largest double in fixed form takes 309 digits before the point
    const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, Format, Digits);
    return std::string(Buffer, Result.ptr);
}

int ExponentOf(const std::string& Scientific) {
    return std::atoi(Scientific.c_str() + Scientific.find('e') + 1);
}

// Exponent form: Precision significant digits, trailing zeros dropped, an
// exponent of at least two digits.
std::string ExponentText(const std::string& Scientific) {
    std::string Mantissa = Scientific.substr(0, Scientific.find('e'));
    if (Mantissa.find('.') != std::string::npos) {
        Mantissa.erase(Mantissa.find_last_not_of('0') + 1);
        if (Mantissa.back() == '.') Mantissa.pop_back();
    }
    const int Exponent = ExponentOf(Scientific);
    return Mantissa + (Exponent < 0 ? "E-" : "E+") +
           PaddedNumber(static_cast<unsigned>(std::abs(Exponent)), 2);
}

// Whether Value lies exactly halfway between two multiples of 10^-Decimals
// (a negative Decimals counts places left of the point): whether
// 2 * Value * 10^Decimals is an odd integer. With |Value| = Mantissa *
// 2^Shift and Mantissa odd, that product is Mantissa * 5^Decimals *
// 2^(Shift + 1 + Decimals), which is odd exactly when the power of two is 1
// and, for negative Decimals, 5^-Decimals divides Mantissa.
bool IsExactTie(double Value, int Decimals) {
    int Exponent = 0;
    const double Fraction = std::frexp(std::abs(Value), &Exponent);
    auto Mantissa = static_cast<uint64_t>(std::ldexp(Fraction, std::numeric_limits<double>::digits));
    if (Mantissa == 0) return false;
    int Shift = Exponent - std::numeric_limits<double>::digits;
    while (Mantissa % 2 == 0) Mantissa /= 2, ++Shift;
    if (Shift + 1 + Decimals != 0) return false;
    for (int I = Decimals; I < 0; ++I, Mantissa /= 5)
        if (Mantissa % 5 != 0) return false;
    return true;
}

// The value to round to Decimals places so that an exact tie goes away from
// zero: to_chars breaks ties toward the even digit. The next double away from
// zero is past the tie, and nearer to it than to any other rounding boundary
// (a tie's lowest bit is worth at most half a unit of the place rounded to).
double AwayFromZeroOnTie(double Value, int Decimals) {
    if (!IsExactTie(Value, Decimals)) return Value;
    return std::nextafter(Value, std::copysign(std::numeric_limits<double>::infinity(), Value));
}

}  // namespace

std::string DateToStr(TDateTime Date, const TFormatSettings& Settings) {
    uint16_t Year, Month, Day;
    DecodeDate(Date, Year, Month, Day);
    const std::string& Format = Settings.ShortDateFormat;
    std::string Text;
    for (size_t I = 0; I < Format.size();) {
        const char C = static_cast<char>(std::tolower(static_cast<unsigned char>(Format[I])));
        if (Format[I] == '"') {
            const size_t End = Format.find('"', I + 1);
            Text += Format.substr(I + 1, End == std::string::npos ? std::string::npos : End - I - 1);
            I = End == std::string::npos ? Format.size() : End + 1;
            continue;
        }
        if (C != 'd' && C != 'm' && C != 'y') {
            Text += Format[I++];
            continue;
        }
        size_t Run = 0;
        while (I < Format.size() && std::tolower(static_cast<unsigned char>(Format[I])) == C) ++Run, ++I;
        if (C == 'd')
            Text += PaddedNumber(Day, Run == 1 ? 1 : 2);
        else if (C == 'm')
            Text += PaddedNumber(Month, Run == 1 ? 1 : 2);
        else
            Text += Run <= 2 ? PaddedNumber(Year % 100u, 2) : PaddedNumber(Year, 4);
    }
    return Text;
}

std::string FloatToStrF(double Value, TFloatFormat /*Format*/, int Precision, int Digits,
                        const TFormatSettings& Settings) {
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
    // Rounding to Precision significant digits first tells how many digits
    // the whole part has and whether the significance is coarser than Digits.
    // The place it rounds at follows from the exponent; a tie there is
    // rounded again away from zero, which may carry into the next exponent.
    std::string Scientific = ToChars(Value, std::chars_format::scientific, Precision - 1);
    if (const double Away = AwayFromZeroOnTie(Value, Precision - 1 - ExponentOf(Scientific)); Away != Value)
        Scientific = ToChars(Away, std::chars_format::scientific, Precision - 1);
    const int Exponent = ExponentOf(Scientific);
    std::string Text;
    if (Exponent + 1 > Precision) {
        Text = ExponentText(Scientific);
    } else {
        double Rounded = Value;
        if (Precision - (Exponent + 1) < Digits)
            std::from_chars(Scientific.data(), Scientific.data() + Scientific.size(), Rounded);
        Text = ToChars(AwayFromZeroOnTie(Rounded, Digits), std::chars_format::fixed, Digits);
        // A negative value that rounds to zero is written without its sign.
        if (Text[0] == '-' && Text.find_first_not_of("-0.") == std::string::npos) Text.erase(0, 1);
    }
    if (const size_t Point = Text.find('.'); Point != std::string::npos)
        Text[Point] = Settings.DecimalSeparator;
    return Text;
}

namespace {
// The characters of the bytes 0x80 to 0x9F; the other bytes are the Unicode
// characters of the same number.
constexpr char32_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

char32_t Windows1252ToUnicode(unsigned char Byte) noexcept {
    return Byte >= 0x80 && Byte < 0xA0 ? kWindows1252High[Byte - 0x80] : char32_t{Byte};
}

int UnicodeToWindows1252(char32_t Char) noexcept {
    if (Char < 0x80 || (Char >= 0xA0 && Char <= 0xFF)) return static_cast<int>(Char);
    for (int K = 0; K < 32; ++K)
        if (kWindows1252High[K] == Char) return 0x80 + K;
    return -1;
}

TUtf8Char DecodeUtf8(std::string_view Text) noexcept {
    if (Text.empty()) return {};
    const auto Byte = [&Text](size_t I) { return static_cast<unsigned char>(Text[I]); };
    const unsigned char Lead = Byte(0);
    if (Lead < 0x80) return {Lead, 1};
    // The lead byte gives the length and the bits it carries; C0 and C1 could
    // only begin overlong forms, F5 and up codes beyond U+10FFFF.
    size_t Length = 0;
    char32_t Code = 0;
    if (Lead >= 0xC2 && Lead <= 0xDF)
        Length = 2, Code = Lead & 0x1F;
    else if (Lead >= 0xE0 && Lead <= 0xEF)
        Length = 3, Code = Lead & 0x0F;
    else if (Lead >= 0xF0 && Lead <= 0xF4)
        Length = 4, Code = Lead & 0x07;
    else
        return {};
    if (Text.size() < Length) return {};
    for (size_t I = 1; I < Length; ++I) {
        if ((Byte(I) & 0xC0) != 0x80) return {};
        Code = (Code << 6) | (Byte(I) & 0x3F);
    }
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (Code < kShortest[Length] || (Code >= 0xD800 && Code <= 0xDFFF) || Code > 0x10FFFF) return {};
    return {Code, Length};
}

std::string Windows1252ToUtf8(std::string_view Bytes) {
    std::string Text;
    Text.reserve(Bytes.size());
    for (const char Byte : Bytes) {
        const char32_t Code = Windows1252ToUnicode(static_cast<unsigned char>(Byte));
        if (Code < 0x80) {
            Text += static_cast<char>(Code);
        } else if (Code < 0x800) {
            Text += static_cast<char>(0xC0 | (Code >> 6));
            Text += static_cast<char>(0x80 | (Code & 0x3F));
        } else {  // the code page's characters all lie below U+10000
            Text += static_cast<char>(0xE0 | (Code >> 12));
            Text += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
            Text += static_cast<char>(0x80 | (Code & 0x3F));
        }
    }
    return Text;
}

size_t Utf8ToWindows1252(std::string_view Text, std::string& Bytes) {
    for (size_t At = 0; At < Text.size();) {
        const TUtf8Char Char = DecodeUtf8(Text.substr(At));
        const int Byte = Char.Length > 0 ? UnicodeToWindows1252(Char.Code) : -1;
        if (Byte < 0) return At;
        Bytes += static_cast<char>(Byte);
        At += Char.Length;
    }
    return std::string_view::npos;
}

}  // namespace metastock
