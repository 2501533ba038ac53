// The resident routines of the PowerPC boards, performed natively:
//   family 16 PowerPC BDM (MPC5xx/8xx, with the CMF algorithm 7 of the MPC5xx),
//   17 PowerPC 40x, 18 Book-E, 19 MPC740/745, 20 MPC8540: the common contract with
//   the PowerPC register roles (r7 command, r5 status, r0 result, ...);
//   21: the MPC5554 flash driver images (kind = the driver function), called with
//   arguments in r3 upwards and returning to the breakpoint at IAC1.
#include <algorithm>
#include <array>
#include <cstring>

#include "ppc/ModuleFlash.h"
#include "ppc/PowerPcSim.h"
#include "routine/Runner.h"

namespace sim::ppc {

namespace {

// Maps general register n to the simulator's register number 2048 + n, so R(7) is 2055.
constexpr int R(int n) { return 2048 + n; }
// The register number used for the program counter role: PowerPcRoles' pc, and where both jobs'
// Finish put the halt or return address.
constexpr int kPc = 2147;

// Roles of the common contract for families 16 to 20. Several roles share a register: r1 is start,
// signature, program failure and verify failure address, and r5 is status, byte sum and verify
// sum. Each role names where a given command reads or writes its value.
RoutineRoles PowerPcRoles() {
    RoutineRoles r{};
    r.command = R(7);
    r.status = R(5);
    r.result = R(0);
    r.signature[0] = R(1);
    r.signature[1] = R(2);
    r.signature[2] = R(3);
    r.signature[3] = R(4);
    r.start = R(1);
    r.length = R(2);
    r.blankFailAddress = R(1);
    r.blankFailBias = 0;
    r.width = R(2);
    r.count = R(3);
    r.stepCount = R(4);
    r.byteSum = R(5);
    r.width2 = R(6);
    r.buffer = R(8);
    r.flash = R(9);
    r.stepTable = R(15);
    r.busyMask = R(14);
    r.programFail = R(1);
    r.verifyFlash = R(1);
    r.verifyLength = R(2);
    r.verifyBuffer = R(3);
    r.verifySum = R(5);
    r.verifyFailAddress = R(1);
    r.verifyExpected = R(4);
    r.verifyActual = R(0);
    r.pc = kPc;
    return r;
}

bool In(int v, std::initializer_list<int> list) { return std::find(list.begin(), list.end(), v) != list.end(); }

// Family 21 accepts only CPU type 87, which family 16 also accepts. A family outside 16 to 21 fits
// no CPU.
bool FamilyFits(uint8_t family, int cpuType) {
    switch (family) {
        case kFamilyBdm: return In(cpuType, {2, 8, 9, 85, 87, 88});
        case kFamily4xx: return In(cpuType, {3, 7, 84, 100});
        case kFamilyBookE: return In(cpuType, {104, 105});
        case kFamily7xx: return In(cpuType, {82, 83});
        case kFamily8540: return cpuType == 86;
        case kFamilyMpc5554Driver: return cpuType == 87;
        default: return false;
    }
}

// The on-chip flash module holding `addr` (exactBase: that starts at `addr`).
ModuleFlash* ModuleAt(CpuContext& cpu, uint64_t addr, bool exactBase) {
    // FlashAt may return a flash that is not an on-chip module. The dynamic_cast turns that into
    // null, just as for an address with no flash.
    auto* m = dynamic_cast<ModuleFlash*>(cpu.FlashAt(addr));
    // With exactBase the module must start exactly at addr; without it, any address inside the
    // module is enough.
    return m && (!exactBase || m->Base() == addr) ? m : nullptr;
}

// Only the low 32 bits of a register are kept, so both jobs treat every address and argument as
// 32-bit.
uint32_t Reg32(CpuContext& cpu, int n) { return static_cast<uint32_t>(cpu.Reg(n)); }

// Stores v big-endian: $12345678 lands at addr as 12 34 56 78.
void PutWord(CpuContext& cpu, uint64_t addr, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    cpu.WriteMem(addr, b, 4);
}

// ---------------------------------------------------------------- CMF (algorithm 7)

// r3 length, r4 = 4 erase, r5 byte sum ($FFFF for none), r6 block mask ($8000 =
// block 1), r8 buffer, r9 flash address, r10 the module's base. Status in r5: 0,
// $FFFF with the failing address in r1, 1 a job that names nothing (no module, no
// block), 2 bus error or a byte sum that does not match. A program run may hold
// several of the module's 64-byte program pages (r3 up to the buffer): they are
// programmed one after the other, each taking the module's program time, and the
// first that fails ends the run.
class CmfJob : public RoutineJob {
public:
    // halt is the offset from the routine base where Finish leaves the PC.
    CmfJob(uint64_t base, uint16_t halt) : base_(base), halt_(halt) {}
    uint32_t Command() const override { return 7; }

