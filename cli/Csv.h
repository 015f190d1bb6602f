// Comma-separated text as RFC 4180 describes it: fields separated by commas,
// records by CR LF or LF, a field that holds a comma, a quote or a line break
// enclosed in quotes with its quotes doubled. The tool's text is UTF-8.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "metastock/platform/SysUtils.h"

namespace metastock::cli {

// The character encodings a CSV file is read in. UTF-8 is the tool's own;
// Windows-1252 is what older programs on Windows write, and what a
// database's names and symbols are stored in.
enum class TCsvEncoding { Utf8, Windows1252 };

// Appends Field, enclosed in quotes only when it needs them.
void AppendCsvField(std::string& Out, std::string_view Field);
// Appends the shortest fixed-point text that reads back to the same 4-byte
// real, for a value that is one (as every stored price, volume and date code
// is): read as a double and rounded to single precision, the text gives the
// value back.
void AppendNumber(std::string& Out, double Value);
// Appends a date as YYYY-MM-DD.
void AppendDate(std::string& Out, TDateTime Date);
// Appends a date as YYYYMMDD.
void AppendDateDigits(std::string& Out, TDateTime Date);

// The longest row a table may have, in bytes of the stream: far more than
// any row of prices, names and symbols takes, and small enough that memory
// stays flat whatever the input (a file with no line break, a quote that is
// never closed).
inline constexpr int64_t MaxRowBytes = 64 * 1024;

// Reads the records of a CSV stream one at a time and knows where each field
// starts, so that a caller can name the line and column of a bad value.
// Columns count characters. Fields are UTF-8 text whatever the encoding.
class TCsvReader {
public:
    // Source names the stream in messages.
    TCsvReader(std::istream& In, std::string Source, TCsvEncoding Encoding = TCsvEncoding::Utf8);

    // The character between fields: a comma unless set otherwise (a
    // semicolon or a tab, as European downloads have), before the first
    // record is read.
    void SetSeparator(char Separator) noexcept { FSeparator = Separator; }
    char Separator() const noexcept { return FSeparator; }
    // The bytes of the first line as far as the read-ahead holds them,
    // without a byte order mark, before the first record is read: enough to
    // tell which separator a header uses.
    std::string_view PeekFirstLine();

    // Reads the next record; false at the end of the stream. Empty lines are
    // skipped; a UTF-8 byte order mark at the start is no part of the first
    // field. Raises Exception for a quote out of place, a record longer than
    // MaxRowBytes, a stream that begins with a UTF-16 byte order mark and,
    // in a UTF-8 stream, for bytes that are not UTF-8.
    bool Next();
    // The stream's name in messages.
    const std::string& Source() const noexcept { return FSource; }
    // Whether the stream held no byte at all, once Next returned false.
    bool Empty() const noexcept { return FOffset == 0; }

    size_t Size() const noexcept { return FStarts.size(); }
    std::string_view Field(size_t Index) const;
    // The line where the current record starts.
    int64_t RecordLine() const noexcept { return FRecordLine; }
    // The line and column where field Index starts.
    int64_t FieldLine(size_t Index) const { return FPlaces[Index].Line; }
    int64_t FieldColumn(size_t Index) const { return FPlaces[Index].Column; }

    // Raises Exception "SOURCE:LINE:COLUMN: What" for the start of a field.
    [[noreturn]] void Fail(size_t Index, const std::string& What) const;
    // The same for the character at Offset, a byte offset in Field(Index).
    [[noreturn]] void Fail(size_t Index, size_t Offset, const std::string& What) const;

private:
    struct TPlace {
        int64_t Line;
        int64_t Column;
        bool Quoted = false;  // the field's text starts one column on
    };
    [[noreturn]] void Fail(TPlace At, const std::string& What) const;
    // Raises the error of a record beyond MaxRowBytes once the bytes read
    // since its start pass it.
    void CheckLength() const {
        if (FOffset - FRecordOffset > MaxRowBytes) FailTooLong();
    }
    [[noreturn]] void FailTooLong() const;
    bool Fill();
    void SkipByteOrderMark();
    TPlace CharacterPlace(TPlace At, size_t TextOffset) const;
    void Decode();
    int Peek() {
        if (FNext == FEnd && !Fill()) return kEnd;
        return static_cast<unsigned char>(*FNext);
    }
    int Get() {
        const int C = Peek();
        if (C == kEnd) return C;
        ++FNext;
        ++FOffset;
        if (C == '\n') NewLine();
        return C;
    }
    void NewLine() {
        ++FLine;
        FLineStart = FOffset;
    }

    static constexpr int kEnd = -1;
    std::istream& FIn;
    TCsvEncoding FEncoding;
    char FSeparator = ',';
    std::vector<char> FBuffer;    // read-ahead from FIn
    const char* FNext = nullptr;  // next unread byte in FBuffer
    const char* FEnd = nullptr;
    std::string FSource;
    std::string FText;            // the current record's fields, back to back
    std::vector<size_t> FStarts;  // where each field begins in FText
    std::vector<TPlace> FPlaces;  // where each field begins in the stream
    int FHighBits = 0;            // the bits of every byte of the record's text
    int64_t FOffset = 0;          // bytes consumed
    int64_t FLine = 1;            // line of the next byte
    int64_t FLineStart = 0;       // offset where that line begins
    int64_t FRecordLine = 1;
    int64_t FRecordOffset = 0;  // where the current record starts
};

}  // namespace metastock::cli
