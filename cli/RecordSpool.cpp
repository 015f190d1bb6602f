/*
 * Gathers fixed-length records per security in memory and moves each block that fills up to the
 * end of one shared file, noting its offset. Reading a security replays its blocks by offset, then
 * the remainder still in memory, which gives arrival order. Remove comes after the last Read,
 * since blocks in the file cannot be reached once it is closed.
 */
#include "RecordSpool.h"

#include "metastock/platform/SysUtils.h"

namespace metastock::cli {

namespace {

// Raises the ESpoolError of Failure, a failure of the scratch file FileName,
// with the system's reason, or, for a failure of no system call (a short
// read), what its message says after the file's name.
[[noreturn]] void RaiseSpoolError(const EStreamError& Failure, const std::string& FileName) {
    TSystemReason Reason = Failure.SystemReason();
    if (Reason.Text.empty()) {
        Reason.Text = Failure.what();
        // With FileName "a/b", a message ending in "a/b: short read" leaves "short read"; a
        // message without the name stays whole.
        if (const size_t At = Reason.Text.find(FileName + ": "); At != std::string::npos)
            Reason.Text.erase(0, At + FileName.size() + 2);
    }
    throw ESpoolError(MessageWithReason(Failure), std::move(Reason));
}

}  // namespace

// The chunk size is rounded down to whole records: 28-byte records give 1170 * 28 = 32760 bytes.
// RecordLength must be from 1 to kChunkBytes.
TRecordSpool::TRecordSpool(const std::string& FileName, size_t RecordLength)
    : FFileName(FileName),
      FRecordLength(RecordLength),
      FChunkBytes(kChunkBytes / RecordLength * RecordLength) {}

TRecordSpool::~TRecordSpool() = default;

void TRecordSpool::Add(size_t Security, const uint8_t* Record) {
    if (Security >= FSecurities.size()) FSecurities.resize(Security + 1);
    TSecurity& Entry = FSecurities[Security];
    Entry.Pending.insert(Entry.Pending.end(), Record, Record + FRecordLength);
    if (Entry.Pending.size() < FChunkBytes) return;
    try {
        if (!FFile) FFile = std::make_unique<TFileStream>(FFileName, fmCreateScratch);
        // A Read between two Adds leaves the position elsewhere, and writing there would overwrite
        // another chunk.
        if (FFile->Position() != FEnd) FFile->Seek(FEnd);
        FFile->WriteBuffer(Entry.Pending.data(), Entry.Pending.size());
    } catch (const EStreamError& Failure) {
        RaiseSpoolError(Failure, FFileName);
    }
    Entry.Chunks.push_back(FEnd);
    FEnd += static_cast<int64_t>(Entry.Pending.size());
    Entry.Pending.clear();
}

void TRecordSpool::Read(size_t Security, const std::function<void(uint8_t* Records, size_t Count)>& OnRecords,
                        bool Keep) {
    if (Security >= FSecurities.size()) return;
    TSecurity& Entry = FSecurities[Security];
    std::vector<uint8_t> Chunk(FChunkBytes);
    for (const int64_t Offset : Entry.Chunks) {
        try {
            FFile->Seek(Offset);
            FFile->ReadBuffer(Chunk.data(), Chunk.size());
        } catch (const EStreamError& Failure) {
            RaiseSpoolError(Failure, FFileName);
        }
        OnRecords(Chunk.data(), Chunk.size() / FRecordLength);
    }
    // This block is the stored bytes, not a copy, so with Keep a change by OnRecords shows in the
    // next Read.
    if (!Entry.Pending.empty()) OnRecords(Entry.Pending.data(), Entry.Pending.size() / FRecordLength);
    if (!Keep) Entry = TSecurity{};  // its memory is no longer needed
}

void TRecordSpool::Remove() {
    if (!FFile) return;
    // Taking the file out first leaves FFile null even if Close throws, so a second Remove does
    // nothing.
    const std::unique_ptr<TFileStream> File = std::move(FFile);
    try {
        File->Close();
    } catch (const EStreamError& Failure) {
        RaiseSpoolError(Failure, FFileName);
    }
}

}  // namespace metastock::cli
