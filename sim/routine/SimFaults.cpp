// The sim_ functions of the flash chips and the routine executor, over the
// process-wide board. Each runs under the board's lock.
#include "routine/SimFaults.h"

#include <algorithm>
#include <cstring>

#include "Board.h"
#include "flash/LaneBank.h"
#include "flash/Pic32Flash.h"
#include "routine/Runner.h"

// C linkage and default visibility keep each sim_ function reachable by its plain name, which is
// how FaultApi::Resolve finds it.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

template <class F>
int WithBank(uint64_t address, F&& f) {
    // Only the first bank that contains `address` and is a LaneBank runs `f`. A containing bank of
    // another kind is skipped, and -1 comes back when nothing fits. The search and `f` both run
    // under the board lock.
    return sim::GlobalBoard().WithLock([&](sim::Board& board) {
        for (const auto& bank : board.Memory().FlashBanks()) {
            if (!bank->Contains(address)) continue;
            if (auto* lanes = dynamic_cast<sim::LaneBank*>(bank.get())) return f(*lanes);
        }
        return -1;
    });
}

// The PIC32 flash array at `address`, when there is one.
template <class F>
bool WithPic32Array(uint64_t address, F&& f) {
    return sim::GlobalBoard().WithLock([&](sim::Board& board) {
        // The type test comes first, so only PIC32 arrays are asked whether they contain
        // `address`. True tells the caller that `f` ran.
        for (const auto& bank : board.Memory().FlashBanks())
            if (auto* a = dynamic_cast<sim::Pic32Array*>(bank.get()); a && a->Contains(address)) {
                f(*a);
                return true;
            }
        return false;
    });
}

template <class F>
void WithRunner(F&& f) {
    sim::GlobalBoard().WithLock([&](sim::Board& board) {
        // With no runner, or a runner that is not a ResidentRunner, `f` is skipped and the
        // caller's default value stands.
        if (auto* runner = dynamic_cast<sim::ResidentRunner*>(board.Runner())) f(*runner);
        return 0;
    });
}

// Lane of the chip holding the byte at `address`.
unsigned LaneOf(const sim::LaneBank& bank, uint64_t address) {
    const unsigned bus = bank.BusBytes();
    const unsigned width = bank.Config().chip.width;
    // The lane comes from the byte's offset in the bus word, and a swapped bank inverts the CPU's
    // byte order. With a 4-byte bus, 2-byte chips and a big-endian bus, offset 1 gives bit
    // (4-1-1)*8 = 16 and lane 16/16 = 1. On a little-endian bus the same offset gives bit 8 and
    // lane 0.
    const unsigned pos = static_cast<unsigned>((address - bank.Base()) % bus);
    const bool busBig = bank.Config().cpuBigEndian != bank.Config().swapped;
    const unsigned bit = busBig ? (bus - 1 - pos) * 8 : pos * 8;
    return bit / (width * 8);
}

}  // namespace

SIM_EXPORT int sim_flash_stuck_bits(uint64_t address, uint8_t stuck_low, uint8_t stuck_high) {
    // A PIC32 array at the address takes the call first. Otherwise the lane bank's result comes
    // back, or -1 when no flash answers.
    if (WithPic32Array(address, [&](sim::Pic32Array& a) { a.SetStuckBits(address, stuck_low, stuck_high); })) return 0;
    return WithBank(address, [&](sim::LaneBank& bank) {
        bank.SetStuckBits(address, stuck_low, stuck_high);
        return 0;
    });
}

SIM_EXPORT int sim_flash_protect(uint64_t address, int on) {
    return WithBank(address, [&](sim::LaneBank& bank) {
        // Any non-zero `on` protects and zero lifts the protection. The sector index comes from
        // the address.
        bank.SetSectorProtected(bank.SectorAt(address), on != 0);
        return 0;
    });
}

