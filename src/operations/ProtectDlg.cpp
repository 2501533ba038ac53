#include "operations/ProtectDlg.h"

#include <algorithm>

#include "files/LargeIniFile.h"
#include "operations/EraseDlgSectors.h"
#include "operations/LinkSteps.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "target/FlashSteps.h"

namespace {

std::vector<std::string> Numbers(uint32_t from, uint32_t to) {
    std::vector<std::string> out;
    for (uint32_t n = from; n <= to && n != 0; ++n) out.push_back(std::to_string(n));
    return out;
}

// A list text as a sector number, quietly; false when it is empty or none.
bool SectorNumber(const std::string& text, int32_t& value) {
    if (text.empty()) return false;
    try {
        value = bh::StrToInt(text);
        return true;
    } catch (const bh::EConvertError&) {
        return false;
    }
}

}  // namespace

bool TProtectDialog::LoadRows(const std::string& stem, std::vector<TRow>& rows) {
    rows.clear();
    const int32_t count = TFlashSteps::ReadSequenceCount(*flashIni_, commandType_, stem, 0);
    if (count <= 0) {
        bh::ShowMessage("Invalid Flash INI file : " + stem + "Sequence");
        return false;
    }
    const bool set = stem == "SetProtection";
    TStepSequenceDef seq;
    seq.Section = commandType_;
    seq.Stem = stem;
    seq.MessageWithBits = set;
    seq.ChipBits = chipWidth_ * 8;
    seq.Chips = chips_;
    // Cycles reach every chip of the bus the way the routine's command steps do.
    seq.AddressScale = BusBytes();
    seq.Base = 0;
    seq.AddressRule = STEP_NUMBER_ENTRY_64;
    seq.DataRule = STEP_PLAIN_INTEGER;
    seq.AllowRead = true;
    seq.AllowWriteAddress = set;
    seq.WriteAddress = TFlashSteps::ScaleAddress(static_cast<uint64_t>(chipWidth_), BusBytes());
    seq.MaxSteps = kMaxRows;
    std::vector<TFlashStep> steps;
    if (!TFlashSteps::Parse(*flashIni_, seq, count, steps)) return false;
    for (const TFlashStep& s : steps) rows.push_back({!s.Read, s.Address, s.Data});
    return true;
}

bool TProtectDialog::LoadGetProtection() {
    if (!LoadRows("GetProtection", get_)) return false;
    const auto mask = static_cast<uint64_t>(flashIni_->ReadInteger(commandType_, "ProtectionMask", 0));
    if (mask == 0) {
        bh::ShowMessage("Invalid Flash INI file : ProtectionMask");
        get_.clear();
        return false;
    }
    const int32_t value = flashIni_->ReadInteger(commandType_, "ProtectionValue", 0xDEAD);
    if (value == 0xDEAD) {
        bh::ShowMessage("Invalid Flash INI file : ProtectionValue");
        get_.clear();
        return false;
    }
    // The status of every chip of the bus is tested the same way.
    const auto chipBytes = static_cast<unsigned>(chipWidth_);
    TFlashSteps::ReplicateLanes(chips_, chipBytes, mask, mask_);
    TFlashSteps::ReplicateLanes(chips_, chipBytes, static_cast<uint64_t>(value), value_);
    return true;
}

void TProtectDialog::ResetChip() {
    const int32_t count = TFlashSteps::ReadSequenceCount(*flashIni_, commandType_, "Reset", 0);
    if (count <= 0) return;
    TStepSequenceDef seq;
    seq.Section = commandType_;
    seq.Stem = "Reset";
    seq.ChipBits = chipWidth_ * 8;
    seq.Chips = chips_;
    seq.AddressScale = BusBytes();
    seq.Base = flashStart_;
    seq.AddressRule = STEP_NUMBER_ENTRY_64;
    seq.DataRule = STEP_PLAIN_INTEGER;
    seq.AllowRead = true;
    seq.MaxSteps = kMaxSteps;
    std::vector<TFlashStep> steps;
    if (!TFlashSteps::Parse(*flashIni_, seq, count, steps)) return;
    TLinkSteps bus(link_, probe_, BusBytes());
    for (const TFlashStep& s : steps) {
        uint64_t ignored = 0;
        if (s.Read ? !bus.Read(s.Address, false, ignored) : !bus.Write(s.Address, s.Data)) return;
    }
}

