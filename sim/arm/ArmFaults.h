#pragma once
// The sim_ functions of the ARM boards (sim/arm): the LPC21xx boot ROM, the SAM7
// lock regions and the XScale debug handler, over the process-wide board. Faults
// last until sim_arm_clear_faults or the next sim_configure. 0 = success, -1 = the
// board has no such part.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int sim_iap_set_polls(uint32_t polls);        // status polls an IAP call takes (>= 1)
int sim_iap_fault_status(uint32_t status);    // every IAP call answers this; 0 off
int sim_iap_fault_never_returns(int on);      // IAP calls never come back
int sim_iap_last(uint32_t* calls, uint32_t* command, uint32_t* status);
int sim_sam7_lock(uint64_t address, int on);  // lock region holding address
int sim_xscale_set_delay_ms(uint32_t ms);     // real time each handler message takes
int sim_xscale_fault_status(uint32_t status); // every handler message answers this; 0 off
int sim_xscale_fault_hang(int on);            // handler messages never come back
// Handler messages that reached the board, those answered, and whether a handler is loaded.
int sim_xscale_messages(uint32_t* received, uint32_t* answered, int* loaded);
void sim_arm_clear_faults(void);

#ifdef __cplusplus
}

#include "../SymbolBinder.h"

namespace sim {
struct ArmFaultApi {
    decltype(&::sim_iap_set_polls) iap_set_polls = nullptr;
    decltype(&::sim_iap_fault_status) iap_fault_status = nullptr;
    decltype(&::sim_iap_fault_never_returns) iap_fault_never_returns = nullptr;
    decltype(&::sim_iap_last) iap_last = nullptr;
    decltype(&::sim_sam7_lock) sam7_lock = nullptr;
    decltype(&::sim_xscale_set_delay_ms) xscale_set_delay_ms = nullptr;
    decltype(&::sim_xscale_fault_status) xscale_fault_status = nullptr;
    decltype(&::sim_xscale_fault_hang) xscale_fault_hang = nullptr;
    decltype(&::sim_xscale_messages) xscale_messages = nullptr;
    decltype(&::sim_arm_clear_faults) arm_clear_faults = nullptr;

    template <class Lookup>
    bool Resolve(Lookup&& lookup) {
        SymbolBinder get(lookup);
        get(iap_set_polls, "sim_iap_set_polls");
        get(iap_fault_status, "sim_iap_fault_status");
        get(iap_fault_never_returns, "sim_iap_fault_never_returns");
        get(iap_last, "sim_iap_last");
        get(sam7_lock, "sim_sam7_lock");
        get(xscale_set_delay_ms, "sim_xscale_set_delay_ms");
        get(xscale_fault_status, "sim_xscale_fault_status");
        get(xscale_fault_hang, "sim_xscale_fault_hang");
        get(xscale_messages, "sim_xscale_messages");
        get(arm_clear_faults, "sim_arm_clear_faults");
        return get.AllFound();
    }
};
}  // namespace sim
#endif
