// metastock: the command-line front end to the library. Exit status 0 on
// success, 1 on a failure or when `check` finds problems, 2 on wrong usage.
#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <shellapi.h>
#endif

#include <CLI/CLI.hpp>
#include <array>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "CommandSupport.h"
#include "Commands.h"
#include "Output.h"
#include "PriceCsv.h"
#include "metastock/Copy.h"
#include "metastock/DatabaseReplacement.h"
#include "metastock/Import.h"
#include "metastock/platform/SysUtils.h"

namespace {

using namespace metastock::cli;

constexpr int kFailure = 1;
constexpr int kUsage = 2;

void AddWriteOptions(CLI::App& Command, TWriteOptions& Options) {
    Command.add_flag("--emaster", Options.EMaster, "Write EMASTER beside MASTER");
    Command.add_flag("--force", Options.Force, "Write into a folder that already holds a database");
}

// An empty folder argument, as an unset shell variable gives, would name the
// root folder; it is wrong usage instead.
const CLI::Validator kFolder(
    [](std::string& Value) { return Value.empty() ? std::string("a folder name is empty") : std::string(); },
    "FOLDER");

// An empty file argument would mean standard output to to-csv -o and no file
// at all to from-csv; it is wrong usage instead, as an empty folder is.
const CLI::Validator kFile(
    [](std::string& Value) { return Value.empty() ? std::string("a file name is empty") : std::string(); },
    "FILE");

// The character encodings of a CSV file, by the names users know them by;
// the option sets Encoding once the arguments are parsed.
void AddEncodingOption(CLI::App& Command, TCsvEncoding& Encoding, const std::string& Description) {
    Command
        .add_option_function<std::string>(
            "--encoding",
            [&Encoding](const std::string& Name) {
                Encoding = Name == "windows-1252" ? TCsvEncoding::Windows1252 : TCsvEncoding::Utf8;
            },
            Description)
        ->transform(CLI::IsMember({"utf-8", "windows-1252"}, CLI::ignore_case))
        ->default_str("utf-8");
}

#ifdef _WIN32
// A console shows the tool's UTF-8 text as text only in its UTF-8 code page:
// that is set for the run and the user's own given back at the end.
class TConsoleCodePage {
public:
    TConsoleCodePage() : FPrevious(::GetConsoleOutputCP()) {
        FChanged = FPrevious != 0 && FPrevious != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8);
    }
    ~TConsoleCodePage() {
        if (FChanged) ::SetConsoleOutputCP(FPrevious);
    }
    TConsoleCodePage(const TConsoleCodePage&) = delete;
    TConsoleCodePage& operator=(const TConsoleCodePage&) = delete;

private:
    UINT FPrevious;
    bool FChanged = false;
};
#endif

// The arguments as UTF-8, the encoding of the library's file names. Windows
// hands argv over in the ANSI code page, which cannot hold every name, so
// they come from the wide command line there. Input and output pass as they
// are, "\n" as it stands, the same bytes as on other systems: in text mode
// Windows would turn "\r\n" into "\n" and end a table read from standard
// input at its first byte 1A.
std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int Count = 0;
    wchar_t** Wide = ::CommandLineToArgvW(::GetCommandLineW(), &Count);
    if (Wide) {
        std::vector<std::string> Words;
        for (int I = 0; I < Count; ++I) {
            const int Size = ::WideCharToMultiByte(CP_UTF8, 0, Wide[I], -1, nullptr, 0, nullptr, nullptr);
            std::string Word(static_cast<size_t>(std::max(Size, 1)), '\0');
            ::WideCharToMultiByte(CP_UTF8, 0, Wide[I], -1, Word.data(), Size, nullptr, nullptr);
            Word.pop_back();  // the terminating zero
            Words.push_back(Word);
        }
        ::LocalFree(Wide);
        return Words;
    }
#endif
    return {argv, argv + argc};
}

// The option of App or Command that Word names, or nullptr: --name=value
// names --name, -ovalue names -o.
const CLI::Option* OptionOf(const CLI::App& Command, const std::string& Word) {
    return Command.get_option_no_throw(Word[1] == '-' ? Word.substr(0, Word.find('=')) : Word.substr(0, 2));
}

