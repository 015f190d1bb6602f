// Where to-csv writes: the names of open descriptors, devices and pipes
// written as they are, links followed, and outputs that are files of the
// database being read refused.
#pragma once

#include <filesystem>
#include <string>

namespace metastock::cli {

// A descriptor open for writing when Path names a device or a pipe, which is
// written as it is; -1 when it names a regular file or nothing.
int OpenDevice(const std::filesystem::path& Path, const std::filesystem::file_status& Status,
               const std::string& FileName);

// The open descriptor that a name of one stands for: /dev/stdout,
// /dev/stderr, /dev/fd/N and /proc/self/fd/N; -1 for any other name.
int NamedDescriptor(const std::string& Name);

// What a symbolic link finally leads to, also when that does not exist yet
// (a link to a file to be made); Path itself when it is no link.
std::filesystem::path FinalTarget(std::filesystem::path Path);

// Refuses an output file that is one of the database's own files in Source.
void RefuseOutputInDatabase(const std::filesystem::path& Output, const std::string& OutputFile,
                            const std::string& Source);

// Refuses an open descriptor that is one of the database's files in Source.
void RefuseDescriptorInDatabase(int Descriptor, const std::string& OutputName, const std::string& Source);

}  // namespace metastock::cli
