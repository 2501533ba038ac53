/*
 * Implements the ARM routine runner: a ResidentRunner that also emulates LPC21xx boot ROM IAP
 * calls, a SAM7 page-program job for the ARM routine, and the XScale debug handler's messages.
 * Start picks the path. On an LPC bank, a stub call word at the PC hands the start to StartIap; an
 * accepted call then completes in Poll after iapPolls polls. Anything else goes to the resident
 * runner. Handler messages arrive through TargetSpecific, which runs a nested ResidentRunner to
 * completion on a HandlerContext overlay and answers in registers 58 and 59. Static objects at the
 * end register the routine families, the SAM7 and LPC flash families and the ARM runner factory.
 */
#include "arm/ArmRunner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "Plugins.h"
#include "arm/OnChipFlash.h"

namespace sim::arm {

namespace {

constexpr uint32_t kStubCall = 0xE12FFF13;  // BX R3
constexpr uint32_t kStopWord = 0xEDFEDEFE;
constexpr uint32_t kIapEntry = 0x7FFFFFF1;
// Bytes below SP that the boot ROM claims as its stack. StartIap requires them to be readable and
// outside the flash bank, then overwrites them.
constexpr uint32_t kIapStackBytes = 128;

// IAP status codes.
constexpr uint32_t kCmdSuccess = 0, kInvalidCommand = 1, kSrcAddrError = 2, kDstAddrError = 3,
                   kSrcNotMapped = 4, kDstNotMapped = 5, kCountError = 6, kInvalidSector = 7,
                   kNotPrepared = 9;

// Status the routine contract reports for a flash failure. The job then also puts an address in
// R11.
constexpr uint32_t kStatusFlashFailure = 0xFFFF;
// Status a Sam7Job keeps when Run rejects its registers or data, so an unrecognised request fails
// instead of reporting success.
constexpr uint32_t kStatusBadJob = 1;
constexpr uint32_t kSam7WritePage = 1, kSam7EraseAll = 8;  // flash controller commands

// ARM roles: register number of Rn.
constexpr int R(int n) { return n + 1; }

// Reads a 32-bit word in the CPU's byte order. For example, bytes 12 34 56 78 give 0x12345678
// big-endian and 0x78563412 little-endian.
uint32_t Word(const CpuContext& cpu, const uint8_t* b) {
    return cpu.BigEndian() ? (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3])
                           : (uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]);
}
// Inverse of Word: stores v in the CPU's byte order.
void PutWord(const CpuContext& cpu, uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (cpu.BigEndian() ? 24 - 8 * i : 8 * i));
}
// Always little-endian whatever the CPU; used for the fields of handler messages.
uint32_t LE(const uint8_t* b) { return uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]; }

// Null when the CPU has no flash or its flash is not an on-chip bank. Callers treat that as having
// no SAM7 or LPC part.
OnChipFlash* OnChip(CpuContext& cpu) { return dynamic_cast<OnChipFlash*>(cpu.Flash()); }

// What the handler's job runs on: the CPU's memory and flash, with its own
// registers and, at kArea, the routine, step table and data buffer it works from.
class HandlerContext : public CpuContext {
public:
    // The area holds the routine image at offset 0, the step table at 976 (six 8-byte steps end
    // exactly at 1024) and the data buffer from 1024, sized for 16501 data bytes.
    static constexpr uint64_t kArea = 0xFFFE0000;
    static constexpr size_t kAreaSize = 1024 + 16501;

    explicit HandlerContext(CpuContext& cpu) : cpu_(cpu), area_(kAreaSize, 0) {}
    bool BigEndian() const override { return cpu_.BigEndian(); }
    // Registers start at zero and belong to the job alone; the real CPU's registers are not
    // touched through them.
    uint64_t Reg(int index) const override {
        auto it = regs_.find(index);
        return it == regs_.end() ? 0 : it->second;
    }
    // Values are cut to 32 bits, as on the ARM.
    void SetReg(int index, uint64_t value) override { regs_[index] = value & 0xFFFFFFFFu; }
    // Accesses wholly inside the area go to the overlay. Any other access, including one that
    // straddles its edge, goes to the real CPU.
    bool ReadMem(uint64_t addr, uint8_t* out, size_t len) override {
        if (InArea(addr, len)) {
            std::memcpy(out, &area_[addr - kArea], len);
            return true;
        }
        return cpu_.ReadMem(addr, out, len);
    }
    bool WriteMem(uint64_t addr, const uint8_t* data, size_t len) override {
        if (InArea(addr, len)) {
            std::memcpy(&area_[addr - kArea], data, len);
            return true;
        }
        return cpu_.WriteMem(addr, data, len);
    }
    FlashBank* Flash() override { return cpu_.Flash(); }
    int CpuType() const override { return cpu_.CpuType(); }
    uint8_t* Area(size_t offset) { return &area_[offset]; }

private:
    static bool InArea(uint64_t addr, size_t len) { return addr >= kArea && addr - kArea + len <= kAreaSize; }
    CpuContext& cpu_;
    std::vector<uint8_t> area_;
    std::map<int, uint64_t> regs_;
};

}  // namespace

