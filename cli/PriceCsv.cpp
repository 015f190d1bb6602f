#include "PriceCsv.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <istream>
#include <unordered_map>

#include "Csv.h"

namespace metastock::cli {

const char* const PriceCsvColumnHelp =
    "symbol (or ticker), name, date (or dtyyyymmdd, dtyymmdd), open, high, low, close, volume (or vol), "
    "open_interest (or openint, oi), fields, entry, period (or per, periodicity, interval), time (or hhmmss)";

namespace {

std::string_view TrimBlanks(std::string_view Text) {
    const size_t First = Text.find_first_not_of(" \t");
    if (First == std::string_view::npos) return {};
    return Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
}

// UTF-8 text quoted in a message: at most its first 40 characters.
std::string Quoted(std::string_view Text) {
    constexpr size_t kShown = 40;
    size_t End = 0;
    for (size_t Count = 0; Count < kShown && End < Text.size(); ++Count)
        End += std::max<size_t>(1, DecodeUtf8(Text.substr(End)).Length);
    std::string Shown(Text.substr(0, End));
    // A zero byte would end the message early; it is shown as \0.
    for (size_t Zero; (Zero = Shown.find('\0')) != std::string::npos;) Shown.replace(Zero, 1, "\\0");
    return "'" + Shown + (End < Text.size() ? "...'" : "'");
}

// A name or symbol as a database stores it, quoted as the user wrote it.
std::string QuotedStored(std::string_view Bytes) {
    return Quoted(Windows1252ToUtf8(Bytes));
}

// The bytes a database stores for the text of a field; Exception at the
// first character that Windows-1252 has no byte for.
std::string StoredText(const TCsvReader& Reader, size_t Column, const std::string& What) {
    const std::string_view Text = Reader.Field(Column);
    std::string Bytes;
    if (const size_t Bad = Utf8ToWindows1252(Text, Bytes); Bad != std::string_view::npos) {
        const TUtf8Char Char = DecodeUtf8(Text.substr(Bad));
        char Code[16];
        std::snprintf(Code, sizeof Code, "U+%04X", static_cast<unsigned>(Char.Code));
        Reader.Fail(Column, Bad,
                    "the " + What + " " + Quoted(Text) + " holds '" +
                        std::string(Text.substr(Bad, Char.Length)) + "' (" + Code +
                        "), which Windows-1252, the code page of a database, has no byte for");
    }
    return Bytes;
}

// Whether a number text that a double cannot hold is too small for it
// rather than too large: its decimal magnitude, the digits before the point
// (or minus the zeros after it) plus the exponent, is negative.
bool IsTiny(std::string_view Text) {
    const auto IsDigit = [](char C) { return C >= '0' && C <= '9'; };
    size_t I = Text.starts_with('-') || Text.starts_with('+') ? 1 : 0;
    int64_t Magnitude = 0;
    bool Significant = false;
    for (; I < Text.size() && IsDigit(Text[I]); ++I) {
        if (Significant || Text[I] != '0') {
            Significant = true;
            ++Magnitude;
        }
    }
    if (I < Text.size() && Text[I] == '.') {
        for (++I; I < Text.size() && IsDigit(Text[I]); ++I) {
            if (!Significant && Text[I] == '0')
                --Magnitude;
            else
                Significant = true;
        }
    }
    if (I + 1 < Text.size() && (Text[I] == 'e' || Text[I] == 'E')) {
        std::string_view Exponent = Text.substr(I + 1);
        if (Exponent.starts_with('+')) Exponent.remove_prefix(1);
        int64_t Value = 0;
        const auto Result = std::from_chars(Exponent.data(), Exponent.data() + Exponent.size(), Value);
        // An exponent beyond 64 bits decides by its sign alone.
        if (Result.ec == std::errc::result_out_of_range) return Exponent.starts_with('-');
        Magnitude += Value;
    }
    return Magnitude < 0;
}

// A column name as it is matched: without blanks at the ends, without the
// <>, [] or quotes around it, in lower case, without spaces and underscores
// (OpenInterest, open interest and open_interest are one name).
std::string NormalName(std::string_view Text) {
    Text = TrimBlanks(Text);
    if (Text.size() >= 2 &&
        ((Text.front() == '<' && Text.back() == '>') || (Text.front() == '[' && Text.back() == ']') ||
         (Text.front() == '"' && Text.back() == '"')))
        Text = TrimBlanks(Text.substr(1, Text.size() - 2));
    std::string Name;
    for (const char C : Text) {
        if (C == ' ' || C == '_') continue;
        Name += C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
    }
    return Name;
}

struct TColumnName {
    const char* Name;  // as NormalName gives it
    int TPriceColumns::*Place;
    bool Own;  // the tool's own name, which wins over the others
};

// The tool's names and the other names that vendors' tables use for them.
constexpr TColumnName kColumnNames[] = {
    {"symbol", &TPriceColumns::Symbol, true},
    {"ticker", &TPriceColumns::Symbol, false},
    {"name", &TPriceColumns::Name, true},
    {"date", &TPriceColumns::Date, true},
    {"dtyyyymmdd", &TPriceColumns::Date, false},
    {"dtyymmdd", &TPriceColumns::Date, false},
    {"open", &TPriceColumns::Open, true},
    {"high", &TPriceColumns::High, true},
    {"low", &TPriceColumns::Low, true},
    {"close", &TPriceColumns::Close, true},
    {"volume", &TPriceColumns::Volume, true},
    {"vol", &TPriceColumns::Volume, false},
    {"openinterest", &TPriceColumns::OpenInterest, true},
    {"openint", &TPriceColumns::OpenInterest, false},
    {"oi", &TPriceColumns::OpenInterest, false},
    {"fields", &TPriceColumns::Fields, true},
    {"entry", &TPriceColumns::Entry, true},
    {"period", &TPriceColumns::Period, true},
    {"per", &TPriceColumns::Period, false},
    {"periodicity", &TPriceColumns::Period, false},
    {"interval", &TPriceColumns::Period, false},
    {"time", &TPriceColumns::Time, true},
    {"hhmmss", &TPriceColumns::Time, false},
};

const TColumnName* FindColumnName(std::string_view Text) {
    const std::string Name = NormalName(Text);
    for (const TColumnName& Column : kColumnNames)
        if (Name == Column.Name) return &Column;
    return nullptr;
}

// The tool's name of a place, for messages.
const char* OwnName(int TPriceColumns::*Place) {
    static constexpr const char* kOwn[] = {"symbol", "name",  "date",         "open",   "high",
                                           "low",    "close", "volume",       "fields", "entry",
                                           "period", "time",  "open_interest"};
    for (const char* Name : kOwn)
        if (const TColumnName* Column = FindColumnName(Name); Column && Column->Place == Place) return Name;
    return "?";
}

// Finds the columns of a table in Names, its header row's fields or the
// --columns option's names. Fail(I, What) raises the error of name I.
template <typename TFail>
TPriceColumns MatchColumns(const std::vector<std::string>& Names, const std::string& Source, TFail Fail,
                           std::vector<std::string>& Warnings) {
    TPriceColumns Columns;
    Columns.Count = Names.size();
    // For each place, the columns of the tool's own name and of other names.
    struct TFound {
        std::vector<size_t> Own, Other;
    };
    std::vector<std::pair<int TPriceColumns::*, TFound>> Places;
    const auto FoundOf = [&Places](int TPriceColumns::*Place) -> TFound& {
        for (auto& [Known, Found] : Places)
            if (Known == Place) return Found;
        return Places.emplace_back(Place, TFound{}).second;
    };
    std::vector<size_t> Unused;
    for (size_t I = 0; I < Names.size(); ++I) {
        const TColumnName* Column = FindColumnName(Names[I]);
        if (!Column) {
            Unused.push_back(I);
            continue;
        }
        TFound& Found = FoundOf(Column->Place);
        (Column->Own ? Found.Own : Found.Other).push_back(I);
    }
    for (auto& [Place, Found] : Places) {
        const std::vector<size_t>& Used = Found.Own.empty() ? Found.Other : Found.Own;
        if (Used.size() > 1) {
            const std::string First(TrimBlanks(Names[Used[0]])), Second(TrimBlanks(Names[Used[1]]));
            Fail(Used[1], NormalName(First) == NormalName(Second)
                              ? "the column " + NormalName(Second) + " appears twice"
                              : "the columns " + First + " and " + Second + " both give the " +
                                    OwnName(Place) + "; keep one of them");
        }
        Columns.*Place = static_cast<int>(Used[0]);
        // Other names beside the tool's own go unused: symbol wins over ticker.
        if (!Found.Own.empty()) Unused.insert(Unused.end(), Found.Other.begin(), Found.Other.end());
    }
    if (Places.empty()) {
        std::string Read;
        for (size_t I = 0; I < Names.size() && I < 8; ++I) Read += (I ? ", " : "") + Quoted(Names[I]);
        Fail(0, "the first row names no column of a price table (it reads " + Read +
                    "); a table begins with a header row of these columns: " + PriceCsvColumnHelp +
                    ". A table without a header row reads with --columns, as in --columns "
                    "ticker,date,open,high,low,close,volume");
    }
    for (int TPriceColumns::*Required : {&TPriceColumns::Date, &TPriceColumns::High, &TPriceColumns::Low,
                                         &TPriceColumns::Close, &TPriceColumns::Volume})
        if (Columns.*Required < 0) Fail(0, std::string("the header has no column ") + OwnName(Required));
    if (!Unused.empty()) {
        std::sort(Unused.begin(), Unused.end());
        std::string List;
        for (const size_t I : Unused) List += (List.empty() ? "" : ", ") + Quoted(TrimBlanks(Names[I]));
        Warnings.push_back(Source + ": " + (Unused.size() == 1 ? "the column " : "the columns ") + List +
                           (Unused.size() == 1 ? " is" : " are") + " not used and left out");
    }
    return Columns;
}

// The separator that splits Line into the most known column names: a
// comma, a semicolon or a tab; a comma where none splits it so.
char FindSeparator(std::string_view Line) {
    char Best = ',';
    size_t BestCount = 0;
    for (const char Separator : {',', ';', '\t'}) {
        size_t Count = 0;
        for (size_t Start = 0; Start <= Line.size();) {
            const size_t End = std::min(Line.find(Separator, Start), Line.size());
            if (FindColumnName(Line.substr(Start, End - Start))) ++Count;
            Start = End + 1;
        }
        if (Count > BestCount) Best = Separator, BestCount = Count;
    }
    return Best;
}

TPriceColumns ReadHeader(TCsvReader& Reader, const TPriceCsvOptions& Options,
                         std::vector<std::string>& Warnings) {
    if (!Options.Columns.empty())
        return MatchColumns(
            Options.Columns, Reader.Source(),
            [](size_t, const std::string& What) -> void { throw Exception("--columns: " + What); }, Warnings);
    if (!Reader.Next()) {
        if (Reader.Empty())
            throw Exception(Reader.Source() + " is empty: a price table begins with the header row " +
                            PriceCsvHeader);
        Reader.Fail(0, std::string("the header row is missing: ") + PriceCsvHeader);
    }
    std::vector<std::string> Names;
    for (size_t I = 0; I < Reader.Size(); ++I) Names.emplace_back(Reader.Field(I));
    return MatchColumns(
        Names, Reader.Source(), [&Reader](size_t I, const std::string& What) { Reader.Fail(I, What); },
        Warnings);
}

// A number's text without the plus sign that may lead it, as strtod takes
// it; a sign after the plus stays and makes the text no number.
std::string_view WithoutPlus(std::string_view Text) {
    if (Text.size() > 1 && Text[0] == '+' && Text[1] != '-' && Text[1] != '+') Text.remove_prefix(1);
    return Text;
}

// What reading a table keeps beside its rows: its options, its columns, and
// the values that storing changes, of which the first is named.
struct TReading {
    TReading(const TPriceCsvOptions& Given, const TPriceColumns& Found) : Options(Given), Columns(Found) {}
    const TPriceCsvOptions& Options;
    TPriceColumns Columns;
    int64_t Changed = 0;
    int64_t ChangedLine = 0, ChangedColumn = 0;
    std::string ChangedGiven, ChangedStored;
};

// Whether Text has at most 6 significant digits, which a 4-byte
// real keeps whatever their magnitude within its range.
bool FewDigits(std::string_view Text) {
    int Digits = 0;
    bool Significant = false;
    size_t End = 0;
    for (; End < Text.size() && Text[End] != 'e' && Text[End] != 'E'; ++End) {
        const char C = Text[End];
        if (C < '0' || C > '9') continue;
        Significant = Significant || C != '0';
        if (Significant) ++Digits;
    }
    // Zeros after the first digit count too, which leaves a number such as
    // 45390700 to the full check.
    return Digits <= 6;
}

// Notes Value, read from Text in field Column, where a 4-byte real does not
// give back the number that Text spells: the shortest text of the stored
// real, read as a number, differs from it (12.1 stays 12.1; 45390719 becomes
// 45390720).
void NoteChange(const TCsvReader& Reader, int Column, std::string_view Text, double Value,
                TReading& Reading) {
    const double Magnitude = std::fabs(Value);
    if (Value == 0.0 || (FewDigits(Text) && Magnitude > 1e-30 && Magnitude < 1e30)) return;
    const double Stored = MBFToDouble(DoubleToMBF(Value));
    if (Stored == Value) return;
    std::string Shortest;
    AppendNumber(Shortest, Stored);
    double Back = 0.0;
    std::from_chars(Shortest.data(), Shortest.data() + Shortest.size(), Back);
    if (Back == Value) return;
    if (Reading.Changed++ > 0) return;
    Reading.ChangedLine = Reader.FieldLine(static_cast<size_t>(Column));
    Reading.ChangedColumn = Reader.FieldColumn(static_cast<size_t>(Column));
    Reading.ChangedGiven = std::string(Text);
    Reading.ChangedStored = Shortest;
}

double ReadNumber(const TCsvReader& Reader, int Column, TReading& Reading) {
    const std::string_view Written = TrimBlanks(Reader.Field(static_cast<size_t>(Column)));
    std::string_view Text = WithoutPlus(Written);
    // A decimal comma reads only when the table is said to have them, so
    // that 1,234 is never taken for 1.234 unasked.
    std::string Point;
    if (Text.find(',') != std::string_view::npos) {
        if (Reading.Options.Decimal != ',')
            Reader.Fail(static_cast<size_t>(Column),
                        Quoted(Written) + " has a decimal comma; --decimal , reads a table that has them");
        if (Text.find('.') == std::string_view::npos) {
            Point.assign(Text);
            std::replace(Point.begin(), Point.end(), ',', '.');
            Text = Point;
        }
    }
    double Value = 0.0;
    const auto Result = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Text.empty() || Result.ec == std::errc::invalid_argument || Result.ptr != Text.data() + Text.size() ||
        std::isnan(Value))
        Reader.Fail(static_cast<size_t>(Column), Quoted(Written) + " is not a number");
    // Too small for a double is stored as 0, as DoubleToMBF stores a value
    // too small for a 4-byte real.
    if (Result.ec == std::errc::result_out_of_range && IsTiny(Text))
        return Text.starts_with('-') ? -0.0 : 0.0;
    if (Result.ec != std::errc() || !IsStorableValue(Value))
        Reader.Fail(static_cast<size_t>(Column), Quoted(Written) + " is too large for a 4-byte real");
    NoteChange(Reader, Column, Written, Value, Reading);
    return Value;
}

// The number that Count digits of Text spell from Pos, or -1.
int Digits(std::string_view Text, size_t Pos, size_t Count) {
    if (Pos + Count > Text.size()) return -1;
    int Value = 0;
    for (size_t I = Pos; I < Pos + Count; ++I) {
        if (Text[I] < '0' || Text[I] > '9') return -1;
        Value = Value * 10 + (Text[I] - '0');
    }
    return Value;
}

}  // namespace

