#pragma once
// The launchers of the Verify, Erase, Blank Check and Checksum dialogs, on the common
// launcher frame (Launchers::Run): set up the target, configure the dialog through
// its setters, show it modally with the sequence timer running, remember what the
// launcher keeps, and free the dialog on every path.
#include <functional>
#include <memory>

#include "app/Launchers.h"
#include "operations/CkSumDlg.h"
#include "operations/EraseDlg.h"

class TFlashProbe;
class TTargetComm;

namespace bh {

class CheckLaunchers {
public:
    // `bus` carries the erase dialog's reset sequence, `readChecksum` reads the
    // checksum routine's sum.
    CheckLaunchers(Launchers& base, SettingsFile& settings, TOperationLink& link, TOperationProbe& probe,
                   TOperationImage& image, TEraseBus& bus, TChecksumReader readChecksum);
    // The program's own: the reset sequence on `comm` with `engine`'s byte order, the
    // sum read from `engine`.
    CheckLaunchers(Launchers& base, SettingsFile& settings, TOperationLink& link, TOperationProbe& probe,
                   TOperationImage& image, TTargetComm& comm, TFlashProbe& engine);
    ~CheckLaunchers();

    void VerifyBtnClick();
    void EraseFlashBtnClick();
    void BlankCheckBtnClick();
    void ChecksumBtnClick();

    // Shows a configured dialog modally and returns its result; FormShow has run.
    // Unset: the dialog's form is shown through bh::Modal().
    std::function<int(TOperationFrame&)> ShowDialog;

private:
    template <class Dialog, class Form>
    void Show(Dialog& dialog);
    // One dialog's launch on the launcher frame: the sequence timer serves the dialog
    // and the dialog writes `busy` while it lasts; both are cleared on every path.
    void Launch(const LauncherRow& row, TOperationFrame& dialog, TOperationFrame*& served, uint8_t& busy,
                const std::function<void()>& configureAndShow);
    // The settings of the dialogs that read the sector table: flash.ini, chip, flash
    // base, address digits and chips per bus.
    void SetSectorGeometry(TOperationFrame& dialog);

    Launchers& base_;
    SettingsFile& settings_;
    TOperationLink& link_;
    TOperationProbe& probe_;
    TOperationImage& image_;
    std::unique_ptr<TEraseBus> ownBus_;
    TEraseBus& bus_;
    TChecksumReader readChecksum_;
};

}  // namespace bh
