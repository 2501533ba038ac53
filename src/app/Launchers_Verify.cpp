/*
 * Launches the Verify, Erase, Blank Check and Checksum dialogs. Each button handler builds its
 * dialog on the stack over the shared link, probe and image objects. It then passes the dialog to
 * Launch together with the dialog's served slot and busy flag. Launch runs a callback through the
 * base launcher, and that callback copies main-window state into the dialog's setters before Show
 * displays it. Show uses the injected ShowDialog when it is set, with the sequence timer switched
 * on around it; otherwise it wraps the dialog in its Form and shows it modally through the base
 * launcher.
 */
#include "app/Launchers_Verify.h"

#include <utility>

#include "files/SectorTable.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "operations/BlankChk.h"
#include "operations/VerfyDlg.h"
#include "platform/Convert.h"
#include "target/Probe.h"

namespace bh {

namespace {

// Runs the stored callable from its destructor, so the code it holds executes on every way out of
// the enclosing scope, an exception included; copying is deleted so the callable cannot run twice.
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

// Reads the flash base from FlashStartAddressEdit, the summary field, not from the Flash page's
// FlashStartsAtEdit.
uint64_t FlashBase(const MainState& s) {
    return static_cast<uint64_t>(TIOUtils::StringToNumber64(s.form.FlashStartAddressEdit));
}

}  // namespace

// Leaves ownBus_ empty; `bus` and every other referenced object must outlive this launcher.
CheckLaunchers::CheckLaunchers(Launchers& base, SettingsFile& settings, TOperationLink& link, TOperationProbe& probe,
                               TOperationImage& image, TEraseBus& bus, TChecksumReader readChecksum)
    : base_(base), settings_(settings), link_(link), probe_(probe), image_(image), bus_(bus),
      readChecksum_(std::move(readChecksum)) {}

// ownBus_ is declared before bus_, so it is built first and bus_ can bind to *ownBus_. The
// checksum lambda captures `engine` by reference, so `engine` must outlive this object.
CheckLaunchers::CheckLaunchers(Launchers& base, SettingsFile& settings, TOperationLink& link, TOperationProbe& probe,
                               TOperationImage& image, TTargetComm& comm, TFlashProbe& engine)
    : base_(base), settings_(settings), link_(link), probe_(probe), image_(image),
      ownBus_(std::make_unique<TTargetCommEraseBus>(comm, engine)), bus_(*ownBus_),
      readChecksum_([&engine](uint32_t& sum) { return engine.GetChecksum(sum); }) {}

CheckLaunchers::~CheckLaunchers() = default;

template <class Dialog, class Form>
void CheckLaunchers::Show(Dialog& dialog) {
    if (ShowDialog) {
        if (base_.SetTimerEnabled) base_.SetTimerEnabled(true);
        // Switches the timer off on every exit from this branch, including when ShowDialog throws.
        OnExit timerOff([this] {
            if (base_.SetTimerEnabled) base_.SetTimerEnabled(false);
        });
        dialog.FormShow();
        ShowDialog(dialog);
        dialog.FormClose();
        return;
    }
    // The form prepares the dialog when it is shown and ends it when it closes.
    Form form(dialog);
    base_.ShowModal(form, true);
}

void CheckLaunchers::Launch(const LauncherRow& row, TOperationFrame& dialog, TOperationFrame*& served, uint8_t& busy,
                            const std::function<void()>& configureAndShow) {
    base_.RunServed(row, dialog, served, busy, configureAndShow);
}

void CheckLaunchers::SetSectorGeometry(TOperationFrame& dialog) {
    MainState& s = base_.State();
    dialog.SetFlashIniFile(s.flash_iniFile.get());
    dialog.SetFlashType(s.FlashChipName());
    dialog.SetFlashStartAddress(FlashBase(s));
    dialog.SetAddressDisplayWidth(s.AddressDigits());
    dialog.SetFlashChipsPerSector(StrToInt(s.form.FlashChipsPerSectorComboBox));
}

void CheckLaunchers::VerifyBtnClick() {
    MainState& s = base_.State();
    TVerifyDialog dlg(link_, probe_, image_);
    if (s.VerifyDefaults) dlg.GoToDefaults();
    // The callback captures `dlg` and `s` by reference; it is only valid while Launch runs, inside
    // this handler's scope.
    Launch(launch_rows::Verify, dlg, base_.dialogs.Verify, s.VerifyBusy, [&] {
        dlg.fields.VerifyFromFileEdit = settings_.ReadLastFile();
        // The image start and the verify start are both taken from CarriedStartFor for the
        // remembered file.
        const CarriedStart carried = CarriedStartFor(s, dlg.fields.VerifyFromFileEdit);
        dlg.fields.LoadImageStartsAtEdit = carried.imageStart;
        dlg.fields.StartVerifyingEdit = carried.start;
        dlg.SetFlashType(s.FlashChipName());
        dlg.SetAddressDisplayWidth(s.AddressDigits());
        dlg.SetFlashStartAddress(FlashBase(s));
        dlg.SetFlashRange(s.sectors.range);
        dlg.SetFlashWidth(StrToInt(s.form.FlashWidthComboBox));
        dlg.SetSwapBytes(s.flash_is_little_endian ? 1 : 0);
        dlg.SetFlashChipsPerSector(StrToInt(s.form.FlashChipsPerSectorComboBox));
        dlg.SetFlashCommandType(s.FlashCommandType());
        dlg.SetFileType(settings_.ReadLastFileType());
        // The byte-swap rule of programming depends on the vendor (CMF flash).
        dlg.SetFlashVendor(s.FlashVendorName());
        // Without an injected chooser the dialog falls back to Files().
        dlg.SetFileChooser(base_.chooser ? base_.chooser : &Files());
        dlg.SetHomeDirectory(s.home_directory);
        Show<TVerifyDialog, TVerifyDialogForm>(dlg);
        settings_.WriteLastFile(dlg.LastReadFile());  // only a file the dialog read
    });
}

void CheckLaunchers::EraseFlashBtnClick() {
    MainState& s = base_.State();
    TEraseDialog dlg(link_, probe_, bus_);
    Launch(launch_rows::Erase, dlg, base_.dialogs.Erase, s.EraseBusy, [&] {
        const std::string chip = s.FlashChipName();
        SetSectorGeometry(dlg);
        dlg.SetCpu(s.CpuChipName());
        dlg.SetCpuType(s.CpuType());
        dlg.SetFlashVendor(s.FlashVendorName());
        dlg.SetFlashCommandType(s.FlashCommandType());
        dlg.SetFlashWidth(StrToInt(s.form.FlashWidthComboBox));
        // "NONE" is passed when no flash.ini is loaded, and also when the chip's section lacks the
        // key.
        dlg.SetSecondChipStart(s.flash_iniFile ? s.flash_iniFile->ReadString(chip, "2ndChipStartAddress", "NONE")
                                               : "NONE");
        dlg.SetXScaleUseRam(s.target.XScaleUseRAM ? 1 : 0);
        Show<TEraseDialog, TEraseDialogForm>(dlg);
    });
}

void CheckLaunchers::BlankCheckBtnClick() {
    MainState& s = base_.State();
    TBlankCheckDialog dlg(link_, probe_);
    Launch(launch_rows::BlankCheck, dlg, base_.dialogs.BlankCheck, s.BlankCheckBusy, [&] {
        // Blank check and checksum need only the sector geometry shared with Erase.
        SetSectorGeometry(dlg);
        Show<TBlankCheckDialog, TBlankCheckDialogForm>(dlg);
    });
}

void CheckLaunchers::ChecksumBtnClick() {
    MainState& s = base_.State();
    TChecksumDialog dlg(link_, probe_, readChecksum_);
    Launch(launch_rows::Checksum, dlg, base_.dialogs.Checksum, s.ChecksumBusy, [&] {
        SetSectorGeometry(dlg);
        Show<TChecksumDialog, TChecksumDialogForm>(dlg);
    });
}

}  // namespace bh
