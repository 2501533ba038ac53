#pragma once
// The Scan Chain page: the devices on the board's JTAG scan chain from TDI to TDO, the
// one whose CPU programs the flash (the active device), and the device editor. Works
// on MainState only; the window shows the list from ScanChain/ScanChainCount (the check
// mark on ScanChainActiveCpu, the selection on SelectedChainDevice) and the editor from
// form.chain.
#include <string>
#include <vector>

#include "app/MainState.h"

class TTargetComm;

namespace bh {

// "<vendor> - <chip>", or "Unknown CPU <IR length>/<bypass length>".
std::string ChainItemText(const TScanChainEntry& entry);
std::vector<std::string> ChainItems(const MainState& s);

// Entry n into the editor.
void LoadChainEntryEditor(MainState& s, int n);

// Add, Insert (before the selected device) and Modify (the selected device) store the
// editor. A device chosen to program the flash becomes the active device and its CPU
// the CPU page's choice. The active device is always a CPU: when the choice is taken
// from it, the first other CPU device becomes active (without one it stays active); an
// unknown device is never stored over it nor chosen to program (kUnknownCannotProgramText).
// False (message shown, nothing changed) when the editor holds no valid device or the
// chain is full.
bool ChainAddClick(MainState& s, TTargetComm& comm);
bool ChainInsertClick(MainState& s, TTargetComm& comm);
bool ChainModifyClick(MainState& s, TTargetComm& comm);
// Removes the selected device (never the last one, nor the last CPU: the flash is
// programmed through a CPU). Removing the active device makes the first other CPU
// device active; the window then runs FollowActiveChainCpu.
void ChainRemoveClick(MainState& s);
// The CPU page names the CPU of the active device: when the check mark moved to a
// device of another CPU (its program choice taken away, or the device removed), that
// CPU becomes the CPU page's choice, as when a device is ticked to program. True when
// the choice changed.
bool FollowActiveChainCpu(MainState& s, TTargetComm& comm);
inline constexpr const char* kLastChainCpuText =
    "Can not remove the last CPU of the scan chain: the flash is programmed through a CPU.";

// The device that programs the flash must be a CPU of cpu.ini: false, after the
// message, for a chain (2 devices or more) whose active device is not one. The editor
// never makes one; the set-up checks it before the target is touched.
bool CheckActiveChainDevice(const MainState& s);
inline constexpr const char* kUnknownCannotProgramText =
    "An unknown device cannot program the flash. Choose its manufacturer and chip.";

// A manufacturer chosen in the editor: its chips, or the lengths of an unknown device
// (which unticks "Use To Program Flash": an unknown device cannot program).
void ChainManufacturerChange(MainState& s);
// A click on item n of the list (-1: none). The check mark stays on the active device:
// it moves only through "Use To Program Flash" with Add, Insert or Modify.
void ChainListClick(MainState& s, int n);
// "Use To Program Flash" clicked.
void ChainProgramClick(MainState& s, bool checked);
// "Multiple Targets On Scan Chain" clicked: shows the page and starts the chain from
// the CPU page's choice.
void MultiTargetClick(MainState& s, bool checked);

}  // namespace bh
