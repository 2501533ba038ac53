/*
 * Implements the main window's operation launchers and the timer that serves them. Every launcher
 * goes through Run: it picks the probe file, reads the RAM start, gets the load file name, sets up
 * the chip, and only then calls the caller's show callback. A scope guard closes the connection on
 * every exit from Run. RunServed and ProgramFlashBtnClick also record the open dialog and its busy
 * flag in dialogs and MainState, and SequenceTimerTimer polls those to pass the link's reply
 * status to that dialog's ProcessSequence. InstallLaunchers creates one WindowLaunchers on the
 * first handler call and sends every button to it, except Reset Target, which drives TargetComm
 * directly.
 */
#include "app/Launchers.h"

#include "app/Launchers_Tools.h"
#include "app/Launchers_Verify.h"

#include <QTimer>
#include <utility>

#include "app/MainWindow.h"
#include "app/Setup.h"
#include "ui/UiSeams.h"
#include "app/PageEditors.h"
#include "app/ScanChain.h"
#include "files/IOUtil.h"
#include "files/ReadS19.h"
#include "operations/OperationAdapters.h"
#include "target/Probe.h"
#include "files/LargeIniFile.h"
#include "operations/PrgmDlg.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "target/TargtCom.h"

namespace bh {

namespace {

// Runs `f` when the scope ends, on every path.
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() {
        if (armed_) f_();
    }
    void Release() { armed_ = false; }
    // Copying is deleted so the callable can run only once; a copy would run it a second time when
    // it was destroyed.
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F f_;
    bool armed_ = true;
};

}  // namespace

bool BufferedProgrammingChosen(const MainState& s) {
    // Without both ini files and both a CPU and a flash selection there is nothing to read, so
    // buffered programming stays off.
    if (!s.cpu_iniFile || !s.flash_iniFile || !s.HasCpu() || !s.HasFlash()) return false;
    // The same byte-order rule as the flash engine and the routine file choice.
    const std::string suffix = CpuIsLittleEndian(s) ? "LE" : "BE";
    const std::string load = s.cpu_iniFile->ReadString(s.CpuChipName(), "BuffProgLoadFile" + suffix, "");
    // Both conditions must hold: a routine file name for this byte order and a non-zero sequence
    // in the command-type section. A missing key reads as "" or 0 and so means unbuffered
    // programming.
    return !load.empty() && s.flash_iniFile->ReadInteger(s.FlashCommandType(), "BuffProgSequence", 0) != 0;
}

bool ValidDisplaySize(int32_t chip_bits, int32_t chips, int32_t& size) {
    // The product is taken in 64 bits before dividing. For example, 16 bits x 2 chips gives 4 and
    // 12 x 1 gives 1 (integer division), both accepted, while 8 x 3 gives 3 and is refused.
    const int64_t bytes = static_cast<int64_t>(chip_bits) * chips / 8;
    if (chip_bits <= 0 || chips <= 0 || (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8)) {
        ShowMessage("Invalid Display Size : " + std::to_string(chip_bits) + " bit x " + std::to_string(chips));
        return false;
    }
    size = static_cast<int32_t>(bytes);
    return true;
}

Launchers::Launchers(MainState& state, SettingsFile& settings, TargetSession& session, TOperationLink& link,
                     TOperationProbe& probe, TOperationImage& image)
    : state_(state), settings_(settings), session_(session), link_(link), probe_(probe), image_(image) {}

Launchers::~Launchers() = default;

bool Launchers::Run(const LauncherRow& row, bool buffered, const std::function<void()>& show) {
    // A row with an empty key still reaches SetProbeFile, and the Flash ID row relies on this to
    // clear an earlier key; only a null key skips the call.
    if (row.probe_key) session_.SetProbeFile(row.probe_key);
    // A RAM start the entry refuses gives 0 here: the set-up refuses it, with its
    // message, before the target is touched.
    std::string refused;
    const uint64_t ram_start =
        ReadAddressEntry(state_.form.TargetRamStartEdit, state_.MaxAddress, refused).value_or(0);
    const std::string load_file = session_.MCSFilename(state_, buffered, row.program_erase);
    // Whatever happens from here on, the connection is closed.
    ScopeExit close([this] { session_.CloseConnection(); });
    // When the set-up fails, show never runs and the guard still closes the connection.
    if (!session_.SetupChip(state_, row.unprotect, load_file, ram_start, row.kind)) return false;
    show();
    // The stop runs after show has returned, so after the dialog has closed, and before the guard
    // closes the connection.
    if (row.stop_after) session_.StopTarget();
    return true;
}

