#pragma once
// Choosing the CPU chip: the selection in the CPU table and the cpu.ini parameters
// that it applies to the whole window (byte order, address width, TLB page, the
// configuration registers, memory rows, XScale monitor address, button rules), and
// the alignment rule of the target RAM start. The window only forwards its events.
#include <cstdint>
#include <string>

#include "app/MainState.h"

class TTargetComm;

namespace bh {

// Most configuration registers a CPU entry may list, and most TLB fields the TLB
// page shows and edits.
constexpr int kMaxSimRegisters = 1000;
constexpr int kMaxTlbFields = 5;

// Shown when the XScale debug monitor's default place, the first 4 KB boundary above
// the flash, would pass the top of the 32-bit address space.
inline constexpr const char* kNoRoomForXScaleMonitor =
    "The flash reaches the top of the address space: no room for the XScale debug monitor above it. "
    "Enter its address on the Scan Chain page.";

// The cpu.ini parameters of one CPU chip, read and checked before any of them is applied.
struct CpuParameters {
    std::string Endian = "BIG";
    std::string DefaultEndian = "BIG";
    int DataBusBytes = 4;
    int AddressBytes = 4;
    int32_t CpuType = 0;
    int TlbFieldCount = 0;
    std::vector<TTLBDescriptor> TlbDescriptors;
    uint32_t SimStartRegisterMask = 0x80000001u;
    int32_t SimStartRegisterShift = 0;
    std::string SimLabel = "No SimLabel";
    std::vector<TSimRegister> Registers;
    // Registers of an unknown access type (access type, name): kept, never written;
    // the caller that applies the parameters reports them (UnknownAccessTypeText).
    std::vector<std::pair<std::string, std::string>> UnknownAccess;
};

// Reads the chip's parameters from cpu.ini. A value the entry cannot have (Endian,
// DefaultEndian, a width, count or number out of its range, a TLB<k> or Sim<i> line
// of another form) refuses the entry with one message that names cpu.ini, the section
// and the key, and what it takes (IniValueText); nothing of it is applied. A register
// of an unknown access type is kept, never written, and listed in `UnknownAccess`.
bool ReadCpuParameters(const TLargeIniFile& cpu_ini, const std::string& chip, CpuParameters& out);

// A click on a chip node of the CPU tree (the window passes the node's parent text as
// `vendor` and its own text as `chip`; vendor nodes and no node do nothing). The chip
// is looked up and its parameters read first; on failure the message is shown and
// the previous selection stays in force. Returns true when the CPU was applied.
// `report` false: the notes of the entry (already shown by the caller) are not shown again.
bool CPUOutlineClick(MainState& state, TTargetComm& comm, const std::string& vendor,
                     const std::string& chip, bool report = true);

// Applies the parameters of the CPU at (cpu_vendor, cpu_chip) to the window state.
// False (nothing changed) when the selection is not valid or the entry is refused.
bool NewCpu(MainState& state, TTargetComm& comm, bool report = true);
// The same with parameters already read (the selection must be that CPU).
void ApplyCpuParameters(MainState& state, TTargetComm& comm, const CpuParameters& params);

// Leaving the target RAM start edit: an address whose lowest hexadecimal digit is not 0
// is reported and rounded down to a multiple of 16. Returns true when it changed.
bool TargetRamStartEditExit(MainState& state);

// The rows of CPURegistersGrid (header not included): name, default, value; values in
// hexadecimal with the program-wide prefix and 2 x size digits.
GridRows CpuRegisterGridRows(const MainState& state);

}  // namespace bh
