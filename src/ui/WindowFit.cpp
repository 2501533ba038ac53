#include "ui/WindowFit.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace bh {

QRect FittedGeometry(const QRect& wanted, const QSize& minimum, const QRect& available, const QMargins& frame) {
    // The room for the window itself once its frame is placed.
    const QSize room(std::max(1, available.width() - frame.left() - frame.right()),
                     std::max(1, available.height() - frame.top() - frame.bottom()));
    const QSize size = wanted.size().expandedTo(minimum).boundedTo(room);
    // The frame's top-left corner, moved in from whichever edge it passes.
    QPoint corner(wanted.x() - frame.left(), wanted.y() - frame.top());
    const QSize outer(size.width() + frame.left() + frame.right(), size.height() + frame.top() + frame.bottom());
    corner.setX(std::clamp(corner.x(), available.left(), available.left() + available.width() - outer.width()));
    corner.setY(std::clamp(corner.y(), available.top(), available.top() + available.height() - outer.height()));
    return QRect(QPoint(corner.x() + frame.left(), corner.y() + frame.top()), size);
}

int TitleBarWidth(const QString& title) {
    const QFontMetrics metrics(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    // The icon at the left and three buttons at the right, each about a line high and
    // square, with the gaps between them.
    const int buttons = 5 * (metrics.height() + 8);
    return metrics.horizontalAdvance(title) + buttons;
}

void FitToScreen(QWidget& window) {
    QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    if (owner && !owner->isVisible()) owner = nullptr;
    QScreen* screen = owner ? owner->screen() : window.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();

    // The size the window asks for: its set size, else what its layout proposes.
    window.ensurePolished();
    QSize size = window.testAttribute(Qt::WA_Resized) ? window.size() : window.sizeHint();
    const QSize minimum = window.minimumSizeHint().expandedTo(window.minimumSize())
                              .expandedTo(QSize(TitleBarWidth(window.windowTitle()), 0));
    size = size.expandedTo(minimum).boundedTo(window.maximumSize());

    // The frame the platform puts around the window; before the window manager has
    // framed it once, a title bar's height and thin borders.
    window.winId();  // the platform window, which knows its frame where it can
    QMargins frame = window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
    if (frame.isNull()) {
        const int bar = QFontMetrics(QFontDatabase::systemFont(QFontDatabase::TitleFont)).height() + 12;
        frame = QMargins(4, bar, 4, 4);
    }

    QPoint at;
    if (owner) {
        at = owner->geometry().center() - QPoint(size.width() / 2, size.height() / 2);
    } else if (window.testAttribute(Qt::WA_Moved)) {
        at = window.pos() + QPoint(frame.left(), frame.top());
    } else {
        at = available.center() - QPoint(size.width() / 2, size.height() / 2);
    }
    const QRect fitted = FittedGeometry(QRect(at, size), minimum.boundedTo(window.maximumSize()), available, frame);
    window.resize(fitted.size());
    window.move(fitted.topLeft() - QPoint(frame.left(), frame.top()));
}

}  // namespace bh
