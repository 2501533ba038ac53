#pragma once
// The three flash command sequences the target set-up runs itself on the link: reset,
// read (back to read-array mode) and unprotect (per sector, or once for the chip).
// Each sequence is read from flash.ini and checked as a whole (TFlashSteps) before its
// first cycle goes out; a bad key or an unsupported bus sends nothing.
#include <cstdint>

#include "app/MainState.h"

class TTargetComm;
class TFlashProbe;

namespace bh {

// Steps "<bits>Reset<i>A/D", i = 1..count, on a bus of `chip_width` bytes made of
// chips of `bytes_per_chip` bytes. True when every step went through (also for a
// count of 0 or less), false at the first failure (reported).
bool FlashResetSequence(MainState& state, TTargetComm& comm, const TFlashProbe& probe, int32_t count,
                        int32_t chip_width, int32_t bytes_per_chip);
// The same for "<bits>Read<i>A/D".
bool FlashReadSequence(MainState& state, TTargetComm& comm, const TFlashProbe& probe, int32_t count,
                       int32_t chip_width, int32_t bytes_per_chip);
// Steps "<bits>UnprotectSector<i>A/D" once per sector from `flash_address` (once only
// when the chip's "SingleUnPro" is 1). Addresses are the A values times the bytes per
// chip (as stored flash.ini files expect), plus the sector's start. Every reply is
// checked; the first failure ends the sequence with false.
bool FlashUnProtectSequence(MainState& state, TTargetComm& comm, const TFlashProbe& probe,
                            uint64_t flash_address, int32_t count, int32_t bytes_per_chip);

// Pause before a "READ" step of the reset and read sequences.
constexpr uint32_t kReadStepPauseMs = 1000;

}  // namespace bh
