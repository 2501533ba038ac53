/*
 * Recognises one of the tagged routine images at the address a CPU is started from and carries out
 * its job natively instead of executing the code. Start finds the tag, picks the family's register
 * interface and decodes the job; the CPU families 1-3 use a table of 68000-line register roles,
 * while other families come from a registry and either run a job object of their own or go through
 * the common contract here. Each Poll then advances the job: checksum, blank check and verify
 * finish in one call, while program and erase may wait on the chip over many polls. Once the job
 * is done and at least runPolls polls have passed, the outcome and the halt PC are written back
 * through the same interface.
 */
#include "routine/Runner.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "Plugins.h"

namespace sim {

namespace {

// The 68000 line: D0-D7 and A0-A7 numbered from d0 and a0.
RoutineRoles M68kRoles(int d0, int a0, int pc) {
    // Role numbers are the base numbers plus the register index, so for FidoA (d0 = $8000) the
    // command role D(7) is register $8007.
    auto D = [&](int n) { return d0 + n; };
    auto A = [&](int n) { return a0 + n; };
    RoutineRoles r{};
    r.command = D(7);
    r.status = D(5);
    r.result = D(0);
    r.signature[0] = D(1);
    r.signature[1] = D(2);
    r.signature[2] = A(1);
    r.signature[3] = A(2);
    r.start = A(3);
    r.length = D(3);
    // A blank-check failure is reported in A3, the same register that carried the start address,
    // as the address plus 1: a non-blank byte at $1000 leaves A3 = $1001.
    r.blankFailAddress = A(3);
    r.blankFailBias = 1;
    r.width = D(2);
    r.count = D(3);
    r.stepCount = D(4);
    // D5 carries the byte sum in and the status out; Finish writes the status after the report
    // registers, so the status is what the routine leaves there.
    r.byteSum = D(5);
    r.width2 = D(6);
    r.buffer = A(3);
    r.flash = A(4);
    r.stepTable = A(5);
    r.busyMask = A(6);
    r.programFail = A(4);
    // Verify reads its flash address and buffer from A3 and A4, the reverse of program, which
    // takes the buffer from A3 and the flash address from A4.
    r.verifyFlash = A(3);
    r.verifyLength = D(3);
    r.verifyBuffer = A(4);
    r.verifySum = D(5);
    r.verifyFailAddress = A(3);
    r.verifyExpected = D(2);
    r.verifyActual = D(1);
    r.pc = pc;
    return r;
}

// Only families 1-3 reach this; FidoA numbers its registers from $8000 with the PC at $8011,
// ColdFire has its PC at 21, and CPU32 or any other code has it at 16.
RoutineRoles RolesFor(uint8_t family) {
    switch (family) {
        case routine::kFidoA: return M68kRoles(0x8000, 0x8008, 0x8011);
        case routine::kColdFire: return M68kRoles(0, 8, 21);
        default: return M68kRoles(0, 8, 16);
    }
}

// Function-local statics are built on first use, so a family registered from another file's static
// initialiser finds the mutex and the list ready.
std::mutex& FamiliesMutex() {
    static std::mutex m;
    return m;
}
std::vector<RoutineFamily>& Families() {
    static std::vector<RoutineFamily> families;
    return families;
}

// Returns a copy taken under the lock; when ranges overlap, the family registered first wins.
std::optional<RoutineFamily> FindFamily(uint8_t code) {
    std::lock_guard lock(FamiliesMutex());
    for (const RoutineFamily& f : Families())
        if (code >= f.first && code <= f.last) return f;
    return std::nullopt;
}

constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusFlashFailure = 0xFFFF;
constexpr uint32_t kStatusUnknownCommand = 1;
constexpr uint32_t kStatusBusError = 2;

// The step table must start right after the largest image (kMaxImage is also 976), so steps can
// never overlap the tag or the code.
constexpr uint64_t kStepTableOffset = 976;
// Six steps of 8 bytes each bound the raw step buffer at 48 bytes.
constexpr unsigned kMaxSteps = 6;
constexpr size_t kChunk = 4096;  // bytes the executor reads from target memory at once

// The result of one look at the chip: Pending means ask again on a later poll.
enum class Check { Pending, Ok, Fail };

using Report = JobOutcome::Report;

// The common contract read and written through a family's table of register roles.
class RolesAbi : public RoutineAbi {
public:
    explicit RolesAbi(const RoutineRoles& roles) : r_(roles) {}
    bool FitsCpu(int) const override { return true; }  // checked by the family's own rule
    // Reads only the registers the command uses, each cut to 32 bits; bufferSwap stays 1 and
    // stepHigh 0. Unknown commands fall into the program branch, but Advance rejects them before
    // any of those fields are used.
    JobArgs Decode(CpuContext& cpu, uint64_t, const routine::Tag&) const override {
        auto reg = [&](int i) { return static_cast<uint32_t>(cpu.Reg(i)); };
        JobArgs a;
        a.command = reg(r_.command);
        switch (a.command) {
            case 1:
            case 2:
                a.start = reg(r_.start);
                a.length = reg(r_.length);
                break;
            case 4:
                a.length = reg(r_.verifyLength);
                a.flash = reg(r_.verifyFlash);
                a.buffer = reg(r_.verifyBuffer);
                a.byteSum = reg(r_.verifySum);
                break;
            default:
                a.width = reg(r_.width);
                // The bus width is passed twice, in width and width2; if they disagree, the job is
                // marked invalid and ends with status 1.
                a.valid = a.width == reg(r_.width2);
                a.count = reg(r_.count);
                a.stepCount = reg(r_.stepCount);
                a.byteSum = reg(r_.byteSum);
                a.buffer = reg(r_.buffer);
                a.flash = reg(r_.flash);
                a.stepTable = reg(r_.stepTable);
                a.mask = reg(r_.busyMask);
                break;
        }
        return a;
    }
    // low replaces only the lowest byte of a register and keeps its upper 24 bits; set32 writes
    // the value cut to 32 bits, so a 64-bit sum is reported modulo 2^32. The PC is set last to B
    // plus the halt offset.
    void Finish(CpuContext& cpu, uint64_t base, const routine::Tag& tag, const JobOutcome& o) const override {
        auto low = [&](int i, uint8_t v) { cpu.SetReg(i, (static_cast<uint32_t>(cpu.Reg(i)) & ~0xFFu) | v); };
        auto set32 = [&](int i, uint64_t v) { cpu.SetReg(i, static_cast<uint32_t>(v)); };
        switch (o.report) {
            case Report::Signature:
                cpu.SetReg(r_.signature[0], 0xD1);
                cpu.SetReg(r_.signature[1], 0xD2);
                cpu.SetReg(r_.signature[2], 0xA1);
                cpu.SetReg(r_.signature[3], 0xA2);
                break;
            case Report::Sum: set32(r_.result, o.sum); break;
            case Report::BlankFail:
                set32(r_.blankFailAddress, o.address + r_.blankFailBias);
                low(r_.result, o.found);
                break;
            case Report::VerifyFail:
                set32(r_.verifyFailAddress, o.address + r_.verifyFailBias);
                low(r_.verifyExpected, o.expected);
                low(r_.verifyActual, o.actual);
                break;
            case Report::ProgramFail: set32(r_.programFail, o.address); break;
            case Report::None: break;
        }
        cpu.SetReg(r_.status, o.status);
        cpu.SetReg(r_.pc, base + tag.haltOffset);
    }

private:
    RoutineRoles r_;
};

}  // namespace

// Appends under the lock; families are searched in the order they were registered.
void RegisterRoutineFamily(RoutineFamily family) {
    std::lock_guard lock(FamiliesMutex());
    Families().push_back(std::move(family));
}

// Per-job state that must survive between polls. polls counts Poll calls; waitStart is the poll on
// which the current wait began; index is the next bus write; issued marks erase or page steps
// already written; waiting means a write was made and the chip is being polled.
struct ResidentRunner::Job {
    routine::Tag tag;
    std::shared_ptr<const RoutineAbi> abi;
    uint64_t base = 0;
    JobArgs args;
    unsigned polls = 0;
    bool done = false;
    JobOutcome out;
    // program / erase
    std::vector<std::pair<uint64_t, uint32_t>> steps;
    std::vector<uint8_t> data;
    uint32_t index = 0;
    bool waiting = false;
    bool issued = false;
    bool prepared = false;  // steps and data read
    unsigned waitStart = 0;
    // Left empty when no flash bank lies at the flash address, which turns off the erase-count
    // check.
    std::optional<uint64_t> erasuresBefore;  // erase: the bank's count before the steps
};

namespace {

// Assembles n bytes in the CPU's byte order: bytes 12 34 56 78 give $12345678 on a big-endian CPU
// and $78563412 on a little-endian one.
uint64_t Native(CpuContext& cpu, const uint8_t* b, unsigned n) {
    uint64_t v = 0;
    if (cpu.BigEndian())
        for (unsigned i = 0; i < n; ++i) v = (v << 8) | b[i];
    else
        for (unsigned i = n; i-- > 0;) v = (v << 8) | b[i];
    return v;
}

// The inverse of Native: writes the low n bytes of v in the CPU's byte order.
void ToBytes(CpuContext& cpu, uint64_t v, uint8_t* b, unsigned n) {
    const bool big = cpu.BigEndian();
    for (unsigned i = 0; i < n; ++i) {
        const unsigned shift = big ? 8 * (n - 1 - i) : 8 * i;
        b[i] = static_cast<uint8_t>(v >> shift);
    }
}

// Undoes a buffer written as groups of `group` bytes reversed.
void Unswap(uint8_t* data, size_t len, unsigned group) {
    // With a group of 4, bytes 01 02 03 04 05 become 04 03 02 01 05; a trailing partial group is
    // left as it is, and groups of 0 or 1 change nothing.
    if (group <= 1) return;
    for (size_t at = 0; at + group <= len; at += group) std::reverse(data + at, data + at + group);
}

// The routine's bus cycles. A single cycle inside the flash bank the routine works
// on goes straight to the bank (the same cycle the memory map would run, without
// looking the bank up again on every one of the thousands a block takes); any other
// access goes through the CPU's memory map.
class BusPort {
public:
    // With no bank at the flash address, bank_ stays null and every access goes through the memory
    // map.
    BusPort(CpuContext& cpu, uint64_t flash) : cpu_(cpu), bank_(cpu.FlashAt(flash)) {
        if (bank_) {
            base_ = bank_->Base();
            size_ = bank_->Size();
        }
    }
    bool Read(uint64_t addr, uint8_t* out, size_t len) {
        if (!Direct(addr, len)) return cpu_.ReadMem(addr, out, len);
        bank_->Read(addr, out, len);
        return true;
    }
    bool Write(uint64_t addr, const uint8_t* data, size_t len) {
        if (!Direct(addr, len)) return cpu_.WriteMem(addr, data, len);
        bank_->Write(addr, data, len);
        return true;
    }

private:
    // The range test is written as a difference from base_ so that addr + len cannot overflow; an
    // access of any other size, or one that reaches past the bank's end, takes the memory map.
    bool Direct(uint64_t addr, size_t len) const {
        const bool oneCycle = len == 1 || len == 2 || len == 4 || len == 8;
        return bank_ && oneCycle && addr >= base_ && addr - base_ <= size_ && len <= size_ - (addr - base_);
    }
    CpuContext& cpu_;
    FlashBank* bank_;
    uint64_t base_ = 0;
    uint64_t size_ = 0;
};

// A command byte repeated over every byte of a bus word, so every chip lane of
// any width sees it in its low byte.
bool WriteRepeated(BusPort& bus, uint64_t addr, uint8_t byte, unsigned width) {
    // The array is 8 bytes, enough for the widest bus word; only the first width bytes are
    // written.
    std::array<uint8_t, 8> b{};
    b.fill(byte);
    return bus.Write(addr, b.data(), width);
}

}  // namespace

ResidentRunner::ResidentRunner() = default;
ResidentRunner::~ResidentRunner() = default;

namespace {

// The tagged image at `at`, when there is a whole one with a matching CRC.
std::optional<routine::Tag> TagAt(CpuContext& cpu, uint64_t at) {
    // Reads the fixed header first to learn the image length, then rereads the whole image for the
    // CRC; unreadable memory, a bad header or a wrong CRC all give no tag.
    std::array<uint8_t, routine::kHeaderSize> head{};
    if (!cpu.ReadMem(at, head.data(), head.size())) return std::nullopt;
    routine::Tag tag;
    if (!routine::ParseHeader(head.data(), tag)) return std::nullopt;
    std::vector<uint8_t> image(tag.length);
    if (!cpu.ReadMem(at, image.data(), image.size())) return std::nullopt;
    if (!routine::CheckImage(image.data(), tag)) return std::nullopt;
    return tag;
}

}  // namespace

// Drops any earlier job, including a runaway. A false return means no routine was started, either
// because no valid tag was found or because the tag does not fit this CPU.
bool ResidentRunner::Start(CpuContext& cpu, uint64_t pc) {
    job_.reset();
    own_.reset();
    runAway_ = false;
    // The routine's entry: B itself, where its entry branch over the tag lands (a CPU
    // that was single-stepped once from B), or the entry point of a relocatable image.
    uint64_t base = pc;
    // With B = $2000, a PC of $2000 matches directly, $201C (after the entry branch) finds B 28
    // bytes back, and a relocatable image entered at $2023 finds it 35 bytes back.
    std::optional<routine::Tag> found = TagAt(cpu, pc);
    if (!found && pc >= routine::kHeaderSize) {
        base = pc - routine::kHeaderSize;
        found = TagAt(cpu, base);
        // A version-2 image reached through the 28-byte branch is rejected, because such images
        // are entered at 35; the 35-byte search in turn accepts only version 2.
        if (found && found->version == routine::kRelocatableVersion) found.reset();
    }
    if (!found && pc >= routine::kRelocEntry) {
        base = pc - routine::kRelocEntry;
        found = TagAt(cpu, base);
        if (found && found->version != routine::kRelocatableVersion) found.reset();
    }
    if (!found) return false;
    const routine::Tag tag = *found;
    // The image's byte-order flag must match the CPU: a little-endian image on a big-endian CPU,
    // or the reverse, is not run.
    if ((tag.littleEndian != 0) == cpu.BigEndian()) return false;  // built for the other byte order

    std::shared_ptr<const RoutineAbi> abi;
    if (tag.family <= routine::kColdFire) {
        if (!routine::FamilyFitsCpu(tag.family, cpu.CpuType())) return false;
        abi = std::make_shared<RolesAbi>(RolesFor(tag.family));
    } else {
        const std::optional<RoutineFamily> family = FindFamily(tag.family);
        // The family's own fits rule is consulted only when the board gave a CPU type and the
        // family supplies one.
        if (!family || (cpu.CpuType() >= 0 && family->fits && !family->fits(tag.family, cpu.CpuType())))
            return false;
        // A family job object takes over the whole job; only the statistics and the stale-stop
        // counter are kept here.
        if (family->makeJob) own_ = family->makeJob(cpu, tag, base);
        if (own_) {
            ownPolls_ = 0;
            ownDone_ = false;
            lastTag = tag;
            lastCommand = own_->Command();
            ++jobs;
            staleLeft_ = faults.staleStopPolls;
            return true;
        }
        // Without commonJobs, a family that gave no job object cannot run at all; otherwise its
        // own RoutineAbi takes precedence over its roles table.
        if (!family->commonJobs) return false;
        abi = family->abi ? family->abi : std::make_shared<RolesAbi>(family->roles);
    }
    std::vector<uint8_t> image(tag.length);
    // The image is read again here so that the ABI's Ready check can look at its bytes.
    if (!cpu.ReadMem(base, image.data(), image.size()) || !abi->FitsCpu(cpu.CpuType()) ||
        !abi->Ready(cpu, base, tag, image))
        return false;

    auto job = std::make_unique<Job>();
    job->tag = tag;
    job->abi = abi;
    job->base = base;
    // The registers are decoded once at start; later changes to them do not affect the running
    // job.
    job->args = abi->Decode(cpu, base, tag);
    lastTag = tag;
    lastCommand = job->args.command;
    ++jobs;
    job_ = std::move(job);
    staleLeft_ = faults.staleStopPolls;
    return true;
}

// For faults.staleStopPolls calls after a start, returns true while a job is held, counting down
// once per call.
bool ResidentRunner::StaleStopped() {
    if ((!job_ && !own_) || staleLeft_ == 0) return false;
    --staleLeft_;
    return true;
}

// Returns true only on the poll that completes a job and writes its results, or when there is no
// job at all. A job that finishes at once still needs runPolls polls: with runPolls 2, a self-test
// is done on the first poll and reported on the second. While faults.neverEnds is set, the work
// goes on but the call never reports completion.
bool ResidentRunner::Poll(CpuContext& cpu) {
    if (runAway_) return false;  // a job that never came back keeps the CPU running
    if (own_) {
        ++ownPolls_;
        if (!ownDone_) ownDone_ = own_->Advance(cpu, ownPolls_, waitLimit);
        if (faults.neverEnds) return false;
        if (!ownDone_ || ownPolls_ < runPolls) return false;
        // A job that does not bring the CPU back keeps it running.
        if (!own_->Finish(cpu, faults.interruptedStatus)) {
            own_.reset();
            runAway_ = true;
            return false;
        }
        own_.reset();
        return true;
    }
    if (!job_) return true;
    Job& job = *job_;
    ++job.polls;
    if (!job.done) Advance(cpu);
    if (faults.neverEnds) return false;
    if (!job.done || job.polls < runPolls) return false;
    Finish(cpu);
    job_.reset();
    return true;
}

// A nonzero interruptedStatus replaces only the status; the report fields stay as the job found
// them.
void ResidentRunner::Finish(CpuContext& cpu) {
    Job& job = *job_;
    JobOutcome out = job.out;
    if (faults.interruptedStatus != 0) out.status = faults.interruptedStatus;
    job.abi->Finish(cpu, job.base, job.tag, out);
}

void ResidentRunner::Advance(CpuContext& cpu) {
    Job& job = *job_;
    const JobArgs& args = job.args;
    JobOutcome& out = job.out;
    auto fail = [&](uint32_t status) {
        out.status = status;
        job.done = true;
    };

    switch (args.command) {
        case 0:  // self-test
            out.report = Report::Signature;
            job.done = true;
            return;
        case 1: {  // checksum
            // Sums every byte into 64 bits: the bytes 01 02 FF give $102. A zero length reports a
            // sum of 0 with status 0.
            uint64_t addr = args.start;
            uint64_t left = args.length;
            uint64_t sum = 0;
            std::vector<uint8_t> chunk(kChunk);
            while (left > 0) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
                if (!cpu.ReadMem(addr, chunk.data(), n)) return fail(kStatusBusError);
                for (size_t i = 0; i < n; ++i) sum += chunk[i];
                addr += n;
                left -= n;
            }
            out.report = Report::Sum;
            out.sum = sum;
            job.done = true;
            return;
        }
        // A zero length, or a range of all $FF bytes, ends with status 0 and no report; a bus
        // error ends with status 2 and no address.
        case 2: {  // blank check
            uint64_t addr = args.start;
            uint64_t left = args.length;
            std::vector<uint8_t> chunk(kChunk);
            while (left > 0) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
                if (!cpu.ReadMem(addr, chunk.data(), n)) return fail(kStatusBusError);
                for (size_t i = 0; i < n; ++i) {
                    if (chunk[i] != 0xFF) {
                        out.report = Report::BlankFail;
                        out.address = addr + i;
                        out.found = chunk[i];
                        return fail(kStatusFlashFailure);
                    }
                }
                addr += n;
                left -= n;
            }
            job.done = true;
            return;
        }
        case 4: {  // verify, in chunks: the length comes from the host and may be anything
            const uint64_t length = args.length;
            // A buffer of reversed groups is read whole groups at a time.
            const size_t group = std::max(1u, args.bufferSwap);
            std::vector<uint8_t> expected(kChunk + 8), actual(kChunk);
            auto readExpected = [&](uint64_t done, size_t n) {
                const size_t whole = (n + group - 1) / group * group;
                if (!cpu.ReadMem(args.buffer + done, expected.data(), whole)) return false;
                Unswap(expected.data(), whole, args.bufferSwap);
                return true;
            };
            // The byte sum is checked over the whole buffer before any flash is compared, so a
            // buffer that fails it ends with status 2 and no mismatch report. The sum wraps at 32
            // bits, and a host sum of 0 turns the check off.
            uint32_t sum = 0;
            for (uint64_t done = 0; done < length;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, kChunk));
                if (!readExpected(done, n)) return fail(kStatusBusError);
                for (size_t i = 0; i < n; ++i) sum += expected[i];
                done += n;
            }
            if (args.byteSum && *args.byteSum != 0 && *args.byteSum != sum) return fail(kStatusBusError);
            for (uint64_t done = 0; done < length;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, kChunk));
                if (!readExpected(done, n) || !cpu.ReadMem(args.flash + done, actual.data(), n))
                    return fail(kStatusBusError);
                for (size_t i = 0; i < n; ++i) {
                    if (expected[i] != actual[i]) {
                        out.report = Report::VerifyFail;
                        out.address = args.flash + done + i;
                        out.expected = expected[i];
                        out.actual = actual[i];
                        return fail(kStatusFlashFailure);
                    }
                }
                done += n;
            }
            job.done = true;
            return;
        }
        case 3:
        case 5:
        case 6:
            break;  // program or erase below
        default:
            return fail(kStatusUnknownCommand);
    }

    // Only the program and erase commands look at valid.
    if (!args.valid) return fail(kStatusUnknownCommand);

    // Program or erase with the loaded command steps.
    const unsigned bus = job.tag.busWidth;
    if (!job.prepared) {
        job.prepared = true;
        // prepared is set before any check, so a failing preparation ends the job at once and is
        // never retried.
        if (args.stepTable != job.base + kStepTableOffset || args.stepCount > kMaxSteps || args.width == 0 ||
            args.width > 8)
            return fail(kStatusUnknownCommand);
        std::array<uint8_t, 8 * kMaxSteps> raw{};
        // Each step is 8 bytes, an address word then a data word, each in the CPU's byte order; on
        // big-endian, bytes 00 00 0A AA 00 00 00 AA give address stepHigh | $AAA and data $AA.
        if (args.stepCount > 0 && !cpu.ReadMem(args.stepTable, raw.data(), 8 * args.stepCount))
            return fail(kStatusBusError);
        // Step words lie in the CPU's own byte order.
        for (uint32_t i = 0; i < args.stepCount; ++i)
            job.steps.emplace_back(args.stepHigh | Native(cpu, &raw[8 * i], 4),
                                   static_cast<uint32_t>(Native(cpu, &raw[8 * i + 4], 4)));
        // The buffer is taken in chunks, so an absurd count ends at the first byte the
        // memory map does not hold instead of in one huge allocation.
        const uint64_t bytes = uint64_t{args.count} * args.width;
        std::array<uint8_t, kChunk> chunk{};
        for (uint64_t done = 0; done < bytes;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes - done, kChunk));
            if (!cpu.ReadMem(args.buffer + done, chunk.data(), n)) return fail(kStatusBusError);
            job.data.insert(job.data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
            done += n;
        }
        Unswap(job.data.data(), job.data.size(), args.bufferSwap);
        uint32_t sum = 0;
        for (uint8_t b : job.data) sum += b;
        if (args.byteSum && *args.byteSum != 0 && *args.byteSum != sum) return fail(kStatusBusError);
    }

    // Built on every call, so the bank is looked up once per poll and not once per cycle.
    BusPort port(cpu, args.flash);
    auto issueSteps = [&]() -> bool {
        for (const auto& [addr, data] : job.steps) {
            std::array<uint8_t, 8> b{};
            // Step data goes out at the tag's bus width and keeps only its low bytes, whatever
            // width the job was given.
            ToBytes(cpu, data, b.data(), bus);
            if (!port.Write(addr, b.data(), bus)) return false;
        }
        return true;
    };

    // Whether the chip at `addr` has finished and holds `expect` (width bytes).
    auto check = [&](uint64_t addr, const uint8_t* expect, unsigned width) -> Check {
        std::array<uint8_t, 8> a{}, b{};
        // Command 6 polls a status register: the job stays pending until every busy-mask bit is
        // set. The error bits are the mask shifted right by 2, 3 and 6, e.g. mask $80 gives $32.
        // The location is then sent $50 and $FF on every lane and read back for the data. With a
        // mask of 0, the location is never pending and no error bits are checked.
        if (args.command == 6) {
            if (!port.Read(addr, a.data(), width)) return Check::Fail;
            const uint64_t status = Native(cpu, a.data(), width);
            if (args.mask != 0 && (status & args.mask) != args.mask) return Check::Pending;
            const uint64_t errors = status & ((args.mask >> 2) | (args.mask >> 3) | (args.mask >> 6));
            WriteRepeated(port, addr, 0x50, width);
            WriteRepeated(port, addr, 0xFF, width);
            if (args.mask != 0 && errors != 0) return Check::Fail;
            if (!port.Read(addr, a.data(), width)) return Check::Fail;
            return std::equal(a.begin(), a.begin() + width, expect) ? Check::Ok : Check::Fail;
        }
        // Toggle-bit polling: two reads that agree mean the chip is back in read mode.
        if (!port.Read(addr, a.data(), width) || !port.Read(addr, b.data(), width)) return Check::Fail;
        if (a != b) {
            bool exceeded = false;
            for (unsigned i = 0; i < width; ++i) exceeded |= ((a[i] & b[i]) & 0x20) != 0;
            if (!exceeded) return Check::Pending;
            if (!port.Read(addr, a.data(), width) || !port.Read(addr, b.data(), width)) return Check::Fail;
            if (a != b) {
                WriteRepeated(port, addr, 0xF0, width);
                return Check::Fail;
            }
        }
        return std::equal(a.begin(), a.begin() + width, expect) ? Check::Ok : Check::Fail;
    };

    auto flashFail = [&](uint64_t addr) {
        out.report = Report::ProgramFail;
        out.address = addr;
        fail(kStatusFlashFailure);
    };
    // Pending past waitLimit polls fails at addr: with a wait limit of 20000 and waitStart 3, a
    // pending check on poll 20004 fails because 20004 - 3 > 20000. A plain pending result leaves
    // waiting set, so the next poll checks again without writing.
    auto waitFor = [&](uint64_t addr, const uint8_t* expect, unsigned width) -> bool {
        const Check c = check(addr, expect, width);
        if (c == Check::Pending) {
            if (job.polls - job.waitStart > waitLimit) flashFail(addr);
            return false;
        }
        job.waiting = false;
        if (c == Check::Fail) {
            flashFail(addr);
            return false;
        }
        return true;
    };

    // An erase counts as finished when the chip reads all $FF at the flash address, at the bus
    // width.
    const std::array<uint8_t, 8> blank = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (args.count == 0) {  // erase: the steps once, then wait for the chip at the flash address
        FlashBank* bank = cpu.FlashAt(args.flash);
        if (!job.issued) {
            if (bank) job.erasuresBefore = bank->Erasures();
            if (!issueSteps()) return fail(kStatusBusError);
            job.issued = true;
            job.waiting = true;
            job.waitStart = job.polls;
        }
        if (!waitFor(args.flash, blank.data(), bus)) return;
        // Blank where it looked is not enough: the chip must have erased something.
        if (bank && job.erasuresBefore && bank->Erasures() == job.erasuresBefore) return flashFail(args.flash);
        job.done = true;
        return;
    }

    // Page write sends the steps once, then every word, waits only on the last word, then reads
    // the whole page back. A mismatch is reported at the start of its word: width 2 and byte 5
    // give flash + 4.
    if (args.command == 5) {  // page write: the steps once, then the whole page
        if (!job.issued) {
            if (!issueSteps()) return fail(kStatusBusError);
            for (uint32_t i = 0; i < args.count; ++i)
                if (!port.Write(args.flash + uint64_t{i} * args.width, &job.data[size_t{i} * args.width],
                                  args.width))
                    return fail(kStatusBusError);
            job.issued = true;
            job.waiting = true;
            job.waitStart = job.polls;
        }
        // count is at least 1 here, because a count of 0 was taken as an erase above.
        const uint64_t last = args.flash + uint64_t{args.count - 1} * args.width;
        if (!waitFor(last, &job.data[size_t{args.count - 1} * args.width], args.width)) return;
        std::vector<uint8_t> back(job.data.size());
        if (!port.Read(args.flash, back.data(), back.size())) return fail(kStatusBusError);
        for (size_t i = 0; i < back.size(); ++i)
            if (back[i] != job.data[i]) return flashFail(args.flash + i - i % args.width);
        job.done = true;
        return;
    }

    // Each word gets the full step sequence and its own write. A word the chip accepts at once
    // lets the loop move on in the same poll; a pending word returns, and the loop resumes at
    // index on the next poll.
    while (job.index < args.count) {
        const uint64_t addr = args.flash + uint64_t{job.index} * args.width;
        const uint8_t* word = &job.data[size_t{job.index} * args.width];
        if (!job.waiting) {
            if (!issueSteps() || !port.Write(addr, word, args.width)) return fail(kStatusBusError);
            job.waiting = true;
            job.waitStart = job.polls;
        }
        if (!waitFor(addr, word, args.width)) return;
        ++job.index;
    }
    job.done = true;
}

// RunPolls and WaitLimit are set only when the board has a Routine section and the value parses;
// otherwise the runner keeps its own member defaults.
std::unique_ptr<ResidentRunner> MakeResidentRunner(const BoardConfig& board) {
    auto runner = std::make_unique<ResidentRunner>();
    if (const IniSection* s = board.Find("Routine")) {
        if (auto v = ParseBoardNumber(s->Get("RunPolls", "2"))) runner->runPolls = static_cast<unsigned>(*v);
        if (auto v = ParseBoardNumber(s->Get("WaitLimit", "20000"))) runner->waitLimit = static_cast<unsigned>(*v);
    }
    return runner;
}

namespace {
// Registered during static initialisation, so every board gets a resident runner built from its
// configuration.
const RegisterRoutineRunnerFactory kRunnerFactory([](const BoardConfig& board) -> std::unique_ptr<RoutineRunner> {
    return MakeResidentRunner(board);
});
}  // namespace

}  // namespace sim
