// Helpers of the tests: scratch folders, file bytes, and databases written
// byte by byte (not by the export component).
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/types.h>
#endif

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// A scratch folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder with a trailing path delimiter.
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& Name) const { return FPath + Name; }

private:
    std::string FPath;
};

// "01 00 02 00" -> {1, 0, 2, 0}.
Bytes Hex(std::string_view Text);
Bytes Repeat(uint8_t Byte, size_t Count);
Bytes Concat(std::initializer_list<Bytes> Parts);
// A little-endian MBF or IEEE word as the 4 bytes of a file.
Bytes Word(uint32_t Value);

// The system's reason for a file that is missing from an existing folder,
// as the file stream reports it.
std::string MissingFileReason();

// A database written by the export component: Count securities of 5 fields
// with one rate each, all at Price, with EMASTER when EMaster.
void WriteSmallDatabase(const std::string& Folder, int Count, bool EMaster, double Price);

// Sets the hook of the steps of a replacement for the life of the object.
struct TStepHook {
    explicit TStepHook(std::function<void(const std::string&)> Hook);
    ~TStepHook();
    TStepHook(const TStepHook&) = delete;
    TStepHook& operator=(const TStepHook&) = delete;
};

// Makes a symbolic link at Link to Target; false where the system cannot
// (Wine, and Windows without the right to make links).
bool MakeSymlink(const std::string& Target, const std::string& Link);

Bytes ReadFile(const std::string& Path);

// A type's name as the source writes it: "metastock::EFOpenError".
std::string TypeName(const std::type_info& Type);
// Fails the test at Where: Expected was to be thrown, and Thrown (or
// nothing, when null) was.
void FailWithoutThrow(const std::source_location& Where, const std::type_info& Expected,
                      const std::exception_ptr& Thrown);

// Calls Call, which must throw an E, and gives a copy of what it threw. When
// Call throws nothing, or something other than an E, the test fails at the
// caller's line and the result is empty.
template <class E, class F>
std::optional<E> Thrown(F&& Call, std::source_location Where = std::source_location::current()) {
    try {
        std::forward<F>(Call)();
    } catch (const E& Error) {
        return Error;
    } catch (...) {
        FailWithoutThrow(Where, typeid(E), std::current_exception());
        return std::nullopt;
    }
    FailWithoutThrow(Where, typeid(E), nullptr);
    return std::nullopt;
}

// The message of the E that Call throws. When Call throws nothing, or
// something other than an E, the test fails at the caller's line and the text
// says that no E came.
template <class E, class F>
std::string MessageOf(F&& Call, std::source_location Where = std::source_location::current()) {
    const std::optional<E> Error = Thrown<E>(std::forward<F>(Call), Where);
    return Error ? Error->what() : "(no " + TypeName(typeid(E)) + " thrown)";
}

// The message of the EFolderInUse that Try raises, or "not refused".
std::string FolderInUseRefusal(const std::function<void()>& Try);

// Every entry of a folder by name: a file's bytes as text, "<folder>" for a
// folder, "<not a regular file>" for a pipe or a device. The database lock's file of Windows, which stays, is
// left out.
std::map<std::string, std::string> FolderContents(const std::string& Folder);
void WriteFile(const std::string& Path, const Bytes& Data);

// One MASTER record, field by field. Text fields are copied as given and
// padded with Pad to their width; dates are raw MBF words.
struct MasterEntry {
    uint8_t FileNumber = 1;
    uint8_t RecordLength = 28;
    uint8_t FieldCount = 7;
    std::string Name;
    uint32_t FirstDate = 0x95003658;  // 15 March 2005
    uint32_t LastDate = 0x95003668;   // 17 March 2005
    char Periodicity = 'D';
    std::string Symbol;
    char Pad = ' ';
};
Bytes MasterRecord(const MasterEntry& Entry);
// A MASTER header with FileCount (as 16 bits) and the records.
Bytes Master(uint16_t FileCount, const std::vector<MasterEntry>& Entries);
// A price file: a header record of RecordLength bytes with RecordCount, then
// the records, each a list of raw MBF words.
Bytes PriceFile(size_t RecordLength, uint16_t RecordCount, const std::vector<std::vector<uint32_t>>& Records);

#ifndef _WIN32
// Child processes, each of which runs a body and hands back the text it
// returns: its report, "child died" for a child that does not end well, or
// "uncaught: " and the message of what the body threw. Start forks from the
// calling thread, which must be the only one of the process: a fork while
// another thread holds a lock (the allocator's, the sanitizer's) leaves the
// child waiting on it for ever. The children wait until Release lets them
// all go at once. With a FileSizeLimit each child's RLIMIT_FSIZE is lowered
// first (SIGXFSZ ignored), so that a write past it fails with EFBIG: a real
// failing disk, not a mock.
class ChildProcesses {
public:
    explicit ChildProcesses(std::optional<rlim_t> FileSizeLimit = std::nullopt);
    // Kills the children whose reports were not taken, and waits for them.
    ~ChildProcesses();
    ChildProcesses(const ChildProcesses&) = delete;
    ChildProcesses& operator=(const ChildProcesses&) = delete;

    // Forks a child that runs Body once let go. Not after Release.
    void Start(const std::function<std::string()>& Body);
    void Release();
    // Releases the children, waits for each to end and gives their reports
    // in the order they were started.
    std::vector<std::string> Reports();

private:
    struct Child {
        pid_t Pid;
        int Report;  // the read end of its report pipe
    };
    std::optional<rlim_t> FFileSizeLimit;
    int FGo[2];  // -1 once closed
    std::vector<Child> FChildren;
};

// Runs each body in a child process of its own (above), all let go at once,
// and gives their reports in order.
std::vector<std::string> InChildProcesses(const std::vector<std::function<std::string()>>& Bodies,
                                          std::optional<rlim_t> FileSizeLimit = std::nullopt);
// Runs Body in a child process (above) and gives its report.
std::string InChildProcess(const std::function<std::string()>& Body,
                           std::optional<rlim_t> FileSizeLimit = std::nullopt);

// What can stand where a database file belongs without being a regular file:
// a named pipe with no writer (opening it for reading waits), a symbolic link
// to a device, a folder. Make puts one at Path, in place of what is there.
struct NotRegularFile {
    const char* What;
    const char* Reason;  // the reason an open of it gives
    void (*Make)(const std::string& Path);
};
const std::vector<NotRegularFile>& NotRegularFiles();

// The number of file descriptors this process holds open.
int OpenDescriptorCount();
#endif

}  // namespace testsupport
