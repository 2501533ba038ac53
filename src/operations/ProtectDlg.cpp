/*
 * Runs the Protect dialog's logic over `fields`, which the form copies into its widgets after each
 * Changed(). FormShow resets the fields and decides from the flash.ini command section whether
 * protection is offered. It builds the sector table once, fills the From/To lists and reads each
 * sector's protection through reader_. ProtectButtonClick runs the SetProtection rows in set_ at
 * each chosen sector's start over the link, then reads the list again. If a row fails, the list
 * becomes a not-read entry and the chip is reset unless the link is gone. protected_ records that
 * a sector took all its rows, which CancelButtonClick then explains.
 */
#include "operations/ProtectDlg.h"

#include <algorithm>

#include "files/LargeIniFile.h"
#include "operations/EraseDlgSectors.h"
#include "operations/LinkSteps.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "target/FlashSteps.h"

namespace {

// Returns "from".."to" as decimal strings, empty when from > to or from is 0: Numbers(1, 3) gives
// {"1","2","3"}, Numbers(1, 0) gives none. The n != 0 test ends the loop if n wraps past
// UINT32_MAX.
std::vector<std::string> Numbers(uint32_t from, uint32_t to) {
    std::vector<std::string> out;
    for (uint32_t n = from; n <= to && n != 0; ++n) out.push_back(std::to_string(n));
    return out;
}

}  // namespace

void TProtectDialog::FormShow() {
    RunHandler([&] {
        protected_ = false;
        fields.ProtectNote.clear();
        // "(None)" is put back at once, so an early return below never leaves the previous
        // showing's list.
        fields.ProtectedSectors = {"(None)"};
        set_.clear();
        if (!flashIni_) return;
        if (!BusSupported()) {
            // BusBytes() is in bytes, so an 8-byte bus reads "64-bit"; BusSupported() accepts only
            // fewer than 8 bytes.
            fields.ProtectNote = "Protection of a " + std::to_string(BusBytes() * 8) + "-bit flash bus is not supported";
            bh::ShowMessage(fields.ProtectNote);
            fields.ProtectEnabled = false;
            fields.CombosEnabled = false;
            Changed();
            return;
        }
        // A missing SetProtectionSequence key reads as 0, so protection is offered only for a
        // positive count.
        fields.ProtectEnabled = flashIni_->ReadInteger(commandType_, "SetProtectionSequence", 0) > 0;
        if (!fields.ProtectEnabled)
            fields.ProtectNote = "Protection is not offered for this chip: its flash.ini command section " +
                                 commandType_ + " has no SetProtection steps";
        // The sector table is built only while it is empty, so later showings reuse the first one.
        if (sectors_.Count() == 0)
            sectors_ = bh::BuildSectorTable(*flashIni_, flashType_, chips_, flashStart_,
                                            bh::MaxAddressFor(displayWidth_ / 2));
        const uint32_t n = SectorCount();
        fields.FromItems = fields.ToItems = Numbers(1, n);
        uint32_t from = 0, to = 0;
        bool keep = false;
        // The previous From/To texts survive a new showing only if both convert and lie in 1..n.
        // The && chain stops at the first failing test, and StrToInt throwing EConvertError counts
        // as not kept. Example: n = 8, From "3", To "9" are reset to "1" and "8".
        try {
            keep = !fields.FromText.empty() && !fields.ToText.empty() &&
                   (from = static_cast<uint32_t>(bh::StrToInt(fields.FromText))) >= 1 && from <= n &&
                   (to = static_cast<uint32_t>(bh::StrToInt(fields.ToText))) >= 1 && to <= n;
        } catch (const bh::EConvertError&) {
            keep = false;
        }
        if (!keep) {
            // With no sectors both texts become empty rather than "1" and "0".
            fields.FromText = n ? "1" : "";
            fields.ToText = n ? std::to_string(n) : "";
        }
        // The chip is loaded even when protection is not offered, so the protection list is still
        // read.
        reader_.Load(ProtectionChip());
        // set_ is filled only when protection is offered; rows that do not load take the offer
        // back with its own note.
        if (fields.ProtectEnabled && !reader_.LoadRows(ProtectionChip(), "SetProtection", set_)) {
            fields.ProtectEnabled = false;
            fields.ProtectNote = "Protection is not offered for this chip: the SetProtection steps of its flash.ini "
                                 "command section " + commandType_ + " are not valid";
        }
        RefreshProtectedSectors();
        // The lists stay enabled for Method -1 (none chosen) as well as for specific sectors.
        fields.CombosEnabled = fields.Method != 0;
        Changed();
    });
}

