// The window's commands on a full database: 255 securities of 65534 7-field
// records each (about 470 MB), made in a scratch folder under /tmp and
// removed at the end. "Write Stocks" runs beside "cp -r" of the same folder,
// so the figures show what the copy costs over moving the bytes; the peak
// resident memory of the whole process is reported with it. "Read Rates"
// times filling lvRates with one security and drawing it. "Open Chart" times a
// double-click on a security of 65534 records until its chart window is
// painted, beside reading its price file as plain bytes; "Pan Chart" one step
// of the arrow keys, painted, in a chart zoomed to its last two years.
//
// Run: build/bench/app_bench [--securities=N] (fewer securities when the disk
// is short; --securities=1 --benchmark_filter=Chart for the charts alone).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QTreeView>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Chart.h"
#include "ListModels.h"
#include "Main.h"

using namespace metastock;
namespace fs = std::filesystem;

namespace {

int Securities = MaxSecurities;
fs::path Scratch;
TForm1* Window = nullptr;

std::string Source() {
    return (Scratch / "source").string() + "/";
}
std::string Target() {
    return (Scratch / "target").string() + "/";
}

double PeakMemoryMB() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return static_cast<double>(Usage.ru_maxrss) / 1024.0;  // ru_maxrss is in kB
}

int64_t DatabaseBytes() {
    int64_t Bytes = 0;
    for (const auto& Entry : fs::directory_iterator(Source()))
        Bytes += static_cast<int64_t>(Entry.file_size());
    return Bytes;
}

// Prices that change from day to day, so no record is a copy of the last.
void WriteSourceDatabase() {
    TMetastockExport Export;
    Export.SetDirectory(Source());
    Export.Clear();
    for (int S = 0; S < Securities; ++S) {
        Export.AddSymbol("SECURITY " + IntToStr(S), "S" + IntToStr(S), MaxFieldCount);
        const TDateTime First = EncodeDate(1900, 1, 1);
        for (int Day = 0; Day < MaxPriceRecords; ++Day) {
            const double Price = 10.0 + S + (Day % 1000) * 0.01;
            Export.AddRate(First + Day, Price, Price + 0.5, Price - 0.5, Price + 0.25, 1000.0 + Day);
        }
        Export.CloseSymbol();
    }
    Export.WriteMaster();
}

// cp -r, and cp -r followed by sync: the durable copy a careful user makes,
// which is what Write Stocks promises (Arg 1).
void CopyFolder(benchmark::State& State) {
    const std::string Command =
        "cp -r '" + Source() + "' '" + Target() + "'" + (State.range(0) != 0 ? " && sync" : "");
    for (auto _ : State) {
        if (std::system(Command.c_str()) != 0) State.SkipWithError("cp -r failed");
        State.PauseTiming();
        fs::remove_all(Target());
        if (std::system("sync") != 0) State.SkipWithError("sync failed");
        State.ResumeTiming();
    }
    State.SetBytesProcessed(State.iterations() * DatabaseBytes());
}

// Each run writes into a new folder, as cp -r does: replacing files that are
// still being written back costs the file system extra work.
void FreshTarget(benchmark::State& State) {
    State.PauseTiming();
    fs::remove_all(Target());
    fs::create_directories(Target());
    // The disk settled, as before each cp -r.
    if (std::system("sync") != 0) State.SkipWithError("sync failed");
    State.ResumeTiming();
}

void WriteStocks(benchmark::State& State) {
    Window->edDirWrite->setText(QString::fromStdString(Target()));
    for (auto _ : State) {
        FreshTarget(State);
        Window->Button5Click();
    }
    State.SetBytesProcessed(State.iterations() * DatabaseBytes());
    State.counters["peak_MB"] = PeakMemoryMB();
    fs::remove_all(Target());
}

