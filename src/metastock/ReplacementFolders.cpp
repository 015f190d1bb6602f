#include "metastock/ReplacementFolders.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "metastock/FileNames.h"
#include "metastock/OurFiles.h"
#include "metastock/platform/Classes.h"
#include "metastock/platform/SysUtils.h"

namespace metastock::replacement {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view IdLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t IdLength = 12;

bool IsRunId(std::string_view Id) {
    return Id.size() == IdLength && Id.find_first_not_of(IdLetters) == std::string_view::npos;
}

std::function<void(const std::string&)>& StepHook() {
    static std::function<void(const std::string&)> Hook;
    return Hook;
}

using ours::RemoveEntry;

// The text of a mark, to tell a folder of ours by: read as it stands, link
// or not, so that a folder with a mark that is not to be trusted is still
// known as one of ours and refused (DistrustOf) rather than passed over.
bool ReadMark(const std::string& Path, std::string& Mark) {
    Mark.clear();
    try {
        TFileStream File(Path, fmOpenRead);
        if (File.Size() > static_cast<int64_t>(std::string_view(Signature).size())) return false;
        Mark.resize(static_cast<size_t>(File.Size()));
        File.ReadBuffer(Mark.data(), Mark.size());
        return true;
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace

bool IsHalfMade(const std::string& Folder) {
    std::error_code Error;
    if (!fs::is_directory(fs::symlink_status(PathOfText(Folder), Error))) return false;
    for (const fs::directory_entry& Entry : fs::directory_iterator(PathOfText(Folder), Error)) {
        std::string Mark;
        if (TextOfPath(Entry.path().filename()) != MarkFile || !ReadMark(TextOfPath(Entry.path()), Mark) ||
            std::string_view(Signature).substr(0, Mark.size()) != Mark)
            return false;
    }
    return !Error;
}

void RemoveHalfMadeFolder(const std::string& Folder) {
    RemoveEntry(InFolder(Folder, MarkFile));
    RemoveEntry(Folder);
}

namespace {

// Why no one may act on Folder, a folder of ours by its mark, of the target
// Target: empty when it, its mark, its plan and its completion mark pass the
// checks of trust.
std::string DistrustOf(const std::string& Folder, const std::string& Target) {
    const std::string Why = UntrustedReason(Folder, Target, false);
    if (!Why.empty()) return Folder + " is left as it is: " + Why;
    for (const char* Name : {MarkFile, PlanFile, CompleteFile}) {
        const std::string Path = InFolder(Folder, Name);
        if (!EntryExists(Path)) continue;
        const std::string Reason = UntrustedReason(Path, Folder, true);
        if (!Reason.empty()) return Folder + " is left as it is: " + Name + " in it: " + Reason;
    }
    return {};
}

}  // namespace

void Step(const std::string& Name) {
    if (StepHook()) StepHook()(Name);
}

std::string InFolder(const std::string& Folder, const std::string& Name) {
    return Folder + PathDelim + Name;
}

bool EntryExists(const std::string& Path) {
    std::error_code Error;
    return fs::exists(fs::symlink_status(PathOfText(Path), Error));
}

std::string NewRunId() {
    std::random_device Source;
    std::uniform_int_distribution<size_t> Pick(0, IdLetters.size() - 1);
    std::string Id;
    for (size_t I = 0; I < IdLength; ++I) Id += IdLetters[Pick(Source)];
    return Id;
}

std::string TPlan::Text() const {
    std::string Out;
    for (const std::string& Name : Old) Out += "old " + Name + "\n";
    for (const std::string& Name : New) Out += "new " + Name + "\n";
    return Out;
}

TPlan::TRead TPlan::Parse(const std::string& Text, TPlan& Plan, std::string& Problem) {
    Plan = {};
    Problem.clear();
    ours::TLineReader Reader(Text);
    std::string Line;
    // A move names one file: a longer line is none.
    constexpr size_t kMaxLine = 256;
    while (!Reader.AtEnd()) {
        const ours::TLineReader::TLine Got = Reader.Next(Line, kMaxLine);
        if (Got == ours::TLineReader::Cut) return Cut;
        if (Got == ours::TLineReader::TooLong) {
            Problem =
                "a line that is no move (" + Text.substr(static_cast<size_t>(Reader.Offset()), 40) + "…)";
            return Wrong;
        }
        const bool Old = Line.rfind("old ", 0) == 0, New = Line.rfind("new ", 0) == 0;
        const std::string Name = Line.substr(std::min<size_t>(4, Line.size()));
        if (!Old && !New) {
            Problem = "a line that is no move (" + Line + ")";
            return Wrong;
        }
        // Only files of a database, in the target and in a folder of ours:
        // nothing in a plan may name a user's file or lead elsewhere.
        if (!ParseDatabaseFileName(Name)) {
            Problem = Name + ", which is no file of a database";
            return Wrong;
        }
        (Old ? Plan.Old : Plan.New).push_back(Name);
    }
    // Every plan moves MASTER in, last: one that does not end so (an empty
    // one included) was cut short while it was written.
    if (Plan.New.empty() || Plan.New.back() != MasterFileName) return Cut;
    return Sound;
}

void OrderIndexFirst(std::vector<std::string>& Names) {
    std::stable_sort(Names.begin(), Names.end(), [](const std::string& A, const std::string& B) {
        const auto Rank = [](const std::string& Name) {
            const auto File = ParseDatabaseFileName(Name);
            return !File                                      ? 3
                   : File->Kind == TDatabaseFileKind::Master  ? 0
                   : File->Kind == TDatabaseFileKind::EMaster ? 1
                   : File->Kind == TDatabaseFileKind::XMaster ? 2
                                                              : 3;
        };
        return Rank(A) != Rank(B) ? Rank(A) < Rank(B) : A < B;
    });
}

bool ReadSmallFile(const std::string& Path, std::string& Text) {
    std::string Why;
    return ours::ReadOurFile(Path, 1024 * 1024, Text, Why);
}

void WriteSmallFile(const std::string& Path, const std::string& Text) {
    // Whatever the user's umask: a mark or plan that others may write is not
    // trusted.
    ours::WriteOurFile(Path, Text, 0644);
}

bool IsOurs(const std::string& Folder) {
    std::error_code Error;
    if (!fs::is_directory(fs::symlink_status(PathOfText(Folder), Error))) return false;
    std::string Mark;
    return ReadMark(InFolder(Folder, MarkFile), Mark) && Mark == Signature;
}

bool MakeOurFolder(const std::string& Folder) {
    std::error_code Error;
    if (!fs::create_directory(PathOfText(Folder), Error)) {
        if (Error) RaiseFileError(TFileAction::Create, Folder, ReasonOf(Error));
        return false;
    }
    try {
        WriteSmallFile(InFolder(Folder, MarkFile), Signature);
    } catch (...) {
        fs::remove(PathOfText(InFolder(Folder, MarkFile)), Error);
        fs::remove(PathOfText(Folder), Error);
        throw;
    }
    return true;
}

void RemoveOurFolder(const std::string& Folder, std::vector<std::string>& Warnings) {
    if (EntryExists(InFolder(Folder, PlanFile))) RemoveEntry(InFolder(Folder, PlanFile));
    std::vector<std::string> Others;
    std::error_code Error;
    for (const fs::directory_entry& Entry : fs::directory_iterator(PathOfText(Folder), Error)) {
        const std::string Name = TextOfPath(Entry.path().filename());
        const std::string Path = InFolder(Folder, Name);
        std::error_code Failed;
        const bool IsFolder = fs::is_directory(fs::symlink_status(Entry.path(), Failed));
        if (Name == MarkFile) continue;
        if (Name == StagingFolder && IsOurs(Path))
            RemoveOurFolder(Path, Warnings);
        else if (Name == StagingFolder && IsHalfMade(Path))
            RemoveHalfMadeFolder(Path);
        else if (!IsFolder && (Name == CompleteFile || Name == ScratchFile || ParseDatabaseFileName(Name)))
            RemoveEntry(Path);
        else
            Others.push_back(Name);
    }
    if (Error) RaiseFileError(TFileAction::List, Folder, ReasonOf(Error));
    RemoveEntry(InFolder(Folder, MarkFile));
    if (Others.empty()) return RemoveEntry(Folder);
    std::sort(Others.begin(), Others.end());
    std::string Names;
    for (const std::string& Name : Others) Names += (Names.empty() ? "" : ", ") + Name;
    Warnings.push_back("left " + Folder + " in place: it holds " + Names +
                       ", which this program did not make; look at it and remove it by hand");
}

std::vector<std::string> DatabaseEntries(const std::string& Folder) {
    std::vector<std::string> Names;
    std::error_code Error;
    for (const fs::directory_entry& Entry : fs::directory_iterator(PathOfText(Folder), Error)) {
        const std::string Name = TextOfPath(Entry.path().filename());
        if (ParseDatabaseFileName(Name)) Names.push_back(Name);
    }
    if (Error) RaiseFileError(TFileAction::List, Folder, ReasonOf(Error));
    return Names;
}

std::vector<TLeftover> FindLeftovers(const std::string& Target) {
    std::map<std::string, TLeftover> ById;
    std::error_code Error;
    for (const fs::directory_entry& Entry : fs::directory_iterator(PathOfText(Target), Error)) {
        const std::string Name = TextOfPath(Entry.path().filename());
        const bool New = Name.rfind(NewPrefix, 0) == 0, Backup = Name.rfind(BackupPrefix, 0) == 0;
        if (!New && !Backup) continue;
        const std::string Id = Name.substr(std::string_view(New ? NewPrefix : BackupPrefix).size());
        if (!IsRunId(Id)) continue;
        const std::string Path = Target + Name;
        TLeftover::TFolder State = IsOurs(Path)       ? TLeftover::Ours
                                   : IsHalfMade(Path) ? TLeftover::HalfMade
                                                      : TLeftover::Absent;
        // A folder that only looks like ours is not looked into further; one
        // that holds nothing is ours to remove only when it would be trusted.
        if (State == TLeftover::Absent ||
            (State == TLeftover::HalfMade && !UntrustedReason(Path, Target, false).empty()))
            continue;
        TLeftover& Left = ById[Id];
        Left.Run = {Target, Id};
        (New ? Left.New : Left.Backup) = State;
        if (State == TLeftover::Ours && Left.Problem.empty()) Left.Problem = DistrustOf(Path, Target);
    }
    std::vector<TLeftover> Found;
    for (auto& [Id, Left] : ById) {
        // A new folder that a live run holds is that run's.
        if (Left.New != TLeftover::Absent && !TFolderLock(Left.Run.New()).Locked()) continue;
        if (Left.Problem.empty()) {
            std::string Mark;
            Left.Complete = Left.New == TLeftover::Ours &&
                            ReadSmallFile(InFolder(Left.Run.New(), CompleteFile), Mark) && Mark == Signature;
            // The new folder's plan, else the copy in the backup folder.
            const bool NewOurs = Left.New == TLeftover::Ours;
            const std::string Folder = NewOurs ? Left.Run.New() : Left.Run.Backup();
            std::string Text, Problem;
            if ((NewOurs || Left.Backup == TLeftover::Ours) && EntryExists(InFolder(Folder, PlanFile))) {
                if (!ReadSmallFile(InFolder(Folder, PlanFile), Text))
                    Left.Problem = Folder + " holds a plan that cannot be read";
                else
                    switch (TPlan::Parse(Text, Left.Plan, Problem)) {
                        case TPlan::Sound:
                            Left.HasPlan = true;
                            break;
                        case TPlan::Cut:
                            // Written only before anything moved, and flushed
                            // before the completion mark: a cut plan in a new
                            // folder moved nothing.
                            if (!NewOurs || Left.Complete || Left.Backup != TLeftover::Absent)
                                Left.Problem = Folder + " holds a plan that is cut short";
                            break;
                        case TPlan::Wrong:
                            Left.Problem = Folder + " holds a plan that names " + Problem;
                            break;
                    }
            }
        }
        if (!Left.Problem.empty()) Left.Problem += "; look at it and remove it by hand";
        Found.push_back(std::move(Left));
    }
    return Found;
}

bool HoldsUnfinishedReplacement(const std::string& Target) {
    for (const TLeftover& Left : FindLeftovers(Target))
        if (Left.Problem.empty() && Left.HasPlan) return true;
    return false;
}

}  // namespace metastock::replacement

namespace metastock::testing {
void SetReplacementStepHook(std::function<void(const std::string& Step)> Hook) {
    replacement::StepHook() = std::move(Hook);
}
}  // namespace metastock::testing
