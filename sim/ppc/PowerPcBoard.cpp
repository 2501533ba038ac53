// The PowerPC boards' own hooks: the MPC8xx and MPC555 internal register windows
// behind IMMR (SPR 638), the MPC5554 lock registers at reset, and the sim_ppc_
// functions.
#include <algorithm>

#include "Board.h"
#include "Plugins.h"
#include "ppc/ModuleFlash.h"
#include "ppc/PowerPcSim.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace sim::ppc {

namespace {

constexpr uint32_t kImmr = 638;

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct Window {
    uint64_t base = 0;
    uint64_t size = 0;
    bool mapped = false;
};

void Extend(Board& board) {
    const IniSection* s = board.Config().Find("PowerPC");
    if (board.Config().family != CpuFamily::PowerPC) return;
    const std::string model = s ? Lower(s->Get("Model")) : "";
    uint32_t immr = 0;
    try {
        immr = s ? static_cast<uint32_t>(s->GetNumber("Immr", 0)) : 0;
    } catch (const std::exception&) {
        immr = 0;
    }
    board.Cpu().SetResetValue(kImmr, immr);
    auto window = std::make_shared<Window>();
    const bool mpc555 = model == "mpc555", mpc8xx = model == "mpc8xx";
    board.registerHook() = [window, immr, mpc555, mpc8xx](Board& b, uint32_t number) {
        if (number == Board::kAllRegisters) {
            for (const auto& bank : b.Memory().FlashBanks())
                if (auto* m = dynamic_cast<ModuleFlash*>(bank.get())) m->LockAll();
        }
        if (number != kImmr && number != Board::kAllRegisters) return;
        uint32_t value = static_cast<uint32_t>(b.Cpu().Reg(kImmr));
        // Part and mask number are read only.
        value = (immr & 0xFFFF0000u) | (value & 0xFFFFu);
        b.Cpu().SetReg(kImmr, value);
        Window want;
        if (mpc555 && (value & 0x800)) want = {0x2FC000, 0x4000, true};
        if (mpc8xx) want = {value & 0xFFFF0000u, 0x10000, true};
        if (window->mapped && (!want.mapped || want.base != window->base)) {
            b.Memory().RemoveRam(window->base);
            window->mapped = false;
        }
        if (want.mapped && !window->mapped && b.Memory().Free(want.base, want.size)) {
            b.Memory().AddRam(RamRegion{"InternalRegisters", want.base, want.size});
            *window = want;
        }
    };
}

const RegisterBoardExtensionAtStart kExtension(Extend);

template <class F>
int WithModule(uint64_t address, F&& f) {
    return GlobalBoard().WithLock([&](Board& board) {
        for (const auto& bank : board.Memory().FlashBanks())
            if (auto* m = dynamic_cast<ModuleFlash*>(bank.get()); m && m->Contains(address)) return f(*m);
        return -1;
    });
}

}  // namespace

}  // namespace sim::ppc

SIM_EXPORT int sim_ppc_protect_block(uint64_t address, int on) {
    return sim::ppc::WithModule(address, [&](sim::ppc::ModuleFlash& m) {
        m.SetProtected(*m.BlockAt(address), on != 0);
        return 0;
    });
}

SIM_EXPORT int sim_ppc_lock_all(void) {
    return sim::GlobalBoard().WithLock([](sim::Board& board) {
        int found = -1;
        for (const auto& bank : board.Memory().FlashBanks())
            if (auto* m = dynamic_cast<sim::ppc::ModuleFlash*>(bank.get())) {
                m->LockAll();
                found = 0;
            }
        return found;
    });
}

SIM_EXPORT int sim_ppc_module_counts(uint64_t address, uint32_t* programs, uint32_t* erases) {
    return sim::ppc::WithModule(address, [&](sim::ppc::ModuleFlash& m) {
        if (programs) *programs = m.programs;
        if (erases) *erases = m.erases;
        return 0;
    });
}
