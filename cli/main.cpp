// metastock: the command-line front end to the library. Exit status 0 on
// success, 1 on a failure or when `check` finds problems, 2 on wrong usage.
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <windows.h>
// windows.h first
#include <shellapi.h>
#endif

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "metastock/DatabaseReplacement.h"
#include "metastock/Import.h"
#include "platform/SysUtils.h"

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

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    const TConsoleCodePage CodePage;
#endif
    CLI::App App("Lists, copies, converts and checks securities databases in the Metastock format.",
                 "metastock");
    App.require_subcommand(1);
    App.failure_message([](const CLI::App*, const CLI::Error& Error) {
        return "metastock: " + std::string(Error.what()) + "\nRun with --help for more information.\n";
    });

    std::string Directory, Target, Symbol, File;
    bool Csv = false;
    int FieldCount = 0;
    TWriteOptions Write;
    TCsvEncoding Encoding = TCsvEncoding::Utf8;

    CLI::App* List = App.add_subcommand("list", "List every security of a database, in MASTER order");
    List->add_option("DIR", Directory, "Database folder")->required()->check(kFolder);
    List->add_flag("--csv", Csv, "Write CSV: id,valid,symbol,name,fields,first,last");

    CLI::App* Rates = App.add_subcommand("rates", "List the price records of one security, in file order");
    Rates->add_option("DIR", Directory, "Database folder")->required()->check(kFolder);
    Rates->add_option("SYMBOL", Symbol, "The security's symbol, exactly as listed")->required();
    Rates->add_flag("--csv", Csv, "Write CSV: date,open,high,low,close,volume");

    CLI::App* Copy =
        App.add_subcommand("copy", "Copy a database with every security and its prices, losslessly");
    Copy->add_option("SRC", Directory, "Database folder to read")->required()->check(kFolder);
    Copy->add_option("DST", Target, "Folder to write the copy into (created if missing)")
        ->required()
        ->check(kFolder);
    AddWriteOptions(*Copy, Write);
    Copy->add_flag("--strict", Write.Strict,
                   "Refuse a source in which check finds problems, instead of warning about them");

    CLI::App* ToCsv = App.add_subcommand("to-csv", "Write every security's prices as one CSV table");
    ToCsv->add_option("SRC", Directory, "Database folder")->required()->check(kFolder);
    ToCsv->add_option("-o,--output", File, "Write to FILE instead of standard output");
    AddEncodingOption(*ToCsv, Encoding,
                      "Write names and symbols in utf-8, or in windows-1252 for older programs on Windows");

    CLI::App* FromCsv = App.add_subcommand("from-csv", "Build a database from a CSV table of prices");
    FromCsv
        ->add_option("CSV", File,
                     "CSV file with the columns symbol,name,date,[open,]high,low,close,volume[,entry]; - for "
                     "standard input")
        ->required();
    FromCsv->add_option("DST", Target, "Folder to write the database into (created if missing)")
        ->required()
        ->check(kFolder);
    FromCsv->add_option("--fields", FieldCount, "Values per price record for every security")
        ->check(CLI::Range(5, 7));
    AddEncodingOption(*FromCsv, Encoding,
                      "Read CSV as utf-8 (a leading byte order mark is skipped), or as windows-1252 as older "
                      "programs on Windows write it");
    AddWriteOptions(*FromCsv, Write);

    CLI::App* Check = App.add_subcommand("check", "Check a database and list every problem found");
    Check->add_option("DIR", Directory, "Database folder")->required()->check(kFolder);

    CLI::App* Recover = App.add_subcommand(
        "recover", "Complete or undo a replacement of a database that a stopped run left unfinished");
    Recover->add_option("DIR", Directory, "Database folder")->required()->check(kFolder);

    try {
        std::vector<std::string> Words = Arguments(argc, argv);
        std::vector<char*> Pointers;
        for (std::string& Word : Words) Pointers.push_back(Word.data());
        App.parse(static_cast<int>(Pointers.size()), Pointers.data());
    } catch (const CLI::ParseError& Error) {
        return App.exit(Error) == 0 ? 0 : kUsage;
    }

    const TConsole Console{std::cerr, ::isatty(STDERR_FILENO) != 0};
    try {
        // Securities that only XMASTER lists are not read: say so before the
        // output that leaves them out.
        if (*List || *ToCsv || *Copy || *Check)
            if (const std::string Beyond = metastock::SecuritiesBeyondMaster(Directory); !Beyond.empty())
                std::cerr << "metastock: warning: " << Beyond << '\n';
        if (*List) ListSecurities(Directory, Csv, std::cout);
        if (*Rates) ListRates(Directory, Symbol, Csv, std::cout);
        if (*Copy) CopyDatabase(Directory, Target, Write, Console);
        if (*ToCsv) ExportCsv(Directory, File, std::cout, Console, Encoding);
        if (*FromCsv) ImportCsv(File, Target, FieldCount, Write, Console, std::cin, Encoding);
        if (*Check && !CheckDatabase(Directory, std::cout)) return kFailure;
        if (*Recover) RecoverFolder(Directory, std::cout);
        std::cout.flush();
        if (!std::cout) throw metastock::EWriteError("Cannot write to standard output");
    } catch (const std::exception& Error) {
        std::cout.flush();
        const bool Exists = dynamic_cast<const metastock::EDatabaseExists*>(&Error) != nullptr;
        std::cerr << "metastock: " << metastock::MessageWithReason(Error)
                  << (Exists ? "; use --force to replace it" : "") << '\n';
        return kFailure;
    }
    return 0;
}
