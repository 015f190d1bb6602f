#include "Chart.h"

#include <QAreaSeries>
#include <QCandlestickSeries>
#include <QCandlestickSet>
#include <QCategoryAxis>
#include <QDate>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QMoveEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QRubberBand>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "ChartTicks.h"
#include "TextForms.h"

using namespace metastock;

namespace {

// A bar takes at least this many pixels of the chart's width, so that a
// candle keeps a body between its neighbours; and no more bars than this are
// drawn on any screen.
constexpr int MinBarPixels = 3;
constexpr size_t MostBars = 3000;
constexpr double WidestCandlePixels = 40.0;
// The width of the price axis, the volume axis and the margins together,
// which the bars do not get.
constexpr int AxesPixels = 130;
// The height that one tick of the price axis, and of the volume axis, takes
// at the least.
constexpr int PixelsPerPriceTick = 60;
constexpr int PixelsPerVolumeTick = 120;
// The shortest span of dates the chart zooms into.
constexpr double ShortestSpan = 7.0;

// The width of one label of the date axis, at the least.
constexpr int PixelsPerDateTick = 120;
// The date axis counts days as TDateTime does; the first date that the price
// files hold, 1 January 1900, is day 2. The series take no position below 0.
const TDateTime FirstStoredDate = EncodeDate(1900, 1, 1);

QDate DateOf(TDateTime Date) {
    return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(Date)));
}

// The label of a tick of the date axis: the locale's short date with
// four-digit years (as in the lists) for days, month and year for months, the
// year for years.
QString DateLabel(TDateTime Date, TDateUnit Unit, const QLocale& Locale) {
    if (Unit == TDateUnit::Day)
        return Locale.toString(
            DateOf(Date), Locale.dateFormat(QLocale::ShortFormat).replace(QRegularExpression("y+"), "yyyy"));
    return Locale.toString(DateOf(Date), Unit == TDateUnit::Month ? "MMM yyyy" : "yyyy");
}

// Lowest and highest price drawn, with room below them for the volume. A
// flat series (all zero among them) lies in the middle of the prices' part
// of the plot, with a tenth of its value (or 1 for zero) around it.
std::pair<double, double> PriceRange(const std::vector<TPriceRecord>& Bars, bool HasOpen) {
    if (Bars.empty()) return {0.0, 1.0};
    double Low = HasOpen ? Bars.front().Low : Bars.front().Close, High = Low;
    for (const TPriceRecord& B : Bars) {
        Low = std::min(Low, HasOpen ? B.Low : B.Close);
        High = std::max(High, HasOpen ? B.High : B.Close);
    }
    if (!(High > Low)) {
        const double Around = High != 0.0 ? std::abs(High) * 0.1 : 1.0;
        Low -= Around / 2.0;
        High += Around / 2.0;
    }
    const double Span = High - Low;
    // The bottom 30 % of the plot belongs to the volume bars.
    return {Low - Span * 0.45, High + Span * 0.05};
}

// Decimals that the labels of ticks Interval apart need to tell them apart,
// at least Fewest.
int LabelDecimals(double Interval, int Fewest) {
    int Decimals = Fewest;
    while (Decimals < 12 && std::abs(Interval * std::pow(10.0, Decimals) -
                                     std::round(Interval * std::pow(10.0, Decimals))) > 1e-6)
        ++Decimals;
    return Decimals;
}

}  // namespace

QString AxisLabelFormat(double Low, double High, double Interval, int FewestDecimals) {
    const double Largest = std::max(std::abs(Low), std::abs(High));
    // Fixed decimals while the labels stay short: up to nine digits before
    // the point and six after it; beyond, the exponent form with the
    // digits that tell two ticks apart.
    if (Largest < 1e9 && Interval >= 1e-6)
        return QString("%.%1f").arg(LabelDecimals(Interval, FewestDecimals));
    const int Digits =
        Largest > 0.0 && Interval > 0.0
            ? std::clamp(static_cast<int>(std::floor(std::log10(Largest)) - std::floor(std::log10(Interval))),
                         0, 6)
            : 0;
    return QString("%.%1e").arg(Digits);
}

