#include "Commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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
#include "platform/FileReplacement.h"

namespace metastock::cli {

namespace fs = std::filesystem;

namespace {

// Shows "securities done of all" on one terminal line that it keeps
// rewriting; ends the line when it goes, so a message that follows stands
// on a line of its own.
class TProgress {
public:
    TProgress(const TConsole& Console, std::string Task, int Total)
        : FConsole(Console), FTask(std::move(Task)), FTotal(Total) {}
    ~TProgress() {
        if (FShown) FConsole.Err << '\n' << std::flush;
    }
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    void Show(int Done) {
        if (!FConsole.Terminal) return;
        FConsole.Err << "\rmetastock: " << FTask << ": " << Done << " of " << FTotal << " securities"
                     << std::flush;
        FShown = true;
    }
    // Ends the line shown, so that a message stands on a line of its own;
    // the next Show starts a new one.
    void Break() {
        if (FShown) FConsole.Err << '\n' << std::flush;
        FShown = false;
    }

private:
    const TConsole& FConsole;
    std::string FTask;
    int FTotal;
    bool FShown = false;
};

void Warn(const TConsole& Console, const std::string& Message) {
    Console.Err << "metastock: warning: " << (Console.Terminal ? EscapeForTerminal(Message) : Message) << '\n'
                << std::flush;
}

// Opens the replacement of the database in Target, under the folder's lock,
// and says what it did with what stopped runs left there.
std::unique_ptr<TDatabaseReplacement> OpenReplacement(const std::string& Target, const TConsole& Console) {
    auto Replacement = std::make_unique<TDatabaseReplacement>(Target);
    for (const std::string& Note : Replacement->Recovered()) Warn(Console, Note);
    return Replacement;
}

void Commit(TDatabaseReplacement& Replacement, const TWriteOptions& Options, const TConsole& Console) {
    for (const std::string& Warning : Replacement.Commit(Options.Force)) Warn(Console, Warning);
}

void OpenDatabase(TMetastockImport& Import, const std::string& Directory) {
    Import.SetDirectory(Directory);
    Import.ReadSymbols();
}

TStockData Stock(const TMetastockImport& Import, int Index) {
    TStockData Data;
    Import.GetStock(Index, Data);
    return Data;
}

// The characters of UTF-8 text, as a terminal gives each a column.
size_t Characters(std::string_view Text) {
    return static_cast<size_t>(std::count_if(
        Text.begin(), Text.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; }));
}

// Rows of text cells written as columns padded to their widest cell; the
// columns flagged in RightAligned are numbers. Cells are Windows-1252 text,
// as names and symbols are stored; they go out as UTF-8, escaped for a
// terminal.
template <size_t N>
void WriteTable(std::ostream& Out, const std::vector<std::array<std::string, N>>& Rows,
                const std::array<bool, N>& RightAligned, bool Terminal) {
    std::vector<std::array<std::string, N>> Cells;
    Cells.reserve(Rows.size());
    std::array<size_t, N> Width{};
    for (const auto& Row : Rows) {
        auto& Shown = Cells.emplace_back();
        for (size_t C = 0; C < N; ++C) {
            Shown[C] = Windows1252ToUtf8(Row[C]);
            if (Terminal) Shown[C] = EscapeForTerminal(Shown[C]);
            Width[C] = std::max(Width[C], Characters(Shown[C]));
        }
    }
    std::string Line;
    for (const auto& Row : Cells) {
        Line.clear();
        for (size_t C = 0; C < N; ++C) {
            const std::string Pad(Width[C] - Characters(Row[C]), ' ');
            if (C > 0) Line += "  ";
            Line += RightAligned[C] ? Pad + Row[C] : C + 1 < N ? Row[C] + Pad : Row[C];
        }
        Out << Line << '\n';
    }
}

std::string Text(void (*Append)(std::string&, double), double Value) {
    std::string Out;
    Append(Out, Value);
    return Out;
}

// A Periodicity byte as listed: D, W or M as it is, any other byte as \xHH,
// so that an odd byte stands out and no byte of a file reaches the output.
std::string PeriodicityText(char Periodicity) {
    if (IsKnownPeriodicity(Periodicity)) return std::string(1, Periodicity);
    char Escaped[8];
    std::snprintf(Escaped, sizeof Escaped, "\\x%02X",
                  static_cast<unsigned>(static_cast<uint8_t>(Periodicity)));
    return Escaped;
}

}  // namespace