bool ReadYearFirstDate(std::string_view Text, int& Year, int& Month, int& Day) {
    const bool Dashes = Text.size() == 10 && Text[4] == '-' && Text[7] == '-';
    if (!Dashes && Text.size() != 8) return false;
    Year = Digits(Text, 0, 4), Month = Digits(Text, Dashes ? 5 : 4, 2), Day = Digits(Text, Dashes ? 8 : 6, 2);
    return Year >= 0 && Month >= 0 && Day >= 0;
}

namespace {

// A two-digit year: 00 to 49 are 2000 to 2049, 50 to 99 are 1950 to 1999.
int FullYear(int Year) {
    return Year < 50 ? 2000 + Year : 1900 + Year;
}

constexpr const char* kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                   "july",    "august",   "september", "october", "november", "december"};

// Reads Text by Pattern (%Y, %y, %m, %d, %b, %B, %%; every other character
// as it stands); false where it does not match.
bool ReadDatePattern(std::string_view Pattern, std::string_view Text, int& Year, int& Month, int& Day) {
    Year = Month = Day = -1;
    size_t At = 0;
    // One or two digits, as "%d/%m/%Y" meets 1/2/2024 and 01/02/2024.
    const auto Number = [&](int& Out) {
        const int Two = Digits(Text, At, 2), One = Digits(Text, At, 1);
        if (Two >= 0) return Out = Two, At += 2, true;
        if (One >= 0) return Out = One, At += 1, true;
        return false;
    };
    for (size_t P = 0; P < Pattern.size(); ++P) {
        if (Pattern[P] != '%' || P + 1 == Pattern.size()) {
            if (At == Text.size() || Text[At] != Pattern[P]) return false;
            ++At;
            continue;
        }
        switch (Pattern[++P]) {
            case 'Y':
                if ((Year = Digits(Text, At, 4)) < 0) return false;
                At += 4;
                break;
            case 'y':
                if ((Year = Digits(Text, At, 2)) < 0) return false;
                Year = FullYear(Year);
                At += 2;
                break;
            case 'm':
                if (!Number(Month)) return false;
                break;
            case 'd':
                if (!Number(Day)) return false;
                break;
            case 'b':
            case 'B': {
                const bool Full = Pattern[P] == 'B';
                for (int M = 0; M < 12 && Month < 0; ++M) {
                    const std::string_view Name = Full ? kMonths[M] : std::string_view(kMonths[M], 3);
                    if (Text.size() - At < Name.size()) continue;
                    bool Same = true;
                    for (size_t I = 0; I < Name.size() && Same; ++I) {
                        const char C = Text[At + I];
                        Same = (C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C) == Name[I];
                    }
                    if (Same) Month = M + 1, At += Name.size();
                }
                if (Month < 0) return false;
                break;
            }
            case '%':
                if (At == Text.size() || Text[At] != '%') return false;
                ++At;
                break;
            default:
                return false;
        }
    }
    return At == Text.size();
}

