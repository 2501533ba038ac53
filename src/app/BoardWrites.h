#pragma once
// Writing the board description into the halted target: TLB entries, the CPU's
// configuration registers (by access space and write mode) and the memory rows of
// the CPU page, in one pass and in a fixed order.
#include <cstdint>
#include <string>

#include "app/MainState.h"

class TTargetComm;
class TFlashProbe;

namespace bh {

// What the set-up is run for. The MPC555's on-chip flash control registers differ
// between erasing and programming, so the launcher names the operation.
enum class TOperationKind : uint8_t {
    Program,
    Verify,
    Upload,
    Erase,
    BlankCheck,
    Fill,
    Checksum,
    Protect,
    ReadId,
    TargetMemory,
    Download,  // the debug menu's routine download
};

// Longest pause a "WAIT" memory row may ask for: the row editor and the board-file reader
// refuse longer ones; a longer row set by other means is cut to it (with a message).
constexpr uint32_t kMaxWaitRowMs = 60000;

// Writes the low `size` bytes (1, 2, 4 or 8) of `value` at `address` in the target's
// byte order (the probe's byte-order rule) and checks the reply. Any other size shows
// "ERROR: SETUP Invalid Size", sends nothing and returns false.
bool SimValueToMemory(TTargetComm& comm, const TFlashProbe& probe, uint64_t address, uint64_t value,
                      int32_t size);

// Writes one CPU register of `size` bytes (1, 2, 4 or 8): the value travels widened to
// the CPU's register width (8 bytes for 8-byte registers or a 64-bit CPU, else 4) and
// the reply is checked. Other sizes: "ERROR: SETUP Invalid Size", nothing sent, false.
bool WriteSizedRegister(TTargetComm& comm, uint16_t reg, int32_t size, uint64_t value);

// The whole pass. True when every part was written; false at the first failure that
// ends it (already reported). Writes `state.sim_start_address`.
bool WriteToSimRegisters(MainState& state, TTargetComm& comm, const TFlashProbe& probe,
                         TOperationKind operation);

// The offset base of a register value: low 32 bits AND the mask, then shifted left by
// a positive `shift` or right by a negative one; shifts of 64 or more give 0.
uint64_t OffsetBaseOf(uint64_t value, uint32_t mask, int32_t shift);

// Where the CPU's on-chip register block lies by the board description: the offset
// base of the first register that gives one (its value through the CPU's
// SimStartRegisterMask and SimStartRegisterShift); 0 when no register gives one. The
// flash engine is handed this address, so it and the set-up's writes share one rule.
uint64_t DescribedRegisterBase(const MainState& state);

}  // namespace bh
