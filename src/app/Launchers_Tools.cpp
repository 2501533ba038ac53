/*
 * Implements the five tool launchers on top of a shared Launchers base. Each builds its dialog on
 * the stack and hands Run or RunServed a callback that configures the dialog from MainState and
 * the settings, shows it modally through the base, and reads back what must be kept. Fill and
 * Upload go through RunServed, so the sequence timer reaches them through base_.dialogs and their
 * busy flags. Protect, Target Memory and Flash ID use plain Run. FlashBase parses the flash start
 * address from the main form on every call.
 */
#include "app/Launchers_Tools.h"

#include <utility>

#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "files/SectorTable.h"
#include "operations/FillDlg.h"
#include "operations/ProtectDlg.h"
#include "operations/RdMemDlg.h"
#include "operations/ReadIdDlg.h"
#include "operations/UploadDlg.h"
#include "platform/Convert.h"

namespace bh {

ToolLaunchers::ToolLaunchers(Launchers& base, SettingsFile& settings, TOperationLink& link, TOperationProbe& probe,
                             std::function<bool(uint32_t&)> partId)
    : base_(base), settings_(settings), link_(link), probe_(probe), partId_(std::move(partId)) {}

uint64_t ToolLaunchers::FlashBase() const {
    return static_cast<uint64_t>(TIOUtils::StringToNumber64(base_.State().form.FlashStartAddressEdit));
}

void ToolLaunchers::FillBtnClick() {
    MainState& s = base_.State();
    TFillDialog dlg(link_, probe_);
    // The dialog outlives RunServed, whose guard clears dialogs.Fill and FillBusy before the
    // dialog is destroyed at the end of this function.
    base_.RunServed(launch_rows::Fill, dlg, base_.dialogs.Fill, s.FillBusy, [&] {
        const std::string chip = s.FlashChipName();
        const int32_t chips = StrToInt(s.form.FlashChipsPerSectorComboBox);
        const uint64_t base = FlashBase();
        dlg.SetFlashIniFile(s.flash_iniFile.get());
        dlg.SetFlashType(chip);
        dlg.SetFlashCommandType(s.FlashCommandType());
        dlg.SetFlashVendor(s.FlashVendorName());
        dlg.SetFlashWidth(StrToInt(s.form.FlashWidthEdit));
        dlg.SetFlashChipsPerSector(chips);
        dlg.SetAddressDisplayWidth(s.AddressDigits());
        dlg.SetFlashStartAddress(base);
        if (s.flash_iniFile)
            dlg.SetSectorTable(BuildSectorTable(*s.flash_iniFile, chip, static_cast<uint32_t>(chips), base,
                                                s.MaxAddress));
        dlg.FormShow();
        {
            // The form is scoped to this block, so it is destroyed before FormClose runs.
            TFillDialogForm form(dlg);
            base_.ShowModal(form, true);
        }
        dlg.FormClose();
    });
}

void ToolLaunchers::UploadFlashBtnClick() {
    MainState& s = base_.State();
    TUploadDialog dlg(link_, probe_);
    base_.RunServed(launch_rows::Upload, dlg, base_.dialogs.Upload, s.UploadBusy, [&] {
        dlg.fields.UploadToFileEdit = settings_.ReadLastFileUpload();
        dlg.SetAddressDisplayWidth(s.AddressDigits());
        dlg.SetFlashStartAddress(FlashBase());
        dlg.SetFlashRange(s.sectors.range);
        dlg.SetCpuType(s.CpuType());
        // The access width is read from FlashWidthComboBox, while Fill takes its width from
        // FlashWidthEdit.
        dlg.SetAccessWidth(StrToInt(s.form.FlashWidthComboBox));
        dlg.SetFileChooser(base_.chooser ? base_.chooser : &Files());
        dlg.FormActivate();
        {
            TUploadFlashForm form(dlg);
            base_.ShowModal(form, true);
        }
        dlg.FormClose();
        // Only a file an upload wrote is remembered.
        if (!dlg.WrittenFile().empty()) settings_.WriteLastFileUpload(dlg.WrittenFile());
    });
}

void ToolLaunchers::ProtectBtnClick() {
    MainState& s = base_.State();
    TProtectDialog dlg(link_, probe_);
    // Protect sets no busy flag or served dialog, so the timer started by ShowModal finds nothing
    // to serve unless another launcher's flag is set.
    base_.Run(launch_rows::Protect, false, [&] {
        const std::string chip = s.FlashChipName();
        const int32_t chips = StrToInt(s.form.FlashChipsPerSectorComboBox);
        const uint64_t base = FlashBase();
        dlg.SetCpu(s.CpuChipName());
        dlg.SetCpuType(s.CpuType());
        dlg.SetFlashVendor(s.FlashVendorName());
        dlg.SetFlashType(chip);
        dlg.SetFlashCommandType(s.FlashCommandType());
        dlg.SetFlashIniFile(s.flash_iniFile.get());
        dlg.SetFlashWidth(StrToInt(s.form.FlashWidthComboBox));
        dlg.SetFlashChipsPerSector(chips);
        dlg.SetAddressDisplayWidth(s.AddressDigits());
        dlg.SetFlashStartAddress(base);
        if (s.flash_iniFile)
            dlg.SetSectorTable(BuildSectorTable(*s.flash_iniFile, chip, static_cast<uint32_t>(chips), base,
                                                s.MaxAddress));
        TProtectDialogForm form(dlg);
        dlg.FormShow();
        base_.ShowModal(form, true);
    });
}
void ToolLaunchers::TargetMemoryBtnClick() {
    MainState& s = base_.State();
    TReadMemoryController dlg(link_);
    // The address display width is set before Run, so it is in place even when the set-up fails
    // and the dialog is never shown.
    dlg.SetAddressDisplayWidth(s.AddressDigits());
    base_.Run(launch_rows::TargetMemory, false, [&] {
        dlg.SetFlashStartAddress(FlashBase());
        dlg.SetFlashRange(s.sectors.range);
        dlg.SetAccessMode(0);
        // An empty width field is written back into the main form's state as "8", so it stays set
        // after this dialog closes.
        if (s.form.FlashWidthComboBox.empty()) s.form.FlashWidthComboBox = "8";
        const int64_t bits = TIOUtils::StringToNumber(s.form.FlashWidthComboBox);
        const int64_t chips = TIOUtils::StringToNumber(s.form.FlashChipsPerSectorEdit);
        // The display size is bits x chips divided by 8; for example, "16" and "2" give 4.
        dlg.SetDisplaySize(static_cast<int32_t>(bits * chips / 8));
        TReadMemoryDialog form(dlg);
        dlg.FormShow();
        form.Refresh();
        base_.ShowModal(form, true);
    });
}

void ToolLaunchers::FlashIDsBtnClick() {
    MainState& s = base_.State();
    TReadIdDialog dlg(link_, probe_);
    // The chip is left in read-array mode and the target stopped afterwards.
    LauncherRow row = launch_rows::FlashID;
    // Only this local copy is changed; the shared FlashID row keeps stop_after false.
    row.stop_after = true;
    base_.Run(row, false, [&] {
        dlg.SetCpuType(s.CpuType());
        dlg.SetFlashIniFile(s.flash_iniFile.get());
        dlg.SetFlashType(s.FlashChipName());
        dlg.SetFlashCommandType(s.FlashCommandType());
        dlg.SetFlashVendor(s.FlashVendorName());
        dlg.SetFlashWidth(StrToInt(s.form.FlashWidthEdit));
        dlg.SetFlashChipsPerSector(StrToInt(s.form.FlashChipsPerSectorEdit));
        dlg.SetResetDelay(s.target.reset_delay_time);
        dlg.SetAddressDisplayWidth(s.AddressDigits());
        dlg.SetFlashStartAddress(FlashBase());
        dlg.SetPartIdReader(partId_);
        TReadFlashIDDlg form(dlg);
        // ReadIds runs before the modal run, and ShowModal is passed false, so the sequence timer
        // stays off while this dialog is shown.
        dlg.ReadIds();
        base_.ShowModal(form, false);
    });
}

}  // namespace bh