void TProtectDialog::ProtectMethodRadioGroupClick(int index) {
    fields.Method = index;
    // Only the entire-chip choice (index 0) disables the From/To lists.
    fields.CombosEnabled = index != 0;
    Changed();
}

// Entering a list refills it around the other one's text; a text that is no number
// leaves the list as it is (it was reported when its own list was left).
void TProtectDialog::ProtectFromSectorComboboxEnter() {
    RunHandler([&] {
        const std::optional<int32_t> number = bh::TryStrToInt(fields.ToText);
        if (!number) return;
        const int32_t to = *number;
        // From is offered 1..min(To, n), starting at "1": To "5" with n = 8 gives 1..5. A To below
        // 1 gives an empty list and leaves the From text as it was.
        fields.FromItems = Numbers(1, std::min<uint32_t>(to < 1 ? 0 : static_cast<uint32_t>(to), SectorCount()));
        if (!fields.FromItems.empty()) fields.FromText = fields.FromItems.front();
        Changed();
    });
}

void TProtectDialog::ProtectToSectorComboboxEnter() {
    RunHandler([&] {
        const std::optional<int32_t> number = bh::TryStrToInt(fields.FromText);
        if (!number) return;
        const int32_t from = *number;
        // To is offered max(From, 1)..n, ending at n: From "3" with n = 8 gives 3..8 and To "8". A
        // From above n gives an empty list and leaves the To text.
        fields.ToItems = Numbers(from < 1 ? 1 : static_cast<uint32_t>(from), SectorCount());
        if (!fields.ToItems.empty()) fields.ToText = fields.ToItems.back();
        Changed();
    });
}

bool TProtectDialog::ProtectFromSectorComboboxExit() const { return bh_sectors::CheckListText(fields.FromText, false, "From"); }

bool TProtectDialog::ProtectToSectorComboboxExit() const { return bh_sectors::CheckListText(fields.ToText, false, "To"); }

std::string TProtectDialog::NotReadText(uint32_t from, uint32_t to) {
    // NotReadText(4, 4) gives "(Not read: sector 4)"; NotReadText(4, 8) gives "(Not read: sectors
    // 4 to 8)".
    if (from == to) return "(Not read: sector " + std::to_string(from) + ")";
    return "(Not read: sectors " + std::to_string(from) + " to " + std::to_string(to) + ")";
}

void TProtectDialog::ResetChipUnlessLost() {
    // A lost link (the cable pulled, the power gone) would only fail the reset too.
    if (link_.VerifyConnection()) reader_.ResetChip();
}