namespace {

// Shows Low to High on Axis with ticks at the multiples of a round interval.
void SetRoundTicks(QValueAxis* Axis, double Low, double High, int MostIntervals, int FewestDecimals) {
    const double Interval = TickInterval(High - Low, MostIntervals);
    Axis->setRange(Low, High);
    Axis->setTickType(QValueAxis::TicksDynamic);
    Axis->setTickAnchor(0.0);
    Axis->setTickInterval(Interval);
    Axis->setLabelFormat(AxisLabelFormat(Low, High, Interval, FewestDecimals));
}

}  // namespace

TPriceChart::TPriceChart(QWidget* Parent)
    : QChartView(Parent),
      FCandles(new QCandlestickSeries(this)),
      FCloseLine(new QLineSeries(this)),
      FVolumeTop(new QLineSeries(this)),
      FVolume(new QAreaSeries(FVolumeTop)),
      FDateAxis(new QCategoryAxis(this)),
      FDayAxis(new QValueAxis(this)),
      FPriceAxis(new QValueAxis(this)),
      FVolumeAxis(new QValueAxis(this)),
      FRubberBand(new QRubberBand(QRubberBand::Rectangle, this)) {
    QChart* Chart = chart();
    Chart->legend()->hide();
    Chart->setLocalizeNumbers(true);
    Chart->setLocale(QLocale());
    Chart->addAxis(FDateAxis, Qt::AlignBottom);
    Chart->addAxis(FDayAxis, Qt::AlignBottom);
    Chart->addAxis(FPriceAxis, Qt::AlignLeft);
    Chart->addAxis(FVolumeAxis, Qt::AlignRight);
    FDateAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    FDayAxis->setVisible(false);
    FVolumeAxis->setGridLineVisible(false);

    FVolume->setColor(QColor(120, 144, 180, 160));
    FVolume->setBorderColor(QColor(120, 144, 180));
    FCandles->setIncreasingColor(QColor(38, 166, 154));
    FCandles->setDecreasingColor(QColor(239, 83, 80));
    FCandles->setBodyWidth(0.7);
    // Thin candles when many are shown, and no slabs when few are (a lone
    // candle would otherwise take the width of the plot).
    FCandles->setMinimumColumnWidth(1.0);
    FCandles->setMaximumColumnWidth(WidestCandlePixels);
    FCloseLine->setColor(QColor(33, 101, 190));
    // Drawn in this order: the volume under the prices.
    for (QAbstractSeries* Series :
         {static_cast<QAbstractSeries*>(FVolume), static_cast<QAbstractSeries*>(FCandles),
          static_cast<QAbstractSeries*>(FCloseLine)}) {
        Chart->addSeries(Series);
        // The candles take no category axis; theirs is an unseen value axis
        // over the same days.
        Series->attachAxis(Series == FCandles ? static_cast<QAbstractAxis*>(FDayAxis) : FDateAxis);
        Series->attachAxis(Series == FVolume ? FVolumeAxis : FPriceAxis);
    }
    setRenderHint(QPainter::Antialiasing);
    setFocusPolicy(Qt::StrongFocus);
}