void ListSecurities(const std::string& Directory, const TListOptions& Options, std::ostream& Out) {
    const TDatabaseLock Lock(Directory, TDatabaseLock::dlRead);
    TMetastockImport Import;
    OpenDatabase(Import, Directory);
    // The period comes last, so that the columns before it keep their places.
    std::vector<std::array<std::string, 8>> Rows{
        {"id", "valid", "symbol", "name", "fields", "first", "last", "period"}};
    for (int I = 0; I < Import.StockCount(); ++I) {
        const TStockData Data = Stock(Import, I);
        Rows.push_back({IntToStr(Data.ID), Data.Valid ? "true" : "false", Data.Symbol, Data.Name,
                        IntToStr(Data.FieldCount), Text(AppendDate, Data.FirstDate),
                        Text(AppendDate, Data.LastDate), PeriodicityText(Data.Periodicity)});
    }
    if (!Options.Csv)
        return WriteTable(Out, Rows, {true, false, false, false, true, false, false, false},
                          Options.Terminal);
    std::string Line;
    for (const auto& Row : Rows) {
        Line.clear();
        for (size_t C = 0; C < Row.size(); ++C) {
            if (C > 0) Line += ',';
            AppendCsvField(Line, Windows1252ToUtf8(Row[C]));
        }
        Out << Line << '\n';
    }
}

void ListRates(const std::string& Directory, const std::string& Symbol, const TListOptions& Options,
               std::ostream& Out) {
    const TDatabaseLock Lock(Directory, TDatabaseLock::dlRead);
    TMetastockImport Import;
    OpenDatabase(Import, Directory);
    // One security holds at most 65534 records, so its table fits in memory.
    // A 7-field security shows its open interest in a last column.
    std::vector<std::array<std::string, 7>> Rows{
        {"date", "open", "high", "low", "close", "volume", "open_interest"}};
    // The library's message, and what was looked for where. A symbol with a
    // character that Windows-1252 has no byte for is in no database.
    std::string Stored;
    const bool Storable = Utf8ToWindows1252(Symbol, Stored) == std::string_view::npos;
    const int Entry = Storable ? Import.IndexOfSymbol(Stored) : -1;
    if (Entry < 0)
        throw Exception("Can not find symbol file: no security " +
                        (Symbol.empty() ? "with an empty symbol" : Symbol) + " in " + Import.Directory() +
                        "MASTER");
    const int FieldCount = Stock(Import, Entry).FieldCount;
    const size_t Length = PriceRecordLength(FieldCount);
    TDateCodeDecoder Dates;
    Import.ReadStockRecords(Entry, [&](const uint8_t* Records, size_t Count) {
        for (size_t R = 0; R < Count; ++R) {
            // As the import component reports it: -1 for a missing open price.
            const TPriceRecord Rate = DecodePriceRecord(Records + R * Length, FieldCount, Dates);
            Rows.push_back({Text(AppendDate, Rate.Date), Text(AppendNumber, Rate.Open),
                            Text(AppendNumber, Rate.High), Text(AppendNumber, Rate.Low),
                            Text(AppendNumber, Rate.Close), Text(AppendNumber, Rate.Volume),
                            Text(AppendNumber, Rate.OpenInterest)});
        }
    });
    // Only a 7-field security has an open interest to show.
    const size_t Columns = FieldCount == MaxFieldCount ? 7 : 6;
    if (!Options.Csv) {
        if (Columns == 7)
            return WriteTable(Out, Rows, {false, true, true, true, true, true, true}, Options.Terminal);
        std::vector<std::array<std::string, 6>> Narrow;
        for (const auto& Row : Rows) Narrow.push_back({Row[0], Row[1], Row[2], Row[3], Row[4], Row[5]});
        return WriteTable(Out, Narrow, {false, true, true, true, true, true}, Options.Terminal);
    }
    for (const auto& Row : Rows) {
        for (size_t C = 0; C < Columns; ++C) Out << (C > 0 ? "," : "") << Row[C];
        Out << '\n';
    }
}