TDateTime ReadDate(const TCsvReader& Reader, int Column, const TReading& Reading) {
    const std::string_view Text = TrimBlanks(Reader.Field(static_cast<size_t>(Column)));
    const std::string& Pattern = Reading.Options.DateFormat;
    int Year = -1, Month = -1, Day = -1;
    if (!Pattern.empty()) {
        ReadDatePattern(Pattern, Text, Year, Month, Day);
    } else if (ReadYearFirstDate(Text, Year, Month, Day)) {
    } else if (Text.size() == 6 && Digits(Text, 0, 6) >= 0) {
        Year = FullYear(Digits(Text, 0, 2)), Month = Digits(Text, 2, 2), Day = Digits(Text, 4, 2);
    }
    TDateTime Date = 0.0;
    if (!TryEncodeDate(Year, Month, Day, Date))
        Reader.Fail(static_cast<size_t>(Column),
                    Pattern.empty() ? Quoted(Text) +
                                          " is not a date of the form YYYY-MM-DD, YYYYMMDD or YYMMDD; "
                                          "--date-format reads other forms"
                                    : Quoted(Text) + " is not a date of the form " + Pattern +
                                          " that --date-format gives");
    // 30 December 1899 is how a date that did not decode is written out, and
    // it reads back so.
    if ((Year < FirstDateCodeYear || Year > LastDateCodeYear) && Date != 0.0)
        Reader.Fail(static_cast<size_t>(Column), Quoted(Text) + " lies outside the years " +
                                                     IntToStr(FirstDateCodeYear) + " to " +
                                                     IntToStr(LastDateCodeYear) + " of a date code");
    return Date;
}

