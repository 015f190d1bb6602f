// Price records of many securities that arrive in any order, kept in one
// scratch file and handed back security by security, each in the order its
// records arrived. Memory is bounded: each security holds at most one chunk
// in memory; full chunks go to the file, which is made when the first chunk
// fills: a small table never touches the disk. The file has no name while it
// is in use (fmCreateScratch): a run that is killed leaves nothing behind,
// and no other program can open it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "metastock/platform/Classes.h"
#include "metastock/platform/SysUtils.h"

namespace metastock::cli {

// A failure of a spool's own scratch file: its creation, a write, a read back
// or its removal. Reason() is the reason alone, so that the caller can name
// what the user knows instead of the scratch file, which is ours and hidden.
class ESpoolError : public EWriteError {
public:
    ESpoolError(const std::string& Message, TSystemReason Reason)
        : EWriteError(Message, {}, std::move(Reason)) {}
};

class TRecordSpool {
public:
    // Keeps records of RecordLength bytes, in a scratch file in the folder
    // of FileName once they outgrow memory (FileName is the name it has, if
    // any, only while it is made). Every failure of the file raises
    // ESpoolError; one raised by OnRecords passes as it is.
    TRecordSpool(const std::string& FileName, size_t RecordLength);
    // Closes the file where Remove did not, which lets it go.
    ~TRecordSpool();
    TRecordSpool(const TRecordSpool&) = delete;
    TRecordSpool& operator=(const TRecordSpool&) = delete;

    // Appends one record of security Security (0 up).
    void Add(size_t Security, const uint8_t* Record);
    // Hands the records of Security to OnRecords in blocks, in arrival order;
    // OnRecords may change them in place. Unless Keep, they are then let go
    // and cannot be read again.
    void Read(size_t Security, const std::function<void(uint8_t* Records, size_t Count)>& OnRecords,
              bool Keep = false);
    // Closes the file, which lets it go.
    void Remove();

private:
    static constexpr size_t kChunkBytes = 32 * 1024;

    struct TSecurity {
        std::vector<uint8_t> Pending;  // records not yet in the file
        std::vector<int64_t> Chunks;   // offsets of its full chunks in the file
    };

    std::string FFileName;
    size_t FRecordLength;
    size_t FChunkBytes;                  // whole records, at most kChunkBytes
    std::unique_ptr<TFileStream> FFile;  // made with the first full chunk
    int64_t FEnd = 0;                    // where the next chunk goes
    std::vector<TSecurity> FSecurities;
};

}  // namespace metastock::cli
