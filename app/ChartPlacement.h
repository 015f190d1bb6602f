// Where the main window puts a chart window that it opens.
#pragma once

#include <QRect>
#include <QSize>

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

// Where a further chart goes, whose first place is Placed, when the chart
// opened before it is at Last (frames, on the available area of Screen):
// Step down and across from Last, at Placed's size, shrunk to stay on the
// screen unless that leaves less than Least; else Step back up and left from
// Last, where the screen allows; else, when Last fills the screen from its
// corner, a step in and a step smaller. So no chart opens where the one
// before it is.
QRect NextChartGeometry(const QRect& Screen, const QRect& Placed, const QRect& Last, int Step, QSize Least);
