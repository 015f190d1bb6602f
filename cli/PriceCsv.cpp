#include "PriceCsv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <istream>
#include <unordered_map>

#include "Csv.h"

namespace metastock::cli {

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

TPriceColumns ReadHeader(TCsvReader& Reader) {
    if (!Reader.Next()) {
        if (Reader.Empty())
            throw Exception(Reader.Source() + " is empty: a price table begins with the header row " +
                            PriceCsvHeader);
        Reader.Fail(0, std::string("the header row is missing: ") + PriceCsvHeader);
    }
    struct TColumn {
        const char* Name;
        int TPriceColumns::*Place;
    };
    static constexpr TColumn kColumns[] = {{"symbol", &TPriceColumns::Symbol},
                                           {"name", &TPriceColumns::Name},
                                           {"date", &TPriceColumns::Date},
                                           {"open", &TPriceColumns::Open},
                                           {"high", &TPriceColumns::High},
                                           {"low", &TPriceColumns::Low},
                                           {"close", &TPriceColumns::Close},
                                           {"volume", &TPriceColumns::Volume},
                                           {"open_interest", &TPriceColumns::OpenInterest},
                                           {"fields", &TPriceColumns::Fields},
                                           {"entry", &TPriceColumns::Entry},
                                           {"period", &TPriceColumns::Period}};

    TPriceColumns Columns;
    Columns.Count = Reader.Size();
    for (size_t I = 0; I < Reader.Size(); ++I) {
        std::string Name(TrimBlanks(Reader.Field(I)));
        std::transform(Name.begin(), Name.end(), Name.begin(),
                       [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; });
        for (const TColumn& Column : kColumns)
            if (Name == Column.Name) {
                if (Columns.*Column.Place >= 0) Reader.Fail(I, "the column " + Name + " appears twice");
                Columns.*Column.Place = static_cast<int>(I);
            }
    }
    for (const TColumn& Column : kColumns)
        if (Columns.*Column.Place < 0 && Column.Place != &TPriceColumns::Open &&
            Column.Place != &TPriceColumns::OpenInterest && Column.Place != &TPriceColumns::Fields &&
            Column.Place != &TPriceColumns::Entry && Column.Place != &TPriceColumns::Period)
            Reader.Fail(0, std::string("the header has no column ") + Column.Name);
    return Columns;
}

// A number's text without the plus sign that may lead it, as strtod takes
// it; a sign after the plus stays and makes the text no number.
std::string_view WithoutPlus(std::string_view Text) {
    if (Text.size() > 1 && Text[0] == '+' && Text[1] != '-' && Text[1] != '+') Text.remove_prefix(1);
    return Text;
}

double ReadNumber(const TCsvReader& Reader, int Column) {
    const std::string_view Written = TrimBlanks(Reader.Field(static_cast<size_t>(Column)));
    const std::string_view Text = WithoutPlus(Written);
    double Value = 0.0;
    const auto Result = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Text.empty() || Result.ec == std::errc::invalid_argument || Result.ptr != Text.data() + Text.size() ||
        std::isnan(Value))
        Reader.Fail(static_cast<size_t>(Column), Quoted(Written) + " is not a number");
    // Too small for a double is stored as 0, as DoubleToMBF stores a value
    // too small for a 4-byte real.
    if (Result.ec == std::errc::result_out_of_range && IsTiny(Text))
        return Text.starts_with('-') ? -0.0 : 0.0;
    // The encoder turns magnitudes of 2^127 and more into 0 or refuses them.
    bool Fits = Result.ec == std::errc() && std::isfinite(Value);
    try {
        Fits = Fits && DoubleToMBF(Value) != 0;
    } catch (const EOverflow&) {
        Fits = false;
    }
    if (!Fits) Reader.Fail(static_cast<size_t>(Column), Quoted(Written) + " is too large for a 4-byte real");
    return Value;
}

