#pragma once
// How the entry boxes of the dialogs and the main window look: an address box is wide
// enough for the longest address of the CPU, and a box that only shows a value looks
// read-only. Every box of the program follows these two rules.
class QLineEdit;
class QString;

namespace bh {

// The longest address text of `digits` hex digits: the wider of the two prefixes the
// program shows ("$", "0x") and the widest hex digit in the box's font `digits` times.
QString LongestAddressText(const QLineEdit& edit, int digits);

// The width `edit` needs to show `text` whole, with its frame, margins and cursor.
int EditWidthFor(const QLineEdit& edit, const QString& text);

// Makes `edit` at least as wide as the longest address of `digits` hex digits (the
// address bytes of the CPU times two), so that no address is cut off.
void FitAddressEdit(QLineEdit& edit, int digits);

// Makes `edit` read-only and shows it: the box takes the window's background instead
// of the entry background, so that it does not invite typing.
void ShowReadOnly(QLineEdit& edit);

}  // namespace bh
