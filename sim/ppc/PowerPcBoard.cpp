// The PowerPC boards' own hooks: the MPC8xx and MPC555 internal register windows
// behind IMMR (SPR 638), the MPC8540's CCSR block behind CCSRBAR, the MPC5554 lock
// registers at reset, and the sim_ppc_ functions.
#include <algorithm>

#include "Board.h"
#include "Plugins.h"
#include "ppc/ModuleFlash.h"
#include "ppc/PowerPcSim.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace sim::ppc {

namespace {

constexpr uint32_t kImmr = 638;
constexpr uint32_t kCcsrbarField = 0x000FFFF0u;  // BASE_ADDR: address bits 31..16 shifted right by 12
constexpr int kCcsrbarShift = 12;
constexpr uint32_t kCcsrbarAtReset = 0x000FF700u;  // CCSR at $FF700000
constexpr uint64_t kCcsrSize = 0x100000;

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct Window {
    uint64_t base = 0;
    uint64_t size = 0;
    bool mapped = false;
};

// Puts the register window where `want` says: moved with its contents when it was
// mapped elsewhere, added when it was not, taken away when `want` is not mapped.
void Place(Board& b, Window& window, const Window& want) {
    if (window.mapped && !want.mapped) {
        b.Memory().RemoveRam(window.base);
        window.mapped = false;
    } else if (window.mapped && want.base != window.base) {
        if (b.Memory().MoveRam(window.base, want.base)) window.base = want.base;
    } else if (want.mapped && !window.mapped && b.Memory().Free(want.base, want.size)) {
        b.Memory().AddRam(RamRegion{"InternalRegisters", want.base, want.size});
        window = want;
    }
}

uint32_t PeekLong(Board& b, uint64_t at) {
    uint8_t v[4] = {};
    b.Memory().Peek(at, v, 4);
    return uint32_t{v[0]} << 24 | uint32_t{v[1]} << 16 | uint32_t{v[2]} << 8 | v[3];
}

void PokeLong(Board& b, uint64_t at, uint32_t value) {
    const uint8_t v[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    b.Memory().Poke(at, v, 4);
}

// MPC8540: the 1 MB CCSR block lies at CCSRBAR's BASE_ADDR field shifted left by 12;
// CCSRBAR itself is the block's first long. Writing it moves the block (with its
// contents) and the reserved bits read 0; a move onto other memory is not made (the
// register keeps its old value). A reset puts the block back at the board's `Ccsrbar`.
void ExtendMpc8540(Board& board, uint32_t reset_ccsrbar) {
    auto ccsr = std::make_shared<Window>();
    auto at = [](uint32_t ccsrbar) { return Window{uint64_t{ccsrbar & kCcsrbarField} << kCcsrbarShift, kCcsrSize, true}; };
    board.registerHook() = [ccsr, reset_ccsrbar, at](Board& b, uint32_t number) {
        if (number != Board::kAllRegisters) return;
        Place(b, *ccsr, at(reset_ccsrbar));
        if (ccsr->mapped) PokeLong(b, ccsr->base, reset_ccsrbar & kCcsrbarField);
    };
    board.memoryHook() = [ccsr, at](Board& b, uint64_t addr, size_t count) {
        if (!ccsr->mapped || addr >= ccsr->base + 4 || addr + count <= ccsr->base) return;
        const uint32_t written = PeekLong(b, ccsr->base) & kCcsrbarField;
        const uint64_t from = ccsr->base;
        Place(b, *ccsr, at(written));
        PokeLong(b, ccsr->base, ccsr->base == at(written).base ? written
                                                                : static_cast<uint32_t>(from >> kCcsrbarShift));
    };
}

void Extend(Board& board) {
    const IniSection* s = board.Config().Find("PowerPC");
    if (board.Config().family != CpuFamily::PowerPC) return;
    const std::string model = s ? Lower(s->Get("Model")) : "";
    uint32_t immr = 0, ccsrbar = kCcsrbarAtReset;
    try {
        immr = s ? static_cast<uint32_t>(s->GetNumber("Immr", 0)) : 0;
        ccsrbar = s ? static_cast<uint32_t>(s->GetNumber("Ccsrbar", kCcsrbarAtReset)) : kCcsrbarAtReset;
    } catch (const std::exception&) {
        immr = 0;
        ccsrbar = kCcsrbarAtReset;
    }
    if (model == "mpc8540") {
        ExtendMpc8540(board, ccsrbar);
        return;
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
        // Part and mask number are read only: the top half of the MPC555's IMMR, the
        // bottom half of the MPC8xx's (whose top half is the window's base).
        const uint32_t fixed = mpc8xx ? 0x0000FFFFu : 0xFFFF0000u;
        value = (immr & fixed) | (value & ~fixed);
        b.Cpu().SetReg(kImmr, value);
        Window want;
        if (mpc555 && (value & 0x800)) want = {0x2FC000, 0x4000, true};
        if (mpc8xx) want = {value & 0xFFFF0000u, 0x10000, true};
        Place(b, *window, want);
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
