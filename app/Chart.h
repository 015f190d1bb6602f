// The price chart of one security: candlesticks (or a close line when the
// records hold no open price) over a volume histogram on one date axis.
// What is drawn comes from pure functions over the records, so that it can be
// checked without pixels: the records of the shown dates, aggregated into
// weekly, monthly or yearly bars when there are more days than the chart has
// room for.
#pragma once

#include <QChartView>
#include <QString>
#include <QWidget>
#include <span>
#include <string>
#include <vector>

#include "metastock/Metastock.h"

class QAreaSeries;
class QCandlestickSeries;
class QCategoryAxis;
class QLineSeries;
class QRubberBand;
class QValueAxis;

// The length of one bar.
enum class TBarPeriod { Day, Week, Month, Year };

// One bar per period that has records: the first open, the highest high, the
// lowest low, the last close and the summed volume, dated with the period's
// first record. Rates are in date order; weeks start on Monday.
std::vector<metastock::TPriceRecord> AggregateBars(std::span<const metastock::TPriceRecord> Rates,
                                                   TBarPeriod Period);

// What a chart draws for the records from First to Last (both included): a
// bar per day while they are at most MaxBars (records of one day merged as
// AggregateBars merges them), else the bars of the shortest period that keeps
// to MaxBars.
struct TBars {
    TBarPeriod Period = TBarPeriod::Day;
    std::vector<metastock::TPriceRecord> Bars;
};
TBars BarsToDraw(std::span<const metastock::TPriceRecord> Rates, metastock::TDateTime First,
                 metastock::TDateTime Last, size_t MaxBars);

// The unit of the round dates that the date axis ticks at, which its labels
// show: a date, a month and year, or a year.
enum class TDateUnit { Day, Month, Year };
struct TDateTicks {
    TDateUnit Unit = TDateUnit::Day;
    std::vector<metastock::TDateTime> Dates;
};
// The round dates from First to Last (both included) for at most MostTicks
// ticks, in the finest step that keeps to it: every day, every second day,
// every Monday or every second Monday; the first of every 1, 2, 3 or 6
// months; the first of January of every 1, 2, 5, 10, 20, 50, ... years
// (those divisible by the step).
TDateTicks DateTicks(metastock::TDateTime First, metastock::TDateTime Last, int MostTicks);

// The distance between the ticks of a value axis over Span, as charting
// programs place them: the smallest round number (1, 2, 2.5 or 5 times a
// power of ten) that divides Span into at most MostIntervals parts.
double TickInterval(double Span, int MostIntervals);

// A security and its price records, in file order as read.
struct TChartData {
    metastock::TStockData Stock;
    std::vector<metastock::TPriceRecord> Rates;
};

// One security of one database: the folder and the file number of its price
// file. Two securities may share a symbol, in one folder or in two; they never
// share an entry.
struct TChartEntry {
    std::string Directory;
    int FileNumber = 0;
    auto operator<=>(const TChartEntry&) const = default;
};

// Reads the security of Entry through TMetastockImport, as "Read Rates" does.
// Raises the import's errors, and an Exception naming MASTER when it lists no
// such file number.
TChartData ReadChartData(const TChartEntry& Entry);
// Reads the first security whose symbol reads as Symbol (Windows-1252) from
// the database in Directory. Raises as above when MASTER lists no such symbol.
TChartData ReadChartData(const std::string& Directory, const QString& Symbol);

// The chart itself. Mouse wheel and a dragged rectangle zoom into dates,
// Left and Right pan, Up and Down zoom around the middle, Home or 0 show all.
class TPriceChart : public QChartView {
    Q_OBJECT

public:
    explicit TPriceChart(QWidget* Parent = nullptr);

    // Shows a security; the dates shown stay as they were where the new
    // records allow, so that reading a security again keeps the zoom. The
    // records are put in date order, and those whose date did not decode are
    // left out and counted in the title.
    void SetData(TChartData Data);
    // The records shown: in date order, every one with a valid date.
    const TChartData& Data() const { return FData; }

    // Shows the dates from First to Last, kept inside the records' dates and
    // to at least a week.
    void ShowDates(metastock::TDateTime First, metastock::TDateTime Last);
    void ShowAll();
    metastock::TDateTime FirstShown() const { return FFirst; }
    metastock::TDateTime LastShown() const { return FLast; }
    // The bars drawn now.
    const TBars& Shown() const { return FShown; }

    // Writes what is shown as a PNG file; raises EFCreateError with the
    // reason when it cannot create it, EWriteError when it cannot write it.
    void SaveImage(const QString& FileName);

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    void Redraw();
    void DrawPrices();
    void DrawVolume();
    void ZoomAround(metastock::TDateTime Centre, double Factor);
    void Pan(double Fraction);
    // The date under a horizontal position of the view.
    metastock::TDateTime DateAt(double X) const;

    TChartData FData;
    // Records left out of FData for want of a valid date.
    size_t FUndated = 0;
    TBars FShown;
    metastock::TDateTime FFirst = 0.0, FLast = 0.0;
    bool FHasOpen = true;
    QCandlestickSeries* FCandles;
    QLineSeries* FCloseLine;
    QLineSeries* FVolumeTop;
    QAreaSeries* FVolume;
    // Days as TDateTime counts them, labelled at round dates.
    QCategoryAxis* FDateAxis;
    QValueAxis* FDayAxis;
    QValueAxis* FPriceAxis;
    QValueAxis* FVolumeAxis;
    QRubberBand* FRubberBand;
    int FDragStart = -1;
};

// The chart window that the main window opens for a security: the chart and
// a "Save as PNG..." button.
class TChartWindow : public QWidget {
    Q_OBJECT

public:
    explicit TChartWindow(QWidget* Parent = nullptr);

    void SetData(TChartData Data);
    TPriceChart* Chart() const { return FChart; }
    // Asks for a file name and saves the chart there. The dialog proposes
    // the symbol (characters that a file name cannot hold replaced by _) with
    // .png, in the folder used last, else the pictures or home folder.
    void SaveAsPng();

private:
    TPriceChart* FChart;
};

// Where a new chart window of Wanted size goes, as a frame rectangle on the
// available area of Screen: beside the main window's frame Main, right or
// else left, when the screen has room for it there. Otherwise on the side of
// the main window's lists (Lists, in screen coordinates) with the most room,
// right, left, below or above them, at that side's far edge and shrunk to
// fit so that the lists stay visible, unless that leaves less than Least;
// then at Wanted size there, covering as little of the lists as it can.
// Step moves each further chart down or across so that they do not stack.
QRect ChartWindowGeometry(const QRect& Screen, const QRect& Main, const QRect& Lists, QSize Wanted,
                          QSize Least, int Step);

// The file name that "Save as PNG..." proposes for a symbol.
QString ProposedPictureName(const QString& Symbol);

// The picture that `metastock-gui --chart` writes: the chart of Data at Size
// pixels, drawn without a window on screen.
void SaveChartImage(TChartData Data, QSize Size, const QString& FileName);