void TProtectDialog::RefreshProtectedSectors() {
    fields.ProtectedSectors.clear();
    if (reader_.Loaded()) {
        // Sector n is read at sectors_.sectors[n - 1].start, in order from 1.
        for (uint32_t n = 1; n <= SectorCount(); ++n) {
            const TSectorProtection::TState state = reader_.Read(sectors_.sectors[n - 1].start);
            const bool writeFailed = state == TSectorProtection::TState::WriteFailed;
            if (writeFailed || state == TSectorProtection::TState::ReadFailed) {
                // The link failed: what was not read is not listed as unprotected.
                fields.ProtectedSectors.push_back(NotReadText(n, SectorCount()));
                // Changed() comes before the message so the view can show the partial list while
                // the message is up.
                Changed();
                if (writeFailed)
                    bh::ShowMessage("Failure to write memory occured in Sector " + std::to_string(n));
                else
                    bh::ShowMessage("Failure to read memory occured in Sector " + std::to_string(n));
                ResetChipUnlessLost();
                Changed();
                // The return skips the ResetChip below: after a failure the reset goes through
                // ResetChipUnlessLost.
                return;
            }
            if (state == TSectorProtection::TState::Protected) fields.ProtectedSectors.push_back(std::to_string(n));
        }
        reader_.ResetChip();
    }
    // Both a full read that found nothing protected and an unloaded reader end with "(None)".
    if (fields.ProtectedSectors.empty()) fields.ProtectedSectors = {"(None)"};
    Changed();
}

void TProtectDialog::ProtectButtonClick() {
    RunHandler([&] {
        if (!fields.ProtectEnabled || set_.empty()) return;
        // A typed range is checked before anything is asked or written.
        uint32_t from = 1, to = SectorCount();
        // The entire chip (Method 0) takes 1..SectorCount() unchecked; any other method, including
        // -1, must pass ReadRange, which fills from and to.
        if (fields.Method != 0 && !bh_sectors::ReadRange(fields.FromText, fields.ToText, SectorCount(),
                                                         TSectorNumberRule::Plain, from, to))
            return;
        if (!bh::Confirm("Proceeding will write-protect the specified sectors on your Flash. This may prevent other "
                         "applications from being able to write, erase, or read IDs from your flash chip. Are you "
                         "sure you wish to proceed?",
                         kProtectBox))
            return;
        TLinkSteps bus(link_, probe_, BusBytes());
        bool failed = false;
        // Each sector runs every row of set_ in order at its start plus the row's address,
        // discarding read results. The first failing row ends both loops.
        for (uint32_t n = from; n <= to && !failed; ++n) {
            const uint64_t start = sectors_.sectors[n - 1].start;
            for (const TSectorProtection::TRow& row : set_) {
                uint64_t ignored = 0;
                if (row.write ? !bus.Write(start + row.address, row.data)
                              : !bus.Read(start + row.address, false, ignored)) {
                    failed = true;  // the link has said why
                    break;
                }
            }
            // protected_ becomes true once any sector has taken all its rows and stays so until
            // FormShow clears it.
            if (!failed) protected_ = true;
        }
        if (failed) {
            // Some sectors may have been protected before the link failed: the list read
            // before no longer tells.
            fields.ProtectedSectors = {NotReadText(1, SectorCount())};
            Changed();
            ResetChipUnlessLost();
            return;
        }
        // On success the list is read again, which also resets the chip after a full read.
        RefreshProtectedSectors();
    });
}

// Protection cannot be taken back from this dialog: Enter must not protect.
const bh::QuestionBox TProtectDialog::kProtectBox{"Alert!", bh::QuestionBox::Buttons::OkCancel, false, true};

void TProtectDialog::CancelButtonClick() {
    state_ = 0;
    // The message appears only when this showing protected at least one sector.
    if (protected_) bh::ShowMessage(ClosingText());
}

std::string TProtectDialog::ClosingText() const {
    // Program, Erase and Fill run the unprotect steps in their set-up; nothing else
    // touches the protection.
    if (flashIni_ && TSectorProtection::HasUnprotectSteps(*flashIni_, commandType_))
        return "Program, Erase and Fill first run the unprotect steps of this chip's flash.ini command section " +
               commandType_ + ": the next of them you start lifts the protection of these sectors.";
    // Reached also when no flash.ini is loaded.
    return "These sectors stay protected after the dialog closes: this chip's flash.ini command section " +
           commandType_ + " has no unprotect steps, so Program, Erase and Fill fail on them and leave them as they are.";
}