namespace {

// The contract's roles in R0-R15 (registers 1-16).
RoutineRoles ArmRoles(bool cortexM3) {
    // Maps each contract role to an ARM register number through R(). Roles of different commands
    // share registers; for example, R11 is start, flash address and failure address.
    RoutineRoles r{};
    r.command = R(7);
    r.status = R(5);
    r.result = R(0);
    // Cortex-M3 routines take the signature in R1-R4, other ARM routines in R1, R2, R8 and R9.
    const int signature[4] = {R(1), R(2), cortexM3 ? R(3) : R(8), cortexM3 ? R(4) : R(9)};
    std::copy(std::begin(signature), std::end(signature), r.signature);
    r.start = R(11);
    r.length = R(3);
    r.blankFailAddress = R(11);
    r.blankFailBias = 1;
    r.width = R(2);
    r.count = R(3);
    r.stepCount = R(4);
    r.byteSum = R(5);
    r.width2 = R(6);
    r.buffer = R(10);
    r.flash = R(11);
    r.stepTable = R(12);
    r.busyMask = R(13);
    r.programFail = R(11);
    r.verifyFlash = R(11);
    r.verifyLength = R(3);
    r.verifyBuffer = R(10);
    r.verifySum = R(5);
    r.verifyFailAddress = R(11);
    r.verifyFailBias = 1;
    r.verifyExpected = R(2);
    r.verifyActual = R(1);
    r.pc = R(15);
    return r;
}

// The SAM7 program job of our ARM routine (see ArmRunner.h).
class Sam7Job : public RoutineJob {
public:
    // The whole job runs in the constructor, so flash has already changed before the first poll.
    // Advance has nothing left to do, and Finish only publishes the result.
    Sam7Job(CpuContext& cpu, const routine::Tag& tag, uint64_t base, OnChipFlash& bank)
        : stopAt_(base + tag.haltOffset) {
        Run(cpu, bank);
    }
    bool Advance(CpuContext&, unsigned, unsigned) override { return true; }
    bool Finish(CpuContext& cpu, uint32_t forcedStatus) override {
        // A nonzero forced status overrides the job's own. R11 gets the failure address only when
        // the job itself failed on flash. The PC is set to the routine's halt point.
        cpu.SetReg(R(5), forcedStatus != 0 ? forcedStatus : status_);
        if (status_ == kStatusFlashFailure) cpu.SetReg(R(11), failAddress_);
        cpu.SetReg(R(15), stopAt_);
        return true;
    }
    uint32_t Command() const override { return 3; }

private:
    void Run(CpuContext& cpu, OnChipFlash& bank) {
        auto reg = [&](int n) { return static_cast<uint32_t>(cpu.Reg(R(n))); };
        const uint32_t page = bank.PageSize();
        // The request must name this bank's controller in R1, its page size in R2 and page size
        // minus one in R13. Otherwise status_ stays kStatusBadJob.
        if (reg(1) != bank.Controller() || reg(2) != page || reg(13) != page - 1) return;
        const uint64_t address = reg(11);
        const uint64_t length = uint64_t{reg(3)} * 4;  // the flash is written in 32-bit words
        std::vector<uint8_t> buffer(page);
        auto fail = [&](uint64_t at) {
            status_ = kStatusFlashFailure;
            failAddress_ = at;
        };
        if (length == 0) {
            // The erase step's data is the controller command: 1 writes pages from
            // the one at R11 erased, 8 erases the whole flash.
            uint8_t step[8];
            // At least one step is required. The first step's 8 bytes are an address word and then
            // a data word; only the data's low nibble is taken as the command.
            if (reg(4) < 1 || !cpu.ReadMem(reg(12), step, sizeof step)) return;
            const uint32_t command = Word(cpu, step + 4) & 0xF;
            if (command != kSam7WritePage && command != kSam7EraseAll) return;
            std::fill(buffer.begin(), buffer.end(), 0xFF);
            if (command == kSam7EraseAll) {
                const uint64_t first = bank.Base(), end = bank.Base() + bank.Size();
                // Every page is checked for a lock before any is erased, so a locked region leaves
                // the whole flash untouched.
                for (uint64_t p = first; p < end; p += page)
                    if (bank.Locked(p)) return fail(p);
                for (uint64_t p = first; p < end; p += page) bank.WritePage(p, buffer.data());
                status_ = 0;
                return;
            }
            // Page by page from the page at R11, R6 pages (0 is one): a page in a
            // locked region ends the run there, the pages before it erased.
            const uint64_t first = address / page * page;
            const uint64_t pages = std::max<uint64_t>(reg(6), 1);
            // The whole range must lie in the bank, or the job fails with nothing erased.
            if (!bank.Contains(first, pages * page)) return;
            for (uint64_t n = 0; n < pages; ++n)
                if (!bank.WritePage(first + n * page, buffer.data())) return fail(first + n * page);
            status_ = 0;
            return;
        }
        if (!bank.Contains(address, length)) return;  // bounded by the bank before anything is read
        std::vector<uint8_t> data(length);
        if (!cpu.ReadMem(reg(10), data.data(), length)) return;
        // Writes page by page. A partial first or last page is read back and merged, so bytes
        // outside the range keep their contents. For example, with 256-byte pages, address 0x1F0
        // and length 0x20, page 0x100 gets bytes 0x1F0-0x1FF and page 0x200 gets 0x200-0x20F.
        for (uint64_t at = address; at < address + length;) {
            const uint64_t p = at / page * page;
            const uint64_t upto = std::min<uint64_t>(p + page, address + length);
            bank.Peek(p, buffer.data(), page);  // merged with what the page holds
            std::memcpy(&buffer[at - p], &data[at - address], upto - at);
            // A rejected page ends the write and reports the first byte of this run; earlier pages
            // stay written.
            if (!bank.WritePage(p, buffer.data())) return fail(at);
            at = upto;
        }
        status_ = 0;
    }