// A position in MASTER: a whole number from 1 to 255.
int ReadEntry(const TCsvReader& Reader, int Column) {
    const std::string_view Written = TrimBlanks(Reader.Field(static_cast<size_t>(Column)));
    const std::string_view Text = WithoutPlus(Written);
    int Value = 0;
    const auto Result = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Text.empty() || Result.ec != std::errc() || Result.ptr != Text.data() + Text.size() || Value < 1 ||
        Value > MaxSecurities)
        Reader.Fail(
            static_cast<size_t>(Column),
            Quoted(Written) + " is not an entry, a position in MASTER from 1 to " + IntToStr(MaxSecurities));
    return Value;
}

// A field count: 5, 6 or 7.
int ReadFieldCount(const TCsvReader& Reader, int Column) {
    const std::string_view Text = TrimBlanks(Reader.Field(static_cast<size_t>(Column)));
    if (Text.size() != 1 || !IsSupportedFieldCount(Text[0] - '0'))
        Reader.Fail(static_cast<size_t>(Column),
                    Quoted(Text) + " is not a field count of " + SupportedFieldCountsText);
    return Text[0] - '0';
}

// A periodicity: D, W or M, or a word for one (day, daily, ...) in any case.
char ReadPeriodicity(const TCsvReader& Reader, int Column) {
    const std::string_view Text = TrimBlanks(Reader.Field(static_cast<size_t>(Column)));
    if (Text.size() == 1 && IsKnownPeriodicity(Text[0])) return Text[0];
    const std::string Word = NormalName(Text);
    for (const auto& [Period, Words] :
         {std::pair{'D', std::array{"d", "day", "daily"}}, std::pair{'W', std::array{"w", "week", "weekly"}},
          std::pair{'M', std::array{"m", "month", "monthly"}}})
        for (const char* Known : Words)
            if (Word == Known) return Period;
    Reader.Fail(static_cast<size_t>(Column),
                Quoted(Text) + " is not a period: D (daily), W (weekly) or M (monthly)");
}

