// The parts of the component and stream classes that do not depend on the
// platform: owner-based lifetime and the stream's buffering. The file calls
// themselves are in ClassesPosix.cpp and ClassesWin32.cpp.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>

#include "metastock/platform/Classes.h"
#include "metastock/platform/SysUtils.h"

namespace metastock {

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    // Destroy owned components last-created first; each one unlinks itself.
    while (!FComponents.empty()) delete FComponents.back();
    if (FOwner) {
        auto& Siblings = FOwner->FComponents;
        Siblings.erase(std::remove(Siblings.begin(), Siblings.end(), this), Siblings.end());
    }
}

void TFileStream::FlushWrites() {
    if (!FWriting) return;
    // Forget the pending bytes before writing them, so that a failed write is
    // reported once and not again by the destructor.
    const size_t Pending = FFill;
    FWriting = false;
    FFill = 0;
    WriteAll(FBuffer.get(), Pending);
}

size_t TFileStream::Read(void* Buffer, size_t Count) {
    FlushWrites();
    auto* Out = static_cast<uint8_t*>(Buffer);
    size_t Done = 0;
    while (Done < Count) {
        if (FBufferStart < FFill) {
            const size_t Take = std::min(Count - Done, FFill - FBufferStart);
            std::memcpy(Out + Done, FBuffer.get() + FBufferStart, Take);
            FBufferStart += Take;
            Done += Take;
            continue;
        }
        // Large reads go straight to the caller; small ones fill the read-ahead.
        const bool Direct = Count - Done >= BufferSize / 2;
        if (!Direct && !FBuffer) FBuffer = std::make_unique_for_overwrite<uint8_t[]>(BufferSize);
        uint8_t* Target = Direct ? Out + Done : FBuffer.get();
        const size_t Want = Direct ? Count - Done : BufferSize;
        const size_t Got = ReadSome(Target, Want);
        FBufferStart = 0;
        FFill = Direct ? 0 : Got;
        if (Direct) Done += Got;
        if (Got == 0) break;
    }
    FPosition += static_cast<int64_t>(Done);
    return Done;
}

void TFileStream::ReadBuffer(void* Buffer, size_t Count) {
    const size_t Done = Read(Buffer, Count);
    if (Done != Count)
        throw EReadError("File " + FFileName + " ends " + IntToStr(static_cast<int64_t>(Count - Done)) +
                         " bytes early, at offset " + IntToStr(FPosition));
}

void TFileStream::PrepareWrite(size_t Count) {
    if (!FWriting) {
        // Drop the read-ahead and put the file offset where the stream stands.
        if (FFill > 0) Seek(FPosition);
        if (!FBuffer) FBuffer = std::make_unique_for_overwrite<uint8_t[]>(BufferSize);
        FWriting = true;
    }
    if (Count > BufferSize - FFill) {
        FlushWrites();
        FWriting = true;
    }
}

void TFileStream::WriteBufferSlow(const uint8_t* Data, size_t Count) {
    // Large writes go straight to the file, as large reads come straight
    // from it; small ones gather in the buffer.
    if (Count >= BufferSize / 2) {
        PrepareWrite(BufferSize);  // writes out what is pending
        WriteAll(Data, Count);
        FPosition += static_cast<int64_t>(Count);
        return;
    }
    std::memcpy(Reserve(Count), Data, Count);
    Commit(Count);
}

void TFileStream::CopyFrom(TFileStream& Source, int64_t Offset, size_t Count) {
    // What is buffered goes out first; the system then appends at the file's
    // own position.
    PrepareWrite(0);
    FlushWrites();
    size_t Done = MoveFrom(Source, Offset, Count);
    FPosition += static_cast<int64_t>(Done);
    if (Done == Count) return;
    // The rest is read from Source where it lies, which goes back to where
    // it stood once the bytes are across.
    const int64_t Back = Source.Position();
    Source.Seek(Offset + static_cast<int64_t>(Done));
    while (Done < Count) {
        const size_t Take = std::min(BufferSize, Count - Done);
        Source.ReadBuffer(FBuffer.get(), Take);
        WriteAll(FBuffer.get(), Take);
        FPosition += static_cast<int64_t>(Take);
        Done += Take;
    }
    Source.Seek(Back);
}

std::string TDatabaseLock::Refusal(const std::string& Folder, TKind Kind, bool OnlyReaders) {
    // The folder's lock alone does not tell who holds it: anyone who may
    // read the folder may. A writer of ours also holds the lock of its new
    // folder inside, which only one who may write the folder can make.
    bool Writer = false;
    if (!OnlyReaders) {
        std::error_code Error;
        for (const auto& Entry :
             std::filesystem::directory_iterator(PathOfText(IncludeTrailingPathDelimiter(Folder)), Error)) {
            const std::string Name = TextOfPath(Entry.path().filename());
            if (Name.rfind(WriterFolderPrefix, 0) == 0 &&
                TFolderLock::HeldElsewhere(TextOfPath(Entry.path()))) {
                Writer = true;
                break;
            }
        }
    }
    const std::string Holder = OnlyReaders ? "another program is reading it"
                               : Writer    ? "another program is writing it"
                                           : "it is locked by another program (reading or writing it)";
    return (Kind == dlWrite ? "Cannot write into folder " : "Cannot read folder ") + Folder + ": " + Holder;
}

namespace {
std::atomic<int64_t>& LockWait() {
    static std::atomic<int64_t> Milliseconds{0};
    return Milliseconds;
}
}  // namespace

void TDatabaseLock::SetWait(std::chrono::milliseconds Wait) noexcept {
    LockWait() = Wait.count();
}

std::chrono::milliseconds TDatabaseLock::Wait() noexcept {
    return std::chrono::milliseconds(LockWait().load());
}

}  // namespace metastock