void CopyDatabase(const std::string& Source, const std::string& Target, const TWriteOptions& Options,
                  const TConsole& Console) {
    std::unique_ptr<TProgress> Progress;
    const auto Note = [&Console, &Progress](const std::string& Message) {
        if (Progress) Progress->Break();
        Warn(Console, Message);
    };
    // A source that check rejects is copied as the import component reads
    // it, which may drop or change records; say so, or refuse before the
    // copy moves in. The dates of the records are checked on the copy's own
    // read of them, security by security; the rest before the first record.
    size_t Problems = 0;
    const auto Report = [&Note, &Problems](const std::vector<std::string>& Found) {
        for (const std::string& Problem : Found) Note(Problem);
        Problems += Found.size();
    };
    const TMetastockImport* Import = nullptr;
    std::optional<TPriceDateCheck> Dates;
    int DatesOf = -1;
    const auto DatesOfEntry = [&](int Index) -> TPriceDateCheck& {
        if (DatesOf != Index) Dates.emplace(Source, Stock(*Import, Index)), DatesOf = Index;
        return *Dates;
    };

    TDatabaseCopyEvents Events;
    Events.OnStart = [&](const TMetastockImport& Read) {
        Import = &Read;
        Report(DatabaseProblems(Source, false));
        Progress = std::make_unique<TProgress>(Console, "copy", Read.StockCount());
    };
    Events.OnRecords = [&DatesOfEntry](int Index, const uint8_t* Records, size_t Count) {
        DatesOfEntry(Index).Add(Records, Count);
    };
    Events.OnSecurity = [&](int Done, int) {
        if (IsSupportedFieldCount(Stock(*Import, Done - 1).FieldCount))
            Report(DatesOfEntry(Done - 1).Problems());
        Progress->Show(Done);
    };
    Events.OnWithoutPrices = [&Note](int, const TStockData& Data) {
        Note(UnreadableFieldCount(Data) + ": copied its listing without prices");
    };
    Events.OnCopied = [&] {
        if (Options.Strict && Problems > 0)
            throw Exception("Not copying " + Source + ": check finds " +
                            IntToStr(static_cast<int64_t>(Problems)) +
                            (Problems == 1 ? " problem" : " problems") + " in it (--strict)");
    };
    Events.OnNote = Note;
    metastock::CopyDatabase(Source, Target,
                            TDatabaseCopyOptions{.EMaster = Options.EMaster,
                                                 .Overwrite = Options.Force,
                                                 .Resample = Options.Resample,
                                                 .KeepOthers = Options.KeepOthers},
                            Events);
}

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
        if (!Found)
            throw Exception("Can not find symbol file: no security " +
                            (Symbol.empty() ? "with an empty symbol" : Symbol) + " in " + Import.Directory() +
                            "MASTER");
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
    std::string Buffer = !Write.Vendor    ? std::string(PriceCsvHeader) + '\n'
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
                    if ((Write.From != 0.0 && Rate.Date < Write.From) || (Write.To != 0.0 && Rate.Date > Write.To))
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

}  // namespace

namespace {

// A descriptor open for writing when Path names a device or a pipe, which is
// written as it is; -1 when it names a regular file or nothing.
int OpenDevice(const fs::path& Path, const fs::file_status& Status, const std::string& FileName) {
#ifdef _WIN32
    // Devices (NUL, CON) are no files to the file system library: ask the
    // handle what it is.
    (void)Status;
    HANDLE Handle = ::CreateFileW(Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) return -1;
    if (::GetFileType(Handle) == FILE_TYPE_DISK) {
        ::CloseHandle(Handle);
        return -1;
    }
    const int Descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(Handle), _O_WRONLY | _O_BINARY);
    if (Descriptor < 0) {
        ::CloseHandle(Handle);
        throw EFCreateError(FileName, ErrnoReason(errno));
    }
    return Descriptor;
#else
    (void)Path;
    if (!fs::exists(Status) || fs::is_regular_file(Status)) return -1;
    const int Descriptor = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC);
    if (Descriptor < 0) throw EFCreateError(FileName, ErrnoReason(errno));
    return Descriptor;
#endif
}

