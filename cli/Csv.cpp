#include "Csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>

namespace metastock::cli {

void AppendCsvField(std::string& Out, std::string_view Field) {
    if (Field.find_first_of(",\"\r\n") == std::string_view::npos) {
        Out += Field;
        return;
    }
    Out += '"';
    for (char C : Field) {
        if (C == '"') Out += '"';
        Out += C;
    }
    Out += '"';
}

namespace {

// Whether Text, read as a double and rounded to a single as from-csv stores
// it, gives Value back. Rounding twice can miss: the shortest text of the
// single may read as the double halfway between two singles, which then
// rounds to the other one.
bool ReadsBackAs(const char* Text, const char* End, float Value) {
    double Back = 0.0;
    std::from_chars(Text, End, Back);
    return static_cast<float>(Back) == Value && std::signbit(Back) == std::signbit(Value);
}

}  // namespace

void AppendNumber(std::string& Out, double Value) {
    // A stored value is a 4-byte real, so the shortest text of that single
    // is exact: 42.38 rather than the 42.380001068115234 of its double. Fixed
    // notation, never an exponent: 1000000 rather than 1e+06.
    char Text[160];  // the exact value of the smallest subnormal has 149 decimals
    const float Single = static_cast<float>(Value);
    auto Result = std::to_chars(Text, Text + sizeof Text, Single, std::chars_format::fixed);
    // For the few values where that text does not come back, the shortest
    // rounding of the value that does; the exact value's text always does.
    for (int Decimals = 0; !ReadsBackAs(Text, Result.ptr, Single); ++Decimals)
        Result = std::to_chars(Text, Text + sizeof Text, Value, std::chars_format::fixed, Decimals);
    Out.append(Text, Result.ptr);
}

void AppendDate(std::string& Out, TDateTime Date) {
    uint16_t Year, Month, Day;
    DecodeDate(Date, Year, Month, Day);
    char Text[10] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0'};
    // Digits from the right; a year has at most four.
    const auto Put = [&Text](int End, unsigned Value) {
        for (int I = End; Value != 0; --I, Value /= 10) Text[I] = static_cast<char>('0' + Value % 10);
    };
    Put(3, Year);
    Put(6, Month);
    Put(9, Day);
    Out.append(Text, sizeof Text);
}

void AppendDateDigits(std::string& Out, TDateTime Date) {
    const size_t At = Out.size();
    AppendDate(Out, Date);
    Out.erase(At + 7, 1).erase(At + 4, 1);
}

TCsvReader::TCsvReader(std::istream& In, std::string Source, TCsvEncoding Encoding)
    : FIn(In), FEncoding(Encoding), FBuffer(64 * 1024), FSource(std::move(Source)) {}

bool TCsvReader::Fill() {
    FIn.read(FBuffer.data(), static_cast<std::streamsize>(FBuffer.size()));
    FNext = FBuffer.data();
    FEnd = FNext + FIn.gcount();
    if (FIn.bad()) throw EReadError("Cannot read " + FSource);
    return FNext != FEnd;
}

bool TCsvReader::Next() {
    FText.clear();
    FStarts.clear();
    FPlaces.clear();
    FHighBits = 0;
    // A line break of CR LF or of LF alone; a CR alone ends a line too.
    const auto EndLine = [this](int C) {
        if (C != '\r') return;
        if (Peek() == '\n')
            Get();
        else
            NewLine();
    };
    if (FOffset == 0) SkipByteOrderMark();
    for (int C = Peek(); C == '\n' || C == '\r'; C = Peek()) EndLine(Get());
    if (Peek() == kEnd) return false;

    FRecordLine = FLine;
    FRecordOffset = FOffset;
    for (;;) {
        FStarts.push_back(FText.size());
        FPlaces.push_back({FLine, FOffset - FLineStart + 1});
        int C = Peek();
        if (C == '"') {
            FPlaces.back().Quoted = true;
            Get();
            for (;;) {
                C = Get();
                if (C == kEnd)
                    Fail(CharacterPlace(FPlaces.back(), FStarts.back()),
                         "the quoted field has no closing quote");
                if (C == '"') {
                    if (Peek() != '"') break;
                    Get();
                }
                FHighBits |= C;
                FText += static_cast<char>(C);
                CheckLength();
            }
            C = Peek();
            if (C != FSeparator && C != '\n' && C != '\r' && C != kEnd)
                Fail(CharacterPlace({FLine, FOffset - FLineStart + 1}, FText.size()),
                     std::string("a closing quote must be followed by ") +
                         (FSeparator == ',' ? "a comma" : FSeparator == ';' ? "a semicolon" : "a tab") +
                         " or a line break");
        } else {
            for (; C != FSeparator && C != '\n' && C != '\r' && C != kEnd; C = Peek()) {
                if (C == '"')
                    Fail(CharacterPlace({FLine, FOffset - FLineStart + 1}, FText.size()),
                         "a quote inside a field that is not quoted");
                FHighBits |= C;
                FText += static_cast<char>(Get());
                CheckLength();
            }
        }
        C = Get();
        if (C == FSeparator) {
            CheckLength();
            continue;
        }
        EndLine(C);
        Decode();
        return true;
    }
}

std::string_view TCsvReader::PeekFirstLine() {
    if (FOffset != 0) return {};
    if (FNext == FEnd && !Fill()) return {};
    std::string_view Bytes(FNext, static_cast<size_t>(FEnd - FNext));
    if (Bytes.starts_with("\xEF\xBB\xBF")) Bytes.remove_prefix(3);
    return Bytes.substr(0, Bytes.find_first_of("\r\n"));
}

// A UTF-8 byte order mark before the first record, even before a quote, is
// no part of it; columns count from after it. A file read as Windows-1252
// that begins with one is UTF-8 instead.
void TCsvReader::SkipByteOrderMark() {
    // FF FE or FE FF: UTF-16 (or UTF-32), which no reading of the bytes
    // as UTF-8 or Windows-1252 can make a table of.
    if (const int First = Peek(); (First == 0xFF || First == 0xFE) && FEnd - FNext >= 2 &&
                                  static_cast<unsigned char>(FNext[1]) == (First ^ 0x01))
        Fail(TPlace{1, 1},
             "the file begins with a UTF-16 byte order mark: it is UTF-16, which the tool does "
             "not read; save it as UTF-8 (or Windows-1252) and try again");
    if (Peek() != 0xEF || FEnd - FNext < 3 || std::memcmp(FNext, "\xEF\xBB\xBF", 3) != 0) return;
    if (FEncoding == TCsvEncoding::Windows1252)
        Fail(TPlace{1, 1}, "the file begins with a UTF-8 byte order mark: it is UTF-8, not Windows-1252");
    FNext += 3;
    FOffset = FLineStart = 3;
}

// The place of a byte with its column counted in characters: the UTF-8
// continuation bytes before it on its line, which lie in the record's text
// before TextOffset, take no column. A record starts a line.
TCsvReader::TPlace TCsvReader::CharacterPlace(TPlace At, size_t TextOffset) const {
    if (FEncoding != TCsvEncoding::Utf8) return At;
    const std::string_view Before = std::string_view(FText).substr(0, TextOffset);
    const size_t Break = Before.rfind('\n');
    const std::string_view Line = Break == std::string_view::npos ? Before : Before.substr(Break + 1);
    At.Column -= std::count_if(Line.begin(), Line.end(),
                               [](char C) { return (static_cast<unsigned char>(C) & 0xC0) == 0x80; });
    return At;
}

// Makes the record's fields UTF-8 text: checks those of a UTF-8 stream,
// converts those of a Windows-1252 one. A record in ASCII, the same in both,
// costs nothing more.
void TCsvReader::Decode() {
    if ((FHighBits & 0x80) == 0) return;
    if (FEncoding == TCsvEncoding::Windows1252) {
        std::string Text;
        for (size_t I = 0; I < FStarts.size(); ++I) {
            const std::string Field = Windows1252ToUtf8(this->Field(I));
            FStarts[I] = Text.size();
            Text += Field;
        }
        FText = std::move(Text);
        return;
    }
    // One pass for CharacterPlace of every field, stopping at the first byte
    // that begins no UTF-8 character.
    int64_t Continuations = 0;  // on the current line so far
    size_t Field = 0;           // the first field that starts after At
    for (size_t At = 0;;) {
        for (; Field < FStarts.size() && FStarts[Field] <= At; ++Field)
            FPlaces[Field].Column -= Continuations;
        if (At == FText.size()) return;
        const auto Byte = static_cast<unsigned char>(FText[At]);
        if (Byte < 0x80) {
            if (Byte == '\n') Continuations = 0;
            ++At;
            continue;
        }
        const size_t Length = DecodeUtf8(std::string_view(FText).substr(At)).Length;
        if (Length == 0) {
            char Hex[3];
            std::snprintf(Hex, sizeof Hex, "%02X", Byte);
            Fail(Field - 1, At - FStarts[Field - 1],
                 "the byte " + std::string(Hex) +
                     " does not begin a UTF-8 character; a file in Windows-1252 reads with --encoding "
                     "windows-1252");
        }
        Continuations += static_cast<int64_t>(Length) - 1;
        At += Length;
    }
}

std::string_view TCsvReader::Field(size_t Index) const {
    const size_t End = Index + 1 < FStarts.size() ? FStarts[Index + 1] : FText.size();
    return std::string_view(FText).substr(FStarts[Index], End - FStarts[Index]);
}

void TCsvReader::Fail(size_t Index, const std::string& What) const {
    Fail(Index < FPlaces.size() ? FPlaces[Index] : TPlace{FRecordLine, 1}, What);
}

void TCsvReader::Fail(size_t Index, size_t Offset, const std::string& What) const {
    // Counted from the field's start as the stream was read: a line break
    // begins a line, a quote doubled inside quotes takes two columns.
    TPlace At = FPlaces[Index];
    if (At.Quoted) ++At.Column;
    const std::string_view Before = Field(Index).substr(0, Offset);
    for (size_t I = 0; I < Before.size(); I += std::max<size_t>(1, DecodeUtf8(Before.substr(I)).Length)) {
        if (Before[I] == '\n')
            ++At.Line, At.Column = 1;
        else
            At.Column += At.Quoted && Before[I] == '"' ? 2 : 1;
    }
    Fail(At, What);
}

void TCsvReader::FailTooLong() const {
    const std::string Bound = IntToStr(MaxRowBytes);
    // An open quote runs on to the end of the stream: name where it opened.
    if (!FPlaces.empty() && FPlaces.back().Quoted)
        Fail(CharacterPlace(FPlaces.back(), FStarts.back()),
             "the quoted field that begins here runs on for more than " + Bound +
                 " bytes: its closing quote is missing");
    Fail(TPlace{FRecordLine, 1}, "the row runs on for more than " + Bound +
                                     " bytes, longer than any row of a price table; is this a CSV table?");
}

void TCsvReader::Fail(TPlace At, const std::string& What) const {
    throw Exception(FSource + ":" + IntToStr(At.Line) + ":" + IntToStr(At.Column) + ": " + What);
}

}  // namespace metastock::cli
