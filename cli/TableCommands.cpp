// to-csv, from-csv and append: a database written out as a price table, and
// a table read into a new database or added to one in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CommandSupport.h"
#include "Commands.h"
#include "OutputFiles.h"
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "Csv.h"
#include "Output.h"
#include "PriceCsv.h"
#include "RecordSpool.h"
#include "metastock/Metastock.h"
#include "metastock/ReplacementFolders.h"
#include "metastock/platform/FileReplacement.h"

namespace metastock::cli {

namespace fs = std::filesystem;

namespace {

// The entries to write: those of Write.Symbols, each symbol's entries in
// MASTER's order, or all. A symbol that no security has is refused before
// anything is written.
std::vector<int> ChosenEntries(const TMetastockImport& Import, const TCsvWriteOptions& Write) {
    std::vector<int> Entries;
    if (Write.Symbols.empty()) {
        for (int I = 0; I < Import.StockCount(); ++I) Entries.push_back(I);
        return Entries;
    }
    std::vector<bool> Chosen(static_cast<size_t>(Import.StockCount()), false);
    for (const std::string& Symbol : Write.Symbols) {
        std::string Stored;
        const bool Storable = Utf8ToWindows1252(Symbol, Stored) == std::string_view::npos;
        bool Found = false;
        for (int I = 0; Storable && I < Import.StockCount(); ++I)
            if (Stock(Import, I).Symbol == Stored) Chosen[static_cast<size_t>(I)] = Found = true;
        if (!Found) throw SymbolNotFound(Import, Symbol);
    }
    for (int I = 0; I < Import.StockCount(); ++I)
        if (Chosen[static_cast<size_t>(I)]) Entries.push_back(I);
    return Entries;
}

// Writes the price table of a database in blocks, names and symbols in
// Encoding: every stored value, the field count, and one row without a date
// for a security without prices, so that the table gives back every
// security as it is stored. The vendors' form has the symbol and period
// before the values instead, and no row for a security without prices.
void WritePriceCsv(TMetastockImport& Import, std::ostream& Out, const TConsole& Console,
                   const TCsvWriteOptions& Write) {
    const auto Text = [&Write](const std::string& Stored) {
        return Write.Encoding == TCsvEncoding::Utf8 ? Windows1252ToUtf8(Stored) : Stored;
    };
    const std::vector<int> Entries = ChosenEntries(Import, Write);
    // The vendors' form has an open interest column where a security has one.
    const bool OpenInterests = std::any_of(Entries.begin(), Entries.end(), [&Import](int I) {
        return Stock(Import, I).FieldCount == MaxFieldCount;
    });
    constexpr size_t kBlock = 64 * 1024;
    std::string Buffer = !Write.Vendor   ? std::string(PriceCsvHeader) + '\n'
                         : OpenInterests ? std::string(VendorCsvHeader) + ",<OPENINT>\n"
                                         : std::string(VendorCsvHeader) + '\n';
    const auto Flush = [&] {
        Out.write(Buffer.data(), static_cast<std::streamsize>(Buffer.size()));
        Buffer.clear();
    };
    std::string Prefix;  // the symbol and name cells of the current security
    std::string Suffix;  // its fields, entry and period cells and the line end
    int WithoutPrices = 0;
    TProgress Progress(Console, "to-csv", static_cast<int>(Entries.size()));
    for (size_t Done = 0; Done < Entries.size(); ++Done) {
        const int I = Entries[Done];
        const TStockData Data = Stock(Import, I);
        const bool Readable = IsSupportedFieldCount(Data.FieldCount);
        // A security whose records the format does not know is listed as
        // copy lists it: without prices, with 7 fields.
        const int FieldCount = Readable ? Data.FieldCount : MaxFieldCount;
        if (!Readable) Warn(Console, UnreadableFieldCount(Data) + ": its prices are left out");
        if (!IsKnownPeriodicity(Data.Periodicity))
            Warn(Console, Windows1252ToUtf8(Data.Symbol) + " (" + PriceFileName(Data.ID) +
                              ") has the period " + PeriodicityText(Data.Periodicity) +
                              ", not D, W or M: from-csv will not take its rows back");
        Prefix.clear();
        AppendCsvField(Prefix, Text(Data.Symbol));
        Prefix += ',';
        if (Write.Vendor) {
            Prefix += PeriodicityText(Data.Periodicity) + ",";
            Suffix = "\n";
        } else {
            AppendCsvField(Prefix, Text(Data.Name));
            Prefix += ',';
            Suffix = "," + IntToStr(FieldCount) + "," + IntToStr(I + 1) + "," +
                     PeriodicityText(Data.Periodicity) + "\n";
        }
        const size_t Length = PriceRecordLength(FieldCount);
        TDateCodeDecoder Dates;
        size_t Written = 0;
        if (Readable)
            Import.ReadStockRecords(I, [&](const uint8_t* Records, size_t Count) {
                for (size_t R = 0; R < Count; ++R) {
                    const TPriceRecord Rate = DecodePriceRecord(Records + R * Length, FieldCount, Dates);
                    if ((Write.From != 0.0 && Rate.Date < Write.From) ||
                        (Write.To != 0.0 && Rate.Date > Write.To))
                        continue;
                    Buffer += Prefix;
                    if (Write.Vendor)
                        AppendDateDigits(Buffer, Rate.Date);
                    else
                        AppendDate(Buffer, Rate.Date);
                    Buffer += ',';
                    if (FieldCount > MinFieldCount) AppendNumber(Buffer, Rate.Open);
                    for (double Value : {Rate.High, Rate.Low, Rate.Close, Rate.Volume}) {
                        Buffer += ',';
                        AppendNumber(Buffer, Value);
                    }
                    if (!Write.Vendor || OpenInterests) Buffer += ',';
                    if (FieldCount == MaxFieldCount) AppendNumber(Buffer, Rate.OpenInterest);
                    Buffer += Suffix;
                    if (Buffer.size() >= kBlock) Flush();
                    ++Written;
                }
            });
        if (Written == 0) {
            if (Write.Vendor)
                ++WithoutPrices;
            else
                Buffer += Prefix + ",,,,,," + Suffix;
        }
        Progress.Show(static_cast<int>(Done + 1));
    }
    Flush();
    if (WithoutPrices > 0)
        Warn(Console, std::to_string(WithoutPrices) +
                          (WithoutPrices == 1 ? " security has" : " securities have") +
                          " no prices to write and no row in the vendors' form");
}

// Writes the table to an open descriptor; EWriteError naming FileName.
void WriteCsvTo(int Handle, const std::string& FileName, TMetastockImport& Import, const TConsole& Console,
                const TCsvWriteOptions& Write) {
    TDescriptorBuffer Buffer(Handle);
    std::ostream Out(&Buffer);
    WritePriceCsv(Import, Out, Console, Write);
    if (!Out.flush() || Buffer.Error() != 0)
        RaiseFileError(TFileAction::Write, FileName, ErrnoReason(Buffer.Error() ? Buffer.Error() : EIO));
}

}  // namespace

void ExportCsv(const std::string& Source, const std::string& OutputFile, std::ostream& Out,
               const TConsole& Console, const TCsvWriteOptions& Write) {
    // "-" and the names of open descriptors are written as they are.
    const int Descriptor = NamedDescriptor(OutputFile);
    const bool ToStandardOutput = OutputFile.empty() || OutputFile == "-";
    // A symbolic link is followed, also to a file that is still to be made:
    // its target is what gets replaced.
    std::error_code Error;
    const fs::path Path = FinalTarget(PathOfText(OutputFile));
    // Before anything is read or written: the output must not be a file of
    // the database, whether named or handed over open.
    if (ToStandardOutput)
        RefuseDescriptorInDatabase(STDOUT_FILENO, "standard output", Source);
    else if (Descriptor >= 0)
        RefuseDescriptorInDatabase(Descriptor, OutputFile, Source);
    else
        RefuseOutputInDatabase(Path, OutputFile, Source);
    // Securities that only XMASTER lists are not read: said before the table
    // that leaves them out.
    if (const std::string Beyond = SecuritiesBeyondMaster(Source); !Beyond.empty()) Warn(Console, Beyond);

    const TDatabaseLock Lock(Source, TDatabaseLock::dlRead);
    TMetastockImport Import;
    OpenDatabase(Import, Source);
    if (ToStandardOutput) {
        WritePriceCsv(Import, Out, Console, Write);
        FlushOrFail(Out, "standard output");
        return;
    }
    if (Descriptor >= 0) {
        // The stream that shares the descriptor goes first, so that what was
        // buffered there stays in order.
        Out.flush();
        WriteCsvTo(Descriptor, OutputFile, Import, Console, Write);
        return;
    }
    const fs::file_status Status = fs::status(Path, Error);
    if (int Handle = OpenDevice(Path, Status, OutputFile); Handle >= 0) {
        try {
            WriteCsvTo(Handle, OutputFile, Import, Console, Write);
        } catch (...) {
            ::close(Handle);
            throw;
        }
        if (::close(Handle) != 0) RaiseFileError(TFileAction::Write, OutputFile, LastSystemReason());
        return;
    }
    // A regular file is replaced only once the table is complete and on the
    // disk.
    TFileReplacement Replacement(Path, OutputFile);
    WriteCsvTo(Replacement.Handle(), OutputFile, Import, Console, Write);
    Replacement.Commit();
}

namespace {

// Options with the symbol that the name of CsvFile gives a table without a
// symbol column: the name without its folder and extension, upper-cased
// (AAPL for aapl.csv). Standard input has none.
TPriceCsvOptions WithFileSymbol(TPriceCsvOptions Options, const std::string& CsvFile) {
    if (CsvFile == "-" || !Options.Symbol.empty()) return Options;
    std::string Symbol = TextOfPath(PathOfText(CsvFile).stem());
    for (char& C : Symbol)
        if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    Options.FileSymbol = Symbol;
    return Options;
}

// The securities of a table for append, their rows in a spool: each row as
// its values, line and flags, in one record of fixed length.
class TSpooledTable : public TAppendTable {
public:
    explicit TSpooledTable(const std::filesystem::path& ScratchFile)
        : FSpool(TextOfPath(ScratchFile), kRowBytes) {}

