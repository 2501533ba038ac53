// The PIC32 routine's program and erase job: everything goes through the flash
// controller's registers as the CPU sees them (NVMCON at r11, the others above it),
// one operation at a time:
//   NVMADDR := physical flash address; (word) NVMDATA := the word, (row)
//   NVMSRCADDR := physical address of the row's data in RAM;
//   NVMCON := the operation (WREN and NVMOP); NVMKEY := r4; NVMKEY := r6;
//   NVMCONSET := WR; wait until WR reads clear; WRERR or LVDERR: flash failure at
//   the address; NVMCONCLR := WREN; (program) read the word or row back and compare.
// The buffer holds the words with their bytes reversed (the engine's download
// order); each is turned back before it goes to NVMDATA, and a row's words are
// turned back in place before the controller reads the row from the buffer.
// r2's NVMOP says the program: 1 every word on its own; 3 (row program, with the row
// size in bytes in r12, a power of two) every whole row of the range in one
// operation and the words of a partly covered row at either end on their own, so
// that the bytes of those rows outside the range are never written.
#include <algorithm>
#include <array>
#include <vector>

#include "routine/MipsRoutine.h"
#include "routine/Runner.h"

namespace sim {

namespace {

constexpr uint64_t kPhysicalMask = 0x1FFFFFFF;
constexpr uint32_t kWR = 0x8000, kWREN = 0x4000, kErrors = 0x3000;
constexpr uint32_t kFlashFailure = 0xFFFF, kBadJob = 1, kBusError = 2;
constexpr uint32_t kWordProgram = 1, kRowProgram = 3, kOperation = 0xF;

class Pic32Job : public RoutineJob {
public:
    Pic32Job(CpuContext& cpu, uint64_t halt)
        : halt_(halt),
          command_(static_cast<uint32_t>(cpu.Reg(7))),
          nvmcon_(cpu.Reg(11) & 0xFFFFFFFFull),
          value_(static_cast<uint32_t>(cpu.Reg(2))),
          key1_(static_cast<uint32_t>(cpu.Reg(4))),
          key2_(static_cast<uint32_t>(cpu.Reg(6))),
          flash_(cpu.Reg(9) & 0xFFFFFFFFull),
          buffer_(cpu.Reg(8) & 0xFFFFFFFFull),
          words_(static_cast<uint32_t>(((cpu.Reg(3) & 0xFFFFFFFFull) + 3) / 4)),
          erase_(command_ == 6),
          rowWords_(!erase_ && (value_ & kOperation) == kRowProgram ? static_cast<uint32_t>(cpu.Reg(12) / 4) : 0) {}

    uint32_t Command() const override { return command_; }

    bool Finish(CpuContext& cpu, uint32_t forcedStatus) override {
        if (failed_) cpu.SetReg(3, address_);
        cpu.SetReg(5, forcedStatus != 0 ? forcedStatus : status_);
        cpu.SetReg(536, halt_);
        return true;
    }