// A time of day that an end-of-day record stands for: midnight, or none.
void ReadTime(const TCsvReader& Reader, int Column) {
    const std::string_view Text = TrimBlanks(Reader.Field(static_cast<size_t>(Column)));
    if (Text.find_first_not_of("0:") == std::string_view::npos) return;
    Reader.Fail(static_cast<size_t>(Column),
                "the time " + Quoted(Text) +
                    " is not midnight: this toolkit keeps end-of-day records only, one a day, week or month");
}

struct TRow {
    std::string_view Symbol;
    int Entry = 0;         // 0 without an entry column
    int Fields = 0;        // 0 where the row gives none
    char Periodicity = 0;  // 0 where the row gives none
    bool Dated = false;    // false: a row that lists a security without prices
    TPriceRecord Rate;
    bool HasOpen = false;
    bool HasOpenInterest = false;
};

bool IsEmpty(const TCsvReader& Reader, int Column) {
    return Column < 0 || TrimBlanks(Reader.Field(static_cast<size_t>(Column))).empty();
}

TRow ReadRow(const TCsvReader& Reader, TReading& Reading, std::string_view FixedSymbol) {
    const TPriceColumns& Columns = Reading.Columns;
    if (Reader.Size() != Columns.Count)
        Reader.Fail(0,
                    "the row has " + IntToStr(static_cast<int64_t>(Reader.Size())) +
                        (Reading.Options.Columns.empty() ? " fields, the header " : " fields, --columns ") +
                        IntToStr(static_cast<int64_t>(Columns.Count)));
    TRow Row;
    Row.Symbol = Columns.Symbol >= 0 ? Reader.Field(static_cast<size_t>(Columns.Symbol)) : FixedSymbol;
    if (Row.Symbol.empty()) Reader.Fail(static_cast<size_t>(Columns.Symbol), "the symbol is empty");
    if (Columns.Entry >= 0) Row.Entry = ReadEntry(Reader, Columns.Entry);
    if (!IsEmpty(Reader, Columns.Fields)) Row.Fields = ReadFieldCount(Reader, Columns.Fields);
    if (!IsEmpty(Reader, Columns.Period)) Row.Periodicity = ReadPeriodicity(Reader, Columns.Period);
    if (Columns.Time >= 0) ReadTime(Reader, Columns.Time);
    // A row without a date and without values lists a security that has no
    // prices; values without a date are a fault.
    const int Values[] = {Columns.Open,  Columns.High,   Columns.Low,
                          Columns.Close, Columns.Volume, Columns.OpenInterest};
    if (IsEmpty(Reader, Columns.Date)) {
        for (const int Column : Values)
            if (!IsEmpty(Reader, Column))
                Reader.Fail(static_cast<size_t>(Columns.Date),
                            "the date is empty, but the row gives prices; a row without a date lists a "
                            "security without prices and leaves every value empty");
        return Row;
    }
    Row.Dated = true;
    Row.Rate.Date = ReadDate(Reader, Columns.Date, Reading);
    Row.HasOpen = !IsEmpty(Reader, Columns.Open);
    Row.Rate.Open = Row.HasOpen ? ReadNumber(Reader, Columns.Open, Reading) : -1.0;
    Row.Rate.High = ReadNumber(Reader, Columns.High, Reading);
    Row.Rate.Low = ReadNumber(Reader, Columns.Low, Reading);
    Row.Rate.Close = ReadNumber(Reader, Columns.Close, Reading);
    Row.Rate.Volume = ReadNumber(Reader, Columns.Volume, Reading);
    Row.HasOpenInterest = !IsEmpty(Reader, Columns.OpenInterest);
    if (Row.HasOpenInterest) Row.Rate.OpenInterest = ReadNumber(Reader, Columns.OpenInterest, Reading);
    return Row;
}