// Writes the table to an open descriptor; EWriteError naming FileName.
void WriteCsvTo(int Handle, const std::string& FileName, TMetastockImport& Import, const TConsole& Console,
                const TCsvWriteOptions& Write) {
    TDescriptorBuffer Buffer(Handle);
    std::ostream Out(&Buffer);
    WritePriceCsv(Import, Out, Console, Write);
    if (!Out.flush() || Buffer.Error() != 0)
        throw EWriteError("Cannot write file " + FileName + ": " +
                          std::strerror(Buffer.Error() ? Buffer.Error() : EIO));
}

}  // namespace

namespace {

// The open descriptor that a name of one stands for: /dev/stdout,
// /dev/stderr, /dev/fd/N and /proc/self/fd/N; -1 for any other name. Such a
// name is written as it is, never replaced, so that `-o /dev/stdout >> log`
// appends and a pipe gets the table.
int NamedDescriptor(const std::string& Name) {
#ifdef _WIN32
    (void)Name;
    return -1;
#else
    if (Name == "/dev/stdout") return STDOUT_FILENO;
    if (Name == "/dev/stderr") return STDERR_FILENO;
    for (const std::string Prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (Name.rfind(Prefix, 0) != 0 || Name.size() == Prefix.size() || Name.size() > Prefix.size() + 9)
            continue;
        const std::string Digits = Name.substr(Prefix.size());
        if (Digits.find_first_not_of("0123456789") != std::string::npos) continue;
        return std::stoi(Digits);
    }
    return -1;
#endif
}

// What a symbolic link finally leads to, also when that does not exist yet
// (a link to a file to be made); Path itself when it is no link.
fs::path FinalTarget(fs::path Path) {
    std::error_code Error;
    for (int Hops = 0; Hops < 40 && fs::is_symlink(fs::symlink_status(Path, Error)); ++Hops) {
        const fs::path Next = fs::read_symlink(Path, Error);
        if (Error) break;
        Path = Next.is_absolute() ? Next : Path.parent_path() / Next;
    }
    return Path;
}

// The name of the file of the database in Folder that Same takes for the
// output's file, or empty: only the database's own files count, so that a
// table may be written, and written again, beside them.
std::string DatabaseFileThatIs(const fs::path& Folder, const std::function<bool(const fs::path&)>& Same) {
    std::error_code Error;
    for (const fs::directory_entry& Entry : fs::directory_iterator(Folder, Error)) {
        const std::string Name = TextOfPath(Entry.path().filename());
        if (ParseDatabaseFileName(Name) && Same(Entry.path())) return Name;
    }
    return {};
}

[[noreturn]] void RefuseOutput(const std::string& OutputName, const std::string& File,
                               const std::string& Source) {
    throw Exception("Cannot write the table to " + OutputName + ": it is " + File + " of the database " +
                    Source + " being read");
}

// Refuses an output file that is one of the database's own files: a name of
// them in the folder itself, or the same file (device and inode) as one of
// them under another name.
void RefuseOutputInDatabase(const fs::path& Output, const std::string& OutputFile,
                            const std::string& Source) {
    const std::string Name = TextOfPath(Output.filename());
    if (ParseDatabaseFileName(Name) &&
        SameDirectory(Output.parent_path().empty() ? std::string(".") : TextOfPath(Output.parent_path()),
                      Source))
        RefuseOutput(OutputFile, Name, Source);
    std::error_code Error;
    if (!fs::exists(Output, Error)) return;
    const std::string File =
        DatabaseFileThatIs(PathOfText(IncludeTrailingPathDelimiter(Source)), [&Output](const fs::path& Path) {
            std::error_code Unknown;
            return fs::equivalent(Path, Output, Unknown);
        });
    if (!File.empty()) RefuseOutput(OutputFile, File, Source);
}

// Refuses an open descriptor that is one of the database's files, as a shell
// hands one over (`>> D/F1.dat`, `3<> D/MASTER`): writing to it would change
// the files being read. A descriptor that is not open, or no file at all (a
// terminal, a pipe), is no file of the database; its writes say what is
// wrong.
void RefuseDescriptorInDatabase(int Descriptor, const std::string& OutputName, const std::string& Source) {
    const fs::path Folder = PathOfText(IncludeTrailingPathDelimiter(Source));
#ifdef _WIN32
    const auto Handle = reinterpret_cast<HANDLE>(::_get_osfhandle(Descriptor));
    BY_HANDLE_FILE_INFORMATION Out;
    if (Handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(Handle, &Out)) return;
    const std::string File = DatabaseFileThatIs(Folder, [&Out](const fs::path& Path) {
        HANDLE Opened = ::CreateFileW(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (Opened == INVALID_HANDLE_VALUE) return false;
        BY_HANDLE_FILE_INFORMATION In;
        const bool Known = ::GetFileInformationByHandle(Opened, &In) != 0;
        ::CloseHandle(Opened);
        return Known && In.dwVolumeSerialNumber == Out.dwVolumeSerialNumber &&
               In.nFileIndexHigh == Out.nFileIndexHigh && In.nFileIndexLow == Out.nFileIndexLow;
    });
#else
    struct stat Out;
    if (::fstat(Descriptor, &Out) != 0 || !S_ISREG(Out.st_mode)) return;
    const std::string File = DatabaseFileThatIs(Folder, [&Out](const fs::path& Path) {
        struct stat In;
        return ::stat(Path.c_str(), &In) == 0 && In.st_dev == Out.st_dev && In.st_ino == Out.st_ino;
    });
#endif
    if (!File.empty()) RefuseOutput(OutputName, File, Source);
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
        if (::close(Handle) != 0)
            throw EWriteError("Cannot write file " + OutputFile + ": " + std::strerror(errno));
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
        std::memmove(To, From, 4);  // the date
        // The values from high on, after the open price that 5 fields lack.
        const size_t Skip = FieldCount == MinFieldCount ? 8 : 4;
        std::memmove(To + 4, From + Skip, Narrow - 4);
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
        if (!File) throw EFOpenError(CsvFile, ErrnoReason(errno));
        In = &File;
    }
    // Under the target's lock from here to the end: a second writer is
    // refused, and what the folder holds is decided now and again at the
    // end, when the files the new database writes are known.
    const std::unique_ptr<TDatabaseReplacement> Replacement = OpenReplacement(Target, Console);
    if (!Options.Force) Replacement->RefuseExisting(0);
    TMetastockExport Export;
    Export.SetDirectory(Replacement->Directory());
    Export.SetWriteEMASTER(Options.EMaster);
    Export.Clear();
    try {
        // Each row is stored as a 7-field record straight away, whatever
        // the order of the rows, and the records of each security are
        // gathered in a scratch file; the field count is known at the end.
        TRecordSpool Spool(Replacement->Directory() + replacement::ScratchFile,
                           PriceRecordLength(MaxFieldCount));
        uint8_t Record[4 * MaxFieldCount];
        TDateCodeEncoder Dates;
        const TPriceCsv Csv =
            ReadPriceCsvRows(*In, Source, Table, [&](size_t Security, const TPriceRecord& Rate, const TPriceRowInfo&) {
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
            Export.AddSymbol(Csv.Named ? Security.Name : Security.Symbol, Security.Symbol, Security.FieldCount,
                             Security.Periodicity);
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
        throw EWriteError(
            "Cannot write into folder " + Target + ": " + Failure.Reason() + "; " + Target + " is as it was",
            Target, Failure.ErrorCode());
    }
    Export.WriteMaster();
    Commit(*Replacement, Options, Console);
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
        if (!File) throw EFOpenError(CsvFile, ErrnoReason(errno));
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
        Options.NewSecurityRefusal = "the symbol " + Table.FileSymbol + " that the file's name gives is no security of " +
                                     Target + "; --symbol " + Table.FileSymbol + " adds it as a new security";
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

void RecoverFolder(const std::string& Directory, std::ostream& Out) {
    // A file is no folder to recover, whereas the library would take it for
    // a missing folder. The folder itself is looked at, without the
    // delimiter that a file named with one would read as missing with.
    std::error_code Error;
    const fs::file_status Status =
        fs::status(PathOfText(IncludeTrailingPathDelimiter(Directory)).parent_path(), Error);
    if (fs::exists(Status) && !fs::is_directory(Status))
        throw Exception("Cannot recover " + Directory + ": it is not a folder");
    const std::vector<std::string> Done = RecoverDatabase(Directory);
    for (const std::string& Text : Done) Out << Text << '\n';
    if (Done.empty()) Out << Directory << ": nothing to recover\n";
}

}  // namespace metastock::cli
