#pragma once
// The PowerPC boards of the simulated board: routine-tag family codes, the MPC5554
// driver functions (the tag's kind byte), and their test-only sim_ functions.
//
// Board file: [Cpu] Family=PowerPC with the CpuType of the part; [PowerPC] Model=
// MPC8xx (internal registers at IMMR and $FFFF0000, 64 KB), MPC555 (internal registers
// at $2FC000, 16 KB, mapped while IMMR bit $800 is set), MPC8540 (the 1 MB CCSR block
// at CCSRBAR's BASE_ADDR field << 12, CCSRBAR its first long; writing it moves the
// block) or any other name (no window), Immr = the IMMR value at reset (part and mask
// number read only: the MPC555's top 16 bits, the MPC8xx's bottom 16), Ccsrbar =
// CCSRBAR at reset as the part holds it, the base address shifted right by 12
// ($000FF700: CCSR at $FF700000).
// Flash modules: [Flash...] Family=CMF or Family=MPC5554 (ppc/ModuleFlash.h).
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <cstdint>
namespace sim::ppc {
enum : uint8_t {
    kFamilyBdm = 16,            // ppcbdm*, mpc5554* (MPC5xx/8xx, CMF)
    kFamily4xx = 17,            // ppc4xx*
    kFamilyBookE = 18,          // booke*
    kFamily7xx = 19,            // ppc7xx*
    kFamily8540 = 20,           // mpc8540*
    kFamilyMpc5554Driver = 21,  // the MPC5554 flash driver images
};
// Kind byte of a driver image: the function it performs.
enum : uint8_t {
    kDriverInit = 16,
    kDriverSetLock,
    kDriverBlankCheck,
    kDriverErase,
    kDriverProgram,
    kDriverVerify,
    kDriverChecksum,
};
}  // namespace sim::ppc
extern "C" {
#endif

// Protects (on != 0) or releases the block of an on-chip flash module holding `address`.
int sim_ppc_protect_block(uint64_t address, int on);
// Locks every block of the MPC5554 flash again (as a reset does).
int sim_ppc_lock_all(void);
// Programs and erases the module holding `address` performed.
int sim_ppc_module_counts(uint64_t address, uint32_t* programs, uint32_t* erases);

#ifdef __cplusplus
}

#include "../SymbolBinder.h"

namespace sim {
struct PpcApi {
    decltype(&::sim_ppc_protect_block) protect_block = nullptr;
    decltype(&::sim_ppc_lock_all) lock_all = nullptr;
    decltype(&::sim_ppc_module_counts) module_counts = nullptr;
    template <class Lookup>
    bool Resolve(Lookup&& lookup) {
        SymbolBinder get(lookup);
        get(protect_block, "sim_ppc_protect_block");
        get(lock_all, "sim_ppc_lock_all");
        get(module_counts, "sim_ppc_module_counts");
        return get.AllFound();
    }
};
}  // namespace sim
#endif