void TProtectDialog::FormShow() {
    RunHandler([&] {
        protected_ = false;
        fields.ProtectNote.clear();
        fields.ProtectedSectors = {"(None)"};
        get_.clear();
        set_.clear();
        if (!flashIni_) return;
        if (!BusSupported()) {
            fields.ProtectNote = "Protection of a " + std::to_string(BusBytes() * 8) + "-bit flash bus is not supported";
            bh::ShowMessage(fields.ProtectNote);
            fields.ProtectEnabled = false;
            fields.CombosEnabled = false;
            Changed();
            return;
        }
        fields.ProtectEnabled = flashIni_->ReadInteger(commandType_, "SetProtectionSequence", 0) > 0;
        if (!fields.ProtectEnabled)
            fields.ProtectNote = "Protection is not offered for this chip: its flash.ini command section " +
                                 commandType_ + " has no SetProtection steps";
        if (sectors_.Count() == 0)
            sectors_ = bh::BuildSectorTable(*flashIni_, flashType_, chips_, flashStart_,
                                            bh::MaxAddressFor(displayWidth_ / 2));
        const uint32_t n = SectorCount();
        fields.FromItems = fields.ToItems = Numbers(1, n);
        uint32_t from = 0, to = 0;
        bool keep = false;
        try {
            keep = !fields.FromText.empty() && !fields.ToText.empty() &&
                   (from = static_cast<uint32_t>(bh::StrToInt(fields.FromText))) >= 1 && from <= n &&
                   (to = static_cast<uint32_t>(bh::StrToInt(fields.ToText))) >= 1 && to <= n;
        } catch (const bh::EConvertError&) {
            keep = false;
        }
        if (!keep) {
            fields.FromText = n ? "1" : "";
            fields.ToText = n ? std::to_string(n) : "";
        }
        LoadGetProtection();
        if (fields.ProtectEnabled && !LoadRows("SetProtection", set_)) {
            fields.ProtectEnabled = false;
            fields.ProtectNote = "Protection is not offered for this chip: the SetProtection steps of its flash.ini "
                                 "command section " + commandType_ + " are not valid";
        }
        RefreshProtectedSectors();
        fields.CombosEnabled = fields.Method != 0;
        Changed();
    });
}

void TProtectDialog::ProtectMethodRadioGroupClick(int index) {
    fields.Method = index;
    fields.CombosEnabled = index != 0;
    Changed();
}

// Entering a list refills it around the other one's text; a text that is no number
// leaves the list as it is (it was reported when its own list was left).
void TProtectDialog::ProtectFromSectorComboboxEnter() {
    RunHandler([&] {
        int32_t to = 0;
        if (!SectorNumber(fields.ToText, to)) return;
        fields.FromItems = Numbers(1, std::min<uint32_t>(to < 1 ? 0 : static_cast<uint32_t>(to), SectorCount()));
        if (!fields.FromItems.empty()) fields.FromText = fields.FromItems.front();
        Changed();
    });
}

void TProtectDialog::ProtectToSectorComboboxEnter() {
    RunHandler([&] {
        int32_t from = 0;
        if (!SectorNumber(fields.FromText, from)) return;
        fields.ToItems = Numbers(from < 1 ? 1 : static_cast<uint32_t>(from), SectorCount());
        if (!fields.ToItems.empty()) fields.ToText = fields.ToItems.back();
        Changed();
    });
}

bool TProtectDialog::ProtectFromSectorComboboxExit() const { return bh_sectors::CheckListText(fields.FromText, false); }

bool TProtectDialog::ProtectToSectorComboboxExit() const { return bh_sectors::CheckListText(fields.ToText, false); }

void TProtectDialog::RefreshProtectedSectors() {
    fields.ProtectedSectors.clear();
    if (!get_.empty()) {
        TLinkSteps bus(link_, probe_, BusBytes());
        bool failed = false;
        for (uint32_t n = 1; n <= SectorCount() && !failed; ++n) {
            for (const TRow& row : get_) {
                if (row.write) {
                    if (!bus.Write(flashStart_ + row.address, row.data)) {
                        bh::ShowMessage("Failure to write memory occured in Sector " + std::to_string(n));
                        failed = true;
                        break;
                    }
                    continue;
                }
                // The status is read in the byte order it was written in.
                uint64_t status = 0;
                if (!bus.Read(sectors_.sectors[n - 1].start + row.address, false, status)) {
                    bh::ShowMessage("Failure to read memory occured in Sector " + std::to_string(n));
                    failed = true;
                    break;
                }
                if ((status & mask_) == value_) fields.ProtectedSectors.push_back(std::to_string(n));
            }
        }
        ResetChip();
    }
    if (fields.ProtectedSectors.empty()) fields.ProtectedSectors = {"(None)"};
    Changed();
}

void TProtectDialog::ProtectButtonClick() {
    RunHandler([&] {
        if (!fields.ProtectEnabled || set_.empty()) return;
        // A typed range is checked before anything is asked or written.
        uint32_t from = 1, to = SectorCount();
        if (fields.Method != 0 && !bh_sectors::ReadRange(fields.FromText, fields.ToText, SectorCount(),
                                                         TSectorNumberRule::Plain, from, to))
            return;
        if (!bh::Confirm("Proceeding will write-protect the specified sectors on your Flash. This may prevent other "
                         "applications from being able to write, erase, or read IDs from your flash chip. Are you "
                         "sure you wish to proceed?"))
            return;
        TLinkSteps bus(link_, probe_, BusBytes());
        bool failed = false;
        for (uint32_t n = from; n <= to && !failed; ++n) {
            const uint64_t start = sectors_.sectors[n - 1].start;
            for (const TRow& row : set_) {
                uint64_t ignored = 0;
                if (row.write ? !bus.Write(start + row.address, row.data)
                              : !bus.Read(start + row.address, false, ignored)) {
                    failed = true;  // the link has said why
                    break;
                }
            }
            if (!failed) protected_ = true;
        }
        if (failed) {
            ResetChip();
            return;
        }
        RefreshProtectedSectors();
    });
}

void TProtectDialog::CancelButtonClick() {
    state_ = 0;
    if (protected_)
        bh::ShowMessage("If you perform any other functions with the Flash Programmer after closing the Protect dialog "
                        "your sectors will no longer be protected.");
}
