#include "routine/Runner.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "Plugins.h"

namespace sim {

namespace {

// The 68000 line: D0-D7 and A0-A7 numbered from d0 and a0.
RoutineRoles M68kRoles(int d0, int a0, int pc) {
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
    r.blankFailAddress = A(3);
    r.blankFailBias = 1;
    r.width = D(2);
    r.count = D(3);
    r.stepCount = D(4);
    r.byteSum = D(5);
    r.width2 = D(6);
    r.buffer = A(3);
    r.flash = A(4);
    r.stepTable = A(5);
    r.busyMask = A(6);
    r.programFail = A(4);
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

RoutineRoles RolesFor(uint8_t family) {
    switch (family) {
        case routine::kFidoA: return M68kRoles(0x8000, 0x8008, 0x8011);
        case routine::kColdFire: return M68kRoles(0, 8, 21);
        default: return M68kRoles(0, 8, 16);
    }
}

std::mutex& FamiliesMutex() {
    static std::mutex m;
    return m;
}
std::vector<RoutineFamily>& Families() {
    static std::vector<RoutineFamily> families;
    return families;
}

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

constexpr uint64_t kStepTableOffset = 976;
constexpr unsigned kMaxSteps = 6;
constexpr size_t kChunk = 4096;  // bytes the executor reads from target memory at once

enum class Check { Pending, Ok, Fail };

}  // namespace

void RegisterRoutineFamily(RoutineFamily family) {
    std::lock_guard lock(FamiliesMutex());
    Families().push_back(std::move(family));
}

struct ResidentRunner::Job {
    routine::Tag tag;
    RoutineRoles map{};
    uint64_t base = 0;
    uint32_t command = 0;
    unsigned polls = 0;
    bool done = false;
    // results
    uint32_t status = kStatusOk;
    std::vector<std::pair<int, uint32_t>> results;  // register index, value
    // program / erase
    uint32_t width = 0;
    uint32_t count = 0;
    uint64_t flash = 0;
    uint32_t mask = 0;
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    std::vector<uint8_t> data;
    uint32_t index = 0;
    bool waiting = false;
    bool issued = false;
    bool loaded = false;
    unsigned waitStart = 0;
    uint64_t waitAddr = 0;
};

namespace {

bool BigEndian(CpuContext& cpu) { return cpu.BigEndian(); }

uint64_t Native(CpuContext& cpu, const uint8_t* b, unsigned n) {
    uint64_t v = 0;
    if (BigEndian(cpu))
        for (unsigned i = 0; i < n; ++i) v = (v << 8) | b[i];
    else
        for (unsigned i = n; i-- > 0;) v = (v << 8) | b[i];
    return v;
}

void ToBytes(CpuContext& cpu, uint64_t v, uint8_t* b, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        const unsigned shift = BigEndian(cpu) ? 8 * (n - 1 - i) : 8 * i;
        b[i] = static_cast<uint8_t>(v >> shift);
    }
}

// A command byte repeated over every byte of a bus word, so every chip lane of
// any width sees it in its low byte.
bool WriteRepeated(CpuContext& cpu, uint64_t addr, uint8_t byte, unsigned width) {
    std::array<uint8_t, 8> b{};
    b.fill(byte);
    return cpu.WriteMem(addr, b.data(), width);
}

}  // namespace

ResidentRunner::ResidentRunner() = default;
ResidentRunner::~ResidentRunner() = default;

namespace {

// The tagged image at `at`, when there is a whole one with a matching CRC.
std::optional<routine::Tag> TagAt(CpuContext& cpu, uint64_t at) {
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

bool ResidentRunner::Start(CpuContext& cpu, uint64_t pc) {
    job_.reset();
    own_.reset();
    runAway_ = false;
    // The routine's entry, or where its entry branch over the tag lands (a CPU that
    // was single-stepped once from the entry).
    uint64_t base = pc;
    std::optional<routine::Tag> found = TagAt(cpu, pc);
    if (!found && pc >= routine::kHeaderSize) {
        base = pc - routine::kHeaderSize;
        found = TagAt(cpu, base);
    }
    if (!found) return false;
    const routine::Tag tag = *found;
    if ((tag.littleEndian != 0) == cpu.BigEndian()) return false;  // built for the other byte order

    RoutineRoles roles{};
    if (tag.family <= routine::kColdFire) {
        if (!routine::FamilyFitsCpu(tag.family, cpu.CpuType())) return false;
        roles = RolesFor(tag.family);
    } else {
        const std::optional<RoutineFamily> family = FindFamily(tag.family);
        if (!family || (cpu.CpuType() >= 0 && family->fits && !family->fits(tag.family, cpu.CpuType())))
            return false;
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
        if (!family->commonJobs) return false;
        roles = family->roles;
    }

    auto job = std::make_unique<Job>();
    job->tag = tag;
    job->map = roles;
    job->base = base;
    job->command = static_cast<uint32_t>(cpu.Reg(roles.command));
    lastTag = tag;
    lastCommand = job->command;
    ++jobs;
    job_ = std::move(job);
    staleLeft_ = faults.staleStopPolls;
    return true;
}

bool ResidentRunner::StaleStopped() {
    if ((!job_ && !own_) || staleLeft_ == 0) return false;
    --staleLeft_;
    return true;
}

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

void ResidentRunner::Finish(CpuContext& cpu) {
    Job& job = *job_;
    for (const auto& [reg, value] : job.results) cpu.SetReg(reg, value);
    uint32_t status = job.status;
    if (faults.interruptedStatus != 0) status = faults.interruptedStatus;
    cpu.SetReg(job.map.status, status);
    cpu.SetReg(job.map.pc, job.base + job.tag.haltOffset);
}

void ResidentRunner::Advance(CpuContext& cpu) {
    Job& job = *job_;
    const RoutineRoles& r = job.map;
    auto reg = [&](int index) { return static_cast<uint32_t>(cpu.Reg(index)); };
    auto fail = [&](uint32_t status) {
        job.status = status;
        job.done = true;
    };

    switch (job.command) {
        case 0:  // self-test
            job.results = {{r.signature[0], 0xD1}, {r.signature[1], 0xD2}, {r.signature[2], 0xA1}, {r.signature[3], 0xA2}};
            job.done = true;
            return;
        case 1: {  // checksum of `length` bytes from `start`
            uint64_t addr = reg(r.start);
            uint64_t left = reg(r.length);
            uint32_t sum = 0;
            std::vector<uint8_t> chunk(kChunk);
            while (left > 0) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
                if (!cpu.ReadMem(addr, chunk.data(), n)) return fail(kStatusBusError);
                for (size_t i = 0; i < n; ++i) sum += chunk[i];
                addr += n;
                left -= n;
            }
            job.results = {{r.result, sum}};
            job.done = true;
            return;
        }
        case 2: {  // blank check of `length` bytes from `start`
            uint64_t addr = reg(r.start);
            uint64_t left = reg(r.length);
            std::vector<uint8_t> chunk(kChunk);
            while (left > 0) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
                if (!cpu.ReadMem(addr, chunk.data(), n)) return fail(kStatusBusError);
                for (size_t i = 0; i < n; ++i) {
                    if (chunk[i] != 0xFF) {
                        job.results = {{r.blankFailAddress, static_cast<uint32_t>(addr + i + r.blankFailBias)},
                                       {r.result, (reg(r.result) & ~0xFFu) | chunk[i]}};
                        return fail(kStatusFlashFailure);
                    }
                }
                addr += n;
                left -= n;
            }
            job.done = true;
            return;
        }
        case 4: {  // verify D3 bytes at A3 against the buffer at A4
            // Worked through in chunks: the count comes from the host and may be anything.
            const uint32_t length = reg(r.verifyLength);
            const uint64_t flash = reg(r.verifyFlash);
            const uint64_t buffer = reg(r.verifyBuffer);
            std::vector<uint8_t> expected(kChunk), actual(kChunk);
            uint32_t sum = 0;
            for (uint64_t done = 0; done < length;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, kChunk));
                if (!cpu.ReadMem(buffer + done, expected.data(), n)) return fail(kStatusBusError);
                for (size_t i = 0; i < n; ++i) sum += expected[i];
                done += n;
            }
            const uint32_t byteSum = reg(r.verifySum);
            if (byteSum != 0 && byteSum != sum) return fail(kStatusBusError);
            for (uint64_t done = 0; done < length;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, kChunk));
                if (!cpu.ReadMem(buffer + done, expected.data(), n) || !cpu.ReadMem(flash + done, actual.data(), n))
                    return fail(kStatusBusError);
                for (size_t i = 0; i < n; ++i) {
                    if (expected[i] != actual[i]) {
                        job.results = {{r.verifyFailAddress, static_cast<uint32_t>(flash + done + i + r.verifyFailBias)},
                                       {r.verifyExpected, (reg(r.verifyExpected) & ~0xFFu) | expected[i]},
                                       {r.verifyActual, (reg(r.verifyActual) & ~0xFFu) | actual[i]}};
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

    // Program or erase with the loaded command steps.
    const unsigned bus = job.tag.busWidth;
    if (!job.loaded) {
        job.loaded = true;
        job.width = reg(r.width);
        job.count = reg(r.count);
        job.flash = reg(r.flash);
        job.mask = reg(r.busyMask);
        const uint32_t stepCount = reg(r.stepCount);
        const uint64_t table = reg(r.stepTable);
        if (table != job.base + kStepTableOffset || stepCount > kMaxSteps || job.width == 0 || job.width > 8 ||
            job.width != reg(r.width2))
            return fail(kStatusUnknownCommand);
        std::array<uint8_t, 8 * kMaxSteps> raw{};
        if (stepCount > 0 && !cpu.ReadMem(table, raw.data(), 8 * stepCount)) return fail(kStatusBusError);
        for (uint32_t i = 0; i < stepCount; ++i)
            job.steps.emplace_back(static_cast<uint32_t>(Native(cpu, &raw[8 * i], 4)),
                                   static_cast<uint32_t>(Native(cpu, &raw[8 * i + 4], 4)));
        // The buffer is taken in chunks, so an absurd count ends at the first byte the
        // memory map does not hold instead of in one huge allocation.
        const uint64_t bytes = uint64_t{job.count} * job.width;
        const uint64_t buffer = reg(r.buffer);
        std::array<uint8_t, kChunk> chunk{};
        for (uint64_t done = 0; done < bytes;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes - done, kChunk));
            if (!cpu.ReadMem(buffer + done, chunk.data(), n)) return fail(kStatusBusError);
            job.data.insert(job.data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
            done += n;
        }
        uint32_t sum = 0;
        for (uint8_t b : job.data) sum += b;
        const uint32_t byteSum = reg(r.byteSum);
        if (byteSum != 0 && byteSum != sum) return fail(kStatusBusError);
    }

    auto issueSteps = [&]() -> bool {
        for (const auto& [addr, data] : job.steps) {
            std::array<uint8_t, 8> b{};
            ToBytes(cpu, data, b.data(), bus);
            if (!cpu.WriteMem(addr, b.data(), bus)) return false;
        }
        return true;
    };

    // Whether the chip at `addr` has finished and holds `expect` (width bytes).
    auto check = [&](uint64_t addr, const uint8_t* expect, unsigned width) -> Check {
        std::array<uint8_t, 8> a{}, b{};
        if (job.command == 6) {
            if (!cpu.ReadMem(addr, a.data(), width)) return Check::Fail;
            const uint64_t status = Native(cpu, a.data(), width);
            if (job.mask != 0 && (status & job.mask) != job.mask) return Check::Pending;
            const uint64_t errors = status & ((uint64_t{job.mask} >> 2) | (job.mask >> 3) | (job.mask >> 6));
            WriteRepeated(cpu, addr, 0x50, width);
            WriteRepeated(cpu, addr, 0xFF, width);
            if (job.mask != 0 && errors != 0) return Check::Fail;
            if (!cpu.ReadMem(addr, a.data(), width)) return Check::Fail;
            return std::equal(a.begin(), a.begin() + width, expect) ? Check::Ok : Check::Fail;
        }
        // Toggle-bit polling: two reads that agree mean the chip is back in read mode.
        if (!cpu.ReadMem(addr, a.data(), width) || !cpu.ReadMem(addr, b.data(), width)) return Check::Fail;
        if (a != b) {
            bool exceeded = false;
            for (unsigned i = 0; i < width; ++i) exceeded |= ((a[i] & b[i]) & 0x20) != 0;
            if (!exceeded) return Check::Pending;
            if (!cpu.ReadMem(addr, a.data(), width) || !cpu.ReadMem(addr, b.data(), width)) return Check::Fail;
            if (a != b) {
                WriteRepeated(cpu, addr, 0xF0, width);
                return Check::Fail;
            }
        }
        return std::equal(a.begin(), a.begin() + width, expect) ? Check::Ok : Check::Fail;
    };

    auto flashFail = [&](uint64_t addr) {
        job.results = {{r.programFail, static_cast<uint32_t>(addr)}};
        fail(kStatusFlashFailure);
    };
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

    const std::array<uint8_t, 8> blank = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (job.count == 0) {  // erase: the steps once, then wait for the chip at the flash address
        if (!job.issued) {
            if (!issueSteps()) return fail(kStatusBusError);
            job.issued = true;
            job.waiting = true;
            job.waitStart = job.polls;
        }
        if (waitFor(job.flash, blank.data(), bus)) job.done = true;
        return;
    }

    if (job.command == 5) {  // page write: the steps once, then the whole page
        if (!job.issued) {
            if (!issueSteps()) return fail(kStatusBusError);
            for (uint32_t i = 0; i < job.count; ++i)
                if (!cpu.WriteMem(job.flash + uint64_t{i} * job.width, &job.data[size_t{i} * job.width], job.width))
                    return fail(kStatusBusError);
            job.issued = true;
            job.waiting = true;
            job.waitStart = job.polls;
        }
        const uint64_t last = job.flash + uint64_t{job.count - 1} * job.width;
        if (!waitFor(last, &job.data[size_t{job.count - 1} * job.width], job.width)) return;
        std::vector<uint8_t> back(job.data.size());
        if (!cpu.ReadMem(job.flash, back.data(), back.size())) return fail(kStatusBusError);
        for (size_t i = 0; i < back.size(); ++i)
            if (back[i] != job.data[i]) return flashFail(job.flash + i - i % job.width);
        job.done = true;
        return;
    }

    while (job.index < job.count) {
        const uint64_t addr = job.flash + uint64_t{job.index} * job.width;
        const uint8_t* word = &job.data[size_t{job.index} * job.width];
        if (!job.waiting) {
            if (!issueSteps() || !cpu.WriteMem(addr, word, job.width)) return fail(kStatusBusError);
            job.waiting = true;
            job.waitStart = job.polls;
        }
        if (!waitFor(addr, word, job.width)) return;
        ++job.index;
    }
    job.done = true;
}

std::unique_ptr<ResidentRunner> MakeResidentRunner(const BoardConfig& board) {
    auto runner = std::make_unique<ResidentRunner>();
    if (const IniSection* s = board.Find("Routine")) {
        if (auto v = ParseBoardNumber(s->Get("RunPolls", "2"))) runner->runPolls = static_cast<unsigned>(*v);
        if (auto v = ParseBoardNumber(s->Get("WaitLimit", "20000"))) runner->waitLimit = static_cast<unsigned>(*v);
    }
    return runner;
}

namespace {
const RegisterRoutineRunnerFactory kRunnerFactory([](const BoardConfig& board) -> std::unique_ptr<RoutineRunner> {
    return MakeResidentRunner(board);
});
}  // namespace

}  // namespace sim
