/*
 * Holds the memory viewer's edit text, unit and lines. Every way to a page goes through Clamp and
 * then Show: leaving the edit, a new unit, Next, Previous, PageUp and PageDown. Clamp keeps the
 * page inside the flash range and aligns it to the unit; Show writes the address back to the edit.
 * RefreshDisplay then reads the page from the edit's text. shown_ and shownAddress_ keep the last
 * page shown, whose address returns to the edit when a typed one is refused.
 */
#include "operations/RdMemDlg.h"

#include "files/IOUtil.h"
#include "operations/OperationCommon.h"
#include "platform/Convert.h"
#include "platform/Messages.h"

void TReadMemoryController::SetFlashStartAddress(uint64_t a) {
    low_ = a;
    StartingAddressEdit = TIOUtils::NumberToString(static_cast<int64_t>(a), digits_);
}

bool TReadMemoryController::TypedAddress(uint64_t& a) const {
    try {
        const int64_t v = TIOUtils::StringToNumber64(StartingAddressEdit);
        // A number that converts but is flagged invalid is refused like one that throws.
        if (!TIOUtils::LastConversionValid()) return false;
        a = static_cast<uint64_t>(v);
        return true;
    } catch (const bh::EConvertError&) {
        return false;
    }
}

uint64_t TReadMemoryController::EditAddress() const {
    // For paging, a blank or bad entry counts as 0 (after its message) and is then clamped.
    uint64_t a = 0;
    return TypedAddress(a) ? a : 0;
}

uint64_t TReadMemoryController::Clamp(uint64_t a) const {
    // A page never reaches past the range: its last byte is the one before the end.
    if (a < low_ || range_.empty || range_.last < low_ || range_.last - low_ < kPage - 1) a = low_;
    else if (a > range_.last - (kPage - 1)) a = range_.last - (kPage - 1);
    // Aligns down to the unit: 0x1F03 in 32-bit units gives 0x1F00.
    return a - a % UnitBytes();
}

void TReadMemoryController::Show(uint64_t a) {
    StartingAddressEdit = TIOUtils::NumberToString(static_cast<int64_t>(a), digits_);
    shown_ = true;
    shownAddress_ = a;
    RefreshDisplay();
}

void TReadMemoryController::FormShow() {
    // Maps the default byte size to DisplayAs, then shows the first page through the edit's exit.
    switch (defaultSize_) {
        case 2: DisplayAs = 1; break;
        case 4:
        case 8: DisplayAs = 2; break;
        default: DisplayAs = 0; break;  // unknown sizes show bytes
    }
    StartingAddressEditExit();
}

void TReadMemoryController::StartingAddressEditExit() {
    uint64_t a = 0;
    const bool typed = TypedAddress(a);
    // An empty range, or one ending below low_, takes every address.
    const bool inRange = range_.empty || range_.last < low_ || (a >= low_ && a <= range_.last);
    if (typed && !inRange)
        bh::ShowMessage(bh_ops::OutsideFlashText(TIOUtils::NumberToString(static_cast<int64_t>(a), digits_), low_,
                                                 range_.last, digits_));
    if (typed && inRange) {
        Show(Clamp(a));
        return;
    }
    // Refused: the page shown stays (the first page when none has been shown yet).
    if (!shown_) {
        Show(Clamp(low_));
        return;
    }
    // The edit gets back the shown page's address; the page is not read again.
    StartingAddressEdit = TIOUtils::NumberToString(static_cast<int64_t>(shownAddress_), digits_);
}

void TReadMemoryController::DisplayAsRadioGroupClick(int index) {
    // An index outside 0..2 shows bytes; the exit below realigns and reads the page for the new
    // unit.
    DisplayAs = index >= 0 && index <= 2 ? index : 0;
    StartingAddressEditExit();
}

void TReadMemoryController::NextButtonClick() {
    uint64_t a = EditAddress() + kPage;
    if (digits_ == 8) a &= 0xFFFFFFFFull;  // wraps to a low address, which the clamp raises
    Show(Clamp(a));
}

void TReadMemoryController::PreviousButtonClick() {
    const uint64_t a = EditAddress();
    // Stepping back less than a page goes to 0, which Clamp raises to low_.
    Show(Clamp(a < kPage ? 0 : a - kPage));
}

bool TReadMemoryController::ProcessKeyDown(TKey key, bool shift, bool alt, bool ctrl) {
    if (key == KEY_OTHER) return false;
    // Exactly one modifier leaves the key untaken; none, or two or more, still page.
    if (int(shift) + int(alt) + int(ctrl) == 1) return false;
    if (key == KEY_PAGE_UP) PreviousButtonClick();
    else NextButtonClick();
    return true;
}

std::string TReadMemoryController::NotReadText(uint64_t a) const {
    return bh_ops::HexDigits(a, digits_) + ": not read: the target's memory could not be read";
}

void TReadMemoryController::RefreshDisplay() {
    // A call made while a page is being read returns at once; Done clears reading_ on every
    // return.
    if (reading_) return;
    reading_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{reading_};
    uint64_t a = EditAddress();
    Lines.clear();
    const uint32_t unit = UnitBytes();
    for (int half = 0; half < 2; ++half) {
        uint8_t buffer[128];
        // Each half reads 128 bytes, eight lines of 16, so two halves make one 256-byte page.
        if (!link_.ReadSized(a, static_cast<uint8_t>(unit), accessMode_, sizeof buffer, buffer)) {
            // What this read should have brought is no byte of the target's memory: it
            // says so, after the half read before it.
            Lines.push_back(NotReadText(a));
            bh::ShowMessage("Send Failed");
            return;
        }
        for (int line = 0; line < 8; ++line, a += 16) {
            std::string text = bh_ops::HexDigits(a, digits_) + ": ";
            const uint8_t* p = buffer + line * 16;
            for (uint32_t i = 0; i < 16; i += unit) {
                uint32_t v = 0;
                // Bytes join high first: 12 34 in 16-bit units show as "1234".
                for (uint32_t k = 0; k < unit; ++k) v = (v << 8) | p[i + k];
                if (i) text += ' ';
                text += bh_ops::HexDigits(v, static_cast<int>(unit * 2));
            }
            Lines.push_back(text);
        }
    }
}
