/*
 * Helpers that make test input byte by byte and check what the code under test does with it. Word
 * and Text feed MasterRecord, whose records Master joins behind a header; like the output of
 * PriceFile, the bytes are plain vectors that a caller hands to WriteFile. WriteSmallDatabase goes
 * through the export component instead. Outside Windows, ChildProcesses holds one shared pipe that
 * keeps its children waiting and one report pipe for each child. Its order of calls is Start for
 * every child, then Release or Reports, and Reports empties the list that the destructor would
 * otherwise clean up.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#ifdef __GNUG__
#include <cxxabi.h>
#endif
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

#include "metastock/Export.h"
#include "metastock/ReplacementFolders.h"
#include "metastock/platform/Classes.h"
#include "metastock/platform/SysUtils.h"

namespace testsupport {

TempDir::TempDir() {
    // A new folder of a random name: create_directory tells whether it was
    // there already.
    std::random_device Random;
    // A name already taken by a folder only costs an attempt. A real error, such as a missing
    // temporary folder, throws from create_directory at once and does not use up the loop.
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        const std::filesystem::path Folder =
            std::filesystem::temp_directory_path() / ("metastock-test-" + std::to_string(Random()));
        if (std::filesystem::create_directory(Folder)) {
            FPath = Folder.string() + metastock::PathDelim;
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch folder");
}

TempDir::~TempDir() {
    // With an error_code remove_all reports a failure instead of throwing it, and an exception
    // leaving a destructor would end the whole test program.
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
}

// Separators are dropped before the digits are paired, so "1 2" gives the one byte 0x12. A digit
// left over at the end throws.
Bytes Hex(std::string_view Text) {
    Bytes Out;
    std::string Digits;
    for (char C : Text) {
        if (C == ' ' || C == '|' || C == '\n') continue;
        Digits += C;
        if (Digits.size() == 2) {
            Out.push_back(static_cast<uint8_t>(std::stoul(Digits, nullptr, 16)));
            Digits.clear();
        }
    }
    if (!Digits.empty()) throw std::invalid_argument("odd number of hex digits");
    return Out;
}

Bytes Repeat(uint8_t Byte, size_t Count) {
    return Bytes(Count, Byte);
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes Out;
    for (const Bytes& Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
    return Out;
}

// The shifts give the same bytes on a host of either byte order: 0x95003658 becomes 58 36 00 95.
Bytes Word(uint32_t Value) {
    return {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value >> 16),
            static_cast<uint8_t>(Value >> 24)};
}

std::string MissingFileReason() {
#ifdef _WIN32
    char Text[512] = {};
    ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     ERROR_FILE_NOT_FOUND, 0, Text, sizeof Text, nullptr);
    // FormatMessageA ends its texts with a period and a line break, which the loop below takes
    // off.
    std::string Reason = Text;
    while (!Reason.empty() && std::strchr(". \r\n", Reason.back())) Reason.pop_back();
    return Reason;
#else
    return std::strerror(ENOENT);
#endif
}

// The error_code turns every failure to make the link, a Link that exists already included, into
// false, so a test can skip instead of failing.
bool MakeSymlink(const std::string& Target, const std::string& Link) {
    std::error_code Error;
    std::filesystem::create_symlink(Target, Link, Error);
    return !Error;
}

std::string TypeName(const std::type_info& Type) {
#ifdef __GNUG__
    int Status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as the deleter. When it fails,
    // the raw name is returned below.
    const std::unique_ptr<char, void (*)(void*)> Name(
        abi::__cxa_demangle(Type.name(), nullptr, nullptr, &Status), std::free);
    if (Status == 0 && Name) return Name.get();
#endif
    return Type.name();
}

void FailWithoutThrow(const std::source_location& Where, const std::type_info& Expected,
                      const std::exception_ptr& Thrown) {
    std::string Instead = "nothing";
    try {
        // Rethrowing a null exception_ptr is undefined, so null keeps "nothing". The rethrow is
        // what lets typeid see the dynamic type of the exception.
        if (Thrown) std::rethrow_exception(Thrown);
    } catch (const std::exception& Other) {
        Instead = TypeName(typeid(Other)) + " \"" + Other.what() + "\"";
    } catch (...) {
        Instead = "something that is no std::exception";
    }
    ADD_FAILURE_AT(Where.file_name(), static_cast<int>(Where.line()))
        << "expected " << TypeName(Expected) << " to be thrown, got " << Instead;
}

// An exception of another type passes through to the caller, so it is not mistaken for "not
// refused".
std::string FolderInUseRefusal(const std::function<void()>& Try) {
    try {
        Try();
    } catch (const metastock::EFolderInUse& E) {
        return E.what();
    }
    return "not refused";
}

std::map<std::string, std::string> FolderContents(const std::string& Folder) {
    std::map<std::string, std::string> Entries;
    std::error_code Missing;
    // With an error_code a missing folder gives an iterator at its end, so the result is an empty
    // map and not an exception.
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Missing)) {
        if (Entry.path().filename() == metastock::TDatabaseLock::FileName) continue;
        // A pipe or a device is named, not read: reading a pipe would wait.
        const bool Regular = Entry.is_regular_file();
        // Both type checks follow symbolic links, so a link to a file is listed with the bytes of
        // its target.
        const Bytes Data = Regular ? ReadFile(Entry.path().string()) : Bytes{};
        Entries[Entry.path().filename().string()] = Entry.is_directory() ? "<folder>"
                                                    : Regular ? std::string(Data.begin(), Data.end())
                                                              : "<not a regular file>";
    }
    return Entries;
}

void WriteSmallDatabase(const std::string& Folder, int Count, bool EMaster, double Price) {
    metastock::TMetastockExport Export;
    Export.SetDirectory(Folder);
    Export.SetWriteEMASTER(EMaster);
    for (int I = 0; I < Count; ++I) {
        Export.AddSymbol("NAME", "S" + std::to_string(I), 5);
        Export.AddRate(metastock::EncodeDate(2005, 3, 15), 0, Price, Price, Price, 100);
    }
    Export.CloseSymbol();
    Export.WriteMaster();
}

TStepHook::TStepHook(std::function<void(const std::string&)> Hook) {
    metastock::testing::SetReplacementStepHook(std::move(Hook));
}

// Sets no hook rather than the one before, so the lifetimes of two TStepHook objects must not
// overlap.
TStepHook::~TStepHook() {
    metastock::testing::SetReplacementStepHook(nullptr);
}

Bytes ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) throw std::runtime_error("cannot read " + Path);
    // istreambuf_iterator takes the bytes as they are, where istream_iterator would skip white
    // space.
    return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& Path, const Bytes& Data) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
    if (!Out) throw std::runtime_error("cannot write " + Path);
}

namespace {

// Cuts S at Width and adds no terminating zero: "AB" in width 4 with a blank as Pad gives 41 42 20
// 20.
Bytes Text(const std::string& S, size_t Width, char Pad) {
    Bytes Out(Width, static_cast<uint8_t>(Pad));
    for (size_t I = 0; I < S.size() && I < Width; ++I) Out[I] = static_cast<uint8_t>(S[I]);
    return Out;
}

}  // namespace

// The parts add up to 7 + 16 + 2 + 4 + 4 + 3 + 14 + 3 = 53 bytes, which puts the name at offset 7,
// the first date at 25 and the symbol at 36.
Bytes MasterRecord(const MasterEntry& E) {
    Bytes R = Concat({{E.FileNumber, 0x65, 0x00, E.RecordLength, E.FieldCount, 0, 0},
                      Text(E.Name, 16, E.Pad),
                      {0, 0},
                      Word(E.FirstDate),
                      Word(E.LastDate),
                      {static_cast<uint8_t>(E.Periodicity), 0, 0},
                      Text(E.Symbol, 14, E.Pad),
                      {' ', ' ', 0}});
    if (R.size() != 53) throw std::logic_error("MASTER record is not 53 bytes");
    return R;
}

Bytes Master(uint16_t FileCount, const std::vector<MasterEntry>& Entries) {
    // The low half holds FileCount and the high half FileCount + 1: a count of 2 starts 02 00 03
    // 00, and 65535 wraps to FF FF 00 00. With 49 zeros the header is as long as a record.
    // FileCount is not compared with Entries, so a test can make them disagree.
    Bytes Out = Concat({Word(FileCount | static_cast<uint32_t>(FileCount + 1) << 16), Repeat(0, 49)});
    for (const MasterEntry& E : Entries) {
        const Bytes R = MasterRecord(E);
        Out.insert(Out.end(), R.begin(), R.end());
    }
    return Out;
}

// RecordLength must be at least 4, because the count is stored at offsets 2 and 3 of the header.
// Neither the count nor the length is checked against Records, which leaves room for damaged
// files.
Bytes PriceFile(size_t RecordLength, uint16_t RecordCount,
                const std::vector<std::vector<uint32_t>>& Records) {
    Bytes Out(RecordLength, 0);
    Out[2] = static_cast<uint8_t>(RecordCount);
    Out[3] = static_cast<uint8_t>(RecordCount >> 8);
    for (const auto& Record : Records)
        for (uint32_t W : Record) {
            const Bytes B = Word(W);
            Out.insert(Out.end(), B.begin(), B.end());
        }
    return Out;
}

#ifndef _WIN32
// Nothing is ever written to FGo. A read on it blocks while a write end is open, and that alone
// holds the children back.
ChildProcesses::ChildProcesses(std::optional<rlim_t> FileSizeLimit) : FFileSizeLimit(FileSizeLimit) {
    if (pipe(FGo) != 0) throw std::runtime_error("pipe failed");
}

ChildProcesses::~ChildProcesses() {
    for (const Child& C : FChildren) {
        // The kill comes before waitpid, since a child that was never released would keep the wait
        // from ending.
        kill(C.Pid, SIGKILL);
        close(C.Report);
        waitpid(C.Pid, nullptr, 0);
    }
    for (int Fd : FGo)
        if (Fd >= 0) close(Fd);
}

void ChildProcesses::Start(const std::function<std::string()>& Body) {
    // Once the write end is closed a new child would not wait for the others, so a late Start is
    // refused.
    if (FGo[1] < 0) throw std::logic_error("a child started after the others were let go");
    int Report[2];
    if (pipe(Report) != 0) throw std::runtime_error("pipe failed");
    const pid_t Pid = fork();
    if (Pid < 0) throw std::runtime_error("fork failed");
    if (Pid == 0) {
        // The child has its own copy of the write end. Left open, it would keep the read below
        // from ever seeing the end of the pipe.
        close(FGo[1]);
        close(Report[0]);
        if (FFileSizeLimit) {
            signal(SIGXFSZ, SIG_IGN);
            // Lowering the hard limit too keeps an unprivileged Body from raising it again. The
            // limit applies to files and not to pipes, so the report still gets through.
            const rlimit Limit = {*FFileSizeLimit, *FFileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &Limit);
        }
        // Every child waits until the parent closes its end.
        char Byte;
        for (ssize_t N; (N = read(FGo[0], &Byte, 1)) != 0;)
            if (N < 0 && errno != EINTR) break;
        std::string Text;
        // The child exits with 0 after a std::exception as well, so Reports gives its message and
        // not "child died".
        try {
            Text = Body();
        } catch (const std::exception& E) {
            Text = std::string("uncaught: ") + E.what();
        }
        bool Written = true;
        // A pipe may take only part of a long text, and an interrupted write takes none, so the
        // loop goes on from Done.
        for (size_t Done = 0; Written && Done < Text.size();) {
            const ssize_t N = write(Report[1], Text.data() + Done, Text.size() - Done);
            Written = N > 0 || (N < 0 && errno == EINTR);
            if (N > 0) Done += static_cast<size_t>(N);
        }
        // _exit leaves out the exit handlers and the output buffers copied from the parent, which
        // would otherwise be written twice.
        _exit(Written ? 0 : 1);
    }
    // While the parent kept this end open, the read in Reports would never reach its end.
    close(Report[1]);
    FChildren.push_back({Pid, Report[0]});
}

void ChildProcesses::Release() {
    if (FGo[1] >= 0) close(FGo[1]);
    FGo[1] = -1;
}

// Each report is read to its end before waitpid, because a child whose text is larger than the
// pipe's buffer cannot exit until someone reads it.
std::vector<std::string> ChildProcesses::Reports() {
    Release();
    std::vector<std::string> Texts;
    for (const Child& C : FChildren) {
        std::string Text;
        char Buffer[512];
        for (ssize_t N; (N = read(C.Report, Buffer, sizeof Buffer)) != 0;) {
            if (N > 0) Text.append(Buffer, static_cast<size_t>(N));
            if (N < 0 && errno != EINTR) break;
        }
        close(C.Report);
        int Status = 0;
        waitpid(C.Pid, &Status, 0);
        Texts.push_back(WIFEXITED(Status) && WEXITSTATUS(Status) == 0 ? Text : "child died");
    }
    // The children are reaped and their pipes closed, so the destructor must not find them again:
    // the process numbers and descriptors may belong to others by then.
    FChildren.clear();
    return Texts;
}

std::vector<std::string> InChildProcesses(const std::vector<std::function<std::string()>>& Bodies,
                                          std::optional<rlim_t> FileSizeLimit) {
    // If a Start throws, the destructor kills and reaps the children already started.
    ChildProcesses Children(FileSizeLimit);
    for (const auto& Body : Bodies) Children.Start(Body);
    return Children.Reports();
}

std::string InChildProcess(const std::function<std::string()>& Body, std::optional<rlim_t> FileSizeLimit) {
    return InChildProcesses({Body}, FileSizeLimit).at(0);
}

const std::vector<NotRegularFile>& NotRegularFiles() {
    static const std::vector<NotRegularFile> Kinds = {
        {"named pipe", "it is a pipe, not a file",
         [](const std::string& Path) {
             std::filesystem::remove_all(Path);
             if (::mkfifo(Path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + Path);
         }},
        {"link to /dev/zero", "it is a device, not a file",
         [](const std::string& Path) {
             // remove_all removes a link itself and not its target, so the device is left alone
             // when Make runs twice.
             std::filesystem::remove_all(Path);
             std::filesystem::create_symlink("/dev/zero", Path);
         }},
        {"folder", "it is a folder, not a file",
         [](const std::string& Path) {
             std::filesystem::remove_all(Path);
             std::filesystem::create_directory(Path);
         }},
    };
    return Kinds;
}

// The iterator has /proc/self/fd open while it counts and so counts itself. Compare two results of
// this function, not one with a fixed number.
int OpenDescriptorCount() {
    int Count = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd")) ++Count;
    return Count;
}
#endif

}  // namespace testsupport