    // The whole job runs on the first call; later calls only count polls up to wait_. wait_ stays
    // 0 when no module is found at r10, so that job ends on the first poll. A program run of 2
    // pages waits twice the module's program polls, and a run of 0 pages still waits once.
    bool Advance(CpuContext& cpu, unsigned polls, unsigned) override {
        if (!started_) {
            started_ = true;
            Run(cpu);
            if (module_) wait_ = erase_ ? module_->erasePolls : module_->programPolls * std::max(pages_, 1u);
        }
        return polls >= wait_;
    }

    // A nonzero forced status replaces the job's own. r1 gets the failing address only when the
    // job itself ended with $FFFF, even if the status is forced.
    bool Finish(CpuContext& cpu, uint32_t forced) override {
        if (status_ == 0xFFFF) cpu.SetReg(R(1), failAddress_);
        cpu.SetReg(R(5), forced ? forced : status_);
        cpu.SetReg(kPc, base_ + halt_);
        return true;
    }

private:
    // The byte sum is checked before the address range, so a wrong sum reports 2 even for an
    // address outside the module.
    void Run(CpuContext& cpu) {
        const uint32_t length = Reg32(cpu, R(3));
        erase_ = (Reg32(cpu, R(4)) & 4) != 0;
        const uint32_t sum = Reg32(cpu, R(5));
        // Only the low 16 bits count: bit $8000 >> i selects block i, counted from 0. So $C000
        // selects blocks 0 and 1, and blocks past the 16th cannot be named.
        const uint32_t mask = Reg32(cpu, R(6)) & 0xFFFF;
        const uint64_t buffer = Reg32(cpu, R(8));
        const uint64_t address = Reg32(cpu, R(9));
        module_ = ModuleAt(cpu, Reg32(cpu, R(10)), true);
        if (!module_ || module_->kind() != ModuleFlash::Kind::Cmf) return Fail(1);
        if (erase_) {
            bool any = false;
            for (size_t i = 0; i < module_->BlockCount() && i < 16; ++i) {
                if (!(mask & (0x8000u >> i))) continue;
                any = true;
                // Erasing stops at the first block that fails and reports that block's start;
                // blocks selected after it stay untouched.
                if (!module_->EraseBlock(i)) return FailAt(module_->BlockStart(i));
            }
            if (!any) return Fail(1);  // a mask that names no block of the module
            return;
        }
        std::vector<uint8_t> data(length);
        // An empty run reads nothing and its sum is 0, so only a byte sum of $FFFF or 0 lets it
        // pass.
        if (length > 0 && !cpu.ReadMem(buffer, data.data(), length)) return Fail(2);
        uint32_t s = 0;
        for (uint8_t b : data) s += b;
        if (sum != 0xFFFF && sum != s) return Fail(2);
        if (!module_->Contains(address, length)) return FailAt(address);
        // Splits the range at 64-byte page boundaries. For address $1030 and length 80, the first
        // pass ends at page end $1040 and programs 16 bytes. The second ends at $1080 and programs
        // the other 64, leaving pages_ at 2.
        for (uint32_t at = 0; at < length;) {
            const uint64_t pageEnd = (address + at) / kPage * kPage + kPage;
            const uint32_t upto = static_cast<uint32_t>(std::min<uint64_t>(length, pageEnd - address));
            ++pages_;
            // Program yields the failing address when it fails; the bytes of earlier pages stay
            // programmed.
            if (auto bad = module_->Program(address + at, data.data() + at, upto - at)) return FailAt(*bad);
            at = upto;
        }
    }
    void Fail(uint32_t s) { status_ = s; }
    void FailAt(uint64_t a) {
        status_ = 0xFFFF;
        failAddress_ = static_cast<uint32_t>(a);
    }

