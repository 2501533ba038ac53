#pragma once
// Where a top-level window opens and how large: inside the available area of its
// screen (the screen of the window it belongs to), at least as large as its layout
// asks, and wide enough for the title bar to show its whole title. Every window and
// dialog of the program is placed by this one rule (the modal runners fit each dialog
// before showing it; the main and help windows are fitted before their first show).
#include <QRect>
#include <QSize>

class QString;
class QWidget;

namespace bh {

// The rule on plain rectangles: `wanted` grown to `minimum`, shrunk to the available
// area, then moved (as little as possible) to lie wholly inside it. `frame` is what the
// window manager's frame adds around the window (title bar above, borders).
QRect FittedGeometry(const QRect& wanted, const QSize& minimum, const QRect& available,
                     const QMargins& frame = QMargins());

// The width the title bar needs for `title`: its text in the title font and room
// for the window's icon and the close/minimise/maximise buttons.
int TitleBarWidth(const QString& title);

// Sizes and places the top-level `window` by the rule: a window with an owner opens
// centred on the owner's window, one without where it stands (or centred on its
// screen when it was never moved).
void FitToScreen(QWidget& window);

}  // namespace bh
