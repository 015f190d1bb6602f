// Output of the tool: a buffered stream over a file descriptor that keeps the
// system's reason of a failed write, and text made safe for a terminal.
#pragma once

#include <iosfwd>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace metastock::cli {

// Writes to a file descriptor in blocks of 64 KiB (larger writes go straight
// through) and remembers the first failed write's errno, so that a message
// can give the reason for the file or stream the user named. Writes nothing
// more after a failure. The descriptor stays open.
class TDescriptorBuffer : public std::streambuf {
public:
    explicit TDescriptorBuffer(int Handle);
    ~TDescriptorBuffer() override;
    TDescriptorBuffer(const TDescriptorBuffer&) = delete;
    TDescriptorBuffer& operator=(const TDescriptorBuffer&) = delete;

    // The errno of the first failed write, 0 while none failed.
    int Error() const noexcept { return FError; }
    // Fails every write from now on with Error, for a descriptor known to be
    // unusable.
    void Refuse(int Error) noexcept { FError = Error; }

protected:
    std::streamsize xsputn(const char* Data, std::streamsize Count) override;
    int_type overflow(int_type C) override;
    int sync() override;

private:
    bool WriteAll(const char* Data, size_t Count);
    bool FlushBuffer();

    int FHandle;
    int FError = 0;
    std::vector<char> FBuffer;
};

// Flushes Out and raises EWriteError "Cannot write to NAME: REASON" when it
// or an earlier write failed; the reason comes from a TDescriptorBuffer.
void FlushOrFail(std::ostream& Out, const std::string& Name);

// Text as a terminal shows it without acting on it: control characters
// (below 32, and 127) written as \xHH, the C1 controls U+0080 to U+009F as
// \u00HH, so that no byte of a name can move the cursor, change colours or
// retitle the window. Text is UTF-8.
std::string EscapeForTerminal(std::string_view Text);

}  // namespace metastock::cli
