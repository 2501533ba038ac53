/*
 * Sizes and colours entry boxes from their own font, style and palette. FitAddressEdit measures
 * the widest possible address with LongestAddressText, turns it into a box width with
 * EditWidthFor, and makes that the minimum width. ShowReadOnly swaps the entry background for the
 * window colour.
 */
#include "ui/EntryLook.h"

#include <algorithm>

#include <QFontMetrics>
#include <QLineEdit>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionFrame>

namespace bh {
namespace {

// The room QLineEdit keeps between its frame and the text, on each side.
constexpr int kTextMargin = 2;

}  // namespace

QString LongestAddressText(const QLineEdit& edit, int digits) {
    const QFontMetrics metrics(edit.font());
    // Strict > keeps the earlier digit on a tie, so a font whose digits are all equal keeps '0'.
    QChar widest = u'0';
    for (const QChar c : QStringLiteral("0123456789ABCDEF"))
        if (metrics.horizontalAdvance(c) > metrics.horizontalAdvance(widest)) widest = c;
    const QString prefix =
        metrics.horizontalAdvance(QStringLiteral("0x")) > metrics.horizontalAdvance(QStringLiteral("$")) ? "0x" : "$";
    // A `digits` of 0 or less still yields one digit after the prefix.
    return prefix + QString(std::max(digits, 1), widest);
}

int EditWidthFor(const QLineEdit& edit, const QString& text) {
    const QFontMetrics metrics(edit.font());
    const QMargins text_margins = edit.textMargins();
    const QMargins contents = edit.contentsMargins();
    // The text, its margins and the cursor after its last character.
    const int width = metrics.horizontalAdvance(text) + 2 * kTextMargin + 2 + text_margins.left() +
                      text_margins.right() + contents.left() + contents.right();
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.rect = edit.contentsRect();
    // A frameless box adds no frame width.
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    option.features = QStyleOptionFrame::None;
    // The style adds its own padding to the measured width. The height passed is the box's own
    // hint, since only the width is used.
    const QSize size = edit.style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                      QSize(width, edit.sizeHint().height()), &edit);
    return size.width();
}

void FitAddressEdit(QLineEdit& edit, int digits) {
    const int width = EditWidthFor(edit, LongestAddressText(edit, digits));
    if (edit.minimumWidth() != width) edit.setMinimumWidth(width);
}

void ShowReadOnly(QLineEdit& edit) {
    edit.setReadOnly(true);
    QPalette palette = edit.palette();
    // All three groups are set, so the box looks the same whether its window is active, inactive
    // or disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Window));
    edit.setPalette(palette);
}

}  // namespace bh
