/*
 * Moves the sector lists between the controller's TSectorLists and two editable QComboBoxes, and
 * creates those boxes. ShowLists pushes items, text and enabled state into the boxes with their
 * signals blocked, so putting state on screen is not fed back as a user edit. PullLists reads back
 * only the current texts.
 */
#include "operations/EraseDlgWidgets.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace bh_forms {
namespace {

void ShowBox(QComboBox* box, const std::vector<std::string>& items, const std::string& text, bool enabled) {
    // The blocker lives until the function returns, so clear, addItems and the index changes emit
    // no signals.
    const QSignalBlocker block(box);
    QStringList wanted;
    for (const auto& s : items) wanted << QString::fromStdString(s);
    QStringList have;
    for (int i = 0; i < box->count(); ++i) have << box->itemText(i);
    // Items are replaced only when they differ, which leaves the box alone when its list is
    // unchanged.
    if (have != wanted) {
        box->clear();
        box->addItems(wanted);
    }
    const QString t = QString::fromStdString(text);
    const int index = box->findText(t);
    if (index >= 0) box->setCurrentIndex(index);
    // A text that is not in the list, such as a typed number or a blank, is written into the edit
    // field directly.
    if (box->currentText() != t) box->setEditText(t);
    box->setEnabled(enabled);
}

}  // namespace

void ShowLists(QComboBox* from, QComboBox* to, const TSectorLists& lists) {
    ShowBox(from, lists.FromItems, lists.FromText, lists.Enabled);
    ShowBox(to, lists.ToItems, lists.ToText, lists.Enabled);
}

void PullLists(const QComboBox* from, const QComboBox* to, TSectorLists& lists) {
    lists.FromText = from->currentText().toStdString();
    lists.ToText = to->currentText().toStdString();
}

QComboBox* MakeSectorBox() {
    auto* box = new QComboBox;
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    // The number typed is the number used: no completion from the list's entries
    // (typing "3" must not become "30").
    box->setCompleter(nullptr);
    box->setMinimumContentsLength(6);
    return box;
}

}  // namespace bh_forms
