#pragma once
// Widget helpers shared by the erase, blank check and checksum forms: the sector
// lists and the method group.
#include <string>
#include <vector>

#include "operations/EraseDlgSectors.h"

class QComboBox;

namespace bh_forms {

// Puts the controller's lists into the two boxes without firing their signals.
void ShowLists(QComboBox* from, QComboBox* to, const TSectorLists& lists);
// Copies the boxes' texts into the controller's lists.
void PullLists(const QComboBox* from, const QComboBox* to, TSectorLists& lists);
// An editable box for sector numbers; it keeps what is typed as typed.
QComboBox* MakeSectorBox();

}  // namespace bh_forms
