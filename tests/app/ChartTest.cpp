/*
 * Tests the price chart from its arithmetic up to the main window. Some tests call the functions
 * that merge bars, choose ticks and place windows; others give a chart made-up data through
 * DataOf; the rest write a database, read it in TReadWindow and work the window with mouse and
 * keys. TradingDays makes the records, and the list Securities is shared by many tests, which copy
 * an entry before they change it. A function whose name ends in _data fills a table, and the test
 * of the same name runs once for each row.
 */
#include <QAreaSeries>
#include <QCandlestickSeries>
#include <QCandlestickSet>
#include <QCategoryAxis>
#include <QChart>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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
#include "ChartPicture.h"
#include "ChartTicks.h"
#include "ListModels.h"
#include "Main.h"
#include "ModalWatcher.h"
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
        // Day 0 is 30 December 1899, a Saturday, so the remainders 0 and 1 are the weekend: 1
        // March 2024 is day 45352, remainder 6, a Friday. Negative days have remainders of at most
        // 0 and would all be skipped, so Start belongs after day 0.
        if (static_cast<int>(Day) % 7 < 2) continue;  // Saturday and Sunday
        const int I = static_cast<int>(Rates.size());
        const double Open = 10.0 + (I % 7) * 0.25;
        // I % 3 - 1 runs through -1, 0 and 1, so falling, flat and rising days alternate. The
        // close stays within half a point of the open and thus between low and high.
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

// Counts from day 0 of TDateTime. The cast drops the time of day.
QDate DateOf(TDateTime Date) {
    return QDate(1899, 12, 30).addDays(static_cast<qint64>(Date));
}

