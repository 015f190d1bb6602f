#include "CliRunner.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace clitest {

namespace {

// A scratch file that goes away with the object.
struct TScratchFile {
    TScratchFile() {
        std::string Template = (std::filesystem::temp_directory_path() / "metastock-cli-XXXXXX").string();
        const int Handle = ::mkstemp(Template.data());
        if (Handle < 0) throw std::runtime_error("mkstemp failed");
        ::close(Handle);
        Path = Template;
    }
    ~TScratchFile() { std::filesystem::remove(Path); }
    std::string Path;
};

// Starts the tool with Args, standard output to OutPath and standard error
// to ErrPath or, when ErrPath is empty, to the already open ErrHandle.
pid_t Start(const std::vector<std::string>& Args, const std::string& OutPath, const std::string& ErrPath,
            int ErrHandle) {
    std::vector<std::string> Words{METASTOCK_BINARY};
    Words.insert(Words.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (std::string& Word : Words) Argv.push_back(Word.data());
    Argv.push_back(nullptr);

    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, OutPath.c_str(), O_WRONLY | O_TRUNC, 0);
    if (ErrPath.empty())
        posix_spawn_file_actions_adddup2(&Actions, ErrHandle, 2);
    else
        posix_spawn_file_actions_addopen(&Actions, 2, ErrPath.c_str(), O_WRONLY | O_TRUNC, 0);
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

TResult RunTool(const std::vector<std::string>& Args) {
    TScratchFile Out, Err;
    TResult Result;
    Result.Status = Wait(Start(Args, Out.Path, Err.Path, -1));
    Result.Out = ReadText(Out.Path);
    Result.Err = ReadText(Err.Path);
    return Result;
}

TResult RunToolOnTerminal(const std::vector<std::string>& Args) {
    int Master = -1, Slave = -1;
    if (::openpty(&Master, &Slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    TScratchFile Out;
    TResult Result;
    try {
        Result.Status = Wait(Start(Args, Out.Path, "", Slave));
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

std::map<std::string, std::string> Snapshot(const std::string& Folder) {
    std::map<std::string, std::string> Files;
    std::error_code Missing;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Missing))
        if (Entry.is_directory())
            Files[Entry.path().filename().string() + "/"] = "";
        else if (Entry.is_regular_file())
            Files[Entry.path().filename().string()] = ReadText(Entry.path().string());
    return Files;
}

std::string ReadText(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) throw std::runtime_error("cannot read " + Path);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& Path, const std::string& Text) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Text;
    if (!Out) throw std::runtime_error("cannot write " + Path);
}

}  // namespace clitest
