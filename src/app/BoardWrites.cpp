/*
 * Sends the board description to the halted target in three stages: TLB entries for CPU types 104
 * and 105, then the configuration registers, then the memory rows. Each command goes out through
 * TTargetComm and its reply is awaited before the next. The Send helpers only send, so every
 * caller pairs them with WaitForCommAndReport or RowReply. TFlashProbe supplies the target byte
 * order for memory and TLB data. I/O-space data is always packed little-endian.
 * `state.sim_start_address` is cleared at the start and reset by each register that gives an
 * offset base, so offset-relative registers use the latest base before them.
 */
#include "app/BoardWrites.h"

#include <array>
#include <cstring>

#include "app/PageEditors.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "target/Probe.h"
#include "target/TargtCom.h"

namespace bh {
namespace {

bool ValidSize(int32_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// Little-endian packing: value 0x1234 with bytes 2 gives {0x34, 0x12}. Only the I/O-space write
// uses it; memory writes take the probe's order instead.
void PutLE(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The bytes >= 8 guard avoids shifting a 64-bit one by 64, which C++ leaves undefined. For
// example, Low(0x12345678, 2) keeps 0x5678.
uint64_t Low(uint64_t value, int32_t bytes) {
    return bytes >= 8 ? value : value & ((uint64_t{1} << (8 * bytes)) - 1);
}

// Memory rows give their size in bits; a size that is no whole number of bytes is invalid (0).
int32_t RowBytes(const TSimRegister& row) { return row.Size % 8 == 0 ? row.Size / 8 : 0; }

// CPU types whose MBAR and SRAMBAR records are written with the function code switched to 7.
bool UsesFunctionCodes(int32_t cpu_type) { return cpu_type == 0 || cpu_type == 4 || cpu_type == 76; }

// The fourth WriteBigMemory argument for I/O-space writes: 4 for type 86, 2 for types 60 to 64 and
// 71, 1 for all others. The TLB write passes 1 in that place.
uint8_t IoFlag(int32_t cpu_type) {
    if (cpu_type == 86) return 4;
    if ((cpu_type >= 60 && cpu_type <= 64) || cpu_type == 71) return 2;
    return 1;
}

// Writes one TLB entry as a block of 16 bytes: the data words 1..fields-1 in target
// byte order, the rest zero.
bool WriteTlbEntry(TTargetComm& comm, const TFlashProbe& probe, const TTlbEntry& entry, int fields) {
    // The block starts zeroed, so unused words stay zero. The w <= 4 bound keeps writes inside 16
    // bytes. With fields 3, words 1 and 2 land at bytes 0 and 4, and bytes 8 to 15 remain zero.
    // entry[0] is the address, not data.
    std::array<uint8_t, 16> block{};
    for (int w = 1; w < fields && w <= 4; ++w)
        probe.BusValueBytes(static_cast<uint32_t>(entry[w]), 4, &block[4 * (w - 1)]);
    comm.WriteBigMemory(static_cast<uint32_t>(entry[0]), 4, 0, 1, block.size(), block.data());
    return comm.WaitForCommAndReport();
}

}  // namespace

// The range test comes before any shift, since shifting a 64-bit value by 64 or more is undefined.
// Example: value 0x12345678, mask 0xFFFF0000, shift 4 gives 0x12340000 << 4 = 0x123400000.
uint64_t OffsetBaseOf(uint64_t value, uint32_t mask, int32_t shift) {
    const uint64_t masked = static_cast<uint32_t>(value) & mask;
    if (shift >= 64 || shift <= -64) return 0;
    if (shift > 0) return masked << shift;
    if (shift < 0) return masked >> (-shift);
    return masked;
}

// Returns at the first register that gives a base, without looking further.
uint64_t DescribedRegisterBase(const MainState& state) {
    for (const TSimRegister& reg : state.sim_register)
        if (GivesOffsetBase(reg))
            return OffsetBaseOf(reg.Value, state.sim_start_address_mask, state.SimStartRegisterShift);
    return 0;
}

namespace {

// The write of SimValueToMemory, sent without checking the reply; false (with the
// message) for a size it cannot write.
bool SendSimValue(TTargetComm& comm, const TFlashProbe& probe, uint64_t address, uint64_t value, int32_t size) {
    if (!ValidSize(size)) {
        ShowMessage("ERROR: SETUP Invalid Size");
        return false;
    }
    // Zeroed so that bytes past `size` are defined. BusValueBytes fills only the first `size` of
    // them.
    uint8_t bytes[8] = {};
    probe.BusValueBytes(value, static_cast<uint32_t>(size), bytes);
    comm.WriteMemory(address, static_cast<uint8_t>(size), 0, static_cast<uint32_t>(size), bytes);
    return true;
}

// The register write of WriteSizedRegister, sent without checking the reply.
bool SendSizedRegister(TTargetComm& comm, uint16_t reg, int32_t size, uint64_t value) {
    if (!ValidSize(size)) {
        ShowMessage("ERROR: SETUP Invalid Size");
        return false;
    }
    // A 2-byte register on a 32-bit CPU is cut to its low 16 bits and then sent as a 4-byte value.
    // A 4-byte register on a 64-bit CPU is sent as 8 bytes.
    const uint8_t width = (size == 8 || comm.CpuSize == 64) ? 8 : 4;
    const uint64_t widened = Low(value, size);
    if (width == 8) {
        comm.WriteRegister(reg, 8, 1, &widened);
    } else {
        const uint32_t v32 = static_cast<uint32_t>(widened);
        comm.WriteRegister(reg, 4, 1, &v32);
    }
    return true;
}

// The reply to a memory row's command: a failure names the row in front of the
// link's text ("Write To Memory row 3 ($10000100): Target Communications Error: ...").
bool RowReply(TTargetComm& comm, const MainState& state, size_t index) {
    std::string failure;
    // A failure with empty text still returns false, but shows no message. The row number shown is
    // 1-based, and the first cell of MemoryRowCells is the row's address text.
    if (comm.WaitForCommResult(failure)) return true;
    if (!failure.empty())
        ShowMessage("Write To Memory row " + std::to_string(index + 1) + " (" +
                    MemoryRowCells(state.memory[index], state.AddressBytes)[0] + "): " + failure);
    return false;
}

}  // namespace

bool SimValueToMemory(TTargetComm& comm, const TFlashProbe& probe, uint64_t address, uint64_t value,
                      int32_t size) {
    // The && skips the wait when nothing was sent, so an invalid size never waits for a reply.
    return SendSimValue(comm, probe, address, value, size) && comm.WaitForCommAndReport();
}

bool WriteSizedRegister(TTargetComm& comm, uint16_t reg, int32_t size, uint64_t value) {
    return SendSizedRegister(comm, reg, size, value) && comm.WaitForCommAndReport();
}

bool WriteToSimRegisters(MainState& state, TTargetComm& comm, const TFlashProbe& probe,
                         TOperationKind operation) {
    const int32_t cpu_type = state.CpuType();
    // Cleared so that a base from an earlier pass never applies before this pass reaches a
    // base-giving register.
    state.sim_start_address = 0;

    // 1. TLB entries (Book-E 4xx only): blocks of four data words.
    if (cpu_type == 104 || cpu_type == 105) {
        // Five fields means the address in entry[0] plus the four data words that fill the 16-byte
        // block.
        if (state.TlbFieldCount > 5) {
            ShowMessage("TLB entries of " + std::to_string(state.TlbFieldCount) +
                        " fields cannot be written: at most 5 fields are supported");
            return false;
        }
        for (const TTlbEntry& entry : state.TlbEntries)
            if (!WriteTlbEntry(comm, probe, entry, state.TlbFieldCount)) return false;
    }

    // 2. Configuration registers.
    const bool mcu_68f732 = state.FlashCommandType() == "MOTOROLA:68F732";
    // For the 68F732, the two fixed writes go out once each. They are sent at the first register
    // whose name contains B1-CMFI or B2-CMFI, before that register's own write, and their results
    // do not stop the pass.
    bool b1_done = false, b2_done = false;
    const bool mpc555 = state.CpuChipName() == "MPC555";
    const bool erasing = operation == TOperationKind::Erase;

    for (const TSimRegister& reg : state.sim_register) {
        if (mcu_68f732) {
            if (reg.Name.find("B1-CMFI") != std::string::npos) {
                if (!b1_done) SimValueToMemory(comm, probe, 0xFFFB40, 0x8800, 2);
                b1_done = true;
            } else if (reg.Name.find("B2-CMFI") != std::string::npos) {
                if (!b2_done) SimValueToMemory(comm, probe, 0xFFFB60, 0x8800, 2);
                b2_done = true;
            }
        }

        // The base is updated before the register's own write.
        if (GivesOffsetBase(reg))
            state.sim_start_address = OffsetBaseOf(reg.Value, state.sim_start_address_mask,
                                                   state.SimStartRegisterShift);

        // MBAR and SRAMBAR of the 68k parts lie in the CPU space (function code 7); the
        // function code goes back to 5 after the record, whatever happened to it.
        const bool cpu_space = UsesFunctionCodes(cpu_type) && (reg.Name == "MBAR" || reg.Name == "SRAMBAR");
        if (cpu_space) {
            comm.SetFunctionCode(7);
            // If switching to function code 7 fails, code 5 is still requested before the pass
            // ends.
            if (!comm.WaitForCommAndReport()) {
                comm.SetFunctionCode(5);
                comm.WaitForCommAndReport();
                return false;
            }
        }
        // Called for every register, so the function code goes back to 5 even after a failed
        // write. A failed restore also ends the pass.
        auto end_record = [&](bool ok) {
            if (!cpu_space) return ok;
            comm.SetFunctionCode(5);
            const bool restored = comm.WaitForCommAndReport();
            return ok && restored;
        };

        // On the MPC555, erasing skips the PRG control registers and every other operation skips
        // the ERA ones. A write-when-changed register is written only when its value differs from
        // its reset value. Any access mode other than those two is never written.
        bool write = true;
        if (mpc555) {
            if (erasing && (reg.Name == "B1-CMFCTL-PRG" || reg.Name == "B2-CMFCTL-PRG")) write = false;
            if (!erasing && (reg.Name == "B1-CMFCTL-ERA" || reg.Name == "B2-CMFCTL-ERA")) write = false;
        }
        if (reg.AccessMode == SIM_WRITE_WHEN_CHANGED)
            write = write && reg.Value != reg.ResetValue;
        else if (reg.AccessMode != SIM_WRITE_ALWAYS)
            write = false;

        bool ok = true;
        if (write) {
            switch (reg.AccessSpace) {
                case AS_MEMORY:
                case AS_MEMORY_OFFSET_BASE:
                    // The memory cases leave `ok` true whatever SimValueToMemory returns. Only
                    // register, I/O-space and unknown-space records can end the pass here.
                    SimValueToMemory(comm, probe, reg.Address, reg.Value, reg.Size);
                    break;
                case AS_MEMORY_ISB_OFFSET:
                    // The ISB value passes through int64_t before widening, so a negative signed
                    // value sign-extends and lowers the address by modular addition.
                    SimValueToMemory(comm, probe,
                                     reg.Address + static_cast<uint64_t>(static_cast<int64_t>(
                                                       state.target.ResetConfigWordISB)),
                                     reg.Value, reg.Size);
                    break;
                case AS_MEMORY_USE_OFFSET:
                    SimValueToMemory(comm, probe, reg.Address + state.sim_start_address, reg.Value,
                                     reg.Size);
                    break;
                case AS_REGISTER:
                case AS_REGISTER_OFFSET_BASE:
                    // For register spaces, Address carries the register number, cut to 16 bits.
                    ok = WriteSizedRegister(comm, static_cast<uint16_t>(reg.Address), reg.Size, reg.Value);
                    break;
                case AS_IOSPACE: {
                    if (!ValidSize(reg.Size)) {
                        ShowMessage("ERROR: SETUP Invalid Size");
                        ok = false;
                        break;
                    }
                    uint8_t bytes[8] = {};
                    PutLE(bytes, reg.Value, reg.Size);
                    comm.WriteBigMemory(reg.Address, static_cast<uint8_t>(reg.Size), 0, IoFlag(cpu_type),
                                        static_cast<uint32_t>(reg.Size), bytes);
                    ok = comm.WaitForCommAndReport();
                    break;
                }
                default:
                    ShowMessage("Sim Register " + reg.Name + " invalid access method");
                    ok = false;
                    break;
            }
        }
        if (!end_record(ok)) return false;
    }

    // 3. Memory rows. A failed reply names the row; a failed memory write does not end
    // the pass, any other failure does.
    for (size_t i = 0; i < state.memory.size(); ++i) {
        const TSimRegister& row = state.memory[i];
        // A WAIT row's Value is the pause in milliseconds. A row of 90000 shows the message and
        // sleeps 60000.
        if (row.Name == "WAIT") {
            uint32_t ms = static_cast<uint32_t>(row.Value);
            if (ms > kMaxWaitRowMs) {
                ShowMessage("WAIT of " + std::to_string(ms) + " ms is too long; waiting " +
                            std::to_string(kMaxWaitRowMs) + " ms");
                ms = kMaxWaitRowMs;
            }
            Sleep(ms);
        } else if (row.Name == "REG") {
            if (row.ReadFlag == 0) {
                // The size in bits becomes bytes: 32 gives 4. A size such as 12 gives 0, which
                // shows the size message and ends the pass.
                if (!SendSizedRegister(comm, static_cast<uint16_t>(row.Address), RowBytes(row), row.Value) ||
                    !RowReply(comm, state, i))
                    return false;
            } else {
                // A read row issues the read and checks only that the reply succeeded.
                comm.ReadRegisterValue(static_cast<uint16_t>(row.Address));
                if (!RowReply(comm, state, i)) return false;
            }
        } else {
            const int32_t bytes = RowBytes(row);
            if (row.ReadFlag == 0) {
                // A memory-row write ends nothing. A failed reply still names the row through
                // RowReply, and an invalid size shows its message inside SendSimValue.
                if (SendSimValue(comm, probe, row.Address, row.Value, bytes)) RowReply(comm, state, i);
            } else if (!ValidSize(bytes)) {
                ShowMessage("ERROR: SETUP Invalid Size");
            } else {
                comm.ReadMemory(row.Address, static_cast<uint8_t>(bytes), static_cast<uint32_t>(bytes));
                if (!RowReply(comm, state, i)) return false;
            }
        }
    }
    return true;
}

}  // namespace bh
