// Runs the built `metastock` binary the way a shell would, without one.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace clitest {

struct TResult {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Runs the tool with Args; standard input is the file InputFile, or empty
// when none is named; standard output and standard error are captured
// (neither is a terminal).
TResult RunTool(const std::vector<std::string>& Args, const std::string& InputFile = "");

#ifndef _WIN32
// Runs the tool with standard error on a pseudo-terminal, and standard
// output too when OutputOnTerminal; Err is what the terminal received.
TResult RunToolOnTerminal(const std::vector<std::string>& Args, bool OutputOnTerminal = false);

// Runs the tool with standard input from InPath and standard output to
// OutPath (a device such as /dev/full), either closed when its path is
// empty; Err is standard error, which CloseErr closes.
TResult RunToolWithStreams(const std::vector<std::string>& Args, const std::string& InPath,
                           const std::string& OutPath, bool CloseErr = false);
#endif

// Runs the tool with Args, its output thrown away, and kills it (SIGKILL)
// once Delay has passed unless it ended before; returns its status, 128 + 9
// when the kill landed.
int RunToolKilledAfter(const std::vector<std::string>& Args, std::chrono::microseconds Delay);

// Every regular file of a folder by name with its bytes, and every subfolder
// by its name and a trailing '/'; empty when the folder is missing. Tells
// whether a command left a folder untouched. The file of the folder's lock on
// Windows, which readers and writers make and leave, is left out.
std::map<std::string, std::string> Snapshot(const std::string& Folder);

std::string ReadText(const std::string& Path);
void WriteText(const std::string& Path, const std::string& Text);

}  // namespace clitest