    uint64_t base_;
    uint16_t halt_;
    static constexpr uint32_t kPage = 64;  // the module's program page
    bool started_ = false;
    bool erase_ = false;
    unsigned pages_ = 0;  // program pages the run has programmed (or tried)
    // Polls Advance must see before the job ends; it is set once, on the first call.
    unsigned wait_ = 0;
    ModuleFlash* module_ = nullptr;
    // 0, 1, 2 or $FFFF as the class comment describes.
    uint32_t status_ = 0;
    uint32_t failAddress_ = 0;
};

// ---------------------------------------------------------------- MPC5554 driver images

constexpr uint32_t kFlashRegisterBase = 0xC3F88000;
constexpr uint32_t kPasswordLowMid = 0xA1A11111;
constexpr uint32_t kPasswordHigh = 0xB2B22222;
constexpr uint32_t kPasswordSecondary = 0xC3C33333;

// Return codes of the driver functions.
enum : uint32_t {
    kOk = 0,
    kPartId = 0x10,
    kAlignment = 0x100,
    kRange = 0x200,
    kProgramFailed = 0x400,
    kEraseFailed = 0x500,
    kNotBlank = 0x600,
    kMismatch = 0x700,
    kLockIndicator = 0x800,
    kPassword = 0xB00,
};

// Runs one MPC5554 driver function, chosen by the tag's kind. r3 points to a ten-word
// configuration block that every function checks first, further arguments come from r4 upwards,
// and the return code goes back in r3.
class DriverJob : public RoutineJob {
public:
    explicit DriverJob(uint8_t function) : function_(function) {}
    uint32_t Command() const override { return function_; }

    // As in CmfJob, the function runs on the first call. Only Erase and Program set wait_, so
    // every other function ends on the first poll, as does a Program that fails its range check.
    bool Advance(CpuContext& cpu, unsigned polls, unsigned) override {
        if (!started_) {
            started_ = true;
            result_ = Run(cpu);
        }
        return polls >= wait_;
    }

    // r3 is written before the breakpoint check, so the result is in place even when Finish
    // returns false and leaves the PC alone.
    bool Finish(CpuContext& cpu, uint32_t forced) override {
        cpu.SetReg(R(3), forced ? forced : result_);
        // Control comes back only through the return breakpoint the host set up:
        // IAC1 holds the return address and DBCR0 enables its event.
        const uint32_t iac1 = Reg32(cpu, 312);
        // The return address must be exactly kReturnAddress, and bit $00800000 of DBCR0 must be
        // set.
        if ((Reg32(cpu, 308) & 0x00800000u) == 0 || iac1 != kReturnAddress) return false;
        cpu.SetReg(304, Reg32(cpu, 304) | 0x00800000u);  // DBSR: the IAC1 event
        cpu.SetReg(kPc, iac1);
        return true;
    }

    static constexpr uint32_t kReturnAddress = 0x40000600;

private:
    // Reads 40 bytes at r3 as ten big-endian words; a failed read makes Run return kRange.
    bool Config(CpuContext& cpu, std::array<uint32_t, 10>& w) {
        uint8_t raw[40];
        if (!cpu.ReadMem(Reg32(cpu, R(3)), raw, sizeof raw)) return false;
        for (int i = 0; i < 10; ++i)
            w[i] = uint32_t{raw[4 * i]} << 24 | uint32_t{raw[4 * i + 1]} << 16 | uint32_t{raw[4 * i + 2]} << 8 |
                   raw[4 * i + 3];
        return true;
    }

    uint32_t Run(CpuContext& cpu) {
        std::array<uint32_t, 10> cfg{};
        if (!Config(cpu, cfg)) return kRange;
        // The module is found by any address inside it. The check below then requires cfg[1] to be
        // its base and cfg[0] to be the flash register base.
        module_ = ModuleAt(cpu, cfg[1], false);
        if (cfg[0] != kFlashRegisterBase || !module_ || module_->kind() != ModuleFlash::Kind::Mpc5554 ||
            module_->Base() != cfg[1])
            return kPartId;
        const uint32_t a4 = Reg32(cpu, R(4)), a5 = Reg32(cpu, R(5)), a6 = Reg32(cpu, R(6)), a7 = Reg32(cpu, R(7));
        switch (function_) {
            // Writes big-endian into the block at r3: the module size at offset 8 and fixed values
            // at offsets 20 to 32. Other words are left as they were.
            case kDriverInit: {
                // The driver fills in the array size, the block counts and the page size.
                const uint64_t at = Reg32(cpu, R(3));
                PutWord(cpu, at + 8, static_cast<uint32_t>(module_->Size()));
                PutWord(cpu, at + 20, 6);
                PutWord(cpu, at + 24, 2);
                PutWord(cpu, at + 28, 12);
                PutWord(cpu, at + 32, 8);
                return kOk;
            }
            case kDriverSetLock: return SetLock(a4, a5, a6);
            case kDriverBlankCheck: return BlankCheck(cpu, a4, a5, a6, a7);
            // The three block masks for the low, mid and high groups come from r5, r6 and r7; r4
            // is not used.
            case kDriverErase: return Erase(a5, a6, a7);
            case kDriverProgram: return Program(cpu, a4, a5, a6);
            case kDriverVerify: return Verify(cpu, a4, a5, a6, a7, Reg32(cpu, R(8)), Reg32(cpu, R(9)));
            case kDriverChecksum: return Checksum(cpu, a4, a5, a6);
            default: return kPartId;
        }
    }

