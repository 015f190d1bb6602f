// The price chart of one security: candlesticks (or a close line when the
// records hold no open price) over a volume histogram on one date axis, and
// the window that the main window opens for it. What is drawn comes from pure
// functions over the records (ChartBars.h, ChartTicks.h). The records and the
// window's place beside the main window, which every user of the window
// needs, come with this header (ChartData.h, ChartPlacement.h).
#pragma once

#include <QChartView>
#include <QString>
#include <QWidget>

#include "ChartBars.h"
#include "ChartData.h"
#include "ChartPlacement.h"

class QAreaSeries;
class QCandlestickSeries;
class QCategoryAxis;
class QLineSeries;
class QRubberBand;
class QValueAxis;

// The label format of a value axis from Low to High with ticks Interval
// apart: fixed decimals, at least FewestDecimals, as many as tell the ticks
// apart, while the labels stay short; the exponent form for values of a
// billion and more and for ticks closer than a millionth.
QString AxisLabelFormat(double Low, double High, double Interval, int FewestDecimals);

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

protected:
    void moveEvent(QMoveEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    // Once the window manager has framed the window (or framed it anew),
    // moves it, and shrinks it where it must, so that the frame lies on the
    // available screen: the frame its opener reckoned with may differ from
    // the one it gets (a resizable window may have a grip at its foot).
    void KeepFrameOnScreen();

    TPriceChart* FChart;
    QMargins FFittedMargins;
};