bool Launchers::RunServed(const LauncherRow& row, TOperationFrame& dialog, TOperationFrame*& served, uint8_t& busy,
                          const std::function<void()>& show) {
    // The guard is made before served and busy are set, so both are cleared even if Run throws.
    // The dialog itself belongs to the caller and outlives this call.
    ScopeExit forget([&] {
        served = nullptr;
        busy = 0;
    });
    served = &dialog;
    // The dialog writes busy through this pointer, and SequenceTimerTimer reads the same MainState
    // flag to decide which dialog to serve.
    dialog.SetBusyFlag(&busy);
    return Run(row, false, show);
}

int Launchers::ShowModal(QDialog& form, bool timer) {
    if (timer && SetTimerEnabled) SetTimerEnabled(true);
    // The timer is switched off again even when the modal run throws.
    ScopeExit off([&] {
        if (timer && SetTimerEnabled) SetTimerEnabled(false);
    });
    return Modal().Run(form);
}

CarriedStart CarriedStartFor(const MainState& s, const std::string& file) {
    // An empty name never matches, so a blank last file carries nothing, even when LastStartFile
    // is blank too.
    if (file.empty() || file != s.LastStartFile) return {};
    return {s.LastLoadStart, s.LastProgramStart};
}

void Launchers::ProgramFlashBtnClick() {
    MainState& s = state_;
    const bool buffered = BufferedProgrammingChosen(s);
    // The dialog is declared before the guard, so it is destroyed after it: dialogs.Program and
    // ProgramBusy are already cleared when the dialog is freed.
    auto dialog = std::make_unique<TProgramDialog>(link_, probe_, image_);
    TProgramDialog& dlg = *dialog;
    // The timer must never reach a freed dialog.
    ScopeExit forget([this] {
        dialogs.Program = nullptr;
        state_.ProgramBusy = 0;
    });
    dialogs.Program = &dlg;
    dlg.SetBusyFlag(&s.ProgramBusy);
    dlg.FormCreate();
    // FormCreate runs first, so GoToDefaults acts on a dialog that has already been created.
    if (s.ProgramDefaults) dlg.GoToDefaults();

    // The result of Run is dropped: when the set-up fails the dialog is never shown, and the guard
    // still clears its pointer.
    Run(launch_rows::Program, buffered, [&] {
        const std::string chip = s.FlashChipName();
        const int32_t chip_bits = StrToInt(s.form.FlashWidthEdit);
        const int32_t chips = StrToInt(s.form.FlashChipsPerSectorComboBox);
        const uint64_t flash_base = static_cast<uint64_t>(TIOUtils::StringToNumber64(s.form.FlashStartAddressEdit));
        dlg.SetAddressDisplayWidth(s.AddressDigits());
        dlg.SetFlashIniFile(s.flash_iniFile.get());
        dlg.SetCpuIniFile(s.cpu_iniFile.get());
        dlg.SetFlashVendor(s.FlashVendorName());
        dlg.SetFlashType(chip);
        dlg.SetFlashCommandType(s.FlashCommandType());
        dlg.SetCpu(s.CpuChipName());
        dlg.SetCpuType(s.CpuType());
        dlg.SetSwapBytes(s.flash_is_little_endian ? 1 : 0);
        dlg.SetFileType(settings_.ReadLastFileType());
        dlg.SetBufferedProgramming(buffered ? 1 : 0);
        dlg.SetFlashStartAddress(flash_base);
        dlg.SetFlashRange(s.sectors.range);
        dlg.SetFlashWidth(chip_bits);
        dlg.SetFlashChipsPerSector(chips);
        // Without a flash ini file the second chip start is "NONE", the same value a chip without
        // that key gets.
        dlg.SetSecondChipStart(s.flash_iniFile ? s.flash_iniFile->ReadString(chip, "2ndChipStartAddress", "NONE")
                                               : "NONE");
        if (s.flash_iniFile)
            dlg.SetSectorTable(BuildSectorTable(*s.flash_iniFile, chip, static_cast<uint32_t>(chips), flash_base,
                                                s.MaxAddress));
        // Each run hands over the injected chooser if one is set, otherwise the global file
        // chooser.
        dlg.SetFileChooser(chooser ? chooser : &Files());
        dlg.SetHomeDirectory(s.home_directory);
        dlg.fields.ProgramFromFileEdit = settings_.ReadLastFile();
        const CarriedStart carried = CarriedStartFor(s, dlg.fields.ProgramFromFileEdit);
        dlg.fields.LoadImageStartsAtEdit = carried.imageStart;
        dlg.fields.LoadImageEndsAtEdit = s.LastLoadEnd;
        // Nothing remembered for this image: the scan proposes the start, as after Browse.
        dlg.fields.StartProgrammingAtEdit = carried.start;
        dlg.FormShow();
        {
            if (SetTimerEnabled) SetTimerEnabled(true);
            ScopeExit timer_off([this] {
                if (SetTimerEnabled) SetTimerEnabled(false);
            });
            if (ShowProgramDialog) {
                ShowProgramDialog(dlg);
            } else {
                TProgramDialogForm form(dlg);
                Modal().Run(form);
            }
        }
        dlg.FormClose();
        // The four Last* values are written together, so a later CarriedStartFor sees each start
        // paired with the file it was chosen for.
        s.LastLoadStart = dlg.fields.LoadImageStartsAtEdit;
        s.LastLoadEnd = dlg.fields.LoadImageEndsAtEdit;
        s.LastProgramStart = dlg.fields.StartProgrammingAtEdit;
        s.LastStartFile = dlg.fields.ProgramFromFileEdit;
        // Only a file the dialog read is remembered.
        settings_.WriteLastFile(dlg.LastReadFile());
    });
}