    uint64_t stopAt_;
    uint32_t status_ = kStatusBadJob;
    uint64_t failAddress_ = 0;
};

RoutineFamily ArmRoutineFamily(uint8_t code) {
    RoutineFamily f;
    f.first = f.last = code;
    f.fits = [](uint8_t family, int cpuType) { return routine::ArmFamilyFitsCpu(family, cpuType); };
    // Cortex-M3 gets its own signature registers. Only the plain ARM family gets a job factory.
    f.roles = ArmRoles(code == routine::kCortexM3);
    if (code == routine::kArm)
        f.makeJob = [](CpuContext& cpu, const routine::Tag& tag, uint64_t base) -> std::unique_ptr<RoutineJob> {
            OnChipFlash* bank = OnChip(cpu);
            // The SAM7 job is built only for command 3 with R11 inside a SAM7 bank; otherwise the
            // factory returns null.
            if (!bank || bank->kind() != OnChipFlash::Kind::Sam7 || static_cast<uint32_t>(cpu.Reg(R(7))) != 3 ||
                !bank->Contains(static_cast<uint32_t>(cpu.Reg(R(11)))))
                return nullptr;
            return std::make_unique<Sam7Job>(cpu, tag, base, *bank);
        };
    return f;
}

// These objects register at load time, before any board is configured.
const RegisterRoutineFamilyAtStart kArmFamily(ArmRoutineFamily(routine::kArm));
const RegisterRoutineFamilyAtStart kCortexM3Family(ArmRoutineFamily(routine::kCortexM3));
const RegisterRoutineFamilyAtStart kLpcFamily(ArmRoutineFamily(routine::kLpc21xx));

// Both flash families share OnChipFlash::Make, so the section alone determines the bank that is
// built.
const RegisterFlashFamilyAtStart kSam7Flash("SAM7", [](const IniSection& s, const BoardConfig&, std::string& error)
                                                        -> std::unique_ptr<FlashBank> {
    return OnChipFlash::Make(s, error);
});
const RegisterFlashFamilyAtStart kLpcFlash("LPC", [](const IniSection& s, const BoardConfig&, std::string& error)
                                                      -> std::unique_ptr<FlashBank> {
    return OnChipFlash::Make(s, error);
});

}  // namespace

