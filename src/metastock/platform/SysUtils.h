// Run-time stand-ins for the routines the components were written against:
// the exception family, the date type and its calendar maths, and small text
// helpers.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace metastock {

// The path delimiter that a directory string ends in.
#ifdef _WIN32
inline constexpr char PathDelim = '\\';
#else
inline constexpr char PathDelim = '/';
#endif

// Base of every error the library raises; what() is the message.
class Exception : public std::exception {
public:
    explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }
    // The message as a user is shown it: what() and whatever the error keeps
    // apart from it (the system's reason of an open or create error, where a
    // range check failed).
    virtual std::string FullMessage() const { return FMessage; }

private:
    std::string FMessage;
};

// Why the system refused something: its error number as errno names it (0
// when the system gave none that errno has), the text a user reads, and the
// system's own code (the errno value on POSIX systems, GetLastError's on
// Windows; 0 for a reason of this library's own, "it is a symbolic link").
struct TSystemReason {
    int Code = 0;
    std::string Text;
    int SystemCode = 0;
};
// The reason of an errno value: the value and strerror's text.
TSystemReason ErrnoReason(int Code);
// The reason of the call that failed last on this thread: errno on POSIX
// systems, GetLastError on Windows (mapped to the errno value of the same
// cause where there is one).
TSystemReason LastSystemReason();
// The reason of an error of the file system library, with the errno value it
// stands for where there is one.
TSystemReason ReasonOf(const std::error_code& Error);

// File stream errors. FileName, when known, is the file the error is about,
// and Reason the system's reason (empty, with code 0, when it gave none or
// none applies): for callers that sort errors by cause, beside the message.
class EStreamError : public Exception {
public:
    explicit EStreamError(std::string Message, std::string FileName = {}, TSystemReason Reason = {})
        : Exception(std::move(Message)), FFileName(std::move(FileName)), FReason(std::move(Reason)) {}
    const std::string& FileName() const noexcept { return FFileName; }
    const TSystemReason& SystemReason() const noexcept { return FReason; }
    // The errno value of the reason, 0 when there is none.
    int ErrorCode() const noexcept { return FReason.Code; }
    // The reason's text, empty when there is none.
    const std::string& Reason() const noexcept { return FReason.Text; }

private:
    std::string FFileName;
    TSystemReason FReason;
};
// "Cannot open file NAME"; the system's reason ("No such file or directory")
// is kept apart, so that the message stays the platform's, and FullMessage
// adds it.
class EFOpenError : public EStreamError {
public:
    explicit EFOpenError(const std::string& FileName, TSystemReason Reason = {});
    std::string FullMessage() const override;
};
// "Cannot create file NAME", with the system's reason apart as for EFOpenError.
class EFCreateError : public EStreamError {
public:
    explicit EFCreateError(const std::string& FileName, TSystemReason Reason = {});
    std::string FullMessage() const override;
};
// The message of E as a user is shown it: FullMessage for the library's
// errors ("Cannot create file /data/F1.dat: Permission denied"), what() for
// any other.
std::string MessageWithReason(const std::exception& E);
class EReadError : public EStreamError {
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
    using EStreamError::EStreamError;
};
// A database folder whose lock another program holds: shared against a
// writer, exclusive against anyone. Raised at once, never waited on; the
// message says what that program does where that can be told.
class EFolderInUse : public EStreamError {
    using EStreamError::EStreamError;
};

// What a program did with a file or folder when the system refused it: each
// has one wording, one error class and says whether the message holds the
// reason (open and create keep it apart).
enum class TFileAction {
    Open,          // EFOpenError "Cannot open file P"
    Create,        // EFCreateError "Cannot create file P"
    Read,          // EReadError "Cannot read file P: R"
    List,          // EReadError "Cannot list folder P: R"
    Write,         // EWriteError "Cannot write to file P: R"
    Replace,       // EWriteError "Cannot replace file P: R"
    Flush,         // EWriteError "Cannot flush P to the disk: R"
    Remove,        // EWriteError "Cannot remove P: R"
    Move,          // EWriteError "Cannot move file P to T: R"
    CreateFolder,  // EWriteError "Cannot create folder P: R"
    Seek,          // EStreamError "Cannot seek in file P: R"
    Size,          // EStreamError "Cannot read the size of file P: R"
    Lock,          // EStreamError "Cannot lock folder P: R"
};
// Raises the error of Action on Path for Reason, naming Path and carrying the
// reason and its code; Target is where a Move went.
[[noreturn]] void RaiseFileError(TFileAction Action, const std::string& Path, TSystemReason Reason,
                                 const std::string& Target = {});
// Raises EWriteError with Message for a write that failed with Cause: it
// carries Cause's system reason, and names FileName, or Cause's file when
// FileName is empty.
[[noreturn]] void RaiseWriteFailure(std::string Message, const std::exception& Cause,
                                    std::string FileName = {});

// Conversion and arithmetic errors.
class EConvertError : public Exception {
    using Exception::Exception;
};
// "Range check error"; Where, when known, names the value out of range and
// its file, kept apart so that the message stays the platform's.
class ERangeError : public Exception {
public:
    explicit ERangeError(std::string Where = {}) : Exception("Range check error"), FWhere(std::move(Where)) {}
    const std::string& Where() const noexcept { return FWhere; }
    std::string FullMessage() const override {
        return FWhere.empty() ? Message() : Message() + ": " + FWhere;
    }

private:
    std::string FWhere;
};
// A command stopped on purpose, by the user's Cancel: "Operation aborted".
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};
class EOverflow : public Exception {
public:
    EOverflow() : Exception("Floating point overflow") {}
};

