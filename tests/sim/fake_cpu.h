/*
 * Implements sim::CpuContext for tests of routine executors without a board. Registers live in a
 * map, where a missing register reads 0 and a write keeps only the low 32 bits. Each memory access
 * tries the RAM vector at ramBase_ first, then the flash bank if it holds the whole range, and
 * otherwise fails.
 */
#pragma once
// A CPU for the routine executors without a board: registers by number, one RAM
// region at kRam and one flash bank of the test's choosing.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Hooks.h"

namespace simtest {

template <class Bank>
class FakeCpu : public sim::CpuContext {
public:
    static constexpr uint64_t kRam = 0x100000;

    FakeCpu(int cpuType, bool big, std::unique_ptr<Bank> flash, uint64_t ram = kRam, size_t ramBytes = 0x2000)
        : cpuType_(cpuType), big_(big), flash_(std::move(flash)), ramBase_(ram), ram_(ramBytes, 0) {}
    bool BigEndian() const override { return big_; }
    uint64_t Reg(int index) const override {
        auto it = regs.find(index);
        return it == regs.end() ? 0 : it->second;
    }
    // A value of 0x100000005 is stored as 5.
    void SetReg(int index, uint64_t value) override { regs[index] = value & 0xFFFFFFFFu; }
    bool ReadMem(uint64_t addr, uint8_t* out, size_t len) override {
        if (InRam(addr, len)) {
            std::copy_n(&ram_[addr - ramBase_], len, out);
            return true;
        }
        // A range lying partly in RAM and partly in flash matches neither test, so the access
        // fails.
        if (flash_ && flash_->Contains(addr, len)) {
            flash_->Read(addr, out, len);
            return true;
        }
        return false;
    }
    bool WriteMem(uint64_t addr, const uint8_t* data, size_t len) override {
        if (InRam(addr, len)) {
            std::copy_n(data, len, &ram_[addr - ramBase_]);
            return true;
        }
        if (flash_ && flash_->Contains(addr, len)) {
            flash_->Write(addr, data, len);
            return true;
        }
        return false;
    }
    sim::FlashBank* Flash() override { return flash_.get(); }
    int CpuType() const override { return cpuType_; }

    Bank& Bank_() { return *flash_; }
    // The caller must keep addr and the bytes inside the RAM region.
    void Load(uint64_t addr, const std::vector<uint8_t>& bytes) {
        std::copy(bytes.begin(), bytes.end(), &ram_[addr - ramBase_]);
    }

    std::map<int, uint64_t> regs;

private:
    // The whole range must fit: with base 0x100000 and 0x2000 bytes, 0x101FFC takes 4 bytes but
    // not 5.
    bool InRam(uint64_t addr, size_t len) const { return addr >= ramBase_ && addr + len <= ramBase_ + ram_.size(); }
    int cpuType_;
    bool big_;
    std::unique_ptr<Bank> flash_;
    uint64_t ramBase_;
    std::vector<uint8_t> ram_;
};

}  // namespace simtest
