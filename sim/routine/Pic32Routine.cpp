// The PIC32 routine's program and erase job: everything goes through the flash
// controller's registers as the CPU sees them (NVMCON at r11, the others above it),
// one operation at a time:
//   NVMADDR := physical flash address; (program) NVMDATA := the word;
//   NVMCON := r2 (WREN and NVMOP); NVMKEY := r4; NVMKEY := r6; NVMCONSET := WR;
//   wait until WR reads clear; WRERR or LVDERR: flash failure at the address;
//   NVMCONCLR := WREN; (program) read the word back and compare.
// The buffer holds the words with their bytes reversed (the engine's download
// order); each is turned back before it goes to NVMDATA.
#include <array>

#include "routine/MipsRoutine.h"
#include "routine/Runner.h"

namespace sim {

namespace {

constexpr uint64_t kPhysicalMask = 0x1FFFFFFF;
constexpr uint32_t kWR = 0x8000, kWREN = 0x4000, kErrors = 0x3000;
constexpr uint32_t kFlashFailure = 0xFFFF, kBusError = 2;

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
          erase_(command_ == 6) {}

    uint32_t Command() const override { return command_; }

    bool Finish(CpuContext& cpu, uint32_t forcedStatus) override {
        if (failed_) cpu.SetReg(3, address_);
        cpu.SetReg(5, forcedStatus != 0 ? forcedStatus : status_);
        cpu.SetReg(536, halt_);
        return true;
    }

    bool Advance(CpuContext& cpu, unsigned poll, unsigned waitLimit) override {
        for (;;) {
            if (!erase_ && index_ >= words_) return Done(0);
            const uint64_t addr = flash_ + uint64_t{index_} * 4;
            if (!waiting_) {
                uint32_t word = 0;
                if (!erase_) {
                    std::array<uint8_t, 4> b{};
                    if (!cpu.ReadMem(buffer_ + uint64_t{index_} * 4, b.data(), 4)) return Done(kBusError);
                    word = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
                    expected_ = word;
                }
                if (!Put(cpu, 0x20, static_cast<uint32_t>(addr & kPhysicalMask)) ||
                    (!erase_ && !Put(cpu, 0x30, word)) || !Put(cpu, 0x00, value_) || !Put(cpu, 0x10, key1_) ||
                    !Put(cpu, 0x10, key2_) || !Put(cpu, 0x08, kWR))
                    return Done(kBusError);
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
            std::array<uint8_t, 4> b{};
            if (!cpu.ReadMem(addr, b.data(), 4)) return Done(kBusError);
            const uint32_t back = uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
            if (back != expected_) return Fail(addr);
            ++index_;
        }
    }

private:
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
    uint32_t index_ = 0;
    uint32_t expected_ = 0;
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
