/*
 * Small writes collect in the put area and reach the descriptor when the block fills, on a flush
 * or at destruction, through FlushBuffer and WriteAll. A failed write sets FError, which stops
 * later writes and gives FlushOrFail the reason for its exception. The terminal escaping stands
 * apart and shares no state with this.
 */
#include "Output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "metastock/platform/SysUtils.h"

namespace metastock::cli {

namespace {
constexpr size_t kBlock = 64 * 1024;
}

TDescriptorBuffer::TDescriptorBuffer(int Handle) : FHandle(Handle), FBuffer(kBlock) {
    setp(FBuffer.data(), FBuffer.data() + FBuffer.size());
}

TDescriptorBuffer::~TDescriptorBuffer() {
    // The result is dropped here, so a caller that must learn of a failure calls FlushOrFail
    // first.
    FlushBuffer();
}

bool TDescriptorBuffer::WriteAll(const char* Data, size_t Count) {
    // Having nothing to write succeeds even after a failure or Refuse.
    if (Count == 0) return true;
    if (FError != 0) return false;
    for (size_t Done = 0; Done < Count;) {
        const auto Written =
            ::write(FHandle, Data + Done, static_cast<unsigned>(std::min(Count - Done, kBlock)));
        if (Written < 0 && errno == EINTR) continue;
        if (Written <= 0) {
            // A write of zero bytes sets no errno; ending here also keeps the loop from spinning.
            FError = Written < 0 ? errno : ENOSPC;
            return false;
        }
        Done += static_cast<size_t>(Written);
    }
    return true;
}

bool TDescriptorBuffer::FlushBuffer() {
    const size_t Count = static_cast<size_t>(pptr() - pbase());
    // The put area is emptied before the write, so bytes that fail to go out are not tried again.
    setp(FBuffer.data(), FBuffer.data() + FBuffer.size());
    return WriteAll(FBuffer.data(), Count);
}

std::streamsize TDescriptorBuffer::xsputn(const char* Data, std::streamsize Count) {
    const auto Size = static_cast<size_t>(Count);
    if (Size <= static_cast<size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), Data, Size);
        pbump(static_cast<int>(Size));
        return Count;
    }
    // Pending bytes go first to keep the order: with 65000 held, 1000 more do not fit in the
    // remaining 536, so the 65000 are written and the 1000 held.
    if (!FlushBuffer()) return 0;
    if (Size >= FBuffer.size()) return WriteAll(Data, Size) ? Count : 0;
    std::memcpy(pptr(), Data, Size);
    pbump(static_cast<int>(Size));
    return Count;
}

TDescriptorBuffer::int_type TDescriptorBuffer::overflow(int_type C) {
    if (!FlushBuffer()) return traits_type::eof();
    // With no character to store this is only a flush, and returning eof would signal failure.
    if (traits_type::eq_int_type(C, traits_type::eof())) return traits_type::not_eof(C);
    *pptr() = traits_type::to_char_type(C);
    pbump(1);
    return C;
}

int TDescriptorBuffer::sync() {
    return FlushBuffer() ? 0 : -1;
}

void FlushOrFail(std::ostream& Out, const std::string& Name) {
    if (Out.flush()) return;
    const auto* Buffer = dynamic_cast<const TDescriptorBuffer*>(Out.rdbuf());
    const int Error = Buffer && Buffer->Error() != 0 ? Buffer->Error() : EIO;
    throw EWriteError("Cannot write to " + Name + ": " + std::strerror(Error), {}, ErrnoReason(Error));
}

std::string EscapeForTerminal(std::string_view Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (size_t I = 0; I < Text.size();) {
        const auto Byte = static_cast<unsigned char>(Text[I]);
        // A byte that begins no UTF-8 character passes as it is.
        const TUtf8Char Char = Byte < 0x80 ? TUtf8Char{Byte, 1} : DecodeUtf8(Text.substr(I));
        // An undecodable byte has length 0; stepping at least 1 keeps the loop moving.
        const size_t Length = std::max<size_t>(1, Char.Length);
        char Escaped[8];
        // Line feeds and tabs are escaped too: byte 0A becomes \x0A.
        if (Char.Length != 0 && (Char.Code < 0x20 || Char.Code == 0x7F)) {
            std::snprintf(Escaped, sizeof Escaped, "\\x%02X", static_cast<unsigned>(Char.Code));
            Out += Escaped;
        } else if (Char.Code >= 0x80 && Char.Code <= 0x9F) {
            std::snprintf(Escaped, sizeof Escaped, "\\u%04X", static_cast<unsigned>(Char.Code));
            Out += Escaped;
        } else
            Out.append(Text.substr(I, Length));
        I += Length;
    }
    return Out;
}

}  // namespace metastock::cli