// Gives the first series of the type, or null when the chart has none.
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
        // The rows need their final places before visualRect and the mouse events can be used on
        // them.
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
    // Qt counts 120 units for one notch of the wheel, and a positive number turns it away from the
    // user. sendEvent returns after the event was handled, so the caller can check the result at
    // once.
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

        // Price files are numbered from 1 and rows from 0.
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
        // Both series must exist whatever the field count is. Only their visibility tells which of
        // them is used.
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
                // The time stamp is compared with the day number itself, not with milliseconds
                // since 1970 as Qt's own date axes count.
                QCOMPARE(Set->timestamp(), R.Date);
                QCOMPARE((std::array{Set->open(), Set->high(), Set->low(), Set->close()}),
                         (std::array{R.Open, R.High, R.Low, R.Close}));
            }
        }
        // The volume bars: four corners each, as high as the volume.
        const QList<QPointF> Volume = SeriesOf<QAreaSeries>(Chart)->upperSeries()->points();
        QCOMPARE(static_cast<size_t>(Volume.size()), 4 * Count);
        // Of the four corners of bar I, number 4 * I + 1 is one of the two at the top. Bar 2 has
        // the points 8 to 11, and point 9 carries its volume.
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
        // A QPointer turns null when its window is deleted, so the checks below can ask for the
        // window without touching freed memory.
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
        // The closed window is deleted by a posted event, and no event loop is running here to
        // deliver it. Without this call First would still be set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!First && !Read.ChartOf(1));
        Read.DoubleClick(0);
        First = Read.ChartOf(1);
        QVERIFY(First && First->isVisible());

        // Closing the main window has to take both open charts with it.
        Read.Window.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!First && !Second);
    }

    // Three weeks are labelled on Mondays, two years every six months (the
    // weekly bars of 3 January 2022 reach back into 2021).
    void axesFollowTheLocale_data() {
        QTest::addColumn<QLocale>("Locale");
        QTest::addColumn<QStringList>("Weeks");
        QTest::addColumn<QStringList>("Years");
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates)
                                 << QStringList{"3/4/2024", "3/11/2024", "3/18/2024"}
                                 << QStringList{"Jan 2022", "Jul 2022", "Jan 2023", "Jul 2023"};
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany)
                                << QStringList{"04.03.2024", "11.03.2024", "18.03.2024"}
                                << QStringList{"Jan. 2022", "Juli 2022", "Jan. 2023", "Juli 2023"};
    }
    void axesFollowTheLocale() {
        QFETCH(QLocale, Locale);
        QFETCH(QStringList, Weeks);
        QFETCH(QStringList, Years);
        const QLocale Before;
        // The default locale is changed only while the chart is built, so the chart has to take
        // its locale in the constructor. Restoring it at once keeps the other tests unaffected.
        QLocale::setDefault(Locale);
        TPriceChart Chart;
        QLocale::setDefault(Before);
        QCOMPARE(Chart.chart()->locale(), Locale);
        QVERIFY(Chart.chart()->localizeNumbers());
        Chart.resize(600, 400);
        // The first horizontal axis carries the date labels. The second, used in
        // theFirstAndLastCandlesAreWhole, is the value axis that holds the range in days.
        auto* Dates = qobject_cast<QCategoryAxis*>(Chart.chart()->axes(Qt::Horizontal).constFirst());
        QVERIFY(Dates && Dates->isVisible());
        // Fifteen weekdays from Friday 1 March end on Thursday 21 March, which leaves the Mondays
        // 4, 11 and 18 March.
        Chart.SetData(DataOf({"A", "A", 7, TradingDays(EncodeDate(2024, 3, 1), 15)}));
        QCOMPARE(Dates->categoriesLabels(), Weeks);
        QCOMPARE(Dates->endValue(Weeks[0]), EncodeDate(2024, 3, 4));
        // Five hundred weekdays are 100 full weeks, from Monday 3 January 2022 to Friday 1
        // December 2023, so January 2024 gets no label.
        Chart.SetData(DataOf({"A", "A", 7, TradingDays(EncodeDate(2022, 1, 3), 500)}));
        // A chart keeps its zoom when it is given data again, so all the dates are asked for
        // explicitly.
        Chart.ShowAll();
        QCOMPARE(Dates->categoriesLabels(), Years);
        QCOMPARE(Dates->endValue(Years[0]), EncodeDate(2022, 1, 1));
    }

    void dateTicksTakeTheFinestRoundStep_data() {
        QTest::addColumn<TDateTime>("First");
        QTest::addColumn<TDateTime>("Last");
        QTest::addColumn<int>("MostTicks");
        QTest::addColumn<TDateUnit>("Unit");
        QTest::addColumn<QList<QDate>>("Dates");
        const auto D = [](int Year, int Month, int Day) { return EncodeDate(Year, Month, Day); };
        QTest::newRow("days") << D(2024, 3, 1) << D(2024, 3, 4) << 5 << TDateUnit::Day
                              << QList<QDate>{{2024, 3, 1}, {2024, 3, 2}, {2024, 3, 3}, {2024, 3, 4}};
        // Six days do not fit into 3 ticks, every second day does.
        QTest::newRow("second days") << D(2024, 3, 1) << D(2024, 3, 6) << 3 << TDateUnit::Day
                                     << QList<QDate>{{2024, 3, 1}, {2024, 3, 3}, {2024, 3, 5}};
        // The range of 22 days starts on a Saturday, so the first tick is Monday the 22nd and not
        // the first day. It also crosses 1970, where day counts based on that year change sign.
        QTest::newRow("Mondays") << D(1969, 12, 20) << D(1970, 1, 10) << 4 << TDateUnit::Day
                                 << QList<QDate>{{1969, 12, 22}, {1969, 12, 29}, {1970, 1, 5}};
        // Monthly ticks would be 12, so the step grows to three months. The tick on the last day
        // of the range shows that the end is included.
        QTest::newRow("quarters") << D(1965, 2, 1) << D(1966, 1, 1) << 4 << TDateUnit::Month
                                  << QList<QDate>{{1965, 4, 1}, {1965, 7, 1}, {1965, 10, 1}, {1966, 1, 1}};
        QTest::newRow("years") << D(1900, 1, 1) << D(1904, 6, 1) << 5 << TDateUnit::Year
                               << QList<QDate>{
                                      {1900, 1, 1}, {1901, 1, 1}, {1902, 1, 1}, {1903, 1, 1}, {1904, 1, 1}};
        // Steps of 200 years would give 8 ticks, 2000 to 3400. Steps of 500 give the 4 allowed,
        // and the first is the next round year and not 1900.
        QTest::newRow("every 500 years")
            << D(1900, 1, 1) << D(3577, 12, 31) << 4 << TDateUnit::Year
            << QList<QDate>{{2000, 1, 1}, {2500, 1, 1}, {3000, 1, 1}, {3500, 1, 1}};
        // A range between two midnights holds no round date, so the list is empty rather than
        // filled with a date outside the range.
        QTest::newRow("no round date")
            << D(2024, 3, 2) + 0.25 << D(2024, 3, 2) + 0.75 << 5 << TDateUnit::Day << QList<QDate>{};
    }
    void dateTicksTakeTheFinestRoundStep() {
        QFETCH(TDateTime, First);
        QFETCH(TDateTime, Last);
        QFETCH(int, MostTicks);
        QFETCH(TDateUnit, Unit);
        QFETCH(QList<QDate>, Dates);
        const TDateTicks Ticks = DateTicks(First, Last, MostTicks);
        QCOMPARE(Ticks.Unit, Unit);
        QList<QDate> Shown;
        for (const TDateTime Date : Ticks.Dates) Shown << DateOf(Date);
        QCOMPARE(Shown, Dates);
    }

    // Candles stand at their own dates at both ends of the years the format
    // holds, before 1970 too.
    void everyStoredDateIsDrawnInItsPlace_data() {
        QTest::addColumn<TDateTime>("Start");
        QTest::newRow("1900") << EncodeDate(1900, 1, 1);
        QTest::newRow("around 1970") << EncodeDate(1969, 12, 1);
        // Twenty weekdays from 1 December span at most four weeks, so the records stay in the last
        // year.
        QTest::newRow("3577") << EncodeDate(3577, 12, 1);
    }
    void everyStoredDateIsDrawnInItsPlace() {
        QFETCH(TDateTime, Start);
        TChartWindow Window;
        Window.SetData(DataOf({"OLD", "OLD", 7, TradingDays(Start, 20)}));
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        const TPriceChart& Chart = *Window.Chart();
        auto* Candles = SeriesOf<QCandlestickSeries>(Chart);
        const QRectF Plot = Chart.chart()->plotArea();
        // Left moves on to each candle in turn, so the loop asks for strictly rising places inside
        // the plot and not just for visible ones. Dates clamped to an edge or drawn on top of each
        // other would fail.
        double Left = Plot.left();
        for (const QCandlestickSet* Set : Candles->sets()) {
            const double X = Chart.chart()->mapToPosition({Set->timestamp(), Set->close()}, Candles).x();
            QVERIFY2(X > Left && X < Plot.right(), qPrintable(DateOf(Set->timestamp()).toString()));
            Left = X;
        }
        QCOMPARE(Candles->count(), 20);
        QCOMPARE(Candles->sets().constFirst()->timestamp(), Chart.Data().Rates.front().Date);
    }

    // Records whose date did not decode (day 0) are left out and counted in
    // the title; the axis starts at the first valid date.
    void recordsWithoutADateAreLeftOut() {
        TChartData Data = DataOf(Securities[2]);
        const size_t Valid = Data.Rates.size();
        // One record without a date goes among the others and one at the end, so leaving out only
        // the last ones would not pass. Day 0 lies in 1899 and would stretch the axis over more
        // than a century.
        Data.Rates.insert(Data.Rates.begin() + 3, {0.0, 1, 2, 0.5, 1.5, 10});
        Data.Rates.push_back({0.0, 1, 2, 0.5, 1.5, 10});
        TPriceChart Chart;
        Chart.SetData(Data);
        QCOMPARE(Chart.Data().Rates.size(), Valid);
        QCOMPARE(Chart.FirstShown(), Securities[2].Rates.front().Date);
        QVERIFY2(Chart.chart()->title().endsWith("(2 records without a valid date left out)"),
                 qPrintable(Chart.chart()->title()));
        // One undated record is left, which needs the singular. The data set after that has none,
        // and the note must vanish from the title.
        Data.Rates.pop_back();
        Chart.SetData(Data);
        QVERIFY(Chart.chart()->title().endsWith("(1 record without a valid date left out)"));
        Chart.SetData(DataOf(Securities[2]));
        QCOMPARE(Chart.chart()->title(), QString("BIG \u2013 BIG ONE"));
    }

    // Two records of one day make one bar, as the days of a week do; the
    // other candles keep their bodies.
    void aRepeatedDateIsOneBar() {
        TChartData Data = DataOf(Securities[2]);
        // Record 5 opens at 11.25 with a volume of 2250. Merged with this one the bar keeps that
        // open, takes the high 20, the low 1 and the later close 8, and adds the volumes to 9250.
        const TPriceRecord Second = {Data.Rates[5].Date, 9, 20, 1, 8, 7000};
        const TPriceRecord First = Data.Rates[5];
        Data.Rates.insert(Data.Rates.begin() + 6, Second);
        TChartWindow Window;
        Window.SetData(Data);
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        const TBars& Shown = Window.Chart()->Shown();
        QCOMPARE(Shown.Period, TBarPeriod::Day);
        QCOMPARE(Shown.Bars.size(), Securities[2].Rates.size());
        const TPriceRecord& Merged = Shown.Bars[5];
        QCOMPARE((std::array{Merged.Date, Merged.Open, Merged.High, Merged.Low, Merged.Close, Merged.Volume}),
                 (std::array{First.Date, First.Open, 20.0, 1.0, 8.0, First.Volume + 7000}));
        const auto* Candles = SeriesOf<QCandlestickSeries>(*Window.Chart());
        QCOMPARE(static_cast<size_t>(Candles->count()), Shown.Bars.size());
        const QImage Image = Window.Chart()->grab().toImage();
        // A body is a run of its fill colour several pixels wide.
        int Widest = 0;
        for (int Y = 0; Y < Image.height(); ++Y)
            for (int X = 0, Run = 0; X < Image.width(); ++X) {
                // Run starts again at 0 in each pixel row and at any other colour, so Widest is
                // the longest unbroken stretch in one row. Bodies squeezed to thin lines by two
                // candles at the same date would stay below 4.
                Run = QColor(Image.pixel(X, Y)) == Candles->increasingColor() ? Run + 1 : 0;
                Widest = std::max(Widest, Run);
            }
        QVERIFY2(Widest >= 4, qPrintable(QString::number(Widest)));
    }

    // The expected interval is the smallest of 1, 2, 2.5 and 5 times a power of ten that is not
    // below Span / MostIntervals. 34.58 / 8 is 4.32 and gives 5; 41.5 / 5 is 8.3 and goes on to
    // 10.
    void tickIntervalIsRound_data() {
        QTest::addColumn<double>("Span");
        QTest::addColumn<int>("MostIntervals");
        QTest::addColumn<double>("Interval");
        QTest::newRow("prices 13.82 to 48.4") << 34.58 << 8 << 5.0;
        // A quotient that is round already must stay as it is: 10 / 5 gives 2 and not the next
        // step, 2.5.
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
        // Open and Close keep their values of about 10, so the small interval expected below also
        // shows that the range of the axis comes from the lows and highs alone.
        for (TPriceRecord& R : Data.Rates) R.Low = R.Low / 100.0, R.High = R.High / 100.0 + 0.05;
        Chart.SetData(Data);
        // The price axis is the first vertical axis, the volume axis the second.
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
        // 0.018 / 8 is 0.00225, and the next round step is 0.0025. It needs four decimals, since
        // with two or three neighbouring labels would be rounded.
        QCOMPARE(Prices->tickInterval(), 0.0025);
        QCOMPARE(Prices->labelFormat(), QString("%.4f"));
    }

    // Prices from 1e-30 to 1e37, flat and all zero: the price axis has
    // labels that tell its ticks apart, short, and a flat series lies in
    // the middle of the prices' part of the plot.
    void thePriceAxisIsReadableForEveryValue_data() {
        QTest::addColumn<double>("Low");
        QTest::addColumn<double>("High");
        QTest::newRow("1e-30") << 1e-30 << 3e-30;
        QTest::newRow("1e37") << 1e37 << 3e37;
        QTest::newRow("a million") << 1e6 << 1.2e6;
        QTest::newRow("flat") << 12.5 << 12.5;
        QTest::newRow("all zero") << 0.0 << 0.0;
        QTest::newRow("flat at 1e-30") << 1e-30 << 1e-30;
    }
    void thePriceAxisIsReadableForEveryValue() {
        QFETCH(double, Low);
        QFETCH(double, High);
        TPriceChart Chart;
        Chart.resize(900, 480);
        TChartData Data = DataOf(Securities[2]);
        for (size_t I = 0; I < Data.Rates.size(); ++I) {
            TPriceRecord& R = Data.Rates[I];
            // The prices step through five levels, from Low at I % 5 = 0 to High at 4. When Low
            // equals High every record is flat at that one value.
            const double Middle = Low + (High - Low) * static_cast<double>(I % 5) / 4.0;
            R.Open = R.Close = Middle;
            R.Low = I == 0 ? Low : Middle;
            R.High = I == 1 ? High : Middle;
        }
        Chart.SetData(Data);
        const auto* Prices = qobject_cast<QValueAxis*>(Chart.chart()->axes(Qt::Vertical)[0]);
        QVERIFY(Prices->min() <= Low && High <= Prices->max());
        // Ticks from the anchor 0, as the axis draws them.
        const double Interval = Prices->tickInterval();
        QStringList Labels;
        // Starts at the first multiple of the interval that is not below the axis minimum: with a
        // minimum of 0.09 and an interval of 0.02 that is 5 * 0.02 = 0.10.
        for (double Tick = std::ceil(Prices->min() / Interval) * Interval; Tick <= Prices->max();
             Tick += Interval)
            Labels << QString::asprintf(Prices->labelFormat().toLatin1().constData(), Tick);
        QVERIFY2(Labels.size() >= 2, qPrintable(Labels.join(" ")));
        // removeDuplicates returns how many it removed, so 0 means that all the labels differ.
        QCOMPARE(Labels.removeDuplicates(), 0);
        // Bounds the length because a plain decimal of 1e37 would run to 38 digits.
        for (const QString& Label : Labels) QVERIFY2(Label.size() <= 14, qPrintable(Label));
        if (Low == High) {
            // Place is the share of the plot's height below the price. The volume bars take up to
            // a quarter of it, so the middle of the part above them is at 0.625, inside the
            // bounds.
            const double Place = (Low - Prices->min()) / (Prices->max() - Prices->min());
            QVERIFY2(Place > 0.5 && Place < 0.8, qPrintable(QString::number(Place)));
        }
    }

    // The first and last candles are whole, however many dates are shown.
    void theFirstAndLastCandlesAreWhole() {
        TPriceChart Chart;
        Chart.resize(900, 480);
        TChartData Data = DataOf(Securities[2]);
        // The dates are about 613,000 days apart on a plot less than 900 pixels wide, so one pixel
        // is worth more than 680 days. Half a candle of 20 pixels then needs over 13,000 days of
        // room at each end, which a fixed margin of a few days would not give.
        Data.Rates = {{EncodeDate(1900, 1, 1), 1, 2, 0.5, 1.5, 10},
                      {EncodeDate(3577, 12, 31), 1, 2, 0.5, 1.5, 10}};
        Chart.SetData(Data);
        Chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Chart));
        const auto* Dates = qobject_cast<QValueAxis*>(Chart.chart()->axes(Qt::Horizontal)[1]);
        QVERIFY(Dates);
        const QRectF Plot = Chart.chart()->plotArea();
        const double DaysPerPixel = (Dates->max() - Dates->min()) / Plot.width();
        // A candle is at most 40 pixels wide, centred on its date.
        QVERIFY2(Data.Rates.front().Date - Dates->min() >= 20 * DaysPerPixel,
                 qPrintable(QString::number((Data.Rates.front().Date - Dates->min()) / DaysPerPixel)));
        QVERIFY(Dates->max() - Data.Rates.back().Date >= 20 * DaysPerPixel);
    }

    // Each further chart opens a step on from the one before, and never
    // where it is, also where the screen has no room for a step.
    void aFurtherChartOpensAStepOn_data() {
        QTest::addColumn<QRect>("Placed");
        QTest::addColumn<QRect>("Last");
        QTest::addColumn<QRect>("Expected");
        QTest::newRow("room for a step")
            << QRect(891, 200, 900, 560) << QRect(891, 200, 900, 560) << QRect(915, 224, 900, 560);
        // A step down to 564 would leave only 236 of the 800 pixels, less than the least height of
        // 250, so both coordinates go back by 24 instead.
        QTest::newRow("a step shrinks it to less than the least: a step back up")
            << QRect(244, 540, 900, 260) << QRect(244, 540, 900, 260) << QRect(220, 516, 900, 260);
        // The window starts 24 further in and ends at the same edges: 800 - 24 = 776 and 600 - 24
        // = 576.
        QTest::newRow("filling the screen: a step in and smaller")
            << QRect(0, 0, 800, 600) << QRect(0, 0, 800, 600) << QRect(24, 24, 776, 576);
        // The size starts from that of Placed, 800 x 560, and is cut where the screen ends: 600 -
        // 48 = 552 for the height and 800 - 48 = 752 for the width.
        QTest::newRow("shrunk to stay on the screen")
            << QRect(0, 0, 800, 560) << QRect(24, 24, 776, 560) << QRect(48, 48, 752, 552);
    }
    void aFurtherChartOpensAStepOn() {
        QFETCH(QRect, Placed);
        QFETCH(QRect, Last);
        QFETCH(QRect, Expected);
        // The width of Placed selects the screen its row was worked out for: 1920 x 800 for the
        // charts 900 wide, 800 x 600 for the others.
        const QRect Screen(0, 0, Placed.width() > 800 ? 1920 : 800, Placed.width() > 800 ? 800 : 600);
        const QRect Next = NextChartGeometry(Screen, Placed, Last, 24, QSize(400, 250));
        QCOMPARE(Next, Expected);
        QVERIFY(Screen.contains(Next));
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
        // Monday, Wednesday and Sunday merge: open 2 of the first, highest high 9, lowest low 1,
        // close 5 of the last, volume 200 + 300 + 400 = 900. The Friday before is a bar alone and
        // keeps its own date, not that of its week's Monday.
        QTest::newRow("weeks start on Monday")
            << TBarPeriod::Week << Rates
            << std::vector<TPriceRecord>{Rates[0], {Mon, 2, 9, 1.0, 5, 900}, Rates[4], Rates[5]};
        // January also takes in the second Monday, so the close becomes 6 and the volume 1400.
        QTest::newRow("months") << TBarPeriod::Month << Rates
                                << std::vector<TPriceRecord>{Rates[0], {Mon, 2, 9, 1.0, 6, 1400}, Rates[5]};
        QTest::newRow("years") << TBarPeriod::Year << Rates
                               << std::vector<TPriceRecord>{Rates[0], {Mon, 2, 9, 1.0, 7, 2000}};
        // Before 1900 the day numbers are negative: Sunday 31 December 1899
        // belongs to the week of Monday the 25th, not to the next.
        const std::vector<TPriceRecord> Turn = {{EncodeDate(1899, 12, 25), 1, 2, 1, 2, 1},
                                                {EncodeDate(1899, 12, 31), 2, 3, 2, 3, 1},
                                                {EncodeDate(1900, 1, 1), 3, 4, 3, 4, 1}};
        // The three dates are the days -5, 1 and 2, and day 2 is a Monday. (-5 - 2) / 7 and (1 -
        // 2) / 7 are both -1 when rounded down, while (2 - 2) / 7 is 0. Division that cuts toward
        // zero would move the 31st into the later week.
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

    // The 400 weekdays from 2 January 2023 to 12 July 2024 make 80 weeks, 19 months or 2 years.
    // Each limit therefore lets one period in and keeps the next shorter one out; 400 bars for 400
    // days is the case of an exact fit.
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
            // Relies on the periods being numbered from the shortest to the longest. The period
            // one shorter must have too many bars, or a finer drawing would have been possible.
            const auto Shorter = static_cast<TBarPeriod>(static_cast<int>(Period) - 1);
            QVERIFY(AggregateBars(Rates, Shorter).size() > MaxBars);
        }
        // Only the records of the dates asked for, ends included.
        const TBars Part = BarsToDraw(Rates, Rates[10].Date, Rates[19].Date, Rates.size());
        // Records 10 to 19 are ten, which holds only when both end dates are included.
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
        // 3000 weekdays are 600 weeks, so All is 599 * 7 + 4 = 4197 days.
        const double All = Rates.back().Date - Rates.front().Date;
        // Twelve years do not fit as days.
        QCOMPARE(Span(), All);
        QVERIFY(Chart.Shown().Period != TBarPeriod::Day);

        // Each press halves the dates shown, and five make 1/32: 4197 / 32 is about 131 days, few
        // enough to be drawn day by day.
        for (int I = 0; I < 5; ++I) QTest::keyClick(&Chart, Qt::Key_Up);
        QCOMPARE(Span(), All / 32);
        QCOMPARE(Chart.Shown().Period, TBarPeriod::Day);
        const TBars Expected = BarsToDraw(Rates, Chart.FirstShown(), Chart.LastShown(), Rates.size());
        QCOMPARE(Chart.Shown().Bars.size(), Expected.Bars.size());

        const TDateTime Before = Chart.FirstShown();
        QTest::keyClick(&Chart, Qt::Key_Left);
        QCOMPARE(Chart.FirstShown(), Before - Span() / 4);
        // One press moves by a quarter of the span, about 33 days, so 200 presses would go some
        // 6500 days back, far beyond the first record. The span must survive the stop unchanged.
        for (int I = 0; I < 200; ++I) QTest::keyClick(&Chart, Qt::Key_Left);
        QCOMPARE(Chart.FirstShown(), Rates.front().Date);  // stops at the first record
        QCOMPARE(Span(), All / 32);

        QTest::keyClick(&Chart, Qt::Key_Home);
        QCOMPARE(Span(), All);

        // A wheel notch up zooms in by a fifth around the mouse.
        const QRectF Plot = Chart.chart()->plotArea();
        // One notch leaves 0.8 * 4197 = 3357.6 days.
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
        // The mouse moves by whole pixels, so the half is met only to within two hundredths.
        QVERIFY(qAbs(Span() / Wide - 0.5) < 0.02);
    }

    // The dialog proposes a name a file can have and adds .png to a name typed
    // without it (so that it asks before replacing NAME.png); the next dialog
    // opens in the folder used.
    void saveAsPngProposesANameAndKeepsTheFolder() {
        // A slash or a colon cannot stand in a file name on every system and becomes an
        // underscore. A name with nothing but a blank falls back to chart.
        QCOMPARE(ProposedPictureName("A/B:C"), QString("A_B_C.png"));
        QCOMPARE(ProposedPictureName(" "), QString("chart.png"));
        TempDir Folder;
        TChartWindow Window;
        Window.SetData(DataOf({"SLASH", "A/B", 7, TradingDays(EncodeDate(2024, 1, 2), 30)}));
        QString Proposed, Suffix, Opened;
        {
            // SaveAsPng does not return while its dialog is open, so the watcher has to be there
            // before the call and answers from within it. A modal window that is no file dialog is
            // closed, which keeps the test from hanging.
            const TModalWatcher Watcher([&](QWidget* Modal) {
                auto* Dialog = qobject_cast<QFileDialog*>(Modal);
                if (!Dialog) {
                    Modal->close();
                    return;
                }
                Proposed = QFileInfo(Dialog->selectedFiles().value(0)).fileName();
                Suffix = Dialog->defaultSuffix();
                Dialog->setDirectory(QString::fromStdString(Folder.Path()));
                Dialog->selectFile("typed");
                // accept is a protected slot of QFileDialog, so it is called by name. Queuing it
                // lets this callback return before the dialog closes.
                QMetaObject::invokeMethod(Dialog, "accept", Qt::QueuedConnection);
            });
            Window.SaveAsPng();
        }
        QCOMPARE(Proposed, QString("A_B.png"));
        QCOMPARE(Suffix, QString("png"));
        // The name was given as "typed", so a readable typed.png shows that the suffix was added.
        QVERIFY(!QImage(QString::fromStdString(Folder.File("typed.png"))).isNull());
        {
            // The second dialog is only asked for its folder and then closed, so no second picture
            // is saved.
            const TModalWatcher Watcher([&Opened](QWidget* Modal) {
                if (auto* Dialog = qobject_cast<QFileDialog*>(Modal))
                    Opened = Dialog->directory().absolutePath();
                Modal->close();
            });
            Window.SaveAsPng();
        }
        // Comparing as QDir ignores the trailing delimiter that Path() has and absolutePath() has
        // not.
        QCOMPARE(QDir(Opened), QDir(QString::fromStdString(Folder.Path())));
    }

    // A 900 x 560 chart beside a 791 x 490 main window frame whose lists fill
    // its width under a 23-pixel title bar, 365 pixels high.
    void chartWindowGoesBesideOrKeepsTheListsInSight_data() {
        QTest::addColumn<QRect>("Screen");
        QTest::addColumn<QPoint>("Main");
        QTest::addColumn<int>("Step");
        QTest::addColumn<QRect>("Expected");
        // The chart starts where the frame ends: 100 + 791 = 891.
        QTest::newRow("room on the right")
            << QRect(0, 0, 1920, 1040) << QPoint(100, 200) << 0 << QRect(891, 200, 900, 560);
        QTest::newRow("room on the right of a second screen")
            << QRect(1920, 0, 1920, 1040) << QPoint(2020, 200) << 0 << QRect(2811, 200, 900, 560);
        // The right side would need 1791 + 900 pixels, more than 1920, while on the left 1000 -
        // 900 = 100 is free.
        QTest::newRow("room only on the left")
            << QRect(0, 0, 1920, 1040) << QPoint(1000, 200) << 0 << QRect(100, 200, 900, 560);
        // The step gives 891 + 24 = 915 across. Down it would give 624, but a height of 560 fits
        // no lower than 1040 - 560 = 480.
        QTest::newRow("a further chart, a step lower, held on the screen")
            << QRect(0, 0, 1920, 1040) << QPoint(100, 600) << 24 << QRect(915, 480, 900, 560);
        // No side has 900 pixels. The lists end at 247 + 23 + 365 = 635, which leaves 984 - 635 =
        // 349 below them, more than the least height of 250.
        QTest::newRow("centred on 1280 x 984: below the lists, over the buttons")
            << QRect(0, 0, 1280, 984) << QPoint(244, 247) << 0 << QRect(244, 635, 900, 349);
        // Below the lists only 984 - 882 = 102 pixels are left, above them 494 + 23 = 517.
        QTest::newRow("low on the screen: above the lists")
            << QRect(0, 0, 1280, 984) << QPoint(244, 494) << 0 << QRect(244, 0, 900, 517);
        // The lists end at 701 + 789 = 1490, so 710 pixels are free on the right against 701 on
        // the left. Moving the main window by 9 pixels in the next row turns the two numbers
        // round.
        QTest::newRow("most room right of the lists: narrowed into it")
            << QRect(0, 0, 2200, 1000) << QPoint(700, 400) << 0 << QRect(1490, 400, 710, 560);
        QTest::newRow("most room left of the lists: narrowed into it")
            << QRect(0, 0, 2200, 1000) << QPoint(709, 400) << 0 << QRect(0, 400, 710, 560);
        // Left and right of the lists there are 117 and 118 pixels, above them 142 and below 221,
        // all less than the least size of 400 x 250. The chart then keeps its whole size and
        // covers them, at 728 - 560 = 168.
        QTest::newRow("too little room anywhere: whole, at the screen's bottom")
            << QRect(0, 0, 1024, 728) << QPoint(116, 119) << 0 << QRect(116, 168, 900, 560);
        // The width is cut from 900 to the 800 of the screen, and the top is 600 - 560 = 40.
        QTest::newRow("a screen narrower than the chart")
            << QRect(0, 0, 800, 600) << QPoint(4, 55) << 0 << QRect(0, 40, 800, 560);
    }

    void chartWindowGoesBesideOrKeepsTheListsInSight() {
        QFETCH(QRect, Screen);
        QFETCH(QPoint, Main);
        QFETCH(int, Step);
        QFETCH(QRect, Expected);
        const QRect Frame(Main, QSize(791, 490));
        // The lists are inset by the 1-pixel border at the sides and the title bar on top. The
        // chart has to keep clear of this rectangle, while it may cover the rest of the frame.
        const QRect Lists(Main + QPoint(1, 23), QSize(789, 365));
        const QRect Placed =
            ChartWindowGeometry(Screen, Frame, Lists, QSize(900, 560), QSize(400, 250), Step);
        QCOMPARE(Placed, Expected);
        QVERIFY(Screen.contains(Placed));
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
        // Compared with the size the chart has now, since showing the window may lay it out anew
        // after the resize.
        QCOMPARE(Image.size(), Window.Chart()->size());
        QSet<QRgb> Colours;
        for (int Y = 0; Y < Image.height(); Y += 4)
            for (int X = 0; X < Image.width(); X += 4) Colours.insert(Image.pixel(X, Y));
        QVERIFY2(Colours.size() > 10, "the picture is nearly blank");

        const std::string Missing = Folder.File("no/such/folder.png");
        // Neither folder of this path exists, and the failure must come as an exception and not as
        // a picture silently missing.
        QVERIFY_THROWS_EXCEPTION(EFCreateError, Window.Chart()->SaveImage(QString::fromStdString(Missing)));
    }
};

// Creates a full QApplication, which the widgets and dialogs of these tests need.
QTEST_MAIN(ChartTest)
#include "ChartTest.moc"