    void Add(size_t Security, const TAppendRow& Row) {
        uint8_t Bytes[kRowBytes];
        std::memcpy(Bytes, &Row.Rate, sizeof Row.Rate);
        std::memcpy(Bytes + sizeof Row.Rate, &Row.Line, sizeof Row.Line);
        Bytes[kRowBytes - 1] = static_cast<uint8_t>((Row.HasOpen ? 1 : 0) | (Row.HasOpenInterest ? 2 : 0));
        FSpool.Add(Security, Bytes);
    }
    // A new security at the end of the list, to be filled in.
    TAppendSecurity& List() { return FSecurities.emplace_back(); }
    void Remove() { FSpool.Remove(); }

    size_t Count() const override { return FSecurities.size(); }
    const TAppendSecurity& Security(size_t I) const override { return FSecurities[I]; }
    void ReadRows(size_t I, std::vector<TAppendRow>& Rows) override {
        FSpool.Read(
            I,
            [&Rows](uint8_t* Records, size_t Count) {
                for (size_t R = 0; R < Count; ++R) {
                    const uint8_t* Bytes = Records + R * kRowBytes;
                    TAppendRow& Row = Rows.emplace_back();
                    std::memcpy(&Row.Rate, Bytes, sizeof Row.Rate);
                    std::memcpy(&Row.Line, Bytes + sizeof Row.Rate, sizeof Row.Line);
                    Row.HasOpen = (Bytes[kRowBytes - 1] & 1) != 0;
                    Row.HasOpenInterest = (Bytes[kRowBytes - 1] & 2) != 0;
                }
            },
            true);
    }

private:
    static constexpr size_t kRowBytes = sizeof(TPriceRecord) + sizeof(int64_t) + 1;
    TRecordSpool FSpool;
    std::vector<TAppendSecurity> FSecurities;
};

// Records of 7 fields cut to FieldCount in place: 6 drops OpenInterest, 5
// the open price too.
void NarrowRecords(uint8_t* Records, size_t Count, int FieldCount) {
    if (FieldCount == MaxFieldCount) return;
    const size_t Wide = PriceRecordLength(MaxFieldCount), Narrow = PriceRecordLength(FieldCount);
    for (size_t I = 0; I < Count; ++I) {
        const uint8_t* From = Records + I * Wide;
        uint8_t* To = Records + I * Narrow;
        // The date, then the values from the open price on, or from high on
        // where 5 fields leave the open price out; a narrower record ends
        // before the open interest.
        std::memmove(To, From, price::Open);
        const size_t First = FieldCount == MinFieldCount ? price::High(MaxFieldCount) : price::Open;
        std::memmove(To + price::Open, From + First, Narrow - price::Open);
    }
}

}  // namespace

void ImportCsv(const std::string& CsvFile, const std::string& Target, int FieldCount,
               const TWriteOptions& Options, const TConsole& Console, std::istream& StandardInput,
               TCsvEncoding Encoding) {
    TPriceCsvOptions Table;
    Table.FieldCount = FieldCount;
    Table.Encoding = Encoding;
    ImportCsv(CsvFile, Target, Table, Options, Console, StandardInput);
}

void ImportCsv(const std::string& CsvFile, const std::string& Target, const TPriceCsvOptions& Given,
               const TWriteOptions& Options, const TConsole& Console, std::istream& StandardInput) {
    const TPriceCsvOptions Table = WithFileSymbol(Given, CsvFile);
    // The table is read once, front to back, so a pipe or "-" (standard
    // input) serves as well as a file.
    std::vector<char> Buffer(256 * 1024);
    std::ifstream File;
    std::istream* In = &StandardInput;
    const std::string Source = CsvFile == "-" ? "standard input" : CsvFile;
    if (CsvFile != "-") {
        File.rdbuf()->pubsetbuf(Buffer.data(), static_cast<std::streamsize>(Buffer.size()));
        File.open(PathOfText(CsvFile), std::ios::binary);
        if (!File) RaiseFileError(TFileAction::Open, CsvFile, LastSystemReason());
        In = &File;
    }
    // Under the target's lock from here to the end: a second writer is
    // refused, and what the folder holds is decided now and again at the
    // end, when the files the new database writes are known.
    TNewDatabase How;
    How.EMaster = Options.EMaster;
    How.Overwrite = Options.Force;
    How.OnRecovered = [&Console](const std::string& Note) { Warn(Console, Note); };
    const auto Warnings = WriteNewDatabase(Target, How, [&](TMetastockExport& Export) {
        try {
            // Each row is stored as a 7-field record straight away, whatever
            // the order of the rows, and the records of each security are
            // gathered in a scratch file; the field count is known at the end.
            TRecordSpool Spool(Export.Directory() + replacement::ScratchFile,
                               PriceRecordLength(MaxFieldCount));
            uint8_t Record[4 * MaxFieldCount];
            TDateCodeEncoder Dates;
            const TPriceCsv Csv = ReadPriceCsvRows(
                *In, Source, Table, [&](size_t Security, const TPriceRecord& Rate, const TPriceRowInfo&) {
                    EncodePriceRecord(Record, MaxFieldCount, Rate, Dates);
                    Spool.Add(Security, Record);
                });

            for (const std::string& Warning : Csv.Warnings) Warn(Console, Warning);
            // Securities go to MASTER in the order of their entries where the
            // table gives them, else in the order of their first rows.
            std::vector<size_t> Order(Csv.Securities.size());
            for (size_t I = 0; I < Order.size(); ++I) Order[I] = I;
            std::stable_sort(Order.begin(), Order.end(), [&Csv](size_t A, size_t B) {
                return Csv.Securities[A].Entry < Csv.Securities[B].Entry;
            });
            TProgress Progress(Console, "from-csv", static_cast<int>(Order.size()));
            for (size_t Done = 0; Done < Order.size(); ++Done) {
                const size_t I = Order[Done];
                const TCsvSecurity& Security = Csv.Securities[I];
                // A table without names names each security by its symbol.
                Export.AddSymbol(Csv.Named ? Security.Name : Security.Symbol, Security.Symbol,
                                 Security.FieldCount, Security.Periodicity);
                if (Security.Records > 0)
                    Spool.Read(I, [&](uint8_t* Records, size_t Count) {
                        NarrowRecords(Records, Count, Security.FieldCount);
                        Export.AddRecords(Records, Count);
                    });
                Export.CloseSymbol();
                Progress.Show(static_cast<int>(Done + 1));
            }
            Spool.Remove();
        } catch (const ESpoolError& Failure) {
            // The scratch file is ours, in the new folder, and means nothing to
            // the user: the target is named, which nothing has touched yet.
            throw EWriteError("Cannot write into folder " + Target + ": " + Failure.Reason() + "; " + Target +
                                  " is as it was",
                              Target, Failure.SystemReason());
        }
    });
    for (const std::string& Warning : Warnings) Warn(Console, Warning);
}

void AppendCsv(const std::string& CsvFile, const std::string& Target, const TPriceCsvOptions& Given,
               bool DryRun, bool Replace, const TConsole& Console, std::istream& StandardInput,
               std::ostream& Out) {
    const TPriceCsvOptions Table = WithFileSymbol(Given, CsvFile);
    std::ifstream File;
    std::istream* In = &StandardInput;
    const std::string Source = CsvFile == "-" ? "standard input" : CsvFile;
    if (CsvFile != "-") {
        File.open(PathOfText(CsvFile), std::ios::binary);
        if (!File) RaiseFileError(TFileAction::Open, CsvFile, LastSystemReason());
        In = &File;
    }
    // The rows wait, security by security, until the database is checked
    // against them: in memory for a day's table, in a scratch file of the
    // system's temporary folder for a larger one.
    TSpooledTable Rows(std::filesystem::temp_directory_path() /
                       PathOfText("metastock-append-" + replacement::NewRunId()));
    TPriceCsvOptions Read = Table;
    Read.FieldCount = 0;  // the stored securities' counts stand; --fields is for new ones
    const TPriceCsv Csv = ReadPriceCsvRows(
        *In, Source, Read, [&Rows](size_t Security, const TPriceRecord& Rate, const TPriceRowInfo& Info) {
            Rows.Add(Security, TAppendRow{Rate, Info.HasOpen, Info.HasOpenInterest, Info.Line});
        });
    for (const std::string& Warning : Csv.Warnings) Warn(Console, Warning);
    for (const TCsvSecurity& Security : Csv.Securities) {
        TAppendSecurity& Listed = Rows.List();
        Listed.Symbol = Security.Symbol;
        Listed.Name = Csv.Named ? Security.Name : std::string();
        Listed.Entry = Security.Entry;
        Listed.FieldCount = Table.FieldCount != 0 ? Table.FieldCount : Security.Fields;
        if (Security.PeriodLine != 0) Listed.Periodicity = Security.Periodicity;
    }
    TAppendOptions Options;
    Options.Source = Source;
    Options.DryRun = DryRun;
    Options.Replace = Replace;
    if (Csv.SymbolFromFileName)
        Options.NewSecurityRefusal = "the symbol " + Table.FileSymbol +
                                     " that the file's name gives is no security of " + Target +
                                     "; --symbol " + Table.FileSymbol + " adds it as a new security";
    // What recovery did is said at once: the folder changed even where the
    // append is then refused.
    Options.OnRecovered = [&Console](const std::vector<std::string>& Recovered) {
        for (const std::string& Note : Recovered) Warn(Console, Note);
    };
    const TAppendSummary Done = AppendToDatabase(Target, Rows, Options);
    Rows.Remove();
    for (const std::string& Note : Done.Notes) Warn(Console, Note);
    const auto Count = [](int64_t N, const char* One, const char* Many) {
        return std::to_string(N) + " " + (N == 1 ? One : Many);
    };
    std::string Said =
        Target + ": " + (DryRun ? "would append " : "appended ") + Count(Done.Appended, "record", "records") +
        " to " + Count(Done.Extended, "security", "securities") + ", " + (DryRun ? "would add " : "added ") +
        Count(Done.Added, "new security", "new securities");
    if (Replace)
        Said += ", " + std::string(DryRun ? "would correct " : "corrected ") +
                Count(Done.Corrected, "day", "days");
    Out << Said << ", skipped " << Count(Done.Skipped, "row", "rows") << " already stored\n";
}

}  // namespace metastock::cli
