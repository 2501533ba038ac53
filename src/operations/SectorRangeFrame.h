#pragma once
// The controller side of the dialogs that work on the whole chip or on a range of
// sectors (Erase, Blank Check, Checksum): the method, the From and To lists and the
// sector table they are read against.
#include <cstdint>

#include "operations/EraseDlgSectors.h"
#include "operations/OperationFrame.h"

class TSectorRangeFrame : public TOperationFrame {
public:
    static constexpr int kEntireChip = 0;
    static constexpr int kSpecificSectors = 1;

    using TOperationFrame::TOperationFrame;

    // The form is shown / its start button was pressed.
    virtual void FormShow() = 0;
    virtual void StartClick() = 0;

    // The method group was clicked (kSpecificSectors enables the lists).
    void MethodClick(int index);
    // The From / To list was entered: its items follow the other list's text.
    void FromListEnter();
    void ToListEnter();
    // The From / To list is being left: false after the message when its text is no
    // sector number.
    bool FromListLeave() const;
    bool ToListLeave() const;

    TSectorLists lists;
    int Method() const { return method_; }
    uint32_t SectorCount() const { return static_cast<uint32_t>(sectors_.Count()); }
    const bh::SectorTable& Sectors() const { return sectors_; }

protected:
    // Builds the sector table of the chip with the one sector rule; false (and the
    // table empty) after a message.
    bool BuildRangeTable();
    // The sectors the run takes: the whole table, or the range typed in the lists read
    // by `rule`. A refused range (after its message) clears the previous run's
    // outcome; false then.
    bool ChosenRange(TSectorNumberRule rule, uint32_t& from, uint32_t& to);
    // Shown: the lists hold the sectors; without a table they are empty and the start
    // button is disabled, so that no empty range can pass.
    void ShowRangeLists();

    int method_ = kEntireChip;
    bool tableOk_ = false;
    // Leaving an empty list reports the conversion error (Blank Check) instead of
    // passing (Erase, Checksum).
    bool emptyListTextIsError_ = false;
};