// What is wrong with words that CLI11 would report unclearly, or nothing: no
// command or an unknown one ("A subcommand is required"), and an option that
// the command does not have, which CLI11 reports as a missing positional
// when it stands where one belongs (`rates DIR -X`: "SYMBOL is required").
std::string MisreadWords(const CLI::App& App, const std::vector<std::string>& Words) {
    std::string Names;
    for (const CLI::App* Command : App.get_subcommands({}))
        Names += (Names.empty() ? "" : ", ") + Command->get_name();
    if (Words.size() < 2) return "a command is required: " + Names;
    const std::string& First = Words[1];
    if (First.size() > 1 && First[0] == '-')
        return OptionOf(App, First) ? std::string()
                                    : "unknown option " + First + "; the commands are " + Names;
    const CLI::App* Command = nullptr;
    for (const CLI::App* Candidate : App.get_subcommands({}))
        if (Candidate->check_name(First)) Command = Candidate;
    if (!Command) return "unknown command '" + First + "'; the commands are " + Names;
    // A word that begins with '-' (not "-" alone, not after "--").
    for (size_t I = 2; I < Words.size() && Words[I] != "--"; ++I) {
        const std::string& Word = Words[I];
        if (Word.size() < 2 || Word[0] != '-' || OptionOf(*Command, Word)) continue;
        return "unknown option " + Word + " of " + Command->get_name() +
               "; a value that begins with '-', such as a symbol, goes after --: metastock " +
               Command->get_name() + " ... -- " + Word;
    }
    return {};
}

// The message for a failure: the library's own with the system's reason,
// and for anything else what was being done and why it failed, never an
// internal text alone.
std::string FailureMessage(const std::exception& Error, const std::string& Doing) {
    if (dynamic_cast<const metastock::EDatabaseExists*>(&Error))
        return metastock::MessageWithReason(Error) + "; use --force to replace it";
    if (dynamic_cast<const metastock::ENotDaily*>(&Error))
        return metastock::MessageWithReason(Error) +
               "; use --keep-others to copy the securities that are not daily as they are";
    if (dynamic_cast<const metastock::Exception*>(&Error)) return ToolMessage(Error);
    if (dynamic_cast<const std::bad_alloc*>(&Error)) return "Cannot " + Doing + ": not enough memory";
    if (const auto* Failure = dynamic_cast<const std::filesystem::filesystem_error*>(&Error))
        return "Cannot " + Doing + ": " + Failure->code().message() +
               (Failure->path1().empty() ? "" : " (" + metastock::TextOfPath(Failure->path1()) + ")");
    if (const auto* Failure = dynamic_cast<const std::system_error*>(&Error))
        return "Cannot " + Doing + ": " + Failure->code().message();
    return "Cannot " + Doing + ": " + Error.what();
}

