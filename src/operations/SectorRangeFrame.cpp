/*
 * Keeps the Erase, Blank Check and Checksum dialogs' method choice and From and To lists in step
 * with the chip's sector table: BuildRangeTable fills the table, ShowRangeLists shows it in the
 * lists, and ChosenRange turns the choice into a 1-based sector range.
 */
#include "operations/SectorRangeFrame.h"

void TSectorRangeFrame::MethodClick(int index) {
    // Any index other than kSpecificSectors counts as the entire chip.
    method_ = index == kSpecificSectors ? kSpecificSectors : kEntireChip;
    lists.Enabled = method_ == kSpecificSectors;
    Changed();
}

void TSectorRangeFrame::FromListEnter() {
    bh_sectors::FromEntered(lists, SectorCount());
    Changed();
}

void TSectorRangeFrame::ToListEnter() {
    bh_sectors::ToEntered(lists, SectorCount());
    Changed();
}

// emptyListTextIsError_ decides whether an empty list text fails here.
bool TSectorRangeFrame::FromListLeave() const { return bh_sectors::CheckListText(lists.FromText, emptyListTextIsError_); }

bool TSectorRangeFrame::ToListLeave() const { return bh_sectors::CheckListText(lists.ToText, emptyListTextIsError_); }

// The entire chip gives 1 to SectorCount(); with an empty table that is 1 to 0.
bool TSectorRangeFrame::ChosenRange(TSectorNumberRule rule, uint32_t& from, uint32_t& to) {
    from = 1;
    to = SectorCount();
    if (method_ != kSpecificSectors) return true;
    if (bh_sectors::ReadRange(lists, SectorCount(), rule, from, to)) return true;
    ClearOutcome();
    return false;
}

bool TSectorRangeFrame::BuildRangeTable() {
    // The address limit follows the display width: 16 or more takes MaxAddressFor(8), anything
    // else MaxAddressFor(4).
    tableOk_ = bh_sectors::BuildDialogTable(flashIni_, flashType_, chips_, flashStart_,
                                            bh::MaxAddressFor(displayWidth_ >= 16 ? 8 : 4), sectors_);
    flash_ = sectors_.range;
    return tableOk_;
}

void TSectorRangeFrame::ShowRangeLists() {
    if (tableOk_) {
        bh_sectors::FillLists(lists, SectorCount());
    } else {
        lists.FromItems.clear();
        lists.ToItems.clear();
        EnableStart(false);
    }
    // The lists stay disabled unless specific sectors are chosen, with or without a table.
    lists.Enabled = method_ == kSpecificSectors;
}
