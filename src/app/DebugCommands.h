#pragma once
// The hidden debug commands of the main window: each sends one or a few link commands
// and shows the reply in a plain message box. No control of the window offers them;
// they are kept for testing an interface and a board by hand. Every command opens the
// connection first and closes it on every path; a failed command shows its failure and
// never data left from an earlier reply.
#include <cstdint>

#include "app/MainState.h"

class TTargetComm;

namespace bh {

class TargetSession;

void AreYouThereCommandClick(MainState& s, TTargetComm& link);
void GetVersionCommandClick(MainState& s, TTargetComm& link);
void InitializeTargetCommandClick(MainState& s, TTargetComm& link);
void GetStatusMaskCommandClick(MainState& s, TTargetComm& link);
void GetErrorCountersCommandClick(MainState& s, TTargetComm& link);
void SetFunctionCodeCommandClick(MainState& s, TTargetComm& link);
void SetControlFlagsCommandClick(MainState& s, TTargetComm& link);
void RunTargetFromPCCommandClick(MainState& s, TTargetComm& link);
void RunTargetFromAddressCommandClick(MainState& s, TTargetComm& link);
void StopTargetCommandClick(MainState& s, TTargetComm& link);
void ResetAndRunTargetCommandClick(MainState& s, TTargetComm& link);
void ResetAndHaltTargetCommandClick(MainState& s, TTargetComm& link);
void SingleStepCommandClick(MainState& s, TTargetComm& link);
void SetSpeedCommandClick(MainState& s, TTargetComm& link);
void ReadRegisterCommandClick(MainState& s, TTargetComm& link);
void ReadMemoryCommandClick(MainState& s, TTargetComm& link);
void DownloadProbe1Click(MainState& s, TargetSession& session);
void Test2Click(MainState& s, TTargetComm& link);
// Handlers of the hidden "r/w regs" item and the read-only CPU type edit: nothing.
inline void WriteRegisterCommandClick() {}
inline void CPUTypeEditKeyPress() {}

// The big-endian value of data bytes 1..size for size 1, 2 or 4; 0 for other sizes.
uint32_t ReplyToSimValue(const uint8_t* data, uint8_t size);

}  // namespace bh
