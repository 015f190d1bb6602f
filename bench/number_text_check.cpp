// Checks every finite value that an MBF word holds against the text that the
// tool writes for it: AppendNumber's text, read back as from-csv reads a
// number (a double, then DoubleToMBF), must give the same word. Prints each
// value that does not come back, and a summary; exit status 1 if any.
//
//   number_text_check [THREADS]
//
// The words are the 2 x 254 x 2^23 with exponent bytes 2 to 255 (bytes 0 and
// 1 read as zero, which is written back as the word of 0). It takes minutes.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Csv.h"
#include "metastock/Format.h"

namespace {

using namespace metastock;
using metastock::cli::AppendNumber;

struct TResult {
    uint64_t Checked = 0;
    uint64_t Failed = 0;
    size_t LongestText = 0;
};

// The words of exponent bytes First to Last - 1, both signs.
TResult CheckExponents(uint32_t First, uint32_t Last, std::mutex& Print) {
    TResult Result;
    std::string Text;
    for (uint32_t Exponent = First; Exponent < Last; ++Exponent)
        for (uint32_t Low = 0; Low < (1u << 24); ++Low) {
            const uint32_t Word = Exponent << 24 | Low;
            const double Value = MBFToDouble(Word);
            Text.clear();
            AppendNumber(Text, Value);
            double Back = 0.0;
            const auto Parsed = std::from_chars(Text.data(), Text.data() + Text.size(), Back);
            ++Result.Checked;
            if (Text.size() > Result.LongestText) Result.LongestText = Text.size();
            if (Parsed.ec != std::errc() || Parsed.ptr != Text.data() + Text.size() ||
                DoubleToMBF(Back) != Word) {
                ++Result.Failed;
                const std::lock_guard<std::mutex> Lock(Print);
                std::printf("%08x %s does not come back\n", Word, Text.c_str());
            }
        }
    return Result;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned Threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 1;
    constexpr uint32_t kFirst = 2, kEnd = 256;
    std::mutex Print;
    std::vector<TResult> Results(Threads);
    std::vector<std::thread> Workers;
    for (unsigned T = 0; T < Threads; ++T)
        Workers.emplace_back([&, T] {
            const uint32_t Span = (kEnd - kFirst + Threads - 1) / Threads;
            const uint32_t From = kFirst + T * Span, To = std::min(kEnd, From + Span);
            if (From < To) Results[T] = CheckExponents(From, To, Print);
        });
    for (std::thread& Worker : Workers) Worker.join();
    TResult Total;
    for (const TResult& R : Results) {
        Total.Checked += R.Checked;
        Total.Failed += R.Failed;
        Total.LongestText = std::max(Total.LongestText, R.LongestText);
    }
    std::printf("%llu values checked, %llu do not come back; longest text %zu characters\n",
                static_cast<unsigned long long>(Total.Checked), static_cast<unsigned long long>(Total.Failed),
                Total.LongestText);
    return Total.Failed == 0 ? 0 : 1;
}
