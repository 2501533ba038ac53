#pragma once
// The target set-up that every operation runs before its dialog is shown: open the
// link, initialise the interface, check the driver, set the CPU's interface options,
// reset, halt and stop the CPU, hand the parameters to the flash engine, write the
// board description, test the target RAM buffer, reset (and for writing operations
// unprotect) the flash, download the resident routine and run its self-test.
//
// Works on the main window's state (never on widgets) and on the link, engine and
// image reader it is given; the connection it opens is left for the caller to close.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/BoardWrites.h"
#include "app/MainState.h"
#include "target/RoutineLimits.h"

class TTargetComm;
class TFlashProbe;
class TObjectReader;

namespace bh {

// Size of the target RAM buffer the routine runs in, and the part the routine's own
// code and data may use (the flash command step table starts right after it).
constexpr uint64_t kTargetRamBufferBytes = kRoutineBufferBytes;
constexpr uint64_t kRoutineCodeLimit = 976;
// Routine download block size (the XScale debug handler goes in one block of 2 KB).
constexpr uint16_t kRoutineBlockBytes = 0x400;
constexpr uint16_t kXScaleHandlerBytes = 0x800;
// Stop loop: at most this many stop commands, this far apart.
constexpr int kStopAttempts = 40;
constexpr uint32_t kStopPauseMs = 100;
// Self-test: first pause, then status polls this far apart, at most this many.
constexpr uint32_t kSelfTestPauseMs = 50;
constexpr uint32_t kSelfTestPollMs = 10;
constexpr int kSelfTestPolls = 300;
// Oldest driver version the program works with.
constexpr uint16_t kMinDriverVersion = 34;

// What SetupChip talks through.
struct SetupPorts {
    TTargetComm& comm;
    TFlashProbe& probe;
    TObjectReader& reader;
    // Relocates an x86 routine block that was linked for address 0 to the RAM start
    // (SC520). Empty: the flash engine's RelocateX86Code.
    std::function<bool(uint32_t ram_start, uint8_t* block, uint16_t length)> relocate_x86;
};

// The byte order the CPU page shows: little-endian only when it reads "LITTLE".
// The flash engine's byte order and the routine file's "LE"/"BE" both follow it.
bool CpuIsLittleEndian(const MainState& state);

// Which routine file an operation uses, and where its name came from.
struct RoutineChoice {
    std::string name;           // base name relative to the program's directory ("" = none)
    bool from_buffered = false; // the name is the CPU's "BuffProgLoadFile": buffered programming may run
};
RoutineChoice ChooseRoutineFile(const MainState& state, bool buffered, bool program_erase);
// The name alone (the launchers pass it as `load_file`).
std::string MCSFilename(const MainState& state, bool buffered, bool program_erase);

// The routine file's path: the program's directory + `load_file`, where a "*" in the
// file's base name is replaced (with everything after it) by "_byte.mcs", "_half.mcs"
// or "_long.mcs" for a bus of 8, 16 or 32 bits; other buses keep the name as it is.
std::string RoutineFilePath(const std::string& home_directory, const std::string& load_file, int bus_bits);

// One target-specific command of the set-up: payload and the message when it fails.
struct TargetSpecificCommand {
    std::vector<uint8_t> payload;
    std::string failure;
};
// The CPU-specific interface options of the set-up for `cpu_type`, in the order they
// are sent (SC520 or BootLow, MIPS reset lengths, ARM hard reset and lengths or the
// XScale monitor address).
std::vector<TargetSpecificCommand> CpuOptionCommands(const MainState& state, int32_t cpu_type,
                                                     uint64_t flash_start);
// The XScale monitor address the set-up sends.
uint32_t XScaleMonitorAddress(const MainState& state, uint64_t flash_start);

// Scan-chain codes of devices 0..ScanChainCount-1 ("Unknown" is 255). A device whose
// vendor or chip is not in the CPU table also gets 255; the CPU selection is not moved.
std::vector<uint32_t> ScanChainCodes(const MainState& state);

// Initialises the interface for the chosen CPU, or for the scan chain when one is
// described (with its pass-through devices), and sets the target index. False after a
// failure, which the link has reported.
bool InitializeTargetInterface(MainState& state, TTargetComm& comm, uint16_t divisor);

// Opens the link for an operation (state.connected). A failure says "Open port failed",
// unless the link has no driver library: it has then named the library and where it
// was looked for, and that is the operation's one message.
bool OpenTargetConnection(MainState& state, TTargetComm& comm);

// Every value of flash.ini that a run of the chosen chip reads, on a bus of `chips`
// chips of `bits` bits from `flash_start` (bh_ops::CheckRunDescription): every value
// the chip's sections give is checked whatever the operation. False after the one
// message of a value that cannot be used. The set-up makes this check for every
// operation before the target is touched.
bool CheckRunDescription(const MainState& state, int32_t bits, int32_t chips, uint64_t flash_start);

// The set-up. `unprotect`: writing operations run the unprotect and read sequences.
// `load_file`: routine base name (MCSFilename). `put_probe_at`: where the routine lies.
// `operation`: what the set-up is for (board writes of the MPC555 depend on it).
// True: target halted and configured, routine loaded and answering. False: a step
// failed and said why. The connection stays open either way.
bool SetupChip(MainState& state, SetupPorts& ports, bool unprotect, const std::string& load_file,
               uint64_t put_probe_at, TOperationKind operation);

}  // namespace bh
