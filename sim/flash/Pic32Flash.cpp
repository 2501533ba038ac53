/*
 * Simulates the PIC32 on-chip flash as two kinds of bank. Pic32Array holds the bytes, which the
 * CPU reads like memory, and ignores bus writes. Pic32Controller models the NVM registers: an
 * NVMCON write that sets WR after the key sequence and with WREN calls StartOperation, which
 * checks the target and loads a poll count. Tick counts that down, and Complete then programs or
 * erases the array found among the board's flash banks. The controller finds no array until the
 * board extension at the end has called Connect.
 */
#include "flash/Pic32Flash.h"

#include "Board.h"
#include "Plugins.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace sim {

namespace {

// Keeps the low 29 bits, so the KSEG0 view $9D000000 and the KSEG1 view $BD000000 both give the
// physical $1D000000.
constexpr uint64_t kPhysicalMask = 0x1FFFFFFF;
// Used only by the erase-all operation to find which array to clear.
constexpr uint64_t kProgramFlash = 0x1D000000;  // physical start of the program flash

}  // namespace

// ---------------------------------------------------------------- array

Pic32Array::Pic32Array(uint64_t base, uint64_t pageSize, unsigned pages, uint64_t rowSize, bool boot)
    : base_(base), pageSize_(pageSize), rowSize_(rowSize), boot_(boot), bytes_(pageSize * pages, 0xFF) {}

void Pic32Array::Read(uint64_t addr, uint8_t* out, size_t len) { Peek(addr, out, len); }

// Stuck bits are applied on the copy and never stored. For example, stored $3C with low $01 and
// high $80 reads as ($3C & ~$01) | $80 = $BC. Read goes through here, so the CPU sees the faults
// as well.
void Pic32Array::Peek(uint64_t addr, uint8_t* out, size_t len) const {
    std::memcpy(out, &bytes_[addr - base_], len);
    for (const auto& [off, bits] : stuck_)
        if (off >= addr - base_ && off < addr - base_ + len) {
            uint8_t& b = out[off - (addr - base_)];
            b = static_cast<uint8_t>((b & ~bits.first) | bits.second);
        }
}

void Pic32Array::SetStuckBits(uint64_t addr, uint8_t low, uint8_t high) {
    // Clearing both masks drops the entry, so the map holds only bytes that still have a fault.
    if (low == 0 && high == 0) stuck_.erase(addr - base_);
    else stuck_[addr - base_] = {low, high};
}

// Writes the stored bytes directly, with no stuck-bit masking and no program or erase count.
void Pic32Array::Poke(uint64_t addr, const uint8_t* data, size_t len) {
    std::memcpy(&bytes_[addr - base_], data, len);
}

// Compares in physical space. For base $BD000000 and $80000 bytes, phys $1D07FFFC with len 4 gives
// $7FFFC + 4 = $80000, which is still inside.
bool Pic32Array::HoldsPhysical(uint64_t phys, uint64_t len) const {
    const uint64_t start = base_ & kPhysicalMask;
    return phys >= start && phys - start + len <= bytes_.size();
}

uint64_t Pic32Array::Offset(uint64_t phys) const { return phys - (base_ & kPhysicalMask); }

// ANDing can only clear bits. The counter goes up once per call, not once per byte.
void Pic32Array::Program(uint64_t offset, const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; ++i) bytes_[offset + i] &= data[i];
    ++programs;
}

void Pic32Array::ErasePage(uint64_t offset) {
    // Rounds down to the page start: pageSize $1000 and offset $1234 erase $1000..$1FFF.
    const uint64_t start = offset - offset % pageSize_;
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(start), pageSize_, uint8_t{0xFF});
    ++erases;
}

// Counts as a single erase, like one page.
void Pic32Array::EraseAll() {
    std::fill(bytes_.begin(), bytes_.end(), uint8_t{0xFF});
    ++erases;
}

// ---------------------------------------------------------------- controller

Pic32Array* Pic32Controller::ArrayAt(uint64_t phys, uint64_t len) const {
    // Before Connect there is no memory map, so every operation fails with WRERR in
    // StartOperation.
    if (!memory_) return nullptr;
    // The board maps the array at one of its views (physical, KSEG0 or KSEG1).
    for (const auto& bank : memory_->FlashBanks())
        if (auto* a = dynamic_cast<Pic32Array*>(bank.get()); a && a->HoldsPhysical(phys, len)) return a;
    return nullptr;
}

void Pic32Controller::Read(uint64_t addr, uint8_t* out, size_t len) { Peek(addr, out, len); }

// Each register takes 16 bytes: the value at +0 and CLR/SET/INV at +4/+8/+C. Offset $21 gives
// index 2 and byte 1, which is bits 8-15 of NVMADDR.
void Pic32Controller::Peek(uint64_t addr, uint8_t* out, size_t len) const {
    for (size_t i = 0; i < len; ++i) {
        const uint64_t off = addr - base_ + i;
        const unsigned index = static_cast<unsigned>(off / 16);
        const unsigned byte = static_cast<unsigned>(off % 4);
        // NVMKEY reads as 0; the CLR/SET/INV addresses read as 0.
        const uint32_t v = (off % 16) < 4 && index != 1 ? regs_[index] : 0;
        out[i] = static_cast<uint8_t>(v >> (8 * byte));  // little-endian registers
    }
}

