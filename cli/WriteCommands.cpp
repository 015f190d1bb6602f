// copy and recover: a database written whole into a folder, and what a
// stopped run left there completed or undone.
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CommandSupport.h"
#include "Commands.h"
#include "metastock/Metastock.h"
#include "metastock/Recovery.h"

namespace metastock::cli {

namespace fs = std::filesystem;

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