ArmRunner::ArmRunner(const BoardConfig& board) {
    // A resident runner is built only to read the board's run-poll and wait-limit settings, so
    // both runners take the same values.
    const std::unique_ptr<ResidentRunner> base = MakeResidentRunner(board);
    runPolls = base->runPolls;
    waitLimit = base->waitLimit;
    if (const IniSection* s = board.Find("Iap")) {
        // A zero Polls value is raised to one. An unparsable value leaves the member as it was.
        if (auto v = ParseBoardNumber(s->Get("Polls", "3"))) iapPolls = static_cast<unsigned>(std::max<uint64_t>(*v, 1));
        if (auto v = ParseBoardNumber(s->Get("PartId", "$0002FF25"))) partId = static_cast<uint32_t>(*v);
    }
    if (const IniSection* s = board.Find("XScale")) {
        // The delay is capped at 600000 ms before scaling, as in sim_xscale_set_delay_ms.
        if (auto v = ParseBoardNumber(s->Get("HandlerDelayMs", "0")))
            handlerDelayUs = static_cast<uint32_t>(std::min<uint64_t>(*v, 600000) * 1000);
    }
}

bool ArmRunner::Start(CpuContext& cpu, uint64_t pc) {
    // Clears the IAP state of any call that never completed, so the next Poll follows the new
    // start.
    iap_ = false;
    OnChipFlash* bank = OnChip(cpu);
    if (bank && bank->kind() == OnChipFlash::Kind::Lpc) {
        uint8_t stub[8];
        // On an LPC board a stub call word at the PC commits the start to the IAP path. If
        // StartIap refuses, the start fails rather than falling back to the resident runner.
        if (cpu.ReadMem(pc, stub, sizeof stub) && Word(cpu, stub) == kStubCall) return StartIap(cpu, *bank);
    }
    return ResidentRunner::Start(cpu, pc);
}

bool ArmRunner::Poll(CpuContext& cpu) {
    if (!iap_) return ResidentRunner::Poll(cpu);
    ++iapPollsDone_;
    // The call completes on the iapPolls-th poll; with iapPolls 3, Poll returns false twice and
    // finishes on the third. Under the never-returns fault it keeps returning false.
    if (armFaults.iapNeverReturns || iapPollsDone_ < iapPolls) return false;
    if (OnChipFlash* bank = OnChip(cpu)) RunIap(cpu, *bank);
    // Resumes at the stop word LR pointed to.
    cpu.SetReg(R(15), stopAt_);
    iap_ = false;
    return true;
}

// ---------------------------------------------------------------- LPC21xx boot ROM

bool ArmRunner::StartIap(CpuContext& cpu, OnChipFlash& bank) {
    // R3 must hold the boot ROM entry, since the stub branches through R3.
    if (static_cast<uint32_t>(cpu.Reg(R(3))) != kIapEntry) return false;
    // The IAP needs a stack in RAM and a way back: without them the CPU is lost.
    const uint64_t sp = static_cast<uint32_t>(cpu.Reg(R(13)));
    std::array<uint8_t, kIapStackBytes> probe{};
    // SP must be word-aligned and have 128 bytes below it, and those bytes must be readable and
    // lie outside the bank.
    if (sp % 4 != 0 || sp < kIapStackBytes || bank.Contains(sp - kIapStackBytes, kIapStackBytes) ||
        !cpu.ReadMem(sp - kIapStackBytes, probe.data(), probe.size()))
        return false;
    // Bit 0 of LR, the Thumb bit, is cleared before the stop word is read.
    const uint64_t lr = static_cast<uint32_t>(cpu.Reg(R(14))) & ~1u;
    uint8_t stop[4];
    if (!cpu.ReadMem(lr, stop, 4) || Word(cpu, stop) != kStopWord) return false;
    // The boot ROM works on that stack: whatever lay there (a copy's data, say) is
    // overwritten.
    std::array<uint8_t, kIapStackBytes> used{};
    // Writes a fixed pattern that depends on the byte index, so the stack region always changes.
    for (size_t i = 0; i < used.size(); ++i) used[i] = static_cast<uint8_t>(0x5A ^ i);
    cpu.WriteMem(sp - kIapStackBytes, used.data(), used.size());
    iap_ = true;
    iapPollsDone_ = 0;
    stopAt_ = lr;
    return true;
}