// Counts a row of Security dated Date on Line that does not come after the
// row before, as check counts records out of date order; a date that did not
// decode (1899-12-30) is left aside, as check leaves it.
void NoteDateOrder(TCsvSecurity& Security, TDateTime Date, int64_t Line) {
    if (Date == 0.0) return;
    if (Security.LastDate != 0.0 && Date <= Security.LastDate && Security.Disordered++ == 0) {
        Security.FirstDisorderedLine = Line;
        Security.DisorderedBefore = Security.LastDate;
        Security.DisorderedAfter = Date;
    }
    Security.LastDate = Date;
}

std::string DateText(TDateTime Date) {
    std::string Text;
    AppendDate(Text, Date);
    return Text;
}

// "SOURCE:LINE: 'A' has 2 rows out of date order, ..." for a security whose
// dates do not rise, a date that repeats counted with those that go back:
// its price file keeps the rows' order, which readers take for the order of
// the days.
std::string DateOrderWarning(const std::string& Source, const TCsvSecurity& Security,
                             const std::string& Symbol) {
    const std::string Pair =
        Security.DisorderedAfter == Security.DisorderedBefore
            ? DateText(Security.DisorderedAfter) + " again"
            : DateText(Security.DisorderedAfter) + " after " + DateText(Security.DisorderedBefore);
    const std::string Rows = Security.Disordered == 1 ? "a row out of date order on this line"
                                                      : IntToStr(Security.Disordered) +
                                                            " rows out of date order, the first on this line";
    return Source + ":" + IntToStr(Security.FirstDisorderedLine) + ": " + Quoted(Symbol) + " has " + Rows +
           " (" + Pair + "); the price file keeps the rows' order";
}

// Count of Thing, "1 open price", "2 open prices".
std::string Counted(int64_t Count, const std::string& Thing) {
    return IntToStr(Count) + " " + Thing + (Count == 1 ? "" : "s");
}

// One warning for every value that the field counts leave no place for, an
// open price of 5 fields and an open interest of 5 or 6, naming the first
// line that gives one; empty when none is left out.
std::string DroppedValuesWarning(const std::string& Source, const std::vector<TCsvSecurity>& Securities) {
    int64_t Opens = 0, OpenInterests = 0, First = 0;
    const auto Drop = [&First](int64_t& Total, int Rows, int64_t Line) {
        if (Rows == 0) return;
        Total += Rows;
        First = First == 0 ? Line : std::min(First, Line);
    };
    for (const TCsvSecurity& Security : Securities) {
        if (Security.FieldCount == MinFieldCount) Drop(Opens, Security.OpenRows, Security.FirstOpenLine);
        if (Security.FieldCount < MaxFieldCount)
            Drop(OpenInterests, Security.OpenInterestRows, Security.FirstOpenInterestLine);
    }
    if (First == 0) return {};
    const std::string Values = Opens == 0           ? Counted(OpenInterests, "open interest")
                               : OpenInterests == 0 ? Counted(Opens, "open price")
                                                    : Counted(Opens, "open price") + " and " +
                                                          Counted(OpenInterests, "open interest");
    const std::string Why = Opens == 0           ? "5 or 6 fields hold no open interest"
                            : OpenInterests == 0 ? "5 fields hold no open price"
                                                 : "5 fields hold no open price, 5 or 6 no open interest";
    const bool One = Opens + OpenInterests == 1;
    return Source + ":" + IntToStr(First) + ": " + Values +
           (One ? " is left out on this line: " : " are left out, the first on this line: ") + Why +
           (One ? " (7 fields keep it)" : " (7 fields keep them)");
}

}  // namespace

TPriceCsv ReadPriceCsv(std::istream& In, const std::string& Source, int FieldCount,
                       const TPriceRowEvent& OnRow, TCsvEncoding Encoding) {
    return ReadPriceCsvRows(
        In, Source, FieldCount,
        [&OnRow](size_t Security, const TPriceRecord& Rate, const TPriceRowInfo&) {
            if (OnRow) OnRow(Security, Rate);
        },
        Encoding);
}

TPriceCsv ReadPriceCsvRows(std::istream& In, const std::string& Source, int FieldCount,
                           const TPriceRowInfoEvent& OnRow, TCsvEncoding Encoding) {
    TPriceCsvOptions Options;
    Options.FieldCount = FieldCount;
    Options.Encoding = Encoding;
    return ReadPriceCsvRows(In, Source, Options, OnRow);
}

namespace {

// The bytes a database stores for Text, given by an option; Exception at
// the first character that Windows-1252 has no byte for.
std::string StoredOption(const std::string& Text, const std::string& Option) {
    std::string Bytes;
    if (const size_t Bad = Utf8ToWindows1252(Text, Bytes); Bad != std::string::npos)
        throw Exception(
            Option + " " + Quoted(Text) + " holds '" +
            Text.substr(Bad, std::max<size_t>(1, DecodeUtf8(std::string_view(Text).substr(Bad)).Length)) +
            "', which Windows-1252, the code page of a database, has no byte for");
    return Bytes;
}

// Checks a --date-format pattern before the first row: a year, a month and
// a day, each once, and no other directive.
void CheckDatePattern(const std::string& Pattern) {
    int Year = 0, Month = 0, Day = 0;
    for (size_t P = 0; P < Pattern.size(); ++P) {
        if (Pattern[P] != '%') continue;
        const char Directive = P + 1 < Pattern.size() ? Pattern[++P] : '\0';
        switch (Directive) {
            case 'Y':
            case 'y':
                ++Year;
                break;
            case 'm':
            case 'b':
            case 'B':
                ++Month;
                break;
            case 'd':
                ++Day;
                break;
            case '%':
                break;
            default:
                throw Exception("--date-format " + Quoted(Pattern) + ": " +
                                (Directive ? "%" + std::string(1, Directive) + " is" : "a % at the end is") +
                                " no part of a date pattern; it takes %Y, %y, %m, %d, %b and %B");
        }
    }
    if (Year != 1 || Month != 1 || Day != 1)
        throw Exception("--date-format " + Quoted(Pattern) +
                        ": a date pattern gives the year, the month and the day once each, as in %d.%m.%Y");
}

}  // namespace

