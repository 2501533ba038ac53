#include "app/Launchers_Tools.h"

#include <utility>

#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "files/SectorTable.h"
#include "operations/FillDlg.h"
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
        dlg.SetFlashEndAddress(s.flash_end_address);
        dlg.SetCpuType(s.CpuType());
        dlg.SetAccessWidth(StrToInt(s.form.FlashWidthComboBox));
        dlg.SetFileChooser(base_.chooser ? base_.chooser : &Files());
        dlg.FormActivate();
        {
            TUploadFlashForm form(dlg);
            base_.ShowModal(form, true);
        }
        dlg.FormClose();
        settings_.WriteLastFileUpload(dlg.fields.UploadToFileEdit);
    });
}

void ToolLaunchers::ProtectBtnClick() {}
void ToolLaunchers::TargetMemoryBtnClick() {}
void ToolLaunchers::FlashIDsBtnClick() {}

}  // namespace bh
