#pragma once
// The operation launchers of the main window and its sequence timer.
//
// Every launcher has one shape: choose the probe file, set up the target (SetupChip),
// configure the dialog through its setters, show it modally with the sequence timer
// running, remember what it keeps, stop the target where its row says so, and close
// the connection and free the dialog on every path (scope guards), also when a
// conversion error or any other exception ends the launcher early.
//
// While a dialog is shown, SequenceTimerTimer serves the first busy dialog in the
// fixed order Program, Verify, Upload, Erase, Blank Check, Fill, Checksum.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/BoardWrites.h"
#include "app/MainState.h"
#include "app/Settings.h"
#include "ui/UiSeams.h"
#include "operations/OperationFrame.h"

class TProgramDialog;
class TTargetComm;
class TFlashProbe;
class TObjectReader;

namespace bh {

// The steps a launcher takes on the target; the program's own session drives the
// command link, the flash engine and SetupChip, tests record them.
class TargetSession {
public:
    virtual ~TargetSession() = default;
    virtual void SetProbeFile(const std::string& key) = 0;
    virtual std::string MCSFilename(MainState& s, bool buffered, bool program_erase) = 0;
    virtual bool SetupChip(MainState& s, bool unprotect, const std::string& load_file,
                           uint64_t put_probe_at, TOperationKind operation) = 0;
    // StopTarget followed by WaitForCommAndReport (the result is not looked at).
    virtual void StopTarget() = 0;
    virtual void CloseConnection() = 0;
};

// What a Program or Verify dialog opens with for the image `file`: the start Program
// was closed with and the image start it was given for, when Program was closed on that
// file; else nothing, and the dialog's scan proposes the image's own start. The dialog
// keeps the start only while the image still starts there (a file rebuilt since starts
// afresh). So a start moved by the user never reaches another image.
struct CarriedStart {
    std::string imageStart;
    std::string start;
};
CarriedStart CarriedStartFor(const MainState& s, const std::string& file);

// One row of the launcher table.
struct LauncherRow {
    const char* name;
    TOperationKind kind;
    const char* probe_key;  // nullptr: SetProbeFile is not called (see Flash ID)
    bool program_erase;     // second argument of MCSFilename
    bool unprotect;         // SetupChip's unprotect
    bool timer;             // the sequence timer runs while the dialog is shown
    bool stop_after;        // StopTarget after the dialog closed
};

namespace launch_rows {
inline constexpr LauncherRow BlankCheck{"Blank Check", TOperationKind::BlankCheck, "BlankCheckFile", false, false, true, true};
inline constexpr LauncherRow Erase{"Erase", TOperationKind::Erase, "EraseFile", true, true, true, true};
inline constexpr LauncherRow Program{"Program", TOperationKind::Program, "ProgramFile", true, true, true, true};
inline constexpr LauncherRow Verify{"Verify", TOperationKind::Verify, "VerifyFile", false, false, true, false};
inline constexpr LauncherRow Checksum{"Checksum", TOperationKind::Checksum, "CheckSumFile", false, false, true, true};
inline constexpr LauncherRow Protect{"Protect", TOperationKind::Protect, "", false, false, true, true};
inline constexpr LauncherRow Fill{"Fill", TOperationKind::Fill, "ProgramFile", true, true, true, true};
inline constexpr LauncherRow Upload{"Upload", TOperationKind::Upload, "", false, false, true, false};
inline constexpr LauncherRow TargetMemory{"Target Memory", TOperationKind::TargetMemory, "", false, false, true, false};
// Flash ID names no probe file: the key of an earlier operation must not stay in
// force, so the launcher clears it.
inline constexpr LauncherRow FlashID{"Flash ID", TOperationKind::ReadId, "", false, false, false, false};
}  // namespace launch_rows

// The dialogs the sequence timer serves (set by their launchers while shown).
struct OperationDialogs {
    TOperationFrame* Program = nullptr;
    TOperationFrame* Verify = nullptr;
    TOperationFrame* Upload = nullptr;
    TOperationFrame* Erase = nullptr;
    TOperationFrame* BlankCheck = nullptr;
    TOperationFrame* Fill = nullptr;
    TOperationFrame* Checksum = nullptr;
};

// The buffered-programming decision of the Program launcher: the CPU names a
// "BuffProgLoadFile" + "BE"/"LE" routine and the command section a non-zero
// "BuffProgSequence".
bool BufferedProgrammingChosen(const MainState& s);

// The Target Memory display size in bytes, (chip bits x chips) div 8; false (after a
// message) when it is not 1, 2, 4 or 8.
bool ValidDisplaySize(int32_t chip_bits, int32_t chips, int32_t& size);

class Launchers {
public:
    Launchers(MainState& state, SettingsFile& settings, TargetSession& session, TOperationLink& link,
              TOperationProbe& probe, TOperationImage& image);
    ~Launchers();

    // The window's SequenceTimer (enabled only while a timed dialog is shown).
    std::function<void(bool)> SetTimerEnabled;
    // Shows the Program dialog modally and returns its result. Unset: a
    // TProgramDialogForm shown through bh::Modal().
    std::function<int(TProgramDialog&)> ShowProgramDialog;
    // The file chooser handed to the dialogs (unset: bh::Files()).
    FileChooser* chooser = nullptr;

    // The common frame, for every launcher: `show` configures the dialog, shows it
    // and stores what the launcher remembers; it runs only after SetupChip succeeded.
    // False when the set-up failed.
    bool Run(const LauncherRow& row, bool buffered, const std::function<void()>& show);
    // Run for a dialog the sequence timer serves: `served` names it and it writes
    // `busy` while the launcher runs; both are cleared on every path.
    bool RunServed(const LauncherRow& row, TOperationFrame& dialog, TOperationFrame*& served, uint8_t& busy,
                   const std::function<void()>& show);
    // Shows `form` through bh::Modal(), with the sequence timer running when `timer`.
    int ShowModal(QDialog& form, bool timer);

    void ProgramFlashBtnClick();
    void SequenceTimerTimer();

    OperationDialogs dialogs;
    MainState& State() { return state_; }

private:
    MainState& state_;
    SettingsFile& settings_;
    TargetSession& session_;
    TOperationLink& link_;
    TOperationProbe& probe_;
    TOperationImage& image_;
};

class TBDMToBurnhaven;
struct MainWindowHandlers;

// The target session of the program: the process-wide TargetComm, FlashProbe and
// ObjectReader, and SetupChip.
class ProgramTargetSession : public TargetSession {
public:
    ProgramTargetSession(TTargetComm& comm, TFlashProbe& probe, TObjectReader& reader)
        : comm_(comm), probe_(probe), reader_(reader) {}
    void SetProbeFile(const std::string& key) override;
    std::string MCSFilename(MainState& s, bool buffered, bool program_erase) override;
    bool SetupChip(MainState& s, bool unprotect, const std::string& load_file, uint64_t put_probe_at,
                   TOperationKind operation) override;
    void StopTarget() override;
    void CloseConnection() override;

private:
    TTargetComm& comm_;
    TFlashProbe& probe_;
    TObjectReader& reader_;
};

// Wires the launchers and the sequence timer into the main window's handlers, over
// the process-wide TargetComm, FlashProbe and ObjectReader.
void InstallLaunchers(MainWindowHandlers& handlers);

// Reset Target: no dialog and no set-up. Resets the target (or the scan chain) and
// runs it, and says whether it runs or halted afterwards. A status with the cable
// disconnected or interface-not-initialised bit is reported as a failure.
void ResetTargetBtnClick(MainState& s, TTargetComm& comm);

}  // namespace bh
