#include <QAreaSeries>
#include <QCandlestickSeries>
#include <QCandlestickSet>
#include <QChart>
#include <QDateTimeAxis>
#include <QImage>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTreeView>
#include <QValueAxis>
#include <QWheelEvent>

#include "Chart.h"
#include "ListModels.h"
#include "Main.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "TextForms.h"

using namespace metastock;
using testsupport::TempDir;

namespace {

// Count records on weekdays from Start, with prices in quarters so that they
// survive the 4-byte reals of the price files unchanged.
std::vector<TPriceRecord> TradingDays(TDateTime Start, int Count) {
    std::vector<TPriceRecord> Rates;
    for (TDateTime Day = Start; static_cast<int>(Rates.size()) < Count; Day += 1.0) {
        if (static_cast<int>(Day) % 7 < 2) continue;  // Saturday and Sunday
        const int I = static_cast<int>(Rates.size());
        const double Open = 10.0 + (I % 7) * 0.25;
        Rates.push_back({Day, Open, Open + 1.5, Open - 0.75, Open + (I % 3 - 1) * 0.5, 1000.0 + 250.0 * I});
    }
    return Rates;
}

const std::vector<TSecurity> Securities = {
    {"ACME CORP", "ACM", 5, TradingDays(EncodeDate(2024, 3, 1), 40)},
    {"CAF\xC9 S.A.", "CAF\xC9", 6, TradingDays(EncodeDate(2023, 12, 20), 30)},
    {"BIG ONE", "BIG", 7, TradingDays(EncodeDate(2024, 1, 2), 50)},
};

// A security as ReadChartData would return it.
TChartData DataOf(const TSecurity& Security) {
    TChartData Data;
    Data.Stock.Name = Security.Name;
    Data.Stock.Symbol = Security.Symbol;
    Data.Stock.FieldCount = Security.FieldCount;
    Data.Rates = Security.Rates;
    return Data;
}

QDate DateOf(TDateTime Date) {
    return QDate(1899, 12, 30).addDays(static_cast<qint64>(Date));
}

template <class TSeries>
TSeries* SeriesOf(const TPriceChart& Chart) {
    for (QAbstractSeries* Series : Chart.chart()->series())
        if (auto* Found = qobject_cast<TSeries*>(Series)) return Found;
    return nullptr;
}

// The main window after "Read Stocks" of Folder.
struct TReadWindow {
    explicit TReadWindow(std::string Source) : Folder(std::move(Source)) {
        Window.edDirRead->setText(QString::fromStdString(Folder));
        Window.Button1->click();
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
    }
    void DoubleClick(int Row) {
        const QRect Cell = Window.lvStocks->visualRect(Window.StockList()->index(Row, 0));
        // QTest's double click alone sends no first click, which the view
        // needs to know the row pressed.
        QTest::mouseClick(Window.lvStocks->viewport(), Qt::LeftButton, {}, Cell.center());
        QTest::mouseDClick(Window.lvStocks->viewport(), Qt::LeftButton, {}, Cell.center());
    }
    // The open chart of the security with price file F<FileNumber>.dat.
    TChartWindow* ChartOf(int FileNumber) const { return Window.ChartOf({Folder, FileNumber}); }
    std::string Folder;
    TForm1 Window;
};

// Sends the wheel turn of Notches notches at Position of the chart.
void Wheel(TPriceChart& Chart, QPointF Position, int Notches) {
    QWheelEvent Event(Position, Chart.viewport()->mapToGlobal(Position), {}, {0, 120 * Notches}, Qt::NoButton,
                      {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Chart.viewport(), &Event);
}

}  // namespace

class ChartTest : public QObject {
    Q_OBJECT

private slots:
    void aChartDrawsExactlyTheSecuritysRecords_data() {
        QTest::addColumn<int>("Row");
        QTest::newRow("5 fields: close line") << 0;
        QTest::newRow("6 fields: candlesticks") << 1;
        QTest::newRow("7 fields: candlesticks") << 2;
    }
    void aChartDrawsExactlyTheSecuritysRecords() {
        QFETCH(int, Row);
        const TSecurity& Security = Securities[static_cast<size_t>(Row)];
        TempDir Source;
        WriteDatabase(Source.Path(), Securities);
        TReadWindow Read(Source.Path());
        Read.DoubleClick(Row);

        const TChartWindow* Window = Read.ChartOf(Row + 1);
        QVERIFY(Window && Window->isVisible());
        const TPriceChart& Chart = *Window->Chart();
        const QString Title =
            FromWindows1252(Security.Symbol) + QStringLiteral(" \u2013 ") + FromWindows1252(Security.Name);
        QCOMPARE(Chart.chart()->title(), Title);
        QCOMPARE(Window->windowTitle(), Title);
        QCOMPARE(Chart.Shown().Period, TBarPeriod::Day);

        const auto* Candles = SeriesOf<QCandlestickSeries>(Chart);
        const auto* Line = SeriesOf<QLineSeries>(Chart);
        QVERIFY(Candles && Line);
        const size_t Count = Security.Rates.size();
        if (Security.FieldCount == 5) {
            QVERIFY(Line->isVisible() && !Candles->isVisible());
            QCOMPARE(static_cast<size_t>(Line->count()), Count);
            for (size_t I = 0; I < Count; ++I)
                QCOMPARE(Line->at(static_cast<int>(I)).y(), Security.Rates[I].Close);
        } else {
            QVERIFY(Candles->isVisible() && !Line->isVisible());
            QCOMPARE(static_cast<size_t>(Candles->count()), Count);
            for (size_t I = 0; I < Count; ++I) {
                const QCandlestickSet* Set = Candles->sets()[static_cast<qsizetype>(I)];
                const TPriceRecord& R = Security.Rates[I];
                QCOMPARE(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(Set->timestamp())).date(),
                         DateOf(R.Date));
                QCOMPARE((std::array{Set->open(), Set->high(), Set->low(), Set->close()}),
                         (std::array{R.Open, R.High, R.Low, R.Close}));
            }
        }
        // The volume bars: four corners each, as high as the volume.
        const QList<QPointF> Volume = SeriesOf<QAreaSeries>(Chart)->upperSeries()->points();
        QCOMPARE(static_cast<size_t>(Volume.size()), 4 * Count);
        for (size_t I = 0; I < Count; ++I)
            QCOMPARE(Volume[static_cast<qsizetype>(4 * I + 1)].y(), Security.Rates[I].Volume);

