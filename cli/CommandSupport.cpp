/*
 * Gives the commands their common steps for opening a database, fetching a security and wording
 * values and errors. OpenDatabase must come before Stock, which reads from the list it loads.
 * Errors are built or worded here and left to the caller to throw or print; only Warn writes
 * anything.
 */
#include "CommandSupport.h"

#include <cstdio>

#include "Output.h"

namespace metastock::cli {

void Warn(const TConsole& Console, const std::string& Message) {
    Console.Err << "metastock: warning: " << (Console.Terminal ? EscapeForTerminal(Message) : Message) << '\n'
                << std::flush;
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

std::string Text(void (*Append)(std::string&, double), double Value) {
    std::string Out;
    Append(Out, Value);
    return Out;
}

std::string PeriodicityText(char Periodicity) {
    if (IsKnownPeriodicity(Periodicity)) return std::string(1, Periodicity);
    char Escaped[8];
    // The cast through uint8_t keeps a negative char from being sign-extended: the byte E9 gives
    // \xE9, not \xFFFFFFE9. Four characters and the closing zero fit in the 8 bytes.
    std::snprintf(Escaped, sizeof Escaped, "\\x%02X",
                  static_cast<unsigned>(static_cast<uint8_t>(Periodicity)));
    return Escaped;
}

std::string ToolMessage(const std::exception& Error) {
    if (const auto* Unfinished = dynamic_cast<const EUnfinishedWrite*>(&Error))
        return std::string(Unfinished->what()) + ": " + Unfinished->State() + "; `metastock recover " +
               Unfinished->Folder() + "` " + Unfinished->Mends();
    return MessageWithReason(Error);
}

Exception SymbolNotFound(const TMetastockImport& Import, const std::string& Symbol) {
    return Exception("Can not find symbol file: no security " +
                     (Symbol.empty() ? "with an empty symbol" : Symbol) + " in " + Import.Directory() +
                     MasterFileName);
}

}  // namespace metastock::cli