    uint32_t SetLock(uint32_t indicator, uint32_t state, uint32_t password) {
        uint32_t* reg = nullptr;
        uint32_t want = 0;
        switch (indicator) {
            case 2:
            case 4: reg = &module_->lmlr, want = kPasswordLowMid; break;
            case 3:
            case 5: reg = &module_->slmlr, want = kPasswordSecondary; break;
            case 6: reg = &module_->hlr, want = kPasswordHigh; break;
            default: return kLockIndicator;
        }
        // The password is checked before anything changes, so a wrong one leaves the lock register
        // untouched.
        if (password != want) return kPassword;
        const uint32_t field = indicator == 6 ? 0xFFF : indicator <= 3 ? 0x3F : 0x30000;
        // Indicators 2 and 3 replace bits 0-5 with state & $3F, and 6 replaces bits 0-11 of hlr.
        // With indicator 4 and state 2, the field is $30000 and bits is $20000, so only bits 16-17
        // of lmlr change.
        const uint32_t bits = indicator == 4 || indicator == 5 ? (state & 3) << 16 : state & field;
        *reg = (*reg & ~field) | bits;
        return kOk;
    }

    // A block is locked when its bit is set in either lmlr or slmlr (group 0 in the low bits,
    // group 1 the same bit shifted up 16) or, for any other group, in hlr.
    bool Locked(size_t block) const {
        const Mpc5554Block& b = Mpc5554Blocks()[block];
        switch (b.group) {
            case 0: return ((module_->lmlr | module_->slmlr) & b.bit) != 0;
            case 1: return ((module_->lmlr | module_->slmlr) & (b.bit << 16)) != 0;
            default: return (module_->hlr & b.bit) != 0;
        }
    }

    // Range checks of the functions that take an address and a size.
    uint32_t CheckRange(uint32_t address, uint32_t size) const {
        // Alignment is checked before range, so a misaligned address outside the module reports
        // kAlignment.
        if (address % 8 != 0 || size % 8 != 0) return kAlignment;
        if (!module_->Contains(address, size)) return kRange;
        return kOk;
    }

    uint32_t BlankCheck(CpuContext& cpu, uint32_t address, uint32_t size, uint32_t failAt, uint32_t dataAt) {
        if (uint32_t e = CheckRange(address, size)) return e;
        std::vector<uint8_t> bytes(size);
        module_->Peek(address, bytes.data(), size);
        for (uint32_t i = 0; i < size; ++i) {
            if (bytes[i] == 0xFF) continue;
            // Reports the double word holding the first non-blank byte. For i = 13, dw is 8, so
            // address + 8 goes to failAt and bytes 8 to 15 go to dataAt. Because size is a
            // multiple of 8, those bytes lie inside the buffer.
            const uint32_t dw = i - i % 8;
            PutWord(cpu, failAt, address + dw);
            cpu.WriteMem(dataAt, &bytes[dw], 8);
            return kNotBlank;
        }
        return kOk;
    }

    uint32_t Erase(uint32_t low, uint32_t mid, uint32_t high) {
        wait_ = module_->erasePolls;
        const uint32_t masks[3] = {low, mid, high};
        bool failed = false;
        // Unlike CmfJob, every selected block is tried. A locked or failing block makes the result
        // kEraseFailed, but the other blocks are still erased.
        for (size_t i = 0; i < module_->BlockCount(); ++i) {
            const Mpc5554Block& b = Mpc5554Blocks()[i];
            if (!(masks[b.group] & b.bit)) continue;
            if (Locked(i) || !module_->EraseBlock(i)) failed = true;
        }
        return failed ? kEraseFailed : kOk;
    }

