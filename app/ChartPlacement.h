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
