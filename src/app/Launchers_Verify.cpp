#include "app/Launchers_Verify.h"

#include <utility>

#include "app/SectorTable.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "operations/BlankChk.h"
#include "operations/VerfyDlg.h"
#include "platform/Convert.h"
#include "target/Probe.h"

namespace bh {

namespace {

template <class F>
class OnExit {
public:
    explicit OnExit(F f) : f_(std::move(f)) {}
    ~OnExit() { f_(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    F f_;
};

uint64_t FlashBase(const MainState& s) {
    return static_cast<uint64_t>(TIOUtils::StringToNumber64(s.form.FlashStartAddressEdit));
}

}  // namespace

CheckLaunchers::CheckLaunchers(Launchers& base, SettingsFile& settings, TOperationLink& link, TOperationProbe& probe,
                               TOperationImage& image, TEraseBus& bus, TChecksumReader readChecksum)
    : base_(base), settings_(settings), link_(link), probe_(probe), image_(image), bus_(bus),
      readChecksum_(std::move(readChecksum)) {}

CheckLaunchers::CheckLaunchers(Launchers& base, SettingsFile& settings, TOperationLink& link, TOperationProbe& probe,
                               TOperationImage& image, TTargetComm& comm, TFlashProbe& engine)
    : base_(base), settings_(settings), link_(link), probe_(probe), image_(image),
      ownBus_(std::make_unique<TTargetCommEraseBus>(comm, engine)), bus_(*ownBus_),
      readChecksum_([&engine](uint32_t& sum) { return engine.GetChecksum(sum); }) {}

CheckLaunchers::~CheckLaunchers() = default;

template <class Dialog, class Form>
void CheckLaunchers::Show(Dialog& dialog) {
    if (base_.SetTimerEnabled) base_.SetTimerEnabled(true);
    OnExit timerOff([this] {
        if (base_.SetTimerEnabled) base_.SetTimerEnabled(false);
    });
    if (ShowDialog) {
        dialog.FormShow();
        ShowDialog(dialog);
        dialog.FormClose();
        return;
    }
    // The form prepares the dialog when it is shown and ends it when it closes.
    Form form(dialog);
    Modal().Run(form);
}

void CheckLaunchers::VerifyBtnClick() {
    MainState& s = base_.State();
    auto dialog = std::make_unique<TVerifyDialog>(link_, probe_, image_);
    TVerifyDialog& dlg = *dialog;
    OnExit forget([&] {
        base_.dialogs.Verify = nullptr;
        s.VerifyBusy = 0;
    });
    base_.dialogs.Verify = &dlg;
    dlg.SetBusyFlag(&s.VerifyBusy);
    if (s.VerifyDefaults) dlg.GoToDefaults();
    base_.Run(launch_rows::Verify, false, [&] {
        dlg.fields.VerifyFromFileEdit = settings_.ReadLastFile();
        dlg.fields.StartVerifyingEdit = s.LastProgramStart;
        dlg.SetFlashType(s.FlashChipName());
        dlg.SetAddressDisplayWidth(s.AddressDigits());
        dlg.SetFlashStartAddress(FlashBase(s));
        dlg.SetFlashEndAddress(s.flash_end_address);
        dlg.SetFlashWidth(StrToInt(s.form.FlashWidthComboBox));
        dlg.SetSwapBytes(s.flash_is_little_endian ? 1 : 0);
        dlg.SetFlashChipsPerSector(StrToInt(s.form.FlashChipsPerSectorComboBox));
        dlg.SetFlashCommandType(s.FlashCommandType());
        dlg.SetFileType(settings_.ReadLastFileType());
        // The byte-swap rule of programming depends on the vendor (CMF flash).
        dlg.SetFlashVendor(s.FlashVendorName());
        dlg.SetFileChooser(base_.chooser ? base_.chooser : &Files());
        dlg.SetHomeDirectory(s.home_directory);
        Show<TVerifyDialog, TVerifyDialogForm>(dlg);
        settings_.WriteLastFile(dlg.fields.VerifyFromFileEdit);
    });
}

void CheckLaunchers::EraseFlashBtnClick() {
    MainState& s = base_.State();
    auto dialog = std::make_unique<TEraseDialog>(link_, probe_, bus_);
    TEraseDialog& dlg = *dialog;
    OnExit forget([&] {
        base_.dialogs.Erase = nullptr;
        s.EraseBusy = 0;
    });
    base_.dialogs.Erase = &dlg;
    dlg.SetBusyFlag(&s.EraseBusy);
    base_.Run(launch_rows::Erase, false, [&] {
        const std::string chip = s.FlashChipName();
        dlg.SetCpu(s.CpuChipName());
        dlg.SetCpuType(s.CpuType());
        dlg.SetFlashVendor(s.FlashVendorName());
        dlg.SetFlashType(chip);
        dlg.SetFlashCommandType(s.FlashCommandType());
        dlg.SetFlashIniFile(s.flash_iniFile.get());
        dlg.SetFlashWidth(StrToInt(s.form.FlashWidthComboBox));
        dlg.SetFlashChipsPerSector(StrToInt(s.form.FlashChipsPerSectorComboBox));
        dlg.SetSecondChipStart(s.flash_iniFile ? s.flash_iniFile->ReadString(chip, "2ndChipStartAddress", "NONE")
                                               : "NONE");
        dlg.SetFlashStartAddress(FlashBase(s));
        dlg.SetAddressDisplayWidth(s.AddressDigits());
        dlg.SetXScaleUseRam(s.target.XScaleUseRAM ? 1 : 0);
        Show<TEraseDialog, TEraseDialogForm>(dlg);
    });
}

void CheckLaunchers::BlankCheckBtnClick() {
    MainState& s = base_.State();
    // Freed after use like every other dialog.
    auto dialog = std::make_unique<TBlankCheckDialog>(link_, probe_);
    TBlankCheckDialog& dlg = *dialog;
    OnExit forget([&] {
        base_.dialogs.BlankCheck = nullptr;
        s.BlankCheckBusy = 0;
    });
    base_.Run(launch_rows::BlankCheck, false, [&] {
        base_.dialogs.BlankCheck = &dlg;
        dlg.SetBusyFlag(&s.BlankCheckBusy);
        dlg.SetFlashIniFile(s.flash_iniFile.get());
        dlg.SetFlashType(s.FlashChipName());
        dlg.SetFlashStartAddress(FlashBase(s));
        dlg.SetAddressDisplayWidth(s.AddressDigits());
        dlg.SetFlashChipsPerSector(StrToInt(s.form.FlashChipsPerSectorComboBox));
        Show<TBlankCheckDialog, TBlankCheckDialogForm>(dlg);
    });
}

void CheckLaunchers::ChecksumBtnClick() {
    MainState& s = base_.State();
    auto dialog = std::make_unique<TChecksumDialog>(link_, probe_, readChecksum_);
    TChecksumDialog& dlg = *dialog;
    OnExit forget([&] {
        base_.dialogs.Checksum = nullptr;
        s.ChecksumBusy = 0;
    });
    base_.dialogs.Checksum = &dlg;
    dlg.SetBusyFlag(&s.ChecksumBusy);
    base_.Run(launch_rows::Checksum, false, [&] {
        dlg.SetFlashIniFile(s.flash_iniFile.get());
        dlg.SetFlashType(s.FlashChipName());
        dlg.SetFlashChipsPerSector(StrToInt(s.form.FlashChipsPerSectorComboBox));
        dlg.SetAddressDisplayWidth(s.AddressDigits());
        dlg.SetFlashStartAddress(FlashBase(s));
        Show<TChecksumDialog, TChecksumDialogForm>(dlg);
    });
}

}  // namespace bh