    bool Advance(CpuContext& cpu, unsigned poll, unsigned waitLimit) override {
        if (!erase_ && (value_ & kOperation) == kRowProgram && (rowWords_ == 0 || (rowWords_ & (rowWords_ - 1)) != 0))
            return Done(kBadJob);
        for (;;) {
            if (!erase_ && index_ >= words_) return Done(0);
            const uint64_t addr = flash_ + uint64_t{index_} * 4;
            if (!waiting_) {
                const uint32_t n = WordsOfNextOperation(addr);
                if (n == 0) {
                    // One word.
                    uint32_t word = 0;
                    if (!erase_) {
                        std::array<uint8_t, 4> b{};
                        if (!cpu.ReadMem(buffer_ + uint64_t{index_} * 4, b.data(), 4)) return Done(kBusError);
                        word = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
                        expected_.assign({static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                          static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)});
                    }
                    const uint32_t op = erase_ ? value_ : (value_ & ~kOperation) | kWordProgram;
                    if (!Put(cpu, 0x20, static_cast<uint32_t>(addr & kPhysicalMask)) ||
                        (!erase_ && !Put(cpu, 0x30, word)) || !Put(cpu, 0x00, op))
                        return Done(kBusError);
                    step_ = 1;
                } else {
                    // A whole row: its words turned back in the buffer, which the
                    // controller then reads as the row's bytes.
                    const uint64_t at = buffer_ + uint64_t{index_} * 4;
                    expected_.resize(size_t{n} * 4);
                    if (!cpu.ReadMem(at, expected_.data(), expected_.size())) return Done(kBusError);
                    for (size_t w = 0; w < expected_.size(); w += 4)
                        std::reverse(expected_.begin() + static_cast<std::ptrdiff_t>(w),
                                     expected_.begin() + static_cast<std::ptrdiff_t>(w + 4));
                    if (!cpu.WriteMem(at, expected_.data(), expected_.size()) ||
                        !Put(cpu, 0x20, static_cast<uint32_t>(addr & kPhysicalMask)) ||
                        !Put(cpu, 0x40, static_cast<uint32_t>(at & kPhysicalMask)) || !Put(cpu, 0x00, value_))
                        return Done(kBusError);
                    step_ = n;
                }
                if (!Put(cpu, 0x10, key1_) || !Put(cpu, 0x10, key2_) || !Put(cpu, 0x08, kWR)) return Done(kBusError);
                waiting_ = true;
                waitStart_ = poll;
            }
            uint32_t con = 0;
            if (!Get(cpu, 0x00, con)) return Done(kBusError);
            if (con & kWR) {
                if (poll - waitStart_ > waitLimit) return Fail(addr);
                return false;
            }
            waiting_ = false;
            Put(cpu, 0x04, kWREN);
            if (con & kErrors) return Fail(addr);
            if (erase_) return Done(0);
            std::vector<uint8_t> back(expected_.size());
            if (!cpu.ReadMem(addr, back.data(), back.size())) return Done(kBusError);
            for (size_t i = 0; i < back.size(); ++i)
                if (back[i] != expected_[i]) return Fail(addr + i / 4 * 4);
            index_ += step_;
        }
    }

private:
    // Words the next operation programs: a whole row when row programming is asked
    // for and the rest of the range covers the row at `addr` from its start, else 0
    // (one word on its own).
    uint32_t WordsOfNextOperation(uint64_t addr) const {
        if (erase_ || rowWords_ == 0) return 0;
        const uint64_t rowBytes = uint64_t{rowWords_} * 4;
        if ((addr & kPhysicalMask) % rowBytes != 0 || words_ - index_ < rowWords_) return 0;
        return rowWords_;
    }
    bool Put(CpuContext& cpu, unsigned offset, uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
        return cpu.WriteMem(nvmcon_ + offset, b, 4);
    }
    bool Get(CpuContext& cpu, unsigned offset, uint32_t& v) {
        uint8_t b[4];
        if (!cpu.ReadMem(nvmcon_ + offset, b, 4)) return false;
        v = uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
        return true;
    }
    bool Done(uint32_t status) {
        status_ = status;
        return true;
    }
    bool Fail(uint64_t addr) {
        failed_ = true;
        address_ = addr;
        return Done(kFlashFailure);
    }

    uint64_t halt_;
    uint32_t command_;
    uint32_t status_ = 0;
    bool failed_ = false;
    uint64_t address_ = 0;
    uint64_t nvmcon_;
    uint32_t value_, key1_, key2_;
    uint64_t flash_, buffer_;
    uint32_t words_;
    bool erase_;
    uint32_t rowWords_;  // row programming: words of a row; 0 every word on its own
    uint32_t index_ = 0;
    uint32_t step_ = 1;  // words of the running operation
    std::vector<uint8_t> expected_;  // the bytes the running operation is to leave
    bool waiting_ = false;
    unsigned waitStart_ = 0;
};

}  // namespace

std::unique_ptr<RoutineJob> MakePic32Job(CpuContext& cpu, const routine::Tag& tag, uint64_t base) {
    const uint64_t command = cpu.Reg(7);
    if (cpu.Reg(11) == 0 || (command != 3 && command != 6)) return nullptr;  // the common contract
    return std::make_unique<Pic32Job>(cpu, base + tag.haltOffset);
}

}  // namespace sim
