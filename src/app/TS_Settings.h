#pragma once
// The target-specific settings dialog TfrmTSSettings ("Target Specific Settings"): the
// clock speed around the reset, the delay after reset, hard resets with their hold and
// settle times, the reset configuration word's ISB address and the XScale options.
// TSDialogState holds the copied values and the control states; the QDialog mirrors it.
#include <string>
#include <vector>

#include "app/CpDialog.h"
#include "app/MainState.h"

class QWidget;

namespace bh {

// The ranges the dialog takes, shared with the board-file reader: the delay after
// reset and the reset hold and settle times are 0 to 60000 ms; the RAM scrub writes
// longs, so its size is a multiple of 4 bytes from 0 to 2147483644.
inline constexpr int32_t kMaxSettingMs = 60000;
inline constexpr int64_t kMaxScrubBytes = 0x7FFFFFFC;
inline bool SettingMsValid(int64_t ms) { return ms >= 0 && ms <= kMaxSettingMs; }
inline bool ScrubSizeValid(int64_t bytes) { return bytes >= 0 && bytes <= kMaxScrubBytes && bytes % 4 == 0; }

struct TSDialogState {
    // Copies of the main window's values.
    int speed_choice = 0;
    int32_t CpuType = 0;
    int32_t AfterResetJtagSpeed = 0;
    int32_t ResetDelayTime = 0;
    int32_t ArmHardReset = 0;
    int32_t ArmResetLength = 0;
    int32_t ArmSettleLength = 0;
    int64_t ScrubSize = 0;
    int32_t ResetConfigWordISB = 0;
    bool XScaleUseRAM = false;

    // Controls.
    ComboState speed;
    EditState delay, hold, settle, scrub, isb;
    bool hard_reset_checked = false, hard_reset_enabled = false;
    bool hold_settle_labels_enabled = false;
    bool isb_enabled = false;
    bool ram_checked = false, ram_enabled = false;
    bool scrub_label_enabled = false;
};

// Which speed list the method's interface uses (0 to 3).
int TSSpeedListChoice(const std::string& comm_method);
std::vector<std::string> TSSpeedList(int choice);

bool InHardResetGroup(int32_t cpu_type);   // 12, 21, 22, 24, 130
bool InResetTimeGroup(int32_t cpu_type);   // 90, 94, 98, 142, 143, 144
bool IsXScaleType(int32_t cpu_type);       // 60 to 64

// Step 1 of the menu handler: the dialog's copies from the main window.
TSDialogState TSDialogFromMain(const MainState& s);
void TSFormShow(TSDialogState& d);
void ProgramFromRAMCheckBoxClick(TSDialogState& d, bool checked);
// Reads the controls back. Every entry is converted and range-checked first; a text
// that is not a number raises EConvertError, a value out of range shows its message
// and returns false. Nothing is kept unless every entry is valid.
bool TSOkClick(TSDialogState& d);
// After OK: the values go back into the main window.
void TSApplyToMain(const TSDialogState& d, MainState& s);

// The menu handler mTSMnuClick: shows the dialog (modal-runner seam) and applies it.
void mTSMnuClick(QWidget* parent, MainState& s);

}  // namespace bh