void TPriceChart::SetData(TChartData Data) {
    const bool Showing = !FData.Rates.empty();
    FData = std::move(Data);
    // A record whose date did not decode (day 0, 30 December 1899) has no
    // place on the axis.
    FUndated = std::erase_if(FData.Rates, [](const TPriceRecord& R) { return R.Date < FirstStoredDate; });
    // The axis needs them in order; a database written out of order still
    // charts.
    std::stable_sort(FData.Rates.begin(), FData.Rates.end(),
                     [](const TPriceRecord& A, const TPriceRecord& B) { return A.Date < B.Date; });
    FHasOpen = FData.Stock.FieldCount >= 6;
    FCandles->setVisible(FHasOpen);
    FCloseLine->setVisible(!FHasOpen);
    // Without prices there is nothing to measure: no axes, and the title says so.
    const bool Empty = FData.Rates.empty();
    for (QAbstractAxis* Axis :
         {static_cast<QAbstractAxis*>(FDateAxis), static_cast<QAbstractAxis*>(FPriceAxis),
          static_cast<QAbstractAxis*>(FVolumeAxis)})
        Axis->setVisible(!Empty);
    QString Title =
        FromWindows1252(FData.Stock.Symbol) + QStringLiteral(" \u2013 ") + FromWindows1252(FData.Stock.Name);
    if (Empty) Title += " (no prices)";
    if (FUndated > 0)
        Title += QString(" (%1 record%2 without a valid date left out)")
                     .arg(FUndated)
                     .arg(FUndated == 1 ? "" : "s");
    chart()->setTitle(Title);
    if (Showing)
        ShowDates(FFirst, FLast);
    else
        ShowAll();
}

void TPriceChart::ShowAll() {
    if (FData.Rates.empty())
        ShowDates(0.0, 0.0);
    else
        ShowDates(FData.Rates.front().Date, FData.Rates.back().Date);
}

void TPriceChart::ShowDates(TDateTime First, TDateTime Last) {
    if (First > Last) std::swap(First, Last);
    if (!FData.Rates.empty()) {
        // The dates that may be shown: those of the records, widened to a
        // week around them when they span less.
        TDateTime Start = FData.Rates.front().Date, End = FData.Rates.back().Date;
        if (End - Start < ShortestSpan) {
            const TDateTime Middle = (Start + End) / 2.0;
            Start = Middle - ShortestSpan / 2.0;
            End = Middle + ShortestSpan / 2.0;
        }
        if (Last - First < ShortestSpan) {
            const TDateTime Middle = (First + Last) / 2.0;
            First = Middle - ShortestSpan / 2.0;
            Last = Middle + ShortestSpan / 2.0;
        }
        // Past an end, the span moves back inside rather than shrinking.
        if (First < Start) Last = std::min(End, Last + (Start - First)), First = Start;
        if (Last > End) First = std::max(Start, First - (Last - End)), Last = End;
    }
    FFirst = First;
    FLast = Last;
    Redraw();
}

void TPriceChart::Redraw() {
    const auto Room = static_cast<size_t>(std::max(1, (width() - AxesPixels) / MinBarPixels));
    FShown = BarsToDraw(FData.Rates, FFirst, FLast, std::min(Room, MostBars));
    DrawPrices();
    DrawVolume();
    // Room for the first and last candles whole: half a period, or half a
    // candle and a pixel where a candle is wider than its period (a candle
    // is 70 % of the least distance between two bars, from one pixel to the
    // widest candle).
    const double DaysPerPixel =
        (FLast - FFirst + PeriodDays(FShown.Period)) / std::max(1, width() - AxesPixels);
    double Gap = FLast - FFirst + PeriodDays(FShown.Period);
    for (size_t I = 1; I < FShown.Bars.size(); ++I)
        Gap = std::min(Gap, FShown.Bars[I].Date - FShown.Bars[I - 1].Date);
    const double CandlePixels = std::clamp(0.7 * Gap / DaysPerPixel, 1.0, WidestCandlePixels);
    const double HalfBar =
        std::max(PeriodDays(FShown.Period) / 2.0, (CandlePixels / 2.0 + 1.0) * DaysPerPixel);
    FDateAxis->setRange(FFirst - HalfBar, FLast + HalfBar);
    FDayAxis->setRange(FFirst - HalfBar, FLast + HalfBar);
    FDateAxis->setStartValue(FFirst - HalfBar);
    for (const QString& Label : FDateAxis->categoriesLabels()) FDateAxis->remove(Label);
    const TDateTicks Ticks =
        DateTicks(FFirst - HalfBar, FLast + HalfBar, std::clamp(width() / PixelsPerDateTick, 2, 12));
    for (const TDateTime Date : Ticks.Dates)
        FDateAxis->append(DateLabel(Date, Ticks.Unit, chart()->locale()), Date);
}

