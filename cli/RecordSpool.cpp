#include "RecordSpool.h"

#include <filesystem>

#include "platform/SysUtils.h"

namespace metastock::cli {

TRecordSpool::TRecordSpool(const std::string& FileName, size_t RecordLength)
    : FFileName(FileName),
      FRecordLength(RecordLength),
      FChunkBytes(kChunkBytes / RecordLength * RecordLength),
      FFile(FileName, fmCreate) {}

void TRecordSpool::Add(size_t Security, const uint8_t* Record) {
    if (Security >= FSecurities.size()) FSecurities.resize(Security + 1);
    TSecurity& Entry = FSecurities[Security];
    if (Entry.Pending.capacity() < FChunkBytes) Entry.Pending.reserve(FChunkBytes);
    Entry.Pending.insert(Entry.Pending.end(), Record, Record + FRecordLength);
    if (Entry.Pending.size() < FChunkBytes) return;
    if (FFile.Position() != FEnd) FFile.Seek(FEnd);
    FFile.WriteBuffer(Entry.Pending.data(), Entry.Pending.size());
    Entry.Chunks.push_back(FEnd);
    FEnd += static_cast<int64_t>(Entry.Pending.size());
    Entry.Pending.clear();
}

void TRecordSpool::Read(size_t Security,
                        const std::function<void(uint8_t* Records, size_t Count)>& OnRecords) {
    if (Security >= FSecurities.size()) return;
    TSecurity& Entry = FSecurities[Security];
    std::vector<uint8_t> Chunk(FChunkBytes);
    for (const int64_t Offset : Entry.Chunks) {
        FFile.Seek(Offset);
        FFile.ReadBuffer(Chunk.data(), Chunk.size());
        OnRecords(Chunk.data(), Chunk.size() / FRecordLength);
    }
    if (!Entry.Pending.empty()) OnRecords(Entry.Pending.data(), Entry.Pending.size() / FRecordLength);
    Entry = TSecurity{};  // its memory is no longer needed
}

void TRecordSpool::Remove() {
    FFile.Close();
    std::error_code Error;
    std::filesystem::remove(PathOfText(FFileName), Error);
    if (Error) throw EWriteError("Cannot remove file " + FFileName + ": " + Error.message());
}

}  // namespace metastock::cli