// Pokes go through Write, so a debugger poke can advance the unlock or start an operation just
// like a CPU write.
void Pic32Controller::Poke(uint64_t addr, const uint8_t* data, size_t len) { Write(addr, data, len); }

// A 1-byte write of $5A at offset $31 gives index 3, op 0, value $5A00 and lanes $FF00; only that
// byte of NVMDATA changes. Bytes past the register's fourth byte are dropped.
void Pic32Controller::Write(uint64_t addr, const uint8_t* data, size_t len) {
    // Whole registers are written; a narrower write lands in its byte lanes.
    const uint64_t off = addr - base_;
    const unsigned index = static_cast<unsigned>(off / 16);
    const unsigned op = static_cast<unsigned>((off % 16) / 4);  // 0 write, 1 CLR, 2 SET, 3 INV
    uint32_t value = 0;
    uint32_t lanes = 0;
    for (size_t i = 0; i < len && (off % 4) + i < 4; ++i) {
        value |= uint32_t{data[i]} << (8 * ((off % 4) + i));
        lanes |= 0xFFu << (8 * ((off % 4) + i));
    }
    // Only plain writes merge with the old value. For CLR/SET/INV the unwritten lanes stay zero
    // and so leave those bits alone.
    if (op == 0 && lanes != 0xFFFFFFFFu) value = (regs_[index] & ~lanes) | value;
    WriteRegister(index, op, value);
}

void Pic32Controller::WriteRegister(unsigned index, unsigned op, uint32_t value) {
    if (index >= 5) return;
    if (index == 1) {  // NVMKEY: the unlock sequence
        if (op != 0) return;
        // CLR/SET/INV on NVMKEY neither advance nor reset the sequence. Any other plain value
        // restarts it from 0.
        if (value == kKey1) keyState_ = 1;
        else if (value == kKey2 && keyState_ == 1) keyState_ = 2;
        else keyState_ = 0;
        return;
    }
    uint32_t& r = Reg(index);
    uint32_t next = r;
    switch (op) {
        case 0: next = value; break;
        case 1: next = r & ~value; break;
        case 2: next = r | value; break;
        default: next = r ^ value; break;
    }
    // Writes to NVMADDR, NVMDATA and NVMSRCADDR leave keyState_ alone, so they may come between
    // the keys and the WR write.
    if (index != 0) {
        r = next;
        return;
    }
    // NVMCON: WR cannot be cleared by software while an operation runs, and only
    // starts one from clear, with the unlock and WREN.
    const bool wrWas = (r & kWR) != 0;
    const bool wrNow = (next & kWR) != 0;
    // While an operation runs, WR stays set whatever is written.
    if (wrWas) next |= kWR;
    if (!wrWas && wrNow) {
        // A WR attempt uses up the unlock whether or not it succeeds.
        const bool unlocked = keyState_ == 2 && (next & kWREN) != 0;
        keyState_ = 0;
        if (!unlocked) {
            // The other written bits, such as NVMOP and WREN, are kept.
            r = (next & ~kWR) | kWRERR;
            return;
        }
        r = next & ~(kWRERR | kLVDERR);
        StartOperation();
        return;
    }
    // Any NVMCON write that does not start an operation, even one made while WR is busy, cancels
    // the unlock.
    keyState_ = 0;
    r = next;
}

void Pic32Controller::StartOperation() {
    const unsigned nvmop = regs_[0] & 0xF;
    const uint64_t addr = regs_[2] & kPhysicalMask;
    unsigned polls = 0;
    bool ok = true;
    switch (nvmop) {
        case 0: break;
        case 1:
        case 3: {
            // Word program needs all 4 bytes inside one array. Row program only checks the first
            // byte here, and both need a word-aligned NVMADDR.
            Pic32Array* a = ArrayAt(addr, nvmop == 1 ? 4 : 1);
            ok = a && addr % 4 == 0;
            if (ok) polls = a->programPolls;
            break;
        }
        case 4: {
            Pic32Array* a = ArrayAt(addr, 1);
            ok = a != nullptr;
            if (ok) polls = a->erasePolls;
            break;
        }
        // Erase-all always takes 8 polls. The array is looked up only in Complete.
        case 5: polls = 8; break;
        // NVMOP 2 and 6..15 are refused. NVMOP 0 passes with 0 polls, so Complete only clears WR.
        default: ok = false; break;
    }
    if (!ok) {
        regs_[0] = (regs_[0] & ~kWR) | kWRERR;
        return;
    }
    pending_ = true;
    busy_ = polls;
    // With 0 polls the operation finishes inside the register write, so WR is never seen set.
    if (busy_ == 0) Complete();
}