TPriceCsv ReadPriceCsvRows(std::istream& In, const std::string& Source, const TPriceCsvOptions& Options,
                           const TPriceRowInfoEvent& OnRow) {
    const int FieldCount = Options.FieldCount;
    if (!Options.DateFormat.empty()) CheckDatePattern(Options.DateFormat);
    TCsvReader Reader(In, Source, Options.Encoding);
    Reader.SetSeparator(Options.Separator != 0     ? Options.Separator
                        : !Options.Columns.empty() ? ','
                                                   : FindSeparator(Reader.PeekFirstLine()));
    TPriceCsv Csv;
    TReading Reading(Options, ReadHeader(Reader, Options, Csv.Warnings));
    Csv.Columns = Reading.Columns;
    // A table without a symbol column holds one security, which the options
    // or the file's name give a symbol.
    std::string FixedSymbol;
    if (Csv.Columns.Symbol >= 0 && !Options.Symbol.empty())
        throw Exception("--symbol is for a table without a symbol column; " + Source + " has one");
    if (Csv.Columns.Symbol >= 0 && !Options.Name.empty())
        throw Exception("--name is for a table without a symbol column; " + Source + " has one");
    if (Csv.Columns.Symbol < 0) {
        FixedSymbol = !Options.Symbol.empty() ? Options.Symbol : Options.FileSymbol;
        Csv.SymbolFromFileName = Options.Symbol.empty();
        if (FixedSymbol.empty())
            throw Exception(Source + " has no symbol column, so it holds one security: --symbol names it");
        StoredOption(FixedSymbol, Options.Symbol.empty() ? "the symbol of the file's name" : "--symbol");
    }
    Csv.Named = Csv.Columns.Name >= 0 || !Options.Name.empty();
    const size_t SymbolColumn = static_cast<size_t>(Csv.Columns.Symbol);
    // A security is known by its entry where the table gives one, else by
    // its symbol.
    std::unordered_map<std::string, size_t> ByKey;
    std::unordered_map<std::string, size_t> ByStoredSymbol;  // as MASTER keeps it
    std::vector<std::string> Symbols;                        // of each security, as the table gives it
    std::vector<std::string> Names;                          // the same for the names
    std::vector<bool> NamesDiffer;                           // a row gave another name, said once
    size_t Current = 0;
    while (Reader.Next()) {
        const TRow Row = ReadRow(Reader, Reading, FixedSymbol);
        // Rows of one security mostly follow each other.
        if (Csv.Securities.empty() || Symbols[Current] != Row.Symbol ||
            Csv.Securities[Current].Entry != Row.Entry) {
            const std::string Symbol(Row.Symbol);
            const std::string Key = Row.Entry > 0 ? IntToStr(Row.Entry) : Symbol;
            const auto Found = ByKey.find(Key);
            if (Found != ByKey.end()) {
                Current = Found->second;
                const TCsvSecurity& Known = Csv.Securities[Current];
                if (Symbols[Current] != Symbol)
                    Reader.Fail(SymbolColumn, "the entry " + IntToStr(Row.Entry) + " has the symbol " +
                                                  Quoted(Symbols[Current]) + " on line " +
                                                  IntToStr(Known.FirstLine) + ", here " + Quoted(Symbol));
            } else {
                if (Csv.Securities.size() == static_cast<size_t>(MaxSecurities))
                    Reader.Fail(SymbolColumn, "a 256th security, " + Quoted(Symbol) +
                                                  "; a database holds at most " + IntToStr(MaxSecurities));
                TCsvSecurity Security;
                Security.Symbol = Csv.Columns.Symbol >= 0 ? StoredText(Reader, SymbolColumn, "symbol")
                                                          : StoredOption(FixedSymbol, "--symbol");
                // Entries keep apart securities that share a symbol; without
                // them, two symbols that read back the same would merge.
                const auto [Stored, Fresh] =
                    ByStoredSymbol.emplace(TextAsRead(Security.Symbol, SymbolWidth), Csv.Securities.size());
                if (!Fresh && Row.Entry == 0) {
                    const TCsvSecurity& Other = Csv.Securities[Stored->second];
                    Reader.Fail(SymbolColumn,
                                "the symbol " + Quoted(Symbol) + " and " + Quoted(Symbols[Stored->second]) +
                                    " of line " + IntToStr(Other.FirstLine) +
                                    " read back the same from a database, which keeps " +
                                    IntToStr(SymbolWidth) +
                                    " characters up to a zero byte, without blanks at the ends");
                }
                Current = Csv.Securities.size();
                ByKey.emplace(Key, Current);
                Security.Entry = Row.Entry;
                if (Csv.Columns.Name >= 0)
                    Security.Name = StoredText(Reader, static_cast<size_t>(Csv.Columns.Name), "name");
                else if (!Options.Name.empty())
                    Security.Name = StoredOption(Options.Name, "--name");
                Security.FirstLine = Reader.RecordLine();
                const std::string Line = Source + ":" + IntToStr(Security.FirstLine) + ": ";
                if (const std::string Back = TextAsRead(Security.Symbol, SymbolWidth);
                    Back != Security.Symbol)
                    Csv.Warnings.push_back(Line + "the symbol " + Quoted(Symbol) +
                                           " reads back from the database as " + QuotedStored(Back));
                if (const std::string Back = TextAsRead(Security.Name, NameWidth); Back != Security.Name)
                    Csv.Warnings.push_back(Line + "the name " + QuotedStored(Security.Name) +
                                           " reads back from the database as " + QuotedStored(Back));
                Csv.Securities.push_back(std::move(Security));
                Symbols.push_back(Symbol);
                Names.emplace_back(Csv.Columns.Name >= 0 ? Reader.Field(static_cast<size_t>(Csv.Columns.Name))
                                                         : std::string_view());
                NamesDiffer.push_back(false);
            }
        }
        TCsvSecurity& Security = Csv.Securities[Current];
        // MASTER keeps one name: the first row's. A row that gives another is
        // said once for each security.
        if (Csv.Columns.Name >= 0 && !NamesDiffer[Current]) {
            const std::string_view Name = Reader.Field(static_cast<size_t>(Csv.Columns.Name));
            if (Name != Names[Current]) {
                NamesDiffer[Current] = true;
                Csv.Warnings.push_back(Source + ":" + IntToStr(Reader.RecordLine()) + ": the name " +
                                       Quoted(Name) + " of " + Quoted(Symbols[Current]) + " differs from " +
                                       Quoted(Names[Current]) + " on line " + IntToStr(Security.FirstLine) +
                                       "; the database keeps the name of line " +
                                       IntToStr(Security.FirstLine));
            }
        }
        if (Row.Fields != 0) {
            if (Security.Fields != 0 && Security.Fields != Row.Fields)
                Reader.Fail(static_cast<size_t>(Csv.Columns.Fields),
                            "the security " + Quoted(Symbols[Current]) + " has " + IntToStr(Security.Fields) +
                                " fields on line " + IntToStr(Security.FieldsLine) + ", here " +
                                IntToStr(Row.Fields));
            Security.Fields = Row.Fields;
            if (Security.FieldsLine == 0) Security.FieldsLine = Reader.RecordLine();
        }
        if (Row.Periodicity != 0) {
            if (Security.PeriodLine != 0 && Security.Periodicity != Row.Periodicity)
                Reader.Fail(static_cast<size_t>(Csv.Columns.Period),
                            "the security " + Quoted(Symbols[Current]) + " has the period " +
                                Security.Periodicity + " on line " + IntToStr(Security.PeriodLine) +
                                ", here " + Row.Periodicity);
            Security.Periodicity = Row.Periodicity;
            if (Security.PeriodLine == 0) Security.PeriodLine = Reader.RecordLine();
        }
        if (!Row.Dated) continue;
        if (Security.Records == MaxPriceRecords)
            Reader.Fail(SymbolColumn, "record " + IntToStr(MaxPriceRecords + 1) + " of " +
                                          Quoted(Symbols[Current]) + "; a price file holds at most " +
                                          IntToStr(MaxPriceRecords));
        ++Security.Records;
        const int64_t Line = Reader.RecordLine();
        if (Row.HasOpen && Security.OpenRows++ == 0) Security.FirstOpenLine = Line;
        if (Row.HasOpenInterest && Security.OpenInterestRows++ == 0) Security.FirstOpenInterestLine = Line;
        NoteDateOrder(Security, Row.Rate.Date, Line);
        ++Csv.Records;
        if (OnRow) OnRow(Current, Row.Rate, TPriceRowInfo{Line, Row.HasOpen, Row.HasOpenInterest});
    }
    for (size_t I = 0; I < Csv.Securities.size(); ++I) {
        TCsvSecurity& Security = Csv.Securities[I];
        Security.FieldCount = FieldCount != 0                                          ? FieldCount
                              : Security.Fields != 0                                   ? Security.Fields
                              : Security.OpenRows > 0 || Security.OpenInterestRows > 0 ? MaxFieldCount
                                                                                       : MinFieldCount;
        if (Security.Disordered > 0) Csv.Warnings.push_back(DateOrderWarning(Source, Security, Symbols[I]));
    }
    if (std::string Dropped = DroppedValuesWarning(Source, Csv.Securities); !Dropped.empty())
        Csv.Warnings.push_back(std::move(Dropped));
    if (Reading.Changed > 0)
        Csv.Warnings.push_back(
            Source + ":" + IntToStr(Reading.ChangedLine) + ":" + IntToStr(Reading.ChangedColumn) + ": " +
            (Reading.Changed == 1 ? "a value changes" : IntToStr(Reading.Changed) + " values change") +
            " when stored as a 4-byte real, " + (Reading.Changed == 1 ? "here: " : "the first here: ") +
            Reading.ChangedGiven + " is stored as " + Reading.ChangedStored);
    return Csv;
}

}  // namespace metastock::cli