        // The lists are as "Read Stocks" left them.
        QCOMPARE(Read.Window.StockList()->rowCount(), 3);
        QCOMPARE(Read.Window.RateList()->rowCount(), 0);
    }

    void oneChartWindowPerSecurityClosedWithTheMainWindow() {
        TempDir Source;
        WriteDatabase(Source.Path(), Securities);
        TReadWindow Read(Source.Path());
        Read.DoubleClick(0);
        QPointer<TChartWindow> First = Read.ChartOf(1);
        QVERIFY(First);

        // Enter on the same row reads it again into the same window, which
        // keeps its zoom.
        QTest::keyClick(First->Chart(), Qt::Key_Up);
        const TDateTime Shown = First->Chart()->FirstShown();
        Read.Window.lvStocks->setFocus();
        QTest::keyClick(Read.Window.lvStocks, Qt::Key_Return);
        QCOMPARE(Read.ChartOf(1), First.data());
        QCOMPARE(First->Chart()->FirstShown(), Shown);

        Read.DoubleClick(2);
        QPointer<TChartWindow> Second = Read.ChartOf(3);
        QVERIFY(Second && Second != First && First->isVisible());
        QCOMPARE(Second->Chart()->Data().Rates.size(), Securities[2].Rates.size());

        // A closed chart opens anew.
        First->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!First && !Read.ChartOf(1));
        Read.DoubleClick(0);
        First = Read.ChartOf(1);
        QVERIFY(First && First->isVisible());