// A standard stream that the caller closed is opened on the null device, so
// that no file the tool opens takes its number and receives what was meant
// for the stream; the tool still says it is closed where it would use it.
// Returns which of standard input, output and error were closed.
std::array<bool, 3> ReopenClosedStreams() {
    std::array<bool, 3> Closed = {false, false, false};
#ifndef _WIN32
    for (int Handle = STDIN_FILENO; Handle <= STDERR_FILENO; ++Handle)
        if (::fcntl(Handle, F_GETFD) < 0 && errno == EBADF) {
            Closed[Handle] = true;
            ::open("/dev/null", Handle == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        }
#endif
    return Closed;
}

// Flushes standard output, or says why that failed and returns false.
bool Flushed(std::ostream& Out) {
    try {
        FlushOrFail(Out, "standard output");
        return true;
    } catch (const metastock::Exception& Error) {
        std::cerr << "metastock: " << Error.what() << '\n';
        return false;
    }
}

// What every command works with: the standard streams as main set them up,
// and what the command that runs is doing.
struct TSession {
    std::ostream& Out;
    TConsole Console;
    bool OutTerminal = false;  // standard output is a terminal
    bool InputClosed = false;  // the caller closed standard input
    // What the command does, for a failure that the library does not word
    // itself (no memory left, a fault of the system's libraries); empty until
    // a command starts.
    std::string Doing{};
    // The exit status of a command that ran to its end: kFailure when check
    // found problems.
    int Status = 0;
};

// Securities that only XMASTER lists are not read: say so before the output
// that leaves them out.
void WarnBeyondMaster(const std::string& Directory) {
    if (const std::string Beyond = metastock::SecuritiesBeyondMaster(Directory); !Beyond.empty())
        std::cerr << "metastock: warning: " << Beyond << '\n';
}

// Each command keeps its options in a struct of its own, shared with its
// callback. The callback is the final one: CLI11 runs it once every word has
// been parsed and checked, so that no command starts on words that turn out
// wrong. A failure leaves the callback as an exception, for main to report.

struct TListArguments {
    std::string Directory;
    bool Csv = false;
};

void AddList(CLI::App& App, TSession& Session) {
    const auto Options = std::make_shared<TListArguments>();
    CLI::App* Command = App.add_subcommand("list", "List every security of a database, in MASTER order");
    Command->add_option("DIR", Options->Directory, "Database folder")->required()->check(kFolder);
    Command->add_flag("--csv", Options->Csv, "Write CSV: id,valid,symbol,name,fields,first,last,period");
    Command->final_callback([Options, &Session] {
        Session.Doing = "list " + Options->Directory;
        WarnBeyondMaster(Options->Directory);
        ListSecurities(Options->Directory, {Options->Csv, Session.OutTerminal}, Session.Out);
    });
}

struct TRatesArguments {
    std::string Directory, Symbol;
    bool Csv = false;
};

void AddRates(CLI::App& App, TSession& Session) {
    const auto Options = std::make_shared<TRatesArguments>();
    CLI::App* Command = App.add_subcommand("rates", "List the price records of one security, in file order");
    Command->add_option("DIR", Options->Directory, "Database folder")->required()->check(kFolder);
    Command->add_option("SYMBOL", Options->Symbol, "The security's symbol, exactly as listed")->required();
    Command->add_flag("--csv", Options->Csv, "Write CSV: date,open,high,low,close,volume");
    Command->final_callback([Options, &Session] {
        Session.Doing = "list the prices of " + Options->Symbol + " in " + Options->Directory;
        ListRates(Options->Directory, Options->Symbol, {Options->Csv, Session.OutTerminal}, Session.Out);
    });
}

struct TCopyArguments {
    std::string Source, Target;
    TWriteOptions Write;
};

void AddCopy(CLI::App& App, TSession& Session) {
    const auto Options = std::make_shared<TCopyArguments>();
    CLI::App* Command =
        App.add_subcommand("copy", "Copy a database with every security and its prices, losslessly");
    Command->add_option("SRC", Options->Source, "Database folder to read")->required()->check(kFolder);
    Command->add_option("DST", Options->Target, "Folder to write the copy into (created if missing)")
        ->required()
        ->check(kFolder);
    AddWriteOptions(*Command, Options->Write);
    Command->add_flag("--strict", Options->Write.Strict,
                      "Refuse a source in which check finds problems, instead of warning about them");
    CLI::Option* Resample =
        Command
            ->add_option_function<std::string>(
                "--resample", [Options](const std::string& Period) { Options->Write.Resample = Period[0]; },
                "Make a weekly (W) or monthly (M) database of a daily one: a record for each week, Monday to "
                "Sunday, or month that has daily records, dated with its last one")
            ->transform(CLI::IsMember({"W", "M"}, CLI::ignore_case))
            ->option_text("W|M");
    Command
        ->add_flag("--keep-others", Options->Write.KeepOthers,
                   "With --resample, copy the securities that are not daily as they are instead of refusing "
                   "the source")
        ->needs(Resample);
    Command->final_callback([Options, &Session] {
        Session.Doing = "copy " + Options->Source + " to " + Options->Target;
        WarnBeyondMaster(Options->Source);
        CopyDatabase(Options->Source, Options->Target, Options->Write, Session.Console);
    });
}

struct TToCsvArguments {
    std::string Source, File;
    TCsvWriteOptions Write;
};

// A date of --from or --to: YYYY-MM-DD or YYYYMMDD.
metastock::TDateTime OptionDate(const std::string& Option, const std::string& Text) {
    int Year = 0, Month = 0, Day = 0;
    metastock::TDateTime Date = 0.0;
    if (metastock::cli::ReadYearFirstDate(Text, Year, Month, Day) &&
        metastock::TryEncodeDate(Year, Month, Day, Date))
        return Date;
    throw CLI::ValidationError(Option, "'" + Text + "' is not a date of the form YYYY-MM-DD or YYYYMMDD");
}

void AddToCsv(CLI::App& App, TSession& Session) {
    const auto Options = std::make_shared<TToCsvArguments>();
    CLI::App* Command = App.add_subcommand("to-csv", "Write every security's prices as one CSV table");
    Command->add_option("SRC", Options->Source, "Database folder")->required()->check(kFolder);
    Command->add_option("-o,--output", Options->File, "Write to FILE instead of standard output")
        ->check(kFile);
    AddEncodingOption(*Command, Options->Write.Encoding,
                      "Write names and symbols in utf-8, or in windows-1252 for older programs on Windows");
    Command
        ->add_option_function<std::string>(
            "--format", [Options](const std::string& Form) { Options->Write.Vendor = Form == "vendor"; },
            std::string(
                "table: the tool's own columns (default), which from-csv gives back whole; vendor: ") +
                VendorCsvHeader +
                " (and <OPENINT> where a security has 7 fields), the form data vendors ship, which has no "
                "names, field counts or entries and no row for a security without prices")
        ->check(CLI::IsMember({"table", "vendor"}))
        ->option_text("table|vendor");
    Command
        ->add_option("--symbol", Options->Write.Symbols,
                     "Write only the securities of this symbol (every entry that has it); may be repeated")
        ->option_text("SYMBOL")
        ->take_last();
    Command
        ->add_option_function<std::string>(
            "--from",
            [Options](const std::string& Text) { Options->Write.From = OptionDate("--from", Text); },
            "Write only the records dated on or after DATE (YYYY-MM-DD)")
        ->option_text("DATE");
    Command
        ->add_option_function<std::string>(
            "--to", [Options](const std::string& Text) { Options->Write.To = OptionDate("--to", Text); },
            "Write only the records dated on or before DATE (YYYY-MM-DD)")
        ->option_text("DATE");
    Command->final_callback([Options, &Session] {
        Session.Doing = "write the prices of " + Options->Source + " as CSV" +
                        (Options->File.empty() ? "" : " to " + Options->File);
        ExportCsv(Options->Source, Options->File, Session.Out, Session.Console, Options->Write);
    });
}

// The options of from-csv and append that say how a table is read.
void AddTableOptions(CLI::App& Command, TPriceCsvOptions& Table) {
    AddEncodingOption(Command, Table.Encoding,
                      "Read CSV as utf-8 (a leading byte order mark is skipped), or as windows-1252 as older "
                      "programs on Windows write it");
    Command
        .add_option_function<std::string>(
            "--separator",
            [&Table](const std::string& Name) {
                Table.Separator = Name == "tab" || Name == "\t"        ? '\t'
                                  : Name == ";" || Name == "semicolon" ? ';'
                                                                       : ',';
            },
            "The character between fields: , ; or tab (default: the one that splits the header into known "
            "column names)")
        ->check(CLI::IsMember({",", ";", "tab", "\t", "comma", "semicolon"}))
        ->option_text(", | ; | tab");
    Command
        .add_option_function<std::string>(
            "--decimal", [&Table](const std::string& Mark) { Table.Decimal = Mark[0]; },
            "The decimal mark of the numbers: . (default) or , as tables with ; between fields often have")
        ->check(CLI::IsMember({".", ","}))
        ->option_text(". | ,");
    Command
        .add_option("--date-format", Table.DateFormat,
                    "The form of every date, as %d.%m.%Y, %m/%d/%Y, %d-%b-%Y or %Y%m%d (%Y year, %y "
                    "two-digit year, %m month, %d day, %b English month abbreviation, %B month name); "
                    "default: YYYY-MM-DD, YYYYMMDD or YYMMDD (00-49 are 2000-2049, 50-99 1950-1999)")
        ->option_text("PATTERN");
    Command
        .add_option_function<std::string>(
            "--columns",
            [&Table](const std::string& List) {
                Table.Columns.clear();
                for (size_t Start = 0;;) {
                    const size_t End = List.find(',', Start);
                    Table.Columns.push_back(List.substr(Start, End - Start));
                    if (End == std::string::npos) break;
                    Start = End + 1;
                }
            },
            "The columns of a table without a header row, whose first row is then data, as "
            "ticker,date,open,high,low,close,volume")
        ->option_text("NAME,...");
    Command.add_option(
        "--symbol", Table.Symbol,
        "The symbol of a table without a symbol column, which holds one security (default: the "
        "file's name without its extension, upper-cased)");
    Command.add_option("--name", Table.Name,
                       "The name of the security of a table without a symbol column (default: its symbol)");
}

// The columns a table may have, for the help of from-csv and append.
const std::string kTableHelp = std::string(
                                   "CSV file of prices with a header row of these columns, in any order "
                                   "and letter case: ") +
                               PriceCsvColumnHelp +
                               "; date, high, low, close and volume are needed. - for standard input";

struct TFromCsvArguments {
    std::string File, Target;
    TPriceCsvOptions Table;
    TWriteOptions Write;
};

void AddFromCsv(CLI::App& App, TSession& Session) {
    const auto Options = std::make_shared<TFromCsvArguments>();
    CLI::App* Command = App.add_subcommand("from-csv", "Build a database from a CSV table of prices");
    Command->add_option("CSV", Options->File, kTableHelp)->required()->check(kFile);
    Command->add_option("DST", Options->Target, "Folder to write the database into (created if missing)")
        ->required()
        ->check(kFolder);
    Command->add_option("--fields", Options->Table.FieldCount, "Values per price record for every security")
        ->check(CLI::Range(5, 7));
    AddTableOptions(*Command, Options->Table);
    AddWriteOptions(*Command, Options->Write);
    Command->final_callback([Options, &Session] {
        const bool Input = Options->File == "-";
        Session.Doing =
            "build a database in " + Options->Target + " from " + (Input ? "standard input" : Options->File);
        if (Input && Session.InputClosed)
            throw metastock::EReadError(
                "Cannot read standard input: it is closed; give the table as a file, or - with the table "
                "piped in");
        ImportCsv(Options->File, Options->Target, Options->Table, Options->Write, Session.Console, std::cin);
    });
}

// append: a table added to a database in place.
struct TAppendArguments {
    std::string File;
    std::string Target;
    bool DryRun = false;
    bool Replace = false;
    TPriceCsvOptions Table;
};

void AddAppend(CLI::App& App, TSession& Session) {
    const auto Options = std::make_shared<TAppendArguments>();
    CLI::App* Command = App.add_subcommand(
        "append", "Add the days and securities of a CSV table of prices to a database, in place");
    Command->add_option("CSV", Options->File, kTableHelp + " (the columns of from-csv)")
        ->required()
        ->check(kFile);
    Command->add_option("DB", Options->Target, "Database folder to add to")->required()->check(kFolder);
    Command->add_option("--fields", Options->Table.FieldCount, "Values per price record of new securities")
        ->check(CLI::Range(5, 7));
    Command->add_flag(
        "--replace", Options->Replace,
        "Let rows of days already stored replace their records, and fill missing days (a vendor's "
        "correction)");
    Command->add_flag("--dry-run", Options->DryRun,
                      "Check the table and say what would be added; write nothing");
    AddTableOptions(*Command, Options->Table);
    Command->final_callback([Options, &Session] {
        const bool Input = Options->File == "-";
        Session.Doing =
            "add " + (Input ? std::string("standard input") : Options->File) + " to " + Options->Target;
        if (Input && Session.InputClosed)
            throw metastock::EReadError(
                "Cannot read standard input: it is closed; give the table as a file, or - with the table "
                "piped in");
        AppendCsv(Options->File, Options->Target, Options->Table, Options->DryRun, Options->Replace,
                  Session.Console, std::cin, Session.Out);
    });
}

// check and recover: a database folder alone.
struct TFolderArguments {
    std::string Directory;
};

void AddCheck(CLI::App& App, TSession& Session) {
    const auto Options = std::make_shared<TFolderArguments>();
    CLI::App* Command = App.add_subcommand("check", "Check a database and list every problem found");
    Command->add_option("DIR", Options->Directory, "Database folder")->required()->check(kFolder);
    Command->final_callback([Options, &Session] {
        Session.Doing = "check " + Options->Directory;
        WarnBeyondMaster(Options->Directory);
        if (!CheckDatabase(Options->Directory, Session.Out)) Session.Status = kFailure;
    });
}

void AddRecover(CLI::App& App, TSession& Session) {
    const auto Options = std::make_shared<TFolderArguments>();
    CLI::App* Command = App.add_subcommand(
        "recover", "Complete or undo a replacement of a database that a stopped run left unfinished");
    Command->add_option("DIR", Options->Directory, "Database folder")->required()->check(kFolder);
    Command->final_callback([Options, &Session] {
        Session.Doing = "recover " + Options->Directory;
        RecoverFolder(Options->Directory, Session.Out);
    });
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    const TConsoleCodePage CodePage;
#endif
    const std::array<bool, 3> Closed = ReopenClosedStreams();
    // Standard output is written in blocks and keeps the reason of a failed
    // write; help goes there too, so `--help > /dev/full` fails as well.
    TDescriptorBuffer OutBuffer(STDOUT_FILENO);
    if (Closed[STDOUT_FILENO]) OutBuffer.Refuse(EBADF);
    std::ostream Out(&OutBuffer);
    TSession Session{.Out = Out,
                     .Console = {std::cerr, ::isatty(STDERR_FILENO) != 0},
                     .OutTerminal = ::isatty(STDOUT_FILENO) != 0,
                     .InputClosed = Closed[STDIN_FILENO]};

    CLI::App App("Lists, copies, converts and checks securities databases in the Metastock format.",
                 "metastock");
    App.require_subcommand(1);
    App.failure_message([](const CLI::App*, const CLI::Error& Error) {
        return "metastock: " + std::string(Error.what()) + "\nRun with --help for more information.\n";
    });
    AddList(App, Session);
    AddRates(App, Session);
    AddCopy(App, Session);
    AddToCsv(App, Session);
    AddFromCsv(App, Session);
    AddAppend(App, Session);
    AddCheck(App, Session);
    AddRecover(App, Session);
    // A folder that another program holds is refused at once, unless the
    // command is told to wait for it (nightly jobs that may meet each other).
    for (CLI::App* Command : App.get_subcommands({}))
        Command
            ->add_option_function<double>(
                "--wait",
                [](double Seconds) {
                    metastock::TDatabaseLock::SetWait(
                        std::chrono::milliseconds(static_cast<int64_t>(Seconds * 1000.0)));
                },
                "Wait up to SECONDS for a database folder that another program reads or writes (default 0: "
                "refuse at once)")
            ->check(CLI::Range(0.0, 86400.0));

    try {
        std::vector<std::string> Words = Arguments(argc, argv);
        if (const std::string Problem = MisreadWords(App, Words); !Problem.empty())
            throw CLI::ValidationError(Problem);
        std::vector<char*> Pointers;
        for (std::string& Word : Words) Pointers.push_back(Word.data());
        // Runs the command that the words name.
        App.parse(static_cast<int>(Pointers.size()), Pointers.data());
        if (Session.Status != 0) {
            Flushed(Out);
            return Session.Status;
        }
        FlushOrFail(Out, "standard output");
    } catch (const CLI::ParseError& Error) {
        const int Status = App.exit(Error, Out, std::cerr) == 0 ? 0 : kUsage;
        return Flushed(Out) ? Status : kFailure;
    } catch (const std::exception& Error) {
        // A command's failure; anything raised before a command started is
        // not the tool's to word and ends the program as it is.
        if (Session.Doing.empty()) throw;
        Out.flush();
        std::string Message = FailureMessage(Error, Session.Doing);
        if (Session.Console.Terminal) Message = EscapeForTerminal(Message);
        std::cerr << "metastock: " << Message << '\n';
        return kFailure;
    }
    return 0;
}