    uint32_t Program(CpuContext& cpu, uint32_t address, uint32_t size, uint32_t source) {
        if (uint32_t e = CheckRange(address, size)) return e;
        wait_ = module_->programPolls;
        std::vector<uint8_t> data(size);
        if (size > 0 && !cpu.ReadMem(source, data.data(), size)) return kRange;
        for (uint32_t off = 0; off < size;) {
            // Splits the range at block boundaries so each block's lock is checked. A locked block
            // stops the run, and earlier blocks stay programmed. CheckRange has already required
            // the range to be inside the module before BlockAt is asked.
            const size_t block = *module_->BlockAt(address + off);
            if (Locked(block)) return kProgramFailed;
            const uint32_t end = std::min<uint32_t>(size, static_cast<uint32_t>(module_->BlockStart(block) +
                                                                                module_->BlockSize(block) - address));
            if (module_->Program(address + off, &data[off], end - off)) return kProgramFailed;
            off = end;
        }
        return kOk;
    }

    uint32_t Verify(CpuContext& cpu, uint32_t address, uint32_t size, uint32_t source, uint32_t failAt,
                    uint32_t flashAt, uint32_t sourceAt) {
        if (uint32_t e = CheckRange(address, size)) return e;
        std::vector<uint8_t> want(size), got(size);
        if (size > 0 && !cpu.ReadMem(source, want.data(), size)) return kRange;
        module_->Peek(address, got.data(), size);
        for (uint32_t i = 0; i < size; ++i) {
            if (want[i] == got[i]) continue;
            // Same double-word rule as the blank check: the flash bytes go to flashAt and the
            // source bytes to sourceAt.
            const uint32_t dw = i - i % 8;
            PutWord(cpu, failAt, address + dw);
            cpu.WriteMem(flashAt, &got[dw], 8);
            cpu.WriteMem(sourceAt, &want[dw], 8);
            return kMismatch;
        }
        return kOk;
    }

    uint32_t Checksum(CpuContext& cpu, uint32_t address, uint32_t size, uint32_t sumAt) {
        if (uint32_t e = CheckRange(address, size)) return e;
        std::vector<uint8_t> bytes(size);
        module_->Peek(address, bytes.data(), size);
        uint32_t sum = 0;
        // The byte sum goes into 32 bits and is stored big-endian at r6; an empty range stores 0.
        for (uint8_t b : bytes) sum += b;
        PutWord(cpu, sumAt, sum);
        return kOk;
    }

    // The tag's kind byte, also reported as the job's command.
    uint8_t function_;
    bool started_ = false;
    unsigned wait_ = 0;
    uint32_t result_ = 0;
    ModuleFlash* module_ = nullptr;
};

// A driver tag whose kind lies outside kDriverInit..kDriverChecksum gets no job. For family 16
// only command 7 in r7 gets the native CMF job, with the tag's halt offset. Every other tag or
// command yields null.
std::unique_ptr<RoutineJob> MakePowerPcJob(CpuContext& cpu, const routine::Tag& tag, uint64_t base) {
    if (tag.family == kFamilyMpc5554Driver) {
        if (tag.kind < kDriverInit || tag.kind > kDriverChecksum) return nullptr;
        return std::make_unique<DriverJob>(tag.kind);
    }
    if (tag.family == kFamilyBdm && Reg32(cpu, R(7)) == 7) return std::make_unique<CmfJob>(base, tag.haltOffset);
    return nullptr;
}

// One registration covers families 16 to 20 with the shared roles; MakePowerPcJob decides per tag
// which jobs run natively.
RoutineFamily PowerPcFamilies() {
    RoutineFamily f;
    f.first = kFamilyBdm;
    f.last = kFamily8540;
    f.fits = FamilyFits;
    f.roles = PowerPcRoles();
    f.makeJob = MakePowerPcJob;
    return f;
}

// The driver family gets no register roles and has commonJobs cleared; its jobs come from
// MakePowerPcJob.
RoutineFamily DriverFamily() {
    RoutineFamily f;
    f.first = f.last = kFamilyMpc5554Driver;
    f.fits = FamilyFits;
    f.commonJobs = false;
    f.makeJob = MakePowerPcJob;
    return f;
}

// Both objects are constructed during static initialisation, so the families are handed over
// before main runs.
const RegisterRoutineFamilyAtStart kPowerPc(PowerPcFamilies());
const RegisterRoutineFamilyAtStart kDrivers(DriverFamily());

}  // namespace

}  // namespace sim::ppc
