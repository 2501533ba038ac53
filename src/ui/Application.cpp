/*
 * Paints the program's icon in code and applies the settings shared by every run. ApplicationIcon
 * calls IconPicture once per size, so each pixmap is drawn at its own resolution instead of being
 * scaled from one picture. ConfigureApplication then installs that icon together with the name and
 * the one-thread pool.
 */
#include "ui/Application.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QThreadPool>

namespace bh {

namespace {

// The picture of desktop/burnhaven.svg (a flash chip with a lightning bolt) on its
// 64 x 64 grid, drawn at `size` pixels.
QPixmap IconPicture(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // One grid unit becomes size/64 pixels: 0.25 px at 16, 4 px at 256.
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x7a, 0x7f, 0x87));
    // The pins are drawn first and end at the body's edges (x 12 and 52).
    for (int x : {6, 52})
        for (int y : {14, 24, 34, 44}) p.drawRoundedRect(QRectF(x, y, 6, 4), 1, 1);
    p.setBrush(QColor(0x26, 0x32, 0x38));
    p.drawRoundedRect(QRectF(12, 8, 40, 48), 4, 4);
    p.setBrush(QColor(0x54, 0x6e, 0x7a));
    p.drawEllipse(QPointF(19, 15), 2.5, 2.5);
    QPainterPath bolt;
    bolt.moveTo(36, 14);
    bolt.lineTo(24, 35);
    bolt.lineTo(31, 35);
    bolt.lineTo(27, 50);
    bolt.lineTo(41, 27);
    bolt.lineTo(34, 27);
    bolt.closeSubpath();
    QPen edge(QColor(0xff, 0x6f, 0x00), 1.5);
    edge.setJoinStyle(Qt::RoundJoin);
    p.setPen(edge);
    p.setBrush(QColor(0xff, 0xb3, 0x00));
    p.drawPath(bolt);
    return pixmap;
}

}  // namespace

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(IconPicture(size));
    return icon;
}

void ConfigureApplication() {
    QApplication::setApplicationName("Burnhaven");
    QApplication::setWindowIcon(ApplicationIcon());
    QThreadPool::globalInstance()->setMaxThreadCount(1);
}

}  // namespace bh