void Launchers::SequenceTimerTimer() {
    MainState& s = state_;
    TOperationFrame* served = nullptr;
    // The first busy flag set in this order wins, and only that dialog is served. With no flag set
    // the link is not polled at all.
    if (s.ProgramBusy) served = dialogs.Program;
    else if (s.VerifyBusy) served = dialogs.Verify;
    else if (s.UploadBusy) served = dialogs.Upload;
    else if (s.EraseBusy) served = dialogs.Erase;
    else if (s.BlankCheckBusy) served = dialogs.BlankCheck;
    else if (s.FillBusy) served = dialogs.Fill;
    else if (s.ChecksumBusy) served = dialogs.Checksum;
    else return;
    uint8_t error = 0;
    s.reply_status = link_.ReplyStatus(error);
    // Only the low byte of the reply is kept as the status; for example, a reply of 0x0180 gives a
    // status of 0x80.
    s.status = static_cast<uint8_t>(s.reply_status & 0xFF);
    s.error = error;
    // A busy flag may be set while its dialog pointer is null, and then the reply is stored but
    // nobody is served.
    if (served) served->ProcessSequence(s.error, s.status);
}

void ResetTargetBtnClick(MainState& s, TTargetComm& comm) {
    // Nothing is left open when the chain-device check or the open fails, so these returns need no
    // guard.
    if (!CheckActiveChainDevice(s) || !OpenTargetConnection(s, comm)) return;
    // Every path closes the connection it opened.
    ScopeExit close([&comm] { comm.CloseConnection(); });
    const uint16_t divisor = s.link.DebugClockDivisor;
    // With no chain or a single device, the target is initialised directly, using the low byte of
    // the CPU type.
    if (s.ScanChainCount < 2) {
        if (!comm.InitializeTarget(divisor, static_cast<uint32_t>(s.CpuType()) & 0xFF) ||
            !comm.WaitForCommAndReport())
            return;
        // CPU type 86 needs an extra eight-byte TargetSpecific command after initialisation; it is
        // copied into the shared buffer and sent from there.
        if (s.CpuType() == 86) {
            const uint8_t command[8] = {0, 0, 0, 3, 0, 0, 0, 1};
            std::copy(command, command + 8, s.TargetSpecificBuffer.begin());
            if (!comm.TargetSpecific(8, s.TargetSpecificBuffer.data()) || !comm.WaitForCommAndReport()) {
                ShowMessage("MPC8540/8560 TargetSpecific Command Failed");
                return;
            }
        }
        comm.SetTargetIndex(0);
    } else {
        const std::vector<uint32_t> codes = ScanChainCodes(s);
        if (!comm.InitializeTargetChain(divisor, static_cast<uint16_t>(s.ScanChainCount), codes.data()) ||
            !comm.WaitForCommAndReport())
            return;
        // Only chain entries whose CPU is "Unknown" are defined explicitly, using their IR and
        // bypass lengths from the chain table, and any failure ends the reset.
        for (int i = 0; i < s.ScanChainCount; ++i) {
            const TScanChainEntry& e = s.ScanChain[static_cast<size_t>(i)];
            if (e.Cpu != "Unknown") continue;
            if (!comm.DefineChainDevice(static_cast<uint16_t>(i), static_cast<uint16_t>(e.IRLength), 0xFFFFFFFFu,
                                        static_cast<uint16_t>(e.BypassLength)) ||
                !comm.WaitForCommAndReport())
                return;
        }
        comm.SetTargetIndex(static_cast<uint8_t>(s.ScanChainActiveCpu));
    }
    if (!comm.ResetAndRunTarget() || !comm.WaitForCommAndReport()) return;
    uint8_t error = 0;
    const uint8_t status = comm.ReplyStatus(error);
    // A reply error ends the reset without a message; the status is judged only when the error
    // byte is 0.
    if (error != 0) return;
    // No cable or no interface is not a target that runs or halted.
    if (status & (0x10 | 0x80)) {
        ShowMessage("Target Reset Failed : " + TTargetComm::BDMStatusText(status));
        return;
    }
    // Any other non-zero status is reported as a halted target.
    ShowMessage(status == 0 ? "Target Reset Asserted, Target Running" : "Target Reset Asserted, Target Halted");
}

