#pragma once
// Test-only functions of libtamblets.so for the flash chips and the resident-routine
// executor (beside the board core's sim_ functions of SimApi.h). Addresses are
// target byte addresses inside a flash bank. Return 0 for success, -1 when no flash
// bank (or no routine executor) answers. Flash faults stay until sim_flash_clear_faults
// or the next sim_configure; routine faults until sim_routine_clear_faults or the
// next sim_configure.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Flash chips ----
// The bits set in `stuck_low` read 0 and those in `stuck_high` read 1 at `address`,
// whatever is programmed or erased (0, 0 removes the fault).
int sim_flash_stuck_bits(uint64_t address, uint8_t stuck_low, uint8_t stuck_high);
// Protects (AMD style) or locks (Intel style) the sector holding `address` on every lane.
int sim_flash_protect(uint64_t address, int on);
// Busy times in status polls of the bank holding `address`.
int sim_flash_set_times(uint64_t address, uint32_t program_polls, uint32_t erase_polls, uint32_t chip_erase_polls);
// Mode of the chip lane that holds the byte at `address` ("read", "autoselect", "busy",
// "read-status", ...); returns the length of the text.
int sim_flash_mode(uint64_t address, char* out, size_t cap);
// Program and erase operations performed by the chip lane holding `address`.
int sim_flash_counts(uint64_t address, uint32_t* programs, uint32_t* erases);
void sim_flash_clear_faults(void);

// ---- Resident routine ----
void sim_routine_set_run_polls(uint32_t polls);  // polls a job takes at least (default 2)
void sim_routine_fault_never_ends(int on);       // the routine never stops
void sim_routine_fault_status(uint32_t status);  // every job ends with this status; 0 off
void sim_routine_fault_stale_stop(uint32_t polls);  // polls after a start that read "stopped"
void sim_routine_clear_faults(void);
// Jobs started by recognised routines since the board was configured, and the last command.
uint32_t sim_routine_jobs(void);
int64_t sim_routine_last_command(void);  // -1 when none

#ifdef __cplusplus
}

#include "../SymbolBinder.h"

namespace sim {
struct FaultApi {
    decltype(&::sim_flash_stuck_bits) flash_stuck_bits = nullptr;
    decltype(&::sim_flash_protect) flash_protect = nullptr;
    decltype(&::sim_flash_set_times) flash_set_times = nullptr;
    decltype(&::sim_flash_mode) flash_mode = nullptr;
    decltype(&::sim_flash_counts) flash_counts = nullptr;
    decltype(&::sim_flash_clear_faults) flash_clear_faults = nullptr;
    decltype(&::sim_routine_set_run_polls) routine_set_run_polls = nullptr;
    decltype(&::sim_routine_fault_never_ends) routine_fault_never_ends = nullptr;
    decltype(&::sim_routine_fault_status) routine_fault_status = nullptr;
    decltype(&::sim_routine_fault_stale_stop) routine_fault_stale_stop = nullptr;
    decltype(&::sim_routine_clear_faults) routine_clear_faults = nullptr;
    decltype(&::sim_routine_jobs) routine_jobs = nullptr;
    decltype(&::sim_routine_last_command) routine_last_command = nullptr;

    // Lookup: void* (*)(const char* name). True when every function was found.
    template <class Lookup>
    bool Resolve(Lookup&& lookup) {
        SymbolBinder get(lookup);
        get(flash_stuck_bits, "sim_flash_stuck_bits");
        get(flash_protect, "sim_flash_protect");
        get(flash_set_times, "sim_flash_set_times");
        get(flash_mode, "sim_flash_mode");
        get(flash_counts, "sim_flash_counts");
        get(flash_clear_faults, "sim_flash_clear_faults");
        get(routine_set_run_polls, "sim_routine_set_run_polls");
        get(routine_fault_never_ends, "sim_routine_fault_never_ends");
        get(routine_fault_status, "sim_routine_fault_status");
        get(routine_fault_stale_stop, "sim_routine_fault_stale_stop");
        get(routine_clear_faults, "sim_routine_clear_faults");
        get(routine_jobs, "sim_routine_jobs");
        get(routine_last_command, "sim_routine_last_command");
        return get.AllFound();
    }
};
}  // namespace sim
#endif
