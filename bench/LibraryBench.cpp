// Speed of the format code and the two components, each beside a plain read or
// write of the same bytes. Run: build/bench/metastock_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "metastock/Metastock.h"

using namespace metastock;

namespace {

constexpr int kRecords = 65534;
// Seven 4-byte values make a 28-byte record, and the header takes the room of one record: (65534 +
// 1) * 28 = 1834980 bytes.
constexpr size_t kFileSize = (kRecords + 1) * 28;

// The peak never falls during a run, so the difference of two calls shows only growth beyond the
// highest use so far. Linux gives it in kilobytes.
long PeakRssKb() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_maxrss;
}

// A scratch folder holding one security of 65534 7-field records.
struct Database {
    std::string Dir;
    Database() {
        // mkdtemp replaces the six X characters in place, so the path must be in a buffer it can
        // write to.
        std::string Template = (std::filesystem::temp_directory_path() / "metastock-bench-XXXXXX").string();
        // The closing slash matters, as the benchmarks append "F1.dat" and "out" to Dir directly.
        Dir = std::string(mkdtemp(Template.data())) + "/";
        TMetastockExport Export;
        Export.SetDirectory(Dir);
        Export.AddSymbol("BENCH", "B", 7);
        for (int I = 0; I < kRecords; ++I) Export.AddRate(2 + I, 10.5 + I % 7, 11, 10, 10.75, 1000 + I);
        Export.CloseSymbol();
        Export.WriteMaster();
    }
    ~Database() { std::filesystem::remove_all(Dir); }
};

// Built at the first call, before the caller's timed loop, and removed when the program ends. A
// run filtered to the conversion benchmarks writes no database.
Database& Shared() {
    static Database D;
    return D;
}

std::vector<uint32_t> RandomWords(uint32_t Low, uint32_t High) {
    // The fixed seed gives each run the same words, so that timings can be compared.
    std::mt19937 Random(1);
    std::uniform_int_distribution<uint32_t> Pick(Low, High);
    std::vector<uint32_t> Words(4096);
    for (auto& W : Words) W = Pick(Random);
    return Words;
}

void BM_MBFToDouble(benchmark::State& State) {
    const auto Words = RandomWords(0, 0xFFFFFFFF);
    for (auto _ : State)
        for (uint32_t W : Words) benchmark::DoNotOptimize(MBFToDouble(W));
    // One iteration converts the whole vector, so the rate is per word, not per pass.
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * Words.size()));
}
BENCHMARK(BM_MBFToDouble);

void BM_DateCodeToDateTime(benchmark::State& State) {
    std::vector<double> Codes;
    // Every third day from 30000 to 30000 + 3 * 4095 = 42285, about 1982 to 2015. The codes are
    // made here so that encoding them is not timed.
    for (TDateTime D = 30000; Codes.size() < 4096; D += 3) Codes.push_back(DateTimeToDateCode(D));
    for (auto _ : State)
        for (double C : Codes) benchmark::DoNotOptimize(DateCodeToDateTime(C));
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * Codes.size()));
}
BENCHMARK(BM_DateCodeToDateTime);

void BM_ReadRates(benchmark::State& State) {
    TMetastockImport Import;
    Import.SetDirectory(Shared().Dir);
    Import.ReadSymbols();
    double Sum = 0;
    Import.SetOnStockRate(
        [&](TObject*, TDateTime, double, double, double, double Close, double) { Sum += Close; });
    Import.ReadRates("B");  // warm the page cache and the allocator
    // Taken after the warm-up read, so that the counter shows only what repeated reads add.
    const long Before = PeakRssKb();
    for (auto _ : State) {
        Import.ReadRates("B");
        benchmark::DoNotOptimize(Sum);
    }
    State.counters["rss_growth_kb"] = static_cast<double>(PeakRssKb() - Before);
    State.SetItemsProcessed(State.iterations() * kRecords);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * kFileSize));
}
BENCHMARK(BM_ReadRates)->Unit(benchmark::kMicrosecond);