// The same copy straight from the import component into the export
// component, without the window: what the window adds is the difference.
void ComponentsCopy(benchmark::State& State) {
    TMetastockImport Import;
    Import.SetDirectory(Source());
    Import.ReadSymbols();
    TMetastockExport Export;
    Import.SetOnStockRate([&Export](TObject*, TDateTime Date, double Open, double High, double Low,
                                    double Close,
                                    double Volume) { Export.AddRate(Date, Open, High, Low, Close, Volume); });
    for (auto _ : State) {
        FreshTarget(State);
        Export.SetDirectory(Target());
        Export.Clear();
        for (int I = 0; I < Import.StockCount(); ++I) {
            TStockData Stock;
            Import.GetStock(I, Stock);
            Export.AddSymbol(Stock.Name, Stock.Symbol, Stock.FieldCount);
            Import.ReadRates(Stock.Symbol);
            Export.CloseSymbol();
        }
        Export.WriteMaster();
    }
    State.SetBytesProcessed(State.iterations() * DatabaseBytes());
    fs::remove_all(Target());
}

void ReadRates(benchmark::State& State) {
    Window->lvStocks->selectionModel()->setCurrentIndex(
        Window->StockList()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    for (auto _ : State) {
        Window->btnReadRatesClick();
        Window->lvRates->viewport()->repaint();
    }
    State.counters["rows"] = Window->RateList()->rowCount();
}

void SelectFirstSecurity() {
    Window->lvStocks->selectionModel()->setCurrentIndex(
        Window->StockList()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// From the double-click to the first painted picture of the window: read,
// build, show, paint.
void OpenChart(benchmark::State& State) {
    SelectFirstSecurity();
    for (auto _ : State) {
        Window->lvStocksDblClick();
        TChartWindow* Chart = Window->ChartOf({Window->MetastockImport1->Directory(), 1});
        benchmark::DoNotOptimize(Chart->grab());
        State.PauseTiming();
        State.counters["bars"] = static_cast<double>(Chart->Chart()->Shown().Bars.size());
        delete Chart;
        State.ResumeTiming();
    }
    State.counters["records"] = MaxPriceRecords;
}

// The same security's price file read into memory as plain bytes: what
// opening its chart costs at the least.
void ReadChartBytes(benchmark::State& State) {
    const fs::path File = fs::path(Source()) / "F1.dat";
    std::vector<char> Bytes(fs::file_size(File));
    for (auto _ : State) {
        std::ifstream Stream(File, std::ios::binary);
        Stream.read(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
        benchmark::DoNotOptimize(Bytes.data());
    }
    State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(Bytes.size()));
}

void PanChart(benchmark::State& State) {
    SelectFirstSecurity();
    Window->lvStocksDblClick();
    TChartWindow* Chart = Window->ChartOf({Window->MetastockImport1->Directory(), 1});
    TPriceChart* Prices = Chart->Chart();
    const TDateTime Last = Prices->Data().Rates.back().Date;
    Prices->ShowDates(Last - 730, Last);
    int Step = 0;
    for (auto _ : State) {
        // Back and forth, so that no step stops at an end.
        const Qt::Key Key = Step++ % 8 < 4 ? Qt::Key_Left : Qt::Key_Right;
        QKeyEvent Press(QEvent::KeyPress, Key, Qt::NoModifier);
        QApplication::sendEvent(Prices, &Press);
        benchmark::DoNotOptimize(Chart->grab());
    }
    State.counters["bars"] = static_cast<double>(Prices->Shown().Bars.size());
    delete Chart;
}

BENCHMARK(CopyFolder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(WriteStocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ComponentsCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ReadRates)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(OpenChart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(ReadChartBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(PanChart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication Application(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (int I = 1; I < argc; ++I)
        if (std::string(argv[I]).starts_with("--securities=")) Securities = std::atoi(argv[I] + 13);

    char Template[] = "/tmp/metastock-bench-XXXXXX";
    if (!mkdtemp(Template)) return 1;
    Scratch = Template;
    fs::create_directories(Source());
    WriteSourceDatabase();

    TForm1 Form;
    Window = &Form;
    Form.edDirRead->setText(QString::fromStdString(Source()));
    Form.Button1Click();
    Form.show();
    QApplication::processEvents();
    // The message that Write Stocks ends with is answered at once, as a
    // user would press OK.
    QTimer Answer;
    QObject::connect(&Answer, &QTimer::timeout, [] {
        if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) Box->accept();
    });
    Answer.start(1);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(Scratch);
    return 0;
}
