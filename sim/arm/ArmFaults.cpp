// The sim_ functions of the ARM boards, each under the board's lock.
#include "arm/ArmFaults.h"

#include "Board.h"
#include "arm/ArmRunner.h"
#include "arm/OnChipFlash.h"

// Gives each function C linkage and default visibility in the shared library, so dlsym and the
// Resolve tables can find it by name.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Runs f on the board's ARM runner under the board lock. It returns -1 without calling f when the
// runner is null or not an ArmRunner, else 0.
template <class F>
int WithArm(F&& f) {
    return sim::GlobalBoard().WithLock([&](sim::Board& board) {
        sim::arm::ArmRunner* runner = sim::arm::ArmRunnerOf(board.Runner());
        if (!runner) return -1;
        f(*runner);
        return 0;
    });
}

}  // namespace

SIM_EXPORT int sim_iap_set_polls(uint32_t polls) {
    // A request of zero polls is raised to one, so an IAP call always takes at least one status
    // poll.
    return WithArm([&](sim::arm::ArmRunner& r) { r.iapPolls = polls == 0 ? 1 : polls; });
}

SIM_EXPORT int sim_iap_fault_status(uint32_t status) {
    return WithArm([&](sim::arm::ArmRunner& r) { r.armFaults.iapStatus = status; });
}

SIM_EXPORT int sim_iap_fault_never_returns(int on) {
    return WithArm([&](sim::arm::ArmRunner& r) { r.armFaults.iapNeverReturns = on != 0; });
}

SIM_EXPORT int sim_iap_last(uint32_t* calls, uint32_t* command, uint32_t* status) {
    return WithArm([&](sim::arm::ArmRunner& r) {
        // Null pointers are skipped, so a caller may ask for any subset of the three values.
        if (calls) *calls = r.iapCalls;
        if (command) *command = r.lastIapCommand;
        if (status) *status = r.lastIapStatus;
    });
}

SIM_EXPORT int sim_sam7_lock(uint64_t address, int on) {
    return sim::GlobalBoard().WithLock([&](sim::Board& board) {
        for (const auto& bank : board.Memory().FlashBanks()) {
            auto* chip = dynamic_cast<sim::arm::OnChipFlash*>(bank.get());
            // Only SAM7 on-chip banks that hold the address qualify. The first such bank takes the
            // lock change; -1 means none did.
            if (!chip || chip->kind() != sim::arm::OnChipFlash::Kind::Sam7 || !chip->Contains(address)) continue;
            chip->SetLocked(address, on != 0);
            return 0;
        }
        return -1;
    });
}

SIM_EXPORT int sim_xscale_set_delay_ms(uint32_t ms) {
    // The value is capped at 600000 ms before scaling to microseconds, so the product, at most
    // 600000000, fits in 32 bits.
    return WithArm([&](sim::arm::ArmRunner& r) { r.handlerDelayUs = (ms > 600000 ? 600000 : ms) * 1000u; });
}

SIM_EXPORT int sim_xscale_fault_status(uint32_t status) {
    return WithArm([&](sim::arm::ArmRunner& r) { r.armFaults.handlerStatus = status; });
}

SIM_EXPORT int sim_xscale_fault_hang(int on) {
    return WithArm([&](sim::arm::ArmRunner& r) { r.armFaults.handlerHangs = on != 0; });
}

SIM_EXPORT int sim_xscale_messages(uint32_t* received, uint32_t* answered, int* loaded) {
    return WithArm([&](sim::arm::ArmRunner& r) {
        if (received) *received = r.handlerReceived;
        if (answered) *answered = r.handlerMessages;
        if (loaded) *loaded = r.handlerLoaded ? 1 : 0;
    });
}

SIM_EXPORT void sim_arm_clear_faults(void) {
    // Resets every field of armFaults to its default. Counters, the IAP poll count and the handler
    // delay are left as they are. Nothing is returned, so a board without an ARM runner is passed
    // over without notice.
    WithArm([](sim::arm::ArmRunner& r) { r.armFaults = sim::arm::ArmFaults(); });
}