// The block decoder behind the Python package: every value into columns,
// which are reused here as a warm allocator would give them back.
void BM_ReadStockColumns(benchmark::State& State) {
    TMetastockImport Import;
    Import.SetDirectory(Shared().Dir);
    Import.ReadSymbols();
    std::vector<double> Columns[7];
    for (auto& Column : Columns) Column.resize(kRecords);
    // The count is ignored because each column already has kRecords values. The columns must not
    // be resized from here on, or the pointers handed out would dangle.
    const auto Allocate = [&](size_t) {
        return TRateColumns{Columns[0].data(), Columns[1].data(), Columns[2].data(), Columns[3].data(),
                            Columns[4].data(), Columns[5].data(), Columns[6].data()};
    };
    Import.ReadStockColumns(0, Allocate);  // warm the page cache
    const long Before = PeakRssKb();
    for (auto _ : State) {
        Import.ReadStockColumns(0, Allocate);
        benchmark::DoNotOptimize(Columns[4].data());
    }
    State.counters["rss_growth_kb"] = static_cast<double>(PeakRssKb() - Before);
    State.SetItemsProcessed(State.iterations() * kRecords);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * kFileSize));
}
BENCHMARK(BM_ReadStockColumns)->Unit(benchmark::kMicrosecond);

// The same file's bytes read into memory with plain POSIX calls.
void BM_PlainRead(benchmark::State& State) {
    // The price file that the two import benchmarks decode, so the difference in time is the cost
    // of decoding.
    const std::string File = Shared().Dir + "F1.dat";
    std::vector<char> Bytes(kFileSize);
    for (auto _ : State) {
        const int Fd = open(File.c_str(), O_RDONLY);
        size_t Done = 0;
        // read may return fewer bytes than asked for, so the loop goes on from Done until the
        // buffer is full, the file ends or a read fails.
        for (ssize_t N; Done < Bytes.size() && (N = read(Fd, Bytes.data() + Done, Bytes.size() - Done)) > 0;)
            Done += static_cast<size_t>(N);
        close(Fd);
        benchmark::DoNotOptimize(Bytes.data());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * kFileSize));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMicrosecond);

void BM_AddRate(benchmark::State& State) {
    TMetastockExport Export;
    // A folder of its own, so that the export does not replace the F1.dat that the read benchmarks
    // use.
    Export.SetDirectory(Shared().Dir + "out");
    std::filesystem::create_directories(Shared().Dir + "out");
    long Before = 0;
    for (auto _ : State) {
        Export.Clear();
        Export.AddSymbol("BENCH", "B", 7);
        for (int I = 0; I < kRecords; ++I) Export.AddRate(2 + I, 10.5, 11, 10, 10.75, 1000 + I);
        Export.CloseSymbol();
        // Taken once, after the first file is written, so that buffers set up by that pass do not
        // count as growth. Zero means not yet taken.
        if (Before == 0) Before = PeakRssKb();
    }
    State.counters["rss_growth_kb"] = static_cast<double>(PeakRssKb() - Before);
    State.SetItemsProcessed(State.iterations() * kRecords);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * kFileSize));
}
BENCHMARK(BM_AddRate)->Unit(benchmark::kMicrosecond);

// The same number of bytes written with plain POSIX calls, 64 KiB at a time.
void BM_PlainWrite(benchmark::State& State) {
    const std::string File = Shared().Dir + "plain.dat";
    const std::vector<char> Chunk(64 * 1024, 'x');
    for (auto _ : State) {
        const int Fd = open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (size_t Done = 0; Done < kFileSize;) {
            // With full writes this makes 28 calls: 27 of 65536 bytes and a last one of 1834980 -
            // 1769472 = 65508.
            const ssize_t N = write(Fd, Chunk.data(), std::min(Chunk.size(), kFileSize - Done));
            // Without this a failed write would leave Done where it is and the loop would never
            // end.
            if (N <= 0) break;
            Done += static_cast<size_t>(N);
        }
        close(Fd);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * kFileSize));
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