// ---- the program's session and the window wiring

void ProgramTargetSession::SetProbeFile(const std::string& key) { probe_.SetProbeFile(key); }

std::string ProgramTargetSession::MCSFilename(MainState& s, bool buffered, bool program_erase) {
    return bh::MCSFilename(s, buffered, program_erase);
}

bool ProgramTargetSession::SetupChip(MainState& s, bool unprotect, const std::string& load_file,
                                     uint64_t put_probe_at, TOperationKind operation) {
    SetupPorts ports{comm_, probe_, reader_, {}};
    return bh::SetupChip(s, ports, unprotect, load_file, put_probe_at, operation);
}

void ProgramTargetSession::StopTarget() {
    // WaitForCommAndReport runs only when StopTarget was sent, and its result is dropped.
    if (comm_.StopTarget()) comm_.WaitForCommAndReport();
}

void ProgramTargetSession::CloseConnection() { comm_.CloseConnection(); }

namespace {

// The image reader and the flash engine live for the rest of the process once made.
TObjectReader& TheObjectReader() {
    // The object is made on the first call and never deleted here; every later call returns the
    // same object.
    if (!ObjectReader) ObjectReader = new TObjectReader();
    return *ObjectReader;
}
TFlashProbe& TheFlashProbe() {
    if (!FlashProbe) FlashProbe = new TFlashProbe(TargetComm);
    return *FlashProbe;
}

// Everything the launchers of one window need, made on first use.
struct WindowLaunchers {
    // Members are built in declaration order, so session is built first. Its calls to
    // TheFlashProbe and TheObjectReader create the globals that probe, image, checks and tools
    // then dereference directly.
    explicit WindowLaunchers(TBDMToBurnhaven& w)
        : session(*TargetComm, TheFlashProbe(), TheObjectReader()),
          link(*TargetComm),
          probe(*FlashProbe),
          image(*ObjectReader),
          launchers(w.State(), w.Settings(), session, link, probe, image),
          checks(launchers, w.Settings(), link, probe, image, *TargetComm, *FlashProbe),
          tools(launchers, w.Settings(), link, probe, [](uint32_t& id) {
              // The LPC21xx part ID through the boot ROM; 0 means the read failed (reported).
              id = FlashProbe->ReadLpcPartId();
              return id != 0;
          }) {
        // The closure holds a reference to the window, so it must not outlive w; it starts or
        // stops that window's SequenceTimer.
        launchers.SetTimerEnabled = [&w](bool on) {
            if (on)
                w.SequenceTimer->start();
            else
                w.SequenceTimer->stop();
        };
    }
    ProgramTargetSession session;
    TTargetCommLink link;
    TFlashProbePort probe;
    TObjectReaderImage image;
    Launchers launchers;
    CheckLaunchers checks;  // Verify, Erase, Blank Check, Checksum
    ToolLaunchers tools;    // Fill, Upload, Protect, Target Memory, Flash ID
};

}  // namespace