// The number that Count digits of Text spell from Pos, or -1.
int Digits(std::string_view Text, size_t Pos, size_t Count) {
    int Value = 0;
    for (size_t I = Pos; I < Pos + Count; ++I) {
        if (Text[I] < '0' || Text[I] > '9') return -1;
        Value = Value * 10 + (Text[I] - '0');
    }
    return Value;
}

TDateTime ReadDate(const TCsvReader& Reader, int Column) {
    const std::string_view Text = TrimBlanks(Reader.Field(static_cast<size_t>(Column)));
    int Year = -1, Month = -1, Day = -1;
    if (Text.size() == 10 && Text[4] == '-' && Text[7] == '-') {
        Year = Digits(Text, 0, 4), Month = Digits(Text, 5, 2), Day = Digits(Text, 8, 2);
    } else if (Text.size() == 8) {
        Year = Digits(Text, 0, 4), Month = Digits(Text, 4, 2), Day = Digits(Text, 6, 2);
    }
    TDateTime Date = 0.0;
    if (!TryEncodeDate(Year, Month, Day, Date))
        Reader.Fail(static_cast<size_t>(Column),
                    Quoted(Text) + " is not a date of the form YYYY-MM-DD or YYYYMMDD");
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
        Reader.Fail(static_cast<size_t>(Column), Quoted(Text) + " is not a field count of 5, 6 or 7");
    return Text[0] - '0';
}

// A periodicity: D, W or M.
char ReadPeriodicity(const TCsvReader& Reader, int Column) {
    const std::string_view Text = TrimBlanks(Reader.Field(static_cast<size_t>(Column)));
    if (Text.size() != 1 || !IsKnownPeriodicity(Text[0]))
        Reader.Fail(static_cast<size_t>(Column),
                    Quoted(Text) + " is not a period: D (daily), W (weekly) or M (monthly)");
    return Text[0];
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

TRow ReadRow(const TCsvReader& Reader, const TPriceColumns& Columns) {
    if (Reader.Size() != Columns.Count)
        Reader.Fail(0, "the row has " + IntToStr(static_cast<int64_t>(Reader.Size())) +
                           " fields, the header " + IntToStr(static_cast<int64_t>(Columns.Count)));
    TRow Row;
    Row.Symbol = Reader.Field(static_cast<size_t>(Columns.Symbol));
    if (Row.Symbol.empty()) Reader.Fail(static_cast<size_t>(Columns.Symbol), "the symbol is empty");
    if (Columns.Entry >= 0) Row.Entry = ReadEntry(Reader, Columns.Entry);
    if (!IsEmpty(Reader, Columns.Fields)) Row.Fields = ReadFieldCount(Reader, Columns.Fields);
    if (!IsEmpty(Reader, Columns.Period)) Row.Periodicity = ReadPeriodicity(Reader, Columns.Period);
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
    Row.Rate.Date = ReadDate(Reader, Columns.Date);
    Row.HasOpen = !IsEmpty(Reader, Columns.Open);
    Row.Rate.Open = Row.HasOpen ? ReadNumber(Reader, Columns.Open) : -1.0;
    Row.Rate.High = ReadNumber(Reader, Columns.High);
    Row.Rate.Low = ReadNumber(Reader, Columns.Low);
    Row.Rate.Close = ReadNumber(Reader, Columns.Close);
    Row.Rate.Volume = ReadNumber(Reader, Columns.Volume);
    Row.HasOpenInterest = !IsEmpty(Reader, Columns.OpenInterest);
    if (Row.HasOpenInterest) Row.Rate.OpenInterest = ReadNumber(Reader, Columns.OpenInterest);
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
    TCsvReader Reader(In, Source, Encoding);
    TPriceCsv Csv;
    Csv.Columns = ReadHeader(Reader);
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
        const TRow Row = ReadRow(Reader, Csv.Columns);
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
                Security.Symbol = StoredText(Reader, SymbolColumn, "symbol");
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
    return Csv;
}

}  // namespace metastock::cli