void TPriceChart::DrawPrices() {
    if (FHasOpen) {
        // One set per bar, made anew: the series redraws once for the list.
        FCandles->clear();
        QList<QCandlestickSet*> Sets;
        Sets.reserve(static_cast<qsizetype>(FShown.Bars.size()));
        for (const TPriceRecord& B : FShown.Bars)
            Sets.append(new QCandlestickSet(B.Open, B.High, B.Low, B.Close, B.Date));
        FCandles->append(Sets);
    } else {
        QList<QPointF> Points;
        Points.reserve(static_cast<qsizetype>(FShown.Bars.size()));
        for (const TPriceRecord& B : FShown.Bars) Points.append({B.Date, B.Close});
        FCloseLine->replace(Points);
    }
    const auto [Low, High] = PriceRange(FShown.Bars, FHasOpen);
    SetRoundTicks(FPriceAxis, Low, High, std::clamp(height() / PixelsPerPriceTick, 2, 10), 2);
}

void TPriceChart::DrawVolume() {
    // Each bar is a rectangle of the area's outline, standing on zero, as
    // wide as the candles: 70 % of a period, at most the widest candle.
    const double ShownDays = FLast - FFirst + PeriodDays(FShown.Period);
    const double DaysPerPixel = ShownDays / std::max(1, width() - AxesPixels);
    const double Half = std::min(PeriodDays(FShown.Period) * 0.35, WidestCandlePixels / 2.0 * DaysPerPixel);
    QList<QPointF> Outline;
    Outline.reserve(static_cast<qsizetype>(FShown.Bars.size() * 4));
    double Most = 0.0;
    for (const TPriceRecord& B : FShown.Bars) {
        const double X = B.Date;
        Outline.append({{X - Half, 0.0}, {X - Half, B.Volume}, {X + Half, B.Volume}, {X + Half, 0.0}});
        Most = std::max(Most, B.Volume);
    }
    FVolumeTop->replace(Outline);
    // The bars fill the bottom quarter of the plot, under the prices.
    SetRoundTicks(FVolumeAxis, 0.0, Most > 0.0 ? Most * 4.0 : 1.0,
                  std::clamp(height() / PixelsPerVolumeTick, 2, 5), 0);
}

TDateTime TPriceChart::DateAt(double X) const {
    const QRectF Plot = chart()->plotArea();
    const double Fraction = Plot.width() > 0.0 ? (X - Plot.left()) / Plot.width() : 0.5;
    return FDateAxis->min() + Fraction * (FDateAxis->max() - FDateAxis->min());
}

void TPriceChart::ZoomAround(TDateTime Centre, double Factor) {
    ShowDates(Centre - (Centre - FFirst) * Factor, Centre + (FLast - Centre) * Factor);
}

void TPriceChart::Pan(double Fraction) {
    const double Shift = (FLast - FFirst) * Fraction;
    ShowDates(FFirst + Shift, FLast + Shift);
}

void TPriceChart::resizeEvent(QResizeEvent* Event) {
    QChartView::resizeEvent(Event);
    Redraw();
}

void TPriceChart::wheelEvent(QWheelEvent* Event) {
    // One notch of a wheel is 120; each zooms by a fifth.
    const double Notches = Event->angleDelta().y() / 120.0;
    if (Notches == 0.0) return;
    ZoomAround(DateAt(Event->position().x()), std::pow(0.8, Notches));
    Event->accept();
}