// NVMCON and NVMADDR are read again here, so changes made while the operation was busy take
// effect.
void Pic32Controller::Complete() {
    pending_ = false;
    const unsigned nvmop = regs_[0] & 0xF;
    const uint64_t addr = regs_[2] & kPhysicalMask;
    bool ok = true;
    switch (nvmop) {
        case 1:
            if (Pic32Array* a = ArrayAt(addr, 4)) {
                // NVMDATA is stored little-endian: $11223344 becomes bytes $44 $33 $22 $11.
                const uint8_t word[4] = {static_cast<uint8_t>(regs_[3]), static_cast<uint8_t>(regs_[3] >> 8),
                                         static_cast<uint8_t>(regs_[3] >> 16), static_cast<uint8_t>(regs_[3] >> 24)};
                a->Program(a->Offset(addr), word, 4);
            }
            break;
        case 3:
            if (Pic32Array* a = ArrayAt(addr, 1)) {
                const uint64_t row = a->RowSize();
                // Rounds down to the row: with 512-byte rows, $1D000A04 becomes $1D000A00.
                const uint64_t start = addr - addr % row;
                std::vector<uint8_t> data(row);
                // The source is tried at its physical address, then in the KSEG1 view, then in the
                // KSEG0 view, until one Peek reports success.
                const uint64_t src = regs_[4] & kPhysicalMask;
                ok = a->HoldsPhysical(start, row) && memory_ &&
                     (memory_->Peek(src, data.data(), data.size()) ||
                      memory_->Peek(src | 0xA0000000, data.data(), data.size()) ||
                      memory_->Peek(src | 0x80000000, data.data(), data.size()));
                // If the row does not fit in the array or the source cannot be read, nothing is
                // programmed and WRERR is set below.
                if (ok) a->Program(a->Offset(start), data.data(), data.size());
            }
            break;
        case 4:
            // The page that holds NVMADDR is erased, whatever the address's position within it.
            if (Pic32Array* a = ArrayAt(addr, 1)) a->ErasePage(a->Offset(addr));
            break;
        case 5:
            // The program flash; boot flash keeps its contents.
            if (Pic32Array* a = ArrayAt(kProgramFlash, 1); a && !a->Boot()) a->EraseAll();
            break;
        default: break;
    }
    // WR always drops at the end. Only a failed row program also sets WRERR.
    regs_[0] &= ~kWR;
    if (!ok) regs_[0] |= kWRERR;
}

// One call stands for one status poll, and an operation completes on the tick that brings busy_ to
// 0.
void Pic32Controller::Tick() {
    if (!pending_) return;
    if (busy_ > 0) --busy_;
    if (busy_ == 0) Complete();
}

// ---------------------------------------------------------------- factory

namespace {

// The defaults give 128 pages of $1000 = 512 KB, and $1000 % 512 = 0 holds whole rows. A key that
// is not a number throws and becomes `error`.
std::unique_ptr<FlashBank> MakeArray(const IniSection& section, const BoardConfig&, std::string& error) {
    try {
        const uint64_t base = section.GetNumber("Base", 0xBD000000);
        const uint64_t pageSize = section.GetNumber("SectorSize", 0x1000);
        const uint64_t pages = section.GetNumber("SectorCount", 128);
        const uint64_t row = section.GetNumber("RowSize", 512);
        if (pageSize == 0 || pageSize % 4 != 0 || pages < 1 || pages > 4096 || pageSize * pages > (64u << 20) ||
            row == 0 || pageSize % row != 0) {
            error = "PIC32 flash needs SectorCount 1..4096 pages of a SectorSize that holds whole rows";
            return nullptr;
        }
        auto a = std::make_unique<Pic32Array>(base, pageSize, static_cast<unsigned>(pages), row,
                                              section.GetNumber("Boot", 0) != 0);
        // These defaults (1 and 3) replace the class's own (2 and 4) for banks built from a board
        // file.
        a->programPolls = static_cast<unsigned>(section.GetNumber("ProgramPolls", 1));
        a->erasePolls = static_cast<unsigned>(section.GetNumber("ErasePolls", 3));
        return a;
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

std::unique_ptr<FlashBank> MakeController(const IniSection& section, const BoardConfig&, std::string& error) {
    try {
        return std::make_unique<Pic32Controller>(section.GetNumber("Base", 0xBF80F400));
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

// Board files choose these with Family=PIC32 and Family=PIC32NVM.
const RegisterFlashFamilyAtStart kArray("PIC32", MakeArray);
const RegisterFlashFamilyAtStart kController("PIC32NVM", MakeController);
// Once the board is built, each controller finds the arrays it writes.
const RegisterBoardExtensionAtStart kConnect([](Board& board) {
    // Runs after every bank exists, so ArrayAt can see arrays declared after the controller.
    for (const auto& bank : board.Memory().FlashBanks())
        if (auto* c = dynamic_cast<Pic32Controller*>(bank.get())) c->Connect(&board.Memory());
});

}  // namespace

}  // namespace sim