void InstallLaunchers(MainWindowHandlers& handlers) {
    // Every handler closure shares this holder, so they all reach one WindowLaunchers. It is built
    // with the window of the first handler that runs, and later calls ignore which window they are
    // given.
    auto holder = std::make_shared<std::unique_ptr<WindowLaunchers>>();
    auto get = [holder](TBDMToBurnhaven& w) -> Launchers& {
        if (!*holder) *holder = std::make_unique<WindowLaunchers>(w);
        return (*holder)->launchers;
    };
    handlers.ProgramFlashBtnClick = [get](TBDMToBurnhaven& w) { get(w).ProgramFlashBtnClick(); };
    handlers.SequenceTimerTimer = [get](TBDMToBurnhaven& w) { get(w).SequenceTimerTimer(); };
    auto checks = [holder, get](TBDMToBurnhaven& w) -> CheckLaunchers& {
        get(w);
        return (*holder)->checks;
    };
    handlers.VerifyBtnClick = [checks](TBDMToBurnhaven& w) { checks(w).VerifyBtnClick(); };
    handlers.EraseFlashBtnClick = [checks](TBDMToBurnhaven& w) { checks(w).EraseFlashBtnClick(); };
    handlers.BlankCheckBtnClick = [checks](TBDMToBurnhaven& w) { checks(w).BlankCheckBtnClick(); };
    handlers.ChecksumBtnClick = [checks](TBDMToBurnhaven& w) { checks(w).ChecksumBtnClick(); };
    auto tools = [holder, get](TBDMToBurnhaven& w) -> ToolLaunchers& {
        get(w);
        return (*holder)->tools;
    };
    handlers.FillBtnClick = [tools](TBDMToBurnhaven& w) { tools(w).FillBtnClick(); };
    handlers.UploadFlashBtnClick = [tools](TBDMToBurnhaven& w) { tools(w).UploadFlashBtnClick(); };
    handlers.ProtectBtnClick = [tools](TBDMToBurnhaven& w) { tools(w).ProtectBtnClick(); };
    handlers.TargetMemoryBtnClick = [tools](TBDMToBurnhaven& w) { tools(w).TargetMemoryBtnClick(); };
    handlers.FlashIDsBtnClick = [tools](TBDMToBurnhaven& w) { tools(w).FlashIDsBtnClick(); };
    // Reset Target does not create WindowLaunchers; it uses the window's state and the global
    // TargetComm directly.
    handlers.ResetTargetBtnClick = [](TBDMToBurnhaven& w) { ResetTargetBtnClick(w.State(), *TargetComm); };
}

}  // namespace bh