        Read.Window.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!First && !Second);
    }

    void axesFollowTheLocale_data() {
        QTest::addColumn<QLocale>("Locale");
        QTest::addColumn<QString>("DateFormat");
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << "M/d/yyyy";
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "dd.MM.yyyy";
    }
    void axesFollowTheLocale() {
        QFETCH(QLocale, Locale);
        QFETCH(QString, DateFormat);
        const QLocale Before;
        QLocale::setDefault(Locale);
        const TPriceChart Chart;
        QLocale::setDefault(Before);
        const auto* Dates = qobject_cast<QDateTimeAxis*>(Chart.chart()->axes(Qt::Horizontal).constFirst());
        QVERIFY(Dates);
        QCOMPARE(Dates->format(), DateFormat);
        QCOMPARE(Chart.chart()->locale(), Locale);
        QVERIFY(Chart.chart()->localizeNumbers());
    }

    void tickIntervalIsRound_data() {
        QTest::addColumn<double>("Span");
        QTest::addColumn<int>("MostIntervals");
        QTest::addColumn<double>("Interval");
        QTest::newRow("prices 13.82 to 48.4") << 34.58 << 8 << 5.0;
        QTest::newRow("exactly 2 a part") << 10.0 << 5 << 2.0;
        QTest::newRow("2.5") << 10.0 << 4 << 2.5;
        QTest::newRow("up to the next power") << 41.5 << 5 << 10.0;
        QTest::newRow("cents") << 0.37 << 8 << 0.05;
        QTest::newRow("thousandths") << 0.003 << 5 << 0.001;
        QTest::newRow("volume") << 5.2e6 << 4 << 2e6;
        QTest::newRow("one interval") << 7.0 << 1 << 10.0;
    }
    void tickIntervalIsRound() {
        QFETCH(double, Span);
        QFETCH(int, MostIntervals);
        QFETCH(double, Interval);
        QCOMPARE(TickInterval(Span, MostIntervals), Interval);
    }

    // The axes of a drawn chart tick at multiples of round intervals, with
    // labels that tell the ticks apart.
    void axesTickAtRoundValues() {
        TPriceChart Chart;
        Chart.resize(900, 480);
        TChartData Data = DataOf(Securities[2]);
        for (TPriceRecord& R : Data.Rates) R.Low = R.Low / 100.0, R.High = R.High / 100.0 + 0.05;
        Chart.SetData(Data);
        const auto* Prices = qobject_cast<QValueAxis*>(Chart.chart()->axes(Qt::Vertical)[0]);
        const auto* Volume = qobject_cast<QValueAxis*>(Chart.chart()->axes(Qt::Vertical)[1]);
        QVERIFY(Prices && Volume);
        QCOMPARE(Prices->tickType(), QValueAxis::TicksDynamic);
        QCOMPARE(Prices->tickAnchor(), 0.0);
        // Lows of about 0.1, highs of about 0.18: the range is 0.0856 to 0.2021.
        QCOMPARE(Prices->tickInterval(), 0.02);
        QCOMPARE(Prices->labelFormat(), QString("%.2f"));
        QCOMPARE(Volume->tickType(), QValueAxis::TicksDynamic);
        QCOMPARE(Volume->tickAnchor(), 0.0);
        // The highest volume 13250 is a quarter of the axis, 53000.
        QCOMPARE(Volume->tickInterval(), 20000.0);
        QCOMPARE(Volume->labelFormat(), QString("%.0f"));

        // A span of 0.012 and room below it: 0.018 in at most 8 parts.
        for (TPriceRecord& R : Data.Rates) R.Low = 0.101, R.High = 0.113;
        Chart.SetData(Data);
        QCOMPARE(Prices->tickInterval(), 0.0025);
        QCOMPARE(Prices->labelFormat(), QString("%.4f"));
    }

    void aggregateBars_data() {
        QTest::addColumn<TBarPeriod>("Period");
        QTest::addColumn<std::vector<TPriceRecord>>("Rates");
        QTest::addColumn<std::vector<TPriceRecord>>("Bars");
        // Friday, Monday to Sunday of the next week, Monday, and the first of
        // the next month.
        const TDateTime Fri = EncodeDate(2023, 12, 29), Mon = EncodeDate(2024, 1, 1),
                        Wed = EncodeDate(2024, 1, 3), Sun = EncodeDate(2024, 1, 7),
                        NextMon = EncodeDate(2024, 1, 8), Feb = EncodeDate(2024, 2, 1);
        const std::vector<TPriceRecord> Rates = {
            {Fri, 1, 5, 0.5, 2, 100}, {Mon, 2, 4, 1.5, 3, 200},     {Wed, 3, 9, 2.5, 4, 300},
            {Sun, 4, 6, 1.0, 5, 400}, {NextMon, 5, 7, 4.5, 6, 500}, {Feb, 6, 8, 5.5, 7, 600},
        };
        QTest::newRow("weeks start on Monday")
            << TBarPeriod::Week << Rates
            << std::vector<TPriceRecord>{Rates[0], {Mon, 2, 9, 1.0, 5, 900}, Rates[4], Rates[5]};
        QTest::newRow("months") << TBarPeriod::Month << Rates
                                << std::vector<TPriceRecord>{Rates[0], {Mon, 2, 9, 1.0, 6, 1400}, Rates[5]};
        QTest::newRow("years") << TBarPeriod::Year << Rates
                               << std::vector<TPriceRecord>{Rates[0], {Mon, 2, 9, 1.0, 7, 2000}};
        // Before 1900 the day numbers are negative: Sunday 31 December 1899
        // belongs to the week of Monday the 25th, not to the next.
        const std::vector<TPriceRecord> Turn = {{EncodeDate(1899, 12, 25), 1, 2, 1, 2, 1},
                                                {EncodeDate(1899, 12, 31), 2, 3, 2, 3, 1},
                                                {EncodeDate(1900, 1, 1), 3, 4, 3, 4, 1}};
        QTest::newRow("weeks around day 0")
            << TBarPeriod::Week << Turn << std::vector<TPriceRecord>{{Turn[0].Date, 1, 3, 1, 3, 2}, Turn[2]};
        QTest::newRow("no records") << TBarPeriod::Month << std::vector<TPriceRecord>{}
                                    << std::vector<TPriceRecord>{};
    }
    void aggregateBars() {
        QFETCH(TBarPeriod, Period);
        QFETCH(std::vector<TPriceRecord>, Rates);
        QFETCH(std::vector<TPriceRecord>, Bars);
        const std::vector<TPriceRecord> Result = AggregateBars(Rates, Period);
        QCOMPARE(Result.size(), Bars.size());
        for (size_t I = 0; I < Bars.size(); ++I) {
            const TPriceRecord &A = Result[I], &B = Bars[I];
            QCOMPARE((std::array{A.Date, A.Open, A.High, A.Low, A.Close, A.Volume}),
                     (std::array{B.Date, B.Open, B.High, B.Low, B.Close, B.Volume}));
        }
    }

    void barsToDrawTakesTheShortestPeriodThatFits_data() {
        QTest::addColumn<size_t>("MaxBars");
        QTest::addColumn<TBarPeriod>("Period");
        QTest::newRow("days") << size_t{400} << TBarPeriod::Day;
        QTest::newRow("weeks") << size_t{100} << TBarPeriod::Week;
        QTest::newRow("months") << size_t{20} << TBarPeriod::Month;
        QTest::newRow("years") << size_t{5} << TBarPeriod::Year;
    }
    void barsToDrawTakesTheShortestPeriodThatFits() {
        QFETCH(size_t, MaxBars);
        QFETCH(TBarPeriod, Period);
        const std::vector<TPriceRecord> Rates = TradingDays(EncodeDate(2023, 1, 2), 400);
        const TBars Bars = BarsToDraw(Rates, Rates.front().Date, Rates.back().Date, MaxBars);
        QCOMPARE(Bars.Period, Period);
        QCOMPARE(Bars.Bars.size(), AggregateBars(Rates, Period).size());
        if (Period != TBarPeriod::Day) {
            QVERIFY(Bars.Bars.size() <= MaxBars);
            const auto Shorter = static_cast<TBarPeriod>(static_cast<int>(Period) - 1);
            QVERIFY(AggregateBars(Rates, Shorter).size() > MaxBars);
        }
        // Only the records of the dates asked for, ends included.
        const TBars Part = BarsToDraw(Rates, Rates[10].Date, Rates[19].Date, Rates.size());
        QCOMPARE(Part.Bars.size(), size_t{10});
        QCOMPARE(Part.Bars.front().Date, Rates[10].Date);
        QCOMPARE(Part.Bars.back().Date, Rates[19].Date);
    }

    void zoomAndPanShowFewerOrOtherDates() {
        TChartWindow Window;
        Window.SetData(DataOf({"LONG", "LONG", 7, TradingDays(EncodeDate(2010, 1, 4), 3000)}));
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        TPriceChart& Chart = *Window.Chart();
        const auto& Rates = Chart.Data().Rates;
        const auto Span = [&Chart] { return Chart.LastShown() - Chart.FirstShown(); };
        const double All = Rates.back().Date - Rates.front().Date;
        // Twelve years do not fit as days.
        QCOMPARE(Span(), All);
        QVERIFY(Chart.Shown().Period != TBarPeriod::Day);

        for (int I = 0; I < 5; ++I) QTest::keyClick(&Chart, Qt::Key_Up);
        QCOMPARE(Span(), All / 32);
        QCOMPARE(Chart.Shown().Period, TBarPeriod::Day);
        const TBars Expected = BarsToDraw(Rates, Chart.FirstShown(), Chart.LastShown(), Rates.size());
        QCOMPARE(Chart.Shown().Bars.size(), Expected.Bars.size());

        const TDateTime Before = Chart.FirstShown();
        QTest::keyClick(&Chart, Qt::Key_Left);
        QCOMPARE(Chart.FirstShown(), Before - Span() / 4);
        for (int I = 0; I < 200; ++I) QTest::keyClick(&Chart, Qt::Key_Left);
        QCOMPARE(Chart.FirstShown(), Rates.front().Date);  // stops at the first record
        QCOMPARE(Span(), All / 32);

        QTest::keyClick(&Chart, Qt::Key_Home);
        QCOMPARE(Span(), All);

        // A wheel notch up zooms in by a fifth around the mouse.
        const QRectF Plot = Chart.chart()->plotArea();
        Wheel(Chart, Plot.center(), 1);
        QVERIFY(qAbs(Span() - All * 0.8) < 1.0);

        // A rectangle dragged over the middle half shows about those dates.
        const double Wide = Span();
        const QPoint From(static_cast<int>(Plot.left() + Plot.width() / 4),
                          static_cast<int>(Plot.center().y()));
        const QPoint To(static_cast<int>(Plot.left() + Plot.width() * 3 / 4), From.y());
        QTest::mousePress(Chart.viewport(), Qt::LeftButton, {}, From);
        QTest::mouseMove(Chart.viewport(), To);
        QTest::mouseRelease(Chart.viewport(), Qt::LeftButton, {}, To);
        QVERIFY(qAbs(Span() / Wide - 0.5) < 0.02);
    }

    void saveImageWritesWhatIsShown() {
        TChartWindow Window;
        Window.SetData(DataOf(Securities[2]));
        Window.Chart()->resize(640, 400);
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        TempDir Folder;
        const QString File = QString::fromStdString(Folder.File("big.png"));
        Window.Chart()->SaveImage(File);
        const QImage Image(File);
        QCOMPARE(Image.size(), Window.Chart()->size());
        QSet<QRgb> Colours;
        for (int Y = 0; Y < Image.height(); Y += 4)
            for (int X = 0; X < Image.width(); X += 4) Colours.insert(Image.pixel(X, Y));
        QVERIFY2(Colours.size() > 10, "the picture is nearly blank");

        const std::string Missing = Folder.File("no/such/folder.png");
        QVERIFY_THROWS_EXCEPTION(EFCreateError, Window.Chart()->SaveImage(QString::fromStdString(Missing)));
    }
};

QTEST_MAIN(ChartTest)
#include "ChartTest.moc"