// Days since 30 December 1899; the fraction is the time of day.
using TDateTime = double;
// The TDateTime of 1 January 1970, where Unix and NumPy count days from.
inline constexpr int64_t UnixEpochDate = 25569;

bool IsLeapYear(int Year) noexcept;
// Days of a month (1 to 12) of the Gregorian calendar.
int DaysInMonth(int Year, int Month) noexcept;

// Builds the TDateTime of a date of the proleptic Gregorian calendar. Accepts
// years 1 to 9999, months 1 to 12 and the days of that month; raises
// EConvertError "Invalid argument to date encode" for anything else.
TDateTime EncodeDate(uint16_t Year, uint16_t Month, uint16_t Day);

// The non-throwing form of EncodeDate: false for an invalid date.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date) noexcept;

// Splits a TDateTime into year, month and day, ignoring the time of day.
// Dates outside the years 1 to 9999 give 0, 0, 0.
void DecodeDate(TDateTime Date, uint16_t& Year, uint16_t& Month, uint16_t& Day) noexcept;

std::string IntToStr(int64_t Value);

// Removes leading and trailing characters whose codes are 0 to 32.
std::string Trim(const std::string& S);

// Names and symbols are bytes in Windows-1252. The five bytes that code page
// leaves undefined (81, 8D, 8F, 90, 9D) are taken as Latin-1 takes them, so
// that every byte is one character and every byte string comes back
// unchanged.
char32_t Windows1252ToUnicode(unsigned char Byte) noexcept;
// The byte of Char, or -1 when Windows-1252 has none.
int UnicodeToWindows1252(char32_t Char) noexcept;

// The first character of UTF-8 text and the bytes it takes. Length is 0 when
// Text does not begin with a UTF-8 character: empty, a byte that cannot
// begin one, a sequence cut short, an overlong form, a surrogate or a code
// beyond U+10FFFF.
struct TUtf8Char {
    char32_t Code = 0;
    size_t Length = 0;
};
TUtf8Char DecodeUtf8(std::string_view Text) noexcept;

// The UTF-8 text of Windows-1252 bytes, each byte one character.
std::string Windows1252ToUtf8(std::string_view Bytes);

// Appends the Windows-1252 bytes of UTF-8 text to Bytes. Returns
// std::string_view::npos when every character converted, else the offset of
// the first one that is not UTF-8 or that Windows-1252 has no byte for
// (DecodeUtf8 there tells which); Bytes then holds the bytes before it.
size_t Utf8ToWindows1252(std::string_view Text, std::string& Bytes);

// Whether C separates folders in a path that a user typed: the path
// delimiter, and on Windows '/' too.
bool IsPathDelimiter(char C) noexcept;

// The directory text as the components use it: ending in a delimiter, one
// added when it has none ("" becomes the delimiter alone, the root).
std::string IncludeTrailingPathDelimiter(const std::string& Directory);

// The directory part of a path, with its trailing delimiter (on Windows also
// '/', or the ':' of a drive).
std::string ExtractFilePath(const std::string& FileName);

// The file system's path of a path text. The program's texts are UTF-8,
// which Windows takes only through wide-character names; a plain conversion
// there would read them in the ANSI code page.
std::filesystem::path PathOfText(const std::string& Text);
// A path of the file system as the program's UTF-8 text.
std::string TextOfPath(const std::filesystem::path& Path);

// Whether two directory texts name one folder: as the file system says when
// both exist, else by their absolute paths with the existing part resolved
// through the file system (symbolic links, then ".."), each text completed
// as the components complete it (empty is the root, a delimiter is added).
// Letter case counts where the file system counts it (not on Windows).
bool SameDirectory(const std::string& A, const std::string& B);

// ---- Text forms of dates and numbers ----

// The regional settings that the text forms follow.
struct TFormatSettings {
    char DecimalSeparator = '.';
    // Letters d, m and y (either case) stand for the day, the month and the
    // year: a single d or m writes the number without a leading zero, two or
    // more pad it to two digits; one or two y write the last two digits of the
    // year, three or more all four. Text between double quotes and every other
    // character are written as they stand.
    std::string ShortDateFormat = "yyyy-mm-dd";
};

// The date of a TDateTime in the short date format; the time of day is not
// shown.
std::string DateToStr(TDateTime Date, const TFormatSettings& Settings);

enum TFloatFormat { ffFixed };

// ffFixed: the value rounded to Precision significant digits and to Digits
// decimals, whichever is coarser (each rounding is of the binary value, and an
// exact tie goes away from zero: 10.125 gives 10.13, -0.125 gives -0.13),
// written with exactly Digits decimals (no separator for 0), a leading minus
// when negative and no thousands separators. When the whole part needs more than Precision digits, the value
// is written in exponent form instead: Precision significant digits with the
// trailing zeros dropped, then "E", the exponent's sign and at least two
// digits (1.2345679E+08).
std::string FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits,
                        const TFormatSettings& Settings);

}  // namespace metastock
