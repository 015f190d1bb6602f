// What the commands share: progress and warnings on standard error, the
// replacement of a target folder, and the texts of a database's values.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "Commands.h"
#include "metastock/Metastock.h"

namespace metastock::cli {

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

// Writes "metastock: warning: MESSAGE" to standard error, escaped on a
// terminal.
void Warn(const TConsole& Console, const std::string& Message);

// Reads the securities of the database in Directory into Import.
void OpenDatabase(TMetastockImport& Import, const std::string& Directory);
TStockData Stock(const TMetastockImport& Import, int Index);

// The text that Append (AppendNumber, AppendDate) gives Value.
std::string Text(void (*Append)(std::string&, double), double Value);
// A Periodicity byte as listed: D, W or M as it is, any other byte as \xHH,
// so that an odd byte stands out and no byte of a file reaches the output.
std::string PeriodicityText(char Periodicity);

// The message of a library error as the tool gives it: with the system's
// reason, and for a folder that a stopped run left, the command that mends
// it (`metastock recover DIR`).
std::string ToolMessage(const std::exception& Error);

// The error of a symbol (UTF-8) that no security of Import has.
Exception SymbolNotFound(const TMetastockImport& Import, const std::string& Symbol);

}  // namespace metastock::cli
