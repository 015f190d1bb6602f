// The writing of the extension module: databases written whole from NumPy
// arrays, added to in place and copied, with the GIL released under the
// folder's lock; and the conversions of dates and text that the package's
// checks of what it writes use.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Binding.h"

namespace metastock::python {

namespace {

using TValues = py::array_t<double, py::array::c_style | py::array::forcecast>;
using TDays = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

// One security to write, as __init__.py prepares it: equal-length arrays,
// dates as day numbers from 1970 (NaT for none), Open absent or NaN where
// no open price is given; its Periodicity byte checked to be D, W or M.
struct TSecurity {
    std::string Name, Symbol;
    int FieldCount;
    char Periodicity;
    TDays Dates;
    std::optional<TValues> Open;
    TValues High, Low, Close, Volume;
    std::optional<TValues> OpenInterest;
};

// "2024-01-02" of a day number from 1970 (the civil calendar, proleptic).
std::string DayText(int64_t Day) {
    // Days to year, month and day by eras of 400 years (H. Hinnant's method).
    const int64_t Z = Day + 719468;
    const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
    const int64_t Of = Z - Era * 146097;
    const int64_t YearOf = (Of - Of / 1460 + Of / 36524 - Of / 146096) / 365;
    const int64_t DayOfYear = Of - (365 * YearOf + YearOf / 4 - YearOf / 100);
    const int64_t Shifted = (5 * DayOfYear + 2) / 153;
    const int64_t DayOfMonth = DayOfYear - (153 * Shifted + 2) / 5 + 1;
    const int64_t Month = Shifted < 10 ? Shifted + 3 : Shifted - 9;
    const int64_t Year = YearOf + Era * 400 + (Month <= 2);
    char Text[64];
    std::snprintf(Text, sizeof Text, "%04lld-%02lld-%02lld", static_cast<long long>(Year),
                  static_cast<long long>(Month), static_cast<long long>(DayOfMonth));
    return Text;
}

// Raises ValueError, naming the security, the column and the row by its
// date, for a value of Rate that a 4-byte real cannot hold (which would be
// stored as 0.0): a missing one (NaN) or one too large.
void CheckRecord(const TPriceRecord& Rate, int FieldCount, int64_t Day, size_t Record,
                 const std::string& Where) {
    double Value = 0.0;
    const char* Name = UnstorableValue(Rate, FieldCount, Value);
    if (!Name) return;
    const std::string Column = std::strcmp(Name, "open interest") == 0 ? "open_interest" : Name;
    const std::string Row = Day == kNaT ? "record " + IntToStr(static_cast<int64_t>(Record)) + ", undated"
                                        : "the row dated " + DayText(Day) + " (record " +
                                              IntToStr(static_cast<int64_t>(Record)) + ")";
    if (std::isnan(Value)) throw py::value_error(Where + ": " + Column + " is missing in " + Row);
    char Text[32];
    const auto End = std::to_chars(Text, Text + sizeof Text, Value).ptr;
    throw py::value_error(Where + ": " + Column + " of " + Row + " (" + std::string(Text, End) + ") " +
                          UnstorableValueText);
}

// Records between two looks at the signal handlers.
constexpr size_t kSignalBlock = 8192;

// Whether every value of Rate that FieldCount stores fits a 4-byte real, as
// UnstorableValue decides, with one comparison a value.
inline bool Storable(const TPriceRecord& Rate, int FieldCount) noexcept {
    const auto Fits = [](double Value) { return IsStorableValue(Value); };
    return Fits(Rate.High) & Fits(Rate.Low) & Fits(Rate.Close) & Fits(Rate.Volume) &
           (FieldCount < 6 || Fits(Rate.Open)) & (FieldCount < 7 || Fits(Rate.OpenInterest));
}

// Writes S's records straight from its arrays, each value checked as it is
// encoded, a block at a time into the price file: the export takes a block
// in its written form as it is.
void WriteSecurity(TMetastockExport& Export, const TSecurity& S, const std::string& Where) {
    Export.AddSymbol(S.Name, S.Symbol, S.FieldCount, S.Periodicity);
    const auto Count = static_cast<size_t>(S.Dates.size());
    const int64_t* Days = S.Dates.data();
    const double* Open = S.Open ? S.Open->data() : nullptr;
    const double *High = S.High.data(), *Low = S.Low.data(), *Close = S.Close.data(),
                 *Volume = S.Volume.data();
    const double* OpenInterest = S.OpenInterest ? S.OpenInterest->data() : nullptr;
    const size_t Length = PriceRecordLength(S.FieldCount);
    std::vector<uint8_t> Block(std::min(Count, kSignalBlock) * Length);
    TDateCodeEncoder Dates;
    for (size_t From = 0; From < Count; From += kSignalBlock) {
        if (From > 0) CheckSignals();
        const size_t Take = std::min(kSignalBlock, Count - From);
        for (size_t I = From; I < From + Take; ++I) {
            // NaT goes out as day 0.0, whose date code reads back as no date.
            const TDateTime Date = Days[I] == kNaT ? 0.0 : static_cast<TDateTime>(Days[I] + UnixEpochDate);
            // A missing open price is written as -1, the value that stands for none.
            const double OpenPrice = Open && !std::isnan(Open[I]) ? Open[I] : -1.0;
            const TPriceRecord Rate{
                Date, OpenPrice, High[I], Low[I], Close[I], Volume[I], OpenInterest ? OpenInterest[I] : 0.0};
            if (!Storable(Rate, S.FieldCount)) [[unlikely]]
                CheckRecord(Rate, S.FieldCount, Days[I], I, Where);
            EncodePriceRecord(Block.data() + (I - From) * Length, S.FieldCount, Rate, Dates);
        }
        Export.AddRecords(Block.data(), Take);
    }
    Export.CloseSymbol();
}

// "security 3 (ACM)": how the messages name the security at Position of
// the list given, of Symbol.
std::string SecurityWhere(size_t Position, const py::handle& Symbol) {
    return "security " + IntToStr(static_cast<int64_t>(Position)) + " (" +
           py::str(Symbol).cast<std::string>() + ")";
}

}  // namespace

std::vector<std::string> WriteDatabase(const std::string& Directory, const py::list& Securities, bool EMaster,
                                       bool Overwrite, double Timeout) {
    std::vector<TSecurity> List;
    std::vector<std::string> Wheres;  // how the messages name each
    List.reserve(Securities.size());
    for (const py::handle Item : Securities) {
        const auto Fields = Item.cast<py::tuple>();
        const std::string Where = SecurityWhere(List.size(), Fields[1]);
        const std::string Periodicity = EncodeText(Fields[10].cast<py::str>(), Where + ": periodicity");
        if (Periodicity.size() != 1 || !IsKnownPeriodicity(Periodicity[0]))
            throw py::value_error("periodicity must be 'D', 'W' or 'M', not " +
                                  py::repr(Fields[10]).cast<std::string>());
        TSecurity S{EncodeText(Fields[0].cast<py::str>(), Where + ": name"),
                    EncodeText(Fields[1].cast<py::str>(), Where + ": symbol"),
                    Fields[2].cast<int>(),
                    Periodicity[0],
                    Fields[3].cast<TDays>(),
                    Fields[4].is_none() ? std::nullopt : std::optional<TValues>(Fields[4].cast<TValues>()),
                    Fields[5].cast<TValues>(),
                    Fields[6].cast<TValues>(),
                    Fields[7].cast<TValues>(),
                    Fields[8].cast<TValues>(),
                    Fields[9].is_none() ? std::nullopt : std::optional<TValues>(Fields[9].cast<TValues>())};
        List.push_back(std::move(S));
        Wheres.push_back(Where);
    }
    std::vector<std::string> Notes;
    try {
        py::gil_scoped_release Release;
        // Built aside and moved in whole, under the folder's lock: a refusal,
        // a failed write or an interruption before the moves leaves the
        // folder as it was.
        TNewDatabase How;
        How.EMaster = EMaster;
        How.Overwrite = Overwrite;
        How.Count = static_cast<int>(List.size());
        How.Open = [Timeout](const std::string& Target, bool ReplaceExisting) {
            return WaitingForFolder(
                Timeout, [&] { return std::make_unique<TDatabaseReplacement>(Target, ReplaceExisting); });
        };
        std::vector<std::string> Recovered;
        How.OnRecovered = [&Recovered](const std::string& Note) { Recovered.push_back(Note); };
        How.OnReady = [&](const TDatabaseReplacement&) {
            WarnRecovered(Directory, Recovered);
            return true;
        };
        How.OnWritten = [](TDatabaseReplacement&) { CheckSignals(); };
        const auto Warnings = WriteNewDatabase(Directory, How, [&](TMetastockExport& Export) {
            for (size_t I = 0; I < List.size(); ++I) {
                CheckSignals();
                WriteSecurity(Export, List[I], Wheres[I]);
            }
        });
        Notes.insert(Notes.end(), Warnings.begin(), Warnings.end());
    } catch (const TInterrupted&) {
        throw py::error_already_set();
    }
    return Notes;
}

py::dict AppendDatabase(const std::string& Directory, const py::list& Securities, bool Replace, bool DryRun,
                        double Timeout) {
    std::vector<TAppendSecurity> List;
    int64_t Line = 0;
    for (const py::handle Item : Securities) {
        const auto Fields = Item.cast<py::tuple>();
        const std::string Where = SecurityWhere(List.size(), Fields[1]);
        TAppendSecurity S;
        S.Name = EncodeText(Fields[0].cast<py::str>(), Where + ": name");
        S.Symbol = EncodeText(Fields[1].cast<py::str>(), Where + ": symbol");
        S.FieldCount = Fields[2].cast<int>();
        S.Entry = Fields[11].cast<int>() + 1;
        if (Fields[12].cast<bool>())
            S.Periodicity = EncodeText(Fields[10].cast<py::str>(), Where + ": periodicity").at(0);
        const auto Days = Fields[3].cast<TDays>();
        const auto Column = [&Fields](size_t I) {
            return Fields[I].is_none() ? std::optional<TValues>()
                                       : std::optional<TValues>(Fields[I].cast<TValues>());
        };
        const std::optional<TValues> Open = Column(4), OpenInterest = Column(9);
        const auto High = Fields[5].cast<TValues>(), Low = Fields[6].cast<TValues>(),
                   Close = Fields[7].cast<TValues>(), Volume = Fields[8].cast<TValues>();
        for (py::ssize_t I = 0; I < Days.size(); ++I) {
            ++Line;
            if (Days.data()[I] == kNaT)
                throw py::value_error(Where + ": record " + IntToStr(I) + " has no date");
            TAppendRow Row;
            Row.HasOpen = Open && !std::isnan(Open->data()[I]);
            Row.HasOpenInterest = OpenInterest && !std::isnan(OpenInterest->data()[I]);
            Row.Rate = TPriceRecord{static_cast<TDateTime>(Days.data()[I] + UnixEpochDate),
                                    Row.HasOpen ? Open->data()[I] : -1.0,
                                    High.data()[I],
                                    Low.data()[I],
                                    Close.data()[I],
                                    Volume.data()[I],
                                    Row.HasOpenInterest ? OpenInterest->data()[I] : 0.0};
            Row.Line = Line;
            S.Rows.push_back(Row);
        }
        List.push_back(std::move(S));
    }
    TAppendOptions Options;
    Options.Source = "data";
    Options.Replace = Replace;
    Options.DryRun = DryRun;
    Options.OnRecovered = [&Directory](const std::vector<std::string>& Recovered) {
        WarnRecovered(Directory, Recovered);
    };
    TAppendSummary Done;
    try {
        py::gil_scoped_release Release;
        // The update takes the folder's lock before it reads or writes.
        Done = WaitingForFolder(Timeout, [&] { return AppendToDatabase(Directory, List, Options); });
    } catch (const EAppendRefused& Refused) {
        throw py::value_error(Refused.what());
    } catch (const TInterrupted&) {
        throw py::error_already_set();
    }
    py::dict Counts;
    Counts["appended"] = Done.Appended;
    Counts["skipped"] = Done.Skipped;
    Counts["corrected"] = Done.Corrected;
    Counts["extended"] = Done.Extended;
    Counts["added"] = Done.Added;
    Counts["notes"] = Done.Notes;
    return Counts;
}

std::vector<std::string> CopyDatabaseNotes(const std::string& Source, const std::string& Target, bool EMaster,
                                           bool Overwrite, const std::string& Resample, bool KeepOthers,
                                           double Timeout) {
    const TDatabaseCopyOptions Options{.EMaster = EMaster,
                                       .Overwrite = Overwrite,
                                       .Resample = Resample.empty() ? '\0' : Resample[0],
                                       .KeepOthers = KeepOthers};
    std::vector<std::string> Notes;
    try {
        py::gil_scoped_release Release;
        TDatabaseCopyEvents Events;
        Events.OnStart = [&Notes](const TMetastockImport& Import) {
            if (std::string Beyond = SecuritiesBeyondMaster(Import.Directory()); !Beyond.empty())
                Notes.push_back(std::move(Beyond));
        };
        Events.OnRecords = [](int, const uint8_t*, size_t) { CheckSignals(); };
        Events.OnSecurity = [](int, int) { CheckSignals(); };
        Events.OnCopied = CheckSignals;
        Events.OnNote = [&Notes](const std::string& Note) { Notes.push_back(Note); };
        Events.OnRecovered = [&Target](const std::vector<std::string>& Recovered) {
            WarnRecovered(Target, Recovered);
        };
        // Both folders are locked before anything is written.
        WaitingForFolder(Timeout, [&] {
            Notes.clear();
            metastock::CopyDatabase(Source, Target, Options, Events);
        });
    } catch (const TInterrupted&) {
        throw py::error_already_set();
    }
    return Notes;
}

std::vector<std::string> Recover(const std::string& Directory, double Timeout) {
    try {
        py::gil_scoped_release Release;
        return WaitingForFolder(Timeout, [&] { return RecoverDatabase(Directory); });
    } catch (const TInterrupted&) {
        throw py::error_already_set();
    }
}

py::tuple InstantDays(const py::array_t<int64_t, py::array::c_style | py::array::forcecast>& Instants,
                      int64_t PerDay) {
    const auto Count = static_cast<size_t>(Instants.size());
    py::array_t<int64_t> Days(static_cast<py::ssize_t>(Count));
    int64_t Timed = -1;
    {
        py::gil_scoped_release Release;
        const int64_t* From = Instants.data();
        int64_t* To = Days.mutable_data();
        for (size_t I = 0; I < Count; ++I) {
            const int64_t Instant = From[I];
            if (Instant == kNaT) {
                To[I] = kNaT;
                continue;
            }
            // Rounded down, so that an instant before 1970 falls on its own day.
            int64_t Day = Instant / PerDay;
            const int64_t Rest = Instant - Day * PerDay;
            if (Rest < 0) --Day;
            if (Rest != 0 && Timed < 0) Timed = static_cast<int64_t>(I);
            To[I] = Day;
        }
    }
    return py::make_tuple(Days, Timed);
}

py::str StoredText(const py::str& Text, size_t Width, const std::string& What) {
    return DecodeText(TextAsRead(EncodeText(Text, What), Width));
}

}  // namespace metastock::python
