#include "CliRunner.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"
#include "metastock/platform/Classes.h"
#include "metastock/platform/SysUtils.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace clitest {

namespace {

// A scratch file that goes away with the object.
struct TScratchFile {
    TScratchFile() : Path(Folder.File("output")) { WriteText(Path, ""); }
    testsupport::TempDir Folder;
    std::string Path;
};

#ifdef _WIN32
// The command line that gives a Windows program Args as its argv: each
// word quoted where it needs it, backslashes doubled before a quote.
std::wstring QuotedWord(const std::string& Word) {
    const std::wstring Wide = metastock::PathOfText(Word).wstring();
    if (!Wide.empty() && Wide.find_first_of(L" \t\n\v\"") == std::wstring::npos) return Wide;
    std::wstring Out = L"\"";
    size_t Backslashes = 0;
    for (const wchar_t C : Wide) {
        if (C == L'\\') {
            ++Backslashes;
            continue;
        }
        Out.append(C == L'"' ? 2 * Backslashes + 1 : Backslashes, L'\\');
        Out += C;
        Backslashes = 0;
    }
    Out.append(2 * Backslashes, L'\\');
    return Out + L"\"";
}

// A handle the child inherits as one of its standard handles.
HANDLE Inheritable(const std::wstring& Path, DWORD Access, DWORD Disposition) {
    SECURITY_ATTRIBUTES Inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE File = ::CreateFileW(Path.c_str(), Access, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherit,
                                Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a standard handle for the tool");
    return File;
}

}  // namespace

// The tool sits beside the test program, where Windows looks first for a
// program named without a folder.
TResult RunTool(const std::vector<std::string>& Args, const std::string& InputFile) {
    TScratchFile Out, Err;
    std::wstring CommandLine = QuotedWord(METASTOCK_BINARY);
    for (const std::string& Arg : Args) CommandLine += L" " + QuotedWord(Arg);

    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    Startup.dwFlags = STARTF_USESTDHANDLES;
    Startup.hStdInput = Inheritable(InputFile.empty() ? L"NUL" : metastock::PathOfText(InputFile).wstring(),
                                    GENERIC_READ, OPEN_EXISTING);
    Startup.hStdOutput = Inheritable(metastock::PathOfText(Out.Path).wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    Startup.hStdError = Inheritable(metastock::PathOfText(Err.Path).wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION Child{};
    const BOOL Started = ::CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &Startup, &Child);
    for (HANDLE Standard : {Startup.hStdInput, Startup.hStdOutput, Startup.hStdError})
        ::CloseHandle(Standard);
    if (!Started) throw std::runtime_error(std::string("cannot start ") + METASTOCK_BINARY);
    DWORD Status = 0;
    ::WaitForSingleObject(Child.hProcess, INFINITE);
    ::GetExitCodeProcess(Child.hProcess, &Status);
    ::CloseHandle(Child.hThread);
    ::CloseHandle(Child.hProcess);

    TResult Result;
    Result.Status = static_cast<int>(Status);
    Result.Out = ReadText(Out.Path);
    Result.Err = ReadText(Err.Path);
    return Result;
}

#else
// Starts the tool with Args, standard input from InPath, standard output to
// OutPath and standard error to ErrPath. An empty OutPath or ErrPath stands
// for the already open Terminal (closed when Terminal is -1), an empty
// InPath for a closed standard input.
pid_t Start(const std::vector<std::string>& Args, const std::string& InPath, const std::string& OutPath,
            const std::string& ErrPath, int Terminal) {
    std::vector<std::string> Words{METASTOCK_BINARY};
    Words.insert(Words.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (std::string& Word : Words) Argv.push_back(Word.data());
    Argv.push_back(nullptr);

    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    if (InPath.empty())
        posix_spawn_file_actions_addclose(&Actions, 0);
    else
        posix_spawn_file_actions_addopen(&Actions, 0, InPath.c_str(), O_RDONLY, 0);
    for (const auto& [Handle, Path] : {std::pair<int, const std::string&>{1, OutPath}, {2, ErrPath}}) {
        if (!Path.empty())
            posix_spawn_file_actions_addopen(&Actions, Handle, Path.c_str(), O_WRONLY | O_TRUNC, 0);
        else if (Terminal >= 0)
            posix_spawn_file_actions_adddup2(&Actions, Terminal, Handle);
        else
            posix_spawn_file_actions_addclose(&Actions, Handle);
    }
    pid_t Child = 0;
    const int Error = posix_spawn(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Error != 0) throw std::runtime_error("cannot start " + Words[0]);
    return Child;
}

int Wait(pid_t Child) {
    int Status = 0;
    if (::waitpid(Child, &Status, 0) != Child) throw std::runtime_error("waitpid failed");
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

}  // namespace

TResult RunTool(const std::vector<std::string>& Args, const std::string& InputFile) {
    TScratchFile Out, Err;
    TResult Result;
    Result.Status = Wait(Start(Args, InputFile.empty() ? "/dev/null" : InputFile, Out.Path, Err.Path, -1));
    Result.Out = ReadText(Out.Path);
    Result.Err = ReadText(Err.Path);
    return Result;
}

int RunToolKilledAfter(const std::vector<std::string>& Args, std::chrono::microseconds Delay) {
    const pid_t Child = Start(Args, "/dev/null", "/dev/null", "/dev/null", -1);
    std::this_thread::sleep_for(Delay);
    ::kill(Child, SIGKILL);  // an ended child stays a zombie until Wait: never another process
    return Wait(Child);
}

TResult RunToolWithStreams(const std::vector<std::string>& Args, const std::string& InPath,
                           const std::string& OutPath, bool CloseErr) {
    TScratchFile Err;
    TResult Result;
    Result.Status = Wait(Start(Args, InPath, OutPath, CloseErr ? "" : Err.Path, -1));
    Result.Err = ReadText(Err.Path);
    return Result;
}

TResult RunToolOnTerminal(const std::vector<std::string>& Args, bool OutputOnTerminal) {
    int Master = -1, Slave = -1;
    if (::openpty(&Master, &Slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    TScratchFile Out;
    TResult Result;
    try {
        Result.Status = Wait(Start(Args, "/dev/null", OutputOnTerminal ? "" : Out.Path, "", Slave));
    } catch (...) {
        ::close(Master), ::close(Slave);
        throw;
    }
    ::close(Slave);
    // The little the tool wrote waits in the terminal's buffer.
    ::fcntl(Master, F_SETFL, O_NONBLOCK);
    char Buffer[4096];
    for (ssize_t Got; (Got = ::read(Master, Buffer, sizeof Buffer)) > 0;) Result.Err.append(Buffer, Got);
    ::close(Master);
    Result.Out = ReadText(Out.Path);
    return Result;
}
#endif

namespace {

std::string ReadAll(const std::filesystem::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) throw std::runtime_error("cannot read " + Path.string());
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

}  // namespace

std::map<std::string, std::string> Snapshot(const std::string& Folder) {
    std::map<std::string, std::string> Files;
    std::error_code Missing;
    for (const auto& Entry : std::filesystem::directory_iterator(metastock::PathOfText(Folder), Missing))
        if (Entry.is_directory())
            Files[metastock::TextOfPath(Entry.path().filename()) + "/"] = "";
        else if (Entry.is_regular_file() && Entry.path().filename() != metastock::TDatabaseLock::FileName)
            Files[metastock::TextOfPath(Entry.path().filename())] = ReadAll(Entry.path());
    return Files;
}

std::string ReadText(const std::string& Path) {
    return ReadAll(metastock::PathOfText(Path));
}

void WriteText(const std::string& Path, const std::string& Text) {
    std::ofstream Out(metastock::PathOfText(Path), std::ios::binary | std::ios::trunc);
    Out << Text;
    if (!Out) throw std::runtime_error("cannot write " + Path);
}

}  // namespace clitest