void TPriceChart::keyPressEvent(QKeyEvent* Event) {
    switch (Event->key()) {
        case Qt::Key_Left:
            Pan(-0.25);
            break;
        case Qt::Key_Right:
            Pan(0.25);
            break;
        case Qt::Key_Up:
        case Qt::Key_Plus:
            ZoomAround((FFirst + FLast) / 2.0, 0.5);
            break;
        case Qt::Key_Down:
        case Qt::Key_Minus:
            ZoomAround((FFirst + FLast) / 2.0, 2.0);
            break;
        case Qt::Key_Home:
        case Qt::Key_0:
            ShowAll();
            break;
        default:
            QChartView::keyPressEvent(Event);
            return;
    }
    Event->accept();
}

void TPriceChart::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) return QChartView::mousePressEvent(Event);
    FDragStart = static_cast<int>(Event->position().x());
    FRubberBand->setGeometry(FDragStart, static_cast<int>(chart()->plotArea().top()), 0, 0);
    FRubberBand->show();
    Event->accept();
}

void TPriceChart::mouseMoveEvent(QMouseEvent* Event) {
    if (FDragStart < 0) return QChartView::mouseMoveEvent(Event);
    // The rectangle's width picks the dates; the prices then fit them.
    const QRectF Plot = chart()->plotArea();
    const int X = static_cast<int>(Event->position().x());
    FRubberBand->setGeometry(std::min(X, FDragStart), static_cast<int>(Plot.top()), std::abs(X - FDragStart),
                             static_cast<int>(Plot.height()));
    Event->accept();
}

void TPriceChart::mouseReleaseEvent(QMouseEvent* Event) {
    if (FDragStart < 0) return QChartView::mouseReleaseEvent(Event);
    FRubberBand->hide();
    const int Start = std::exchange(FDragStart, -1), X = static_cast<int>(Event->position().x());
    // A click, or a slip of the mouse, is no zoom.
    if (std::abs(X - Start) >= 4) ShowDates(DateAt(Start), DateAt(X));
    Event->accept();
}

TChartWindow::TChartWindow(QWidget* Parent) : QWidget(Parent, Qt::Window), FChart(new TPriceChart) {
    setAttribute(Qt::WA_DeleteOnClose);
    auto* Hint = new QLabel("Wheel or drag: zoom   \u2190 \u2192: move   \u2191 \u2193: zoom   Home: all");
    Hint->setForegroundRole(QPalette::PlaceholderText);
    auto* Save = new QPushButton("Save as PNG...");
    connect(Save, &QPushButton::clicked, this, &TChartWindow::SaveAsPng);
    auto* Commands = new QHBoxLayout;
    Commands->addWidget(Hint);
    Commands->addStretch();
    Commands->addWidget(Save);
    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(FChart, 1);
    Layout->addLayout(Commands);
    resize(900, 560);
    FChart->setFocus();
}

void TChartWindow::moveEvent(QMoveEvent* Event) {
    QWidget::moveEvent(Event);
    KeepFrameOnScreen();
}

void TChartWindow::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    KeepFrameOnScreen();
}

void TChartWindow::KeepFrameOnScreen() {
    // The margins as the window manager reports them now.
    const QMargins Margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // Only when the frame is new: where the user then moves the window is
    // the user's choice.
    if (!isVisible() || Margins.isNull() || Margins == FFittedMargins) return;
    FFittedMargins = Margins;
    const QRect Screen = screen()->availableGeometry();
    QRect Frame = geometry().marginsAdded(Margins);
    if (Screen.contains(Frame)) return;
    const QSize Size = Frame.size().boundedTo(Screen.size());
    if (Size != Frame.size()) resize(size() - (Frame.size() - Size));
    Frame.setSize(Size);
    Frame.moveLeft(std::clamp(Frame.left(), Screen.left(), Screen.right() + 1 - Size.width()));
    Frame.moveTop(std::clamp(Frame.top(), Screen.top(), Screen.bottom() + 1 - Size.height()));
    move(Frame.topLeft());
}

void TChartWindow::SetData(TChartData Data) {
    setWindowTitle(FromWindows1252(Data.Stock.Symbol) + QStringLiteral(" \u2013 ") +
                   FromWindows1252(Data.Stock.Name));
    FChart->SetData(std::move(Data));
}