void ArmRunner::RunIap(CpuContext& cpu, OnChipFlash& bank) {
    // Counted even when the command is faulted or invalid.
    ++iapCalls;
    std::array<uint8_t, 20> raw{};
    const uint64_t table = static_cast<uint32_t>(cpu.Reg(R(0)));
    const uint64_t result = static_cast<uint32_t>(cpu.Reg(R(1)));
    std::array<uint32_t, 5> w{};
    // An unreadable table leaves all words zero, which then reads as command 0 and gets
    // kInvalidCommand.
    if (cpu.ReadMem(table, raw.data(), raw.size()))
        for (size_t i = 0; i < w.size(); ++i) w[i] = Word(cpu, &raw[4 * i]);
    lastIapCommand = w[0];
    // Sector ranges are inclusive: 2..2 is one sector, and 3..2 is invalid.
    auto sectorsValid = [&](uint32_t first, uint32_t last) { return first <= last && last < bank.SectorCount(); };
    auto allPrepared = [&](uint32_t first, uint32_t last) {
        for (uint32_t n = first; n <= last; ++n)
            if (!prepared_.count(n)) return false;
        return true;
    };
    uint32_t status = kCmdSuccess;
    uint32_t value = 0;
    // A fault status replaces the command's effect entirely: nothing is prepared, written or
    // erased.
    if (armFaults.iapStatus != 0) {
        status = armFaults.iapStatus;
    } else {
        switch (w[0]) {
            case 50:  // prepare sectors
                if (!sectorsValid(w[1], w[2])) status = kInvalidSector;
                else
                    for (uint32_t n = w[1]; n <= w[2]; ++n) prepared_.insert(n);
                break;
            case 51: {  // copy RAM to flash
                const uint64_t dst = w[1], src = w[2];
                const uint32_t size = w[3];
                std::vector<uint8_t> data;
                // The checks run in a fixed order and the first failure wins. The comma expression
                // resizes the buffer before the source test. The source must be outside the flash
                // and readable; the destination must be 256-aligned and lie wholly within the
                // bank.
                if (src % 4 != 0) status = kSrcAddrError;
                else if (dst % 256 != 0) status = kDstAddrError;
                else if (size != 256 && size != 512 && size != 1024 && size != 4096) status = kCountError;
                else if (data.resize(size), bank.Contains(src, size) || !cpu.ReadMem(src, data.data(), size))
                    status = kSrcNotMapped;
                else if (!bank.Contains(dst, size)) status = kDstNotMapped;
                else {
                    const int first = bank.SectorOf(dst), last = bank.SectorOf(dst + size - 1);
                    // Every sector the copy touches must have been prepared. For example, 1024
                    // bytes starting 512 bytes before a sector's end need that sector and the
                    // next.
                    if (!allPrepared(static_cast<uint32_t>(first), static_cast<uint32_t>(last))) status = kNotPrepared;
                    else bank.Program(dst, data.data(), size);
                }
                // Every copy call consumes the prepared sectors, whether it succeeded or not.
                prepared_.clear();
                break;
            }
            case 52:  // erase sectors
                if (!sectorsValid(w[1], w[2])) status = kInvalidSector;
                else if (!allPrepared(w[1], w[2])) status = kNotPrepared;
                else
                    for (uint32_t n = w[1]; n <= w[2]; ++n) bank.EraseSector(n);
                prepared_.clear();
                break;
            case 54:  // read part ID
                value = partId;
                break;
            default:
                status = kInvalidCommand;
                break;
        }
    }
    lastIapStatus = status;
    uint8_t out[8];
    PutWord(cpu, out, status);
    PutWord(cpu, out + 4, value);
    // Only the status word is always written. The part ID goes to the second result word only
    // after a successful read of the part ID. R0 also gets the status.
    cpu.WriteMem(result, out, 4);
    if (w[0] == 54 && status == kCmdSuccess) cpu.WriteMem(result + 4, out + 4, 4);
    cpu.SetReg(R(0), status);
}

