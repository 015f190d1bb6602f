/*
 * Places chart windows by plain arithmetic on frame rectangles in screen coordinates. The first
 * function finds a spot from the main window and its lists; the second takes that result as Placed
 * and steps on from the chart opened before. QRect's right() and bottom() name the last pixel
 * inside, so 1 is added where the edge just past it is meant.
 */
#include "ChartPlacement.h"

#include <algorithm>
#include <utility>

QRect ChartWindowGeometry(const QRect& Screen, const QRect& Main, const QRect& Lists, QSize Wanted,
                          QSize Least, int Step) {
    // Never larger than the screen, so the upper bound of the clamps below cannot fall under the
    // lower one, which std::clamp forbids.
    const QSize Size = Wanted.boundedTo(Screen.size());
    // Positions along one axis that keep Length inside the screen.
    const auto Across = [&](int Wish, int Length) {
        return std::clamp(Wish, Screen.left(), Screen.right() + 1 - Length);
    };
    const auto Down = [&](int Wish, int Length) {
        return std::clamp(Wish, Screen.top(), Screen.bottom() + 1 - Length);
    };
    if (Main.right() + 1 + Step + Size.width() <= Screen.right() + 1)
        return {QPoint(Main.right() + 1 + Step, Down(Main.top() + Step, Size.height())), Size};
    if (Main.left() - Step - Size.width() >= Screen.left())
        return {QPoint(Main.left() - Step - Size.width(), Down(Main.top() + Step, Size.height())), Size};

    // The screen's free room on each side of the lists, in order of preference.
    const auto Room = [](int Free) { return std::max(Free, 0); };
    enum class TSide { Right, Left, Below, Above };
    const std::pair<TSide, QSize> Sides[] = {
        {TSide::Right, {Room(Screen.right() - Lists.right()), Screen.height()}},
        {TSide::Left, {Room(Lists.left() - Screen.left()), Screen.height()}},
        {TSide::Below, {Screen.width(), Room(Screen.bottom() - Lists.bottom())}},
        {TSide::Above, {Screen.width(), Room(Lists.top() - Screen.top())}},
    };
    const auto Area = [](QSize S) { return static_cast<long long>(S.width()) * S.height(); };
    TSide Side = TSide::Right;
    QSize Fit;
    for (const auto& [Candidate, Free] : Sides) {
        const QSize CandidateFit = Size.boundedTo(Free);
        // Strictly greater, so the earlier side wins a tie. A default QSize is -1 by -1, area 1,
        // so a side without room, area 0, is not taken.
        if (Area(CandidateFit) > Area(Fit)) {
            Side = Candidate;
            Fit = CandidateFit;
        }
    }
    const QSize Placed = Fit.width() >= Least.width() && Fit.height() >= Least.height() ? Fit : Size;
    switch (Side) {
        case TSide::Right:
            return {QPoint(Screen.right() + 1 - Placed.width(), Down(Main.top() + Step, Placed.height())),
                    Placed};
        case TSide::Left:
            return {QPoint(Screen.left(), Down(Main.top() + Step, Placed.height())), Placed};
        case TSide::Below:
            return {QPoint(Across(Main.left() + Step, Placed.width()), Screen.bottom() + 1 - Placed.height()),
                    Placed};
        case TSide::Above:
            break;
    }
    return {QPoint(Across(Main.left() + Step, Placed.width()), Screen.top()), Placed};
}

QRect NextChartGeometry(const QRect& Screen, const QRect& Placed, const QRect& Last, int Step, QSize Least) {
    // Down and across from Last, as far as the screen leaves room.
    const QPoint Next = Last.topLeft() + QPoint(Step, Step);
    // On a 1920 by 1080 screen from 0, Last at (1100, 100), Step 24 and Placed 800 by 600 give
    // Next (1124, 124), Room 796 by 956 and Size 796 by 600.
    const QSize Room(Screen.right() + 1 - Next.x(), Screen.bottom() + 1 - Next.y());
    const QSize Size = Placed.size().boundedTo(Room);
    // Placed may itself be under Least; then its own size is the limit.
    if (Screen.contains(Next) && Size.width() >= std::min(Least.width(), Placed.width()) &&
        Size.height() >= std::min(Least.height(), Placed.height()))
        return {Next, Size};
    // Else a step back up and left from Last, where the screen allows.
    const QPoint Back(std::max(Screen.left(), Last.left() - Step), std::max(Screen.top(), Last.top() - Step));
    // With a positive Step, Back equals Last's corner only at the screen's top left corner; a move
    // along one axis is enough.
    if (Back != Last.topLeft()) return QRect(Back, Placed.size()).intersected(Screen);
    // Last fills the screen from its corner: a step in, a step smaller.
    return QRect(Next, Placed.size() - QSize(Step, Step)).intersected(Screen);
}