SIM_EXPORT int sim_flash_set_times(uint64_t address, uint32_t program_polls, uint32_t erase_polls,
                                   uint32_t chip_erase_polls) {
    return WithBank(address, [&](sim::LaneBank& bank) {
        // Every chip lane of the bank gets the same three times.
        for (unsigned lane = 0; lane < bank.Chips(); ++lane)
            bank.Chip(lane).SetTimes(program_polls, erase_polls, chip_erase_polls);
        return 0;
    });
}

SIM_EXPORT int sim_flash_mode(uint64_t address, char* out, size_t cap) {
    return WithBank(address, [&](sim::LaneBank& bank) {
        const std::string mode = bank.Chip(LaneOf(bank, address)).Mode();
        // The copy is cut to fit with its terminator, but the full length is still returned: cap 4
        // with "autoselect" stores "aut" and returns 10. A null `out` or a zero `cap` only asks
        // for the length.
        if (out && cap > 0) {
            const size_t n = std::min(cap - 1, mode.size());
            std::memcpy(out, mode.data(), n);
            out[n] = '\0';
        }
        return static_cast<int>(mode.size());
    });
}

SIM_EXPORT int sim_flash_counts(uint64_t address, uint32_t* programs, uint32_t* erases) {
    // A PIC32 array counts its controller's program and erase operations.
    if (WithPic32Array(address, [&](sim::Pic32Array& a) {
            // Either pointer may be null to skip that count.
            if (programs) *programs = a.programs;
            if (erases) *erases = a.erases;
        }))
        return 0;
    return WithBank(address, [&](sim::LaneBank& bank) {
        const sim::FlashChip& chip = bank.Chip(LaneOf(bank, address));
        if (programs) *programs = chip.programs;
        if (erases) *erases = chip.erases;
        return 0;
    });
}

SIM_EXPORT void sim_flash_clear_faults(void) {
    sim::GlobalBoard().WithLock([](sim::Board& board) {
        // Both lane banks and PIC32 arrays are cleared; banks of other kinds are left as they are.
        for (const auto& bank : board.Memory().FlashBanks())
            if (auto* lanes = dynamic_cast<sim::LaneBank*>(bank.get())) lanes->ClearFaults();
            else if (auto* pic32 = dynamic_cast<sim::Pic32Array*>(bank.get())) pic32->ClearFaults();
        return 0;
    });
}

SIM_EXPORT void sim_routine_set_run_polls(uint32_t polls) {
    WithRunner([&](sim::ResidentRunner& r) { r.runPolls = polls; });
}

SIM_EXPORT void sim_routine_fault_never_ends(int on) {
    WithRunner([&](sim::ResidentRunner& r) { r.faults.neverEnds = on != 0; });
}

SIM_EXPORT void sim_routine_fault_status(uint32_t status) {
    WithRunner([&](sim::ResidentRunner& r) { r.faults.interruptedStatus = status; });
}

SIM_EXPORT void sim_routine_fault_stale_stop(uint32_t polls) {
    WithRunner([&](sim::ResidentRunner& r) { r.faults.staleStopPolls = polls; });
}

SIM_EXPORT void sim_routine_clear_faults(void) {
    // A fresh RunnerFaults turns off all three faults at once, while runPolls keeps the value it
    // was set to.
    WithRunner([&](sim::ResidentRunner& r) { r.faults = sim::RunnerFaults(); });
}

SIM_EXPORT uint32_t sim_routine_jobs(void) {
    uint32_t jobs = 0;
    WithRunner([&](sim::ResidentRunner& r) { jobs = r.jobs; });
    return jobs;
}

SIM_EXPORT int64_t sim_routine_last_command(void) {
    int64_t command = -1;
    WithRunner([&](sim::ResidentRunner& r) {
        // The job count tells "no job yet" apart from a real command 0, which lastCommand would
        // also read before any job.
        if (r.jobs > 0) command = r.lastCommand;
    });
    return command;
}