// ---------------------------------------------------------------- XScale debug handler

uint32_t ArmRunner::TargetSpecificDelayUs(const uint8_t* payload, size_t len) {
    // Uses the same test as TargetSpecific: three zero bytes, then 8, and at least a 52-byte
    // header.
    const bool message = len >= 52 && payload[0] == 0 && payload[1] == 0 && payload[2] == 0 && payload[3] == 8;
    if (!message) return 0;
    ++handlerReceived;
    // A hanging handler delays the call by 600 s, the same cap the configured delay has.
    return armFaults.handlerHangs ? 600u * 1000u * 1000u : handlerDelayUs;
}

bool ArmRunner::TargetSpecific(CpuContext& cpu, const uint8_t* payload, size_t len, uint8_t* reply, size_t cap,
                               uint8_t& error) {
    (void)reply, (void)cap;
    // Both requests start with three zero bytes, and byte 3 picks a download (7) or a message (8).
    // Anything else returns false, so the request is not claimed.
    if (len < 4 || payload[0] != 0 || payload[1] != 0 || payload[2] != 0) return false;
    if (payload[3] == 7 && len >= 8) {  // the handler download
        const size_t bytes = len - 8;
        // A download first clears the previous handler, so a rejected image leaves none loaded; it
        // is still reported as handled.
        handlerLoaded = false;
        if (bytes >= routine::kHeaderSize) {
            routine::Tag tag;
            // The image after the 8-byte prefix must carry an XScale handler header whose length
            // fits the download. It must also pass CheckImage and fit this CPU.
            if (routine::ParseHeader(payload + 8, tag) && tag.family == routine::kXScaleHandler &&
                tag.length <= bytes && routine::CheckImage(payload + 8, tag) &&
                routine::ArmFamilyFitsCpu(tag.family, cpu.CpuType())) {
                handlerLoaded = true;
                handlerWidth_ = tag.busWidth;
            }
        }
        return true;
    }
    if (payload[3] == 8 && len >= 52) {
        HandlerMessage(cpu, payload, len, error);
        return true;
    }
    return false;
}

void ArmRunner::HandlerMessage(CpuContext& cpu, const uint8_t* p, size_t len, uint8_t& error) {
    ++handlerMessages;
    constexpr size_t kHeader = 52;
    // The word at offset 48 is the data length; 16 data bytes need len >= 68.
    if (kHeader + LE(p + 48) > len) {
        error = 20;  // the message is shorter than it says
        return;
    }
    std::array<uint32_t, 11> w{};
    // w[0] is the command. The other ten words mean different things per command, as the switch
    // below shows.
    for (size_t i = 0; i < w.size(); ++i) w[i] = LE(p + 4 + 4 * i);
    const uint32_t n = LE(p + 48);
    const uint8_t* data = p + kHeader;
    // Every reply goes through here, so the handler-status fault overrides any status, success
    // included.
    auto answer = [&](uint32_t status, uint32_t value) {
        if (armFaults.handlerStatus != 0) status = armFaults.handlerStatus;
        cpu.SetReg(58, status);
        cpu.SetReg(59, value);
    };
    // No handler, or one told the wrong byte order (register 49: $80 big-endian).
    const bool bigEndian = (cpu.Reg(49) & 0x80) != 0;
    // The data must fit in the area's buffer after the 1024 bytes kept for routine and step table.
    if (!handlerLoaded || bigEndian != cpu.BigEndian() || n > HandlerContext::kAreaSize - 1024) return answer(1, 0);

    HandlerContext ctx(cpu);
    routine::Tag tag;
    tag.family = routine::kArm;
    tag.busWidth = handlerWidth_;
    tag.littleEndian = cpu.BigEndian() ? 0 : 1;
    // The job runs the plain ARM routine, built for the handler's bus width and the CPU's byte
    // order and placed at the start of the area.
    const std::vector<uint8_t> image = routine::BuildImage(tag);
    std::memcpy(ctx.Area(0), image.data(), image.size());
    std::memcpy(ctx.Area(1024), data, n);
    const uint64_t base = HandlerContext::kArea;
    uint32_t sum = 0;
    // Byte sum of the data, handed to the routine in R5.
    for (uint32_t i = 0; i < n; ++i) sum += data[i];
    const uint32_t command = w[0];
    ctx.SetReg(R(7), command);
    ctx.SetReg(R(10), base + 1024);
    switch (command) {
        case 0: break;
        case 1: ctx.SetReg(R(11), w[4]), ctx.SetReg(R(3), w[2]); break;
        case 2: ctx.SetReg(R(11), w[1]), ctx.SetReg(R(3), w[2]); break;
        case 4:
            ctx.SetReg(R(11), w[1]);
            ctx.SetReg(R(3), std::min<uint32_t>(w[2] & 0xFFFF, n));
            ctx.SetReg(R(5), sum);
            break;
        default: {  // program or erase by algorithm code
            const uint32_t count = w[3];
            // Width is bytes per item: data length divided by count. An erase (count 0) uses the
            // handler's bus width. For example, 64 bytes with count 16 give width 4.
            const uint32_t width = count ? n / count : handlerWidth_;
            const uint32_t flags = w[2] & 0xFFFFFF00u;
            // The low byte of w[2] is the step count, capped at six because the step table holds
            // six entries before the data buffer.
            const uint32_t steps = std::min<uint32_t>(w[2] & 0xFF, 6);
            for (uint32_t i = 0; i < steps; ++i) {
                // The high half of each step word gives the low 16 address bits, joined to the
                // high half of the flags. Its low half is the data value.
                uint64_t address = (flags & 0xFFFF0000u) | (w[4 + i] >> 16);
                if (count == 0 && i + 1 == steps) address = w[1];  // an erase's last cycle: the sector
                uint32_t value = w[4 + i] & 0xFFFF;
                if (flags & 0xFF00) value |= value << 16;  // one chip's value in every lane
                PutWord(cpu, ctx.Area(976 + 8 * i), static_cast<uint32_t>(address));
                PutWord(cpu, ctx.Area(980 + 8 * i), value);
            }
            ctx.SetReg(R(2), width);
            ctx.SetReg(R(6), width);
            ctx.SetReg(R(3), count);
            ctx.SetReg(R(4), steps);
            ctx.SetReg(R(5), sum);
            ctx.SetReg(R(11), w[1]);
            ctx.SetReg(R(12), base + 976);
            ctx.SetReg(R(13), w[10]);
            break;
        }
    }
    ResidentRunner job;
    // The nested job takes one poll per run and shares this runner's wait limit.
    job.runPolls = 1;
    job.waitLimit = waitLimit;
    if (!job.Start(ctx, base)) return answer(1, 0);
    // Every chip wait ends within waitLimit polls, so the job ends; the bound only
    // keeps a broken board from spinning for ever.
    bool ended = false;
    // Each turn polls the job and, while it is still running, ticks the real flash so the chip's
    // busy state advances.
    for (uint64_t i = 0; i < 50000000 && !ended; ++i) {
        ended = job.Poll(ctx);
        if (!ended && cpu.Flash()) cpu.Flash()->Tick();
    }
    const uint32_t status = static_cast<uint32_t>(ctx.Reg(R(5)));
    if (!ended) return answer(2, 0);
    // On success the value comes from R1 for command 0 and from R0 for the others.
    if (status == 0) return answer(0, static_cast<uint32_t>(ctx.Reg(command == 0 ? R(1) : R(0))));
    // Statuses other than a flash failure pass through unchanged.
    if (status != kStatusFlashFailure) return answer(status, 0);
    const uint32_t r11 = static_cast<uint32_t>(ctx.Reg(R(11)));
    switch (command) {
        case 2: return answer(0xFF, r11);       // one past the byte that is not blank
        case 4: return answer(0xFF, r11 - 1);   // the mismatch
        default: return answer(0xFF, r11 + 1);  // one past the failing address
    }
}

// Null when the runner is null or is not an ArmRunner.
ArmRunner* ArmRunnerOf(RoutineRunner* runner) { return dynamic_cast<ArmRunner*>(runner); }

namespace {
// Boards of CpuFamily::Arm get this factory in preference to the general runner factory.
const RegisterFamilyRunnerFactory kArmRunnerFactory(CpuFamily::Arm,
                                                    [](const BoardConfig& board) -> std::unique_ptr<RoutineRunner> {
                                                        return std::make_unique<ArmRunner>(board);
                                                    });
}  // namespace

}  // namespace sim::arm
