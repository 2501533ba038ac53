// The MPC5554 internal flash through the vendor's flash driver images (CPU type 87
// with the command section "FREESCALE:MPC5554"). Each driver function is a small
// image file named in flash.ini; the engine loads the one an operation needs at B,
// passes its arguments in r3 upwards (r1 the stack), runs it, and the return
// breakpoint at $40000600 brings the core back; the driver's return code is in r3.
//
// Target RAM, all of it within 4 KB from B as every routine's runs: B the image (below
// the configuration block), B + 800 the configuration block (ten words), B + 1000 the
// stack, B + 1100 the checksum or the blank check's failing address, B + 1104 its
// failing data, B + $A00 the data of program and verify (1 KB at most), B + $E00
// verify's failing address, B + $E10 the flash data and B + $E20 the source data there.
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "files/LargeIniFile.h"
#include "files/ReadS19.h"
#include "target/Probe.h"
#include "target/RoutineLimits.h"
#include "target/TargtCom.h"

namespace {

constexpr uint16_t kR0 = 2048;
constexpr int kPcSlot = 32;
constexpr uint32_t kReturnBreakpoint = 0x40000600;
constexpr uint32_t kConfigOffset = 800;
constexpr uint32_t kStackOffset = 1000;
constexpr uint32_t kResultOffset = 1100;
constexpr uint32_t kFailDataOffset = 1104;
constexpr uint32_t kSourceOffset = 0xA00;
constexpr uint32_t kVerifyFailOffset = 0xE00;
constexpr uint32_t kVerifyFlashOffset = 0xE10;
constexpr uint32_t kVerifySourceOffset = 0xE20;
// The most data a program or verify call takes (up to the verify results).
constexpr uint32_t kMaxSourceBytes = kVerifyFailOffset - kSourceOffset;
static_assert(kVerifySourceOffset + 8 <= bh::kDefaultTargetRamSize && kVerifySourceOffset + 8 <= bh::kMpc5554DriverRamBytes);
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Status polls the lock-setting driver may take before the engine gives up on it.
constexpr int kLockPollLimit = 2000;

// Unlock passwords of the lock registers, by lock indicator (2-6).
uint32_t LockPassword(uint32_t indicator) {
    switch (indicator) {
        case 2:
        case 4: return 0xA1A11111u;  // LMLR
        case 3:
        case 5: return 0xC3C33333u;  // SLMLR
        default: return 0xB2B22222u;  // HLR
    }
}

struct BlockRow {
    uint32_t start;
    int reg;  // 5 low, 6 mid, 7 high
    uint32_t bit;
};

const BlockRow kBlockMap[] = {
    {0x00000, 5, 0x1},    {0x04000, 5, 0x2},    {0x10000, 5, 0x4},    {0x1C000, 5, 0x8},    {0x20000, 5, 0x10},
    {0x30000, 5, 0x20},   {0x40000, 6, 0x1},    {0x60000, 6, 0x2},    {0x80000, 7, 0x1},    {0x0A0000, 7, 0x2},
    {0x0C0000, 7, 0x4},   {0x0E0000, 7, 0x8},   {0x100000, 7, 0x10},  {0x120000, 7, 0x20},  {0x140000, 7, 0x40},
    {0x160000, 7, 0x80},  {0x180000, 7, 0x100}, {0x1A0000, 7, 0x200}, {0x1C0000, 7, 0x400}, {0x1E0000, 7, 0x800},
};

}  // namespace

std::string TFlashProbe::SsdErrorText(uint32_t Code) {
    const uint32_t c = Code & 0xFFFF;
    if (c & 0x1) return "RWE bit is set before flash operation";
    if (c & 0x2) return "EER bit is set before flash operation";
    if (c & 0x4) return "Program/erase for all blocks disabled";
    if (c & 0x8) return "Program/erase for boot block is disabled";
    if (c & 0x10) return "The SSD cannot operate on this part ID";
    if (c & 0x20) return "The flash module is disabled";
    if ((c & 0x700) == 0x700) return "Source : Flash Content mismatch";
    // $B00 holds the bits of $900: the password error is told first.
    if ((c & 0xB00) == 0xB00) return "Invalid Block Lock/Unlock Password";
    if ((c & 0x900) == 0x900) return "Read-while-write error occurred";
    if ((c & 0x300) == 0x300) return "High voltage operation is already in progress";
    if ((c & 0x500) == 0x500) return "The erase operation is unsuccessful.";
    if ((c & 0x600) == 0x600) return "Non-blank Flash memory location encountered";
    if (c & 0x100) return "Alignment Error";
    if (c & 0x200) return "Address Range Error";
    if (c & 0x400) return "The program operation is unsuccessful.";
    if (c & 0x800) return "Invalid Block Lock Indicator";
    return "";
}

void TFlashProbe::SetProbeFile(const std::string& Key) { ProbeFileKey = Key; }

bool TFlashProbe::LoadProbeFile(const std::string& Key, uint64_t Address) {
    const std::string name = FlashIniFile ? FlashIniFile->ReadString("FREESCALE:MPC5554", Key, "") : std::string();
    if (name.empty()) return false;
    const std::string path = (std::filesystem::path(HomeDirectory) / name).string();
    TObjectReader reader;
    if (!reader.OpenObjectFile(path, 1)) {
        reader.CloseObjectFile();
        SetError("Unable to open: " + path);
        return false;
    }
    static thread_local TBuffer block;
    uint32_t at = 0;
    uint16_t length = 0;
    bool ok = false;
    try {
        // The image must fit below the configuration block, in one piece.
        ok = reader.NewGetBuffer(2048, at, block, length) && length <= kConfigOffset && length > 0;
        if (ok) {
            uint32_t more = 0;
            uint16_t moreLength = 0;
            static thread_local TBuffer rest;
            if (reader.NewGetBuffer(2048, more, rest, moreLength) || reader.ReadFailed()) ok = false;
        }
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        reader.CloseObjectFile();
        SetError("Probe file: " + path + " contains invalid data");
        return false;
    }
    TTargetComm& link = Link();
    const bool written = link.WriteBigMemory(Address, 0, 1, 0, length, block.data()) && link.WaitForCommAndReport();
    reader.CloseObjectFile();
    return written;
}

bool TFlashProbe::SsdInitialize() {
    const uint32_t base = static_cast<uint32_t>(FlashBase);
    SsdConfig = {0xC3F88000u, base, 0, base + 0xFFFC00u, 0x400, 0, 0, 0, 0, 1};
    const uint32_t zero = 0;
    Link().WriteRegister(340, 4, 1, &zero);
    InvalidateRegisterCache();
    return true;
}

bool TFlashProbe::PrepareSsdCall(uint32_t ReturnAddress) {
    TTargetComm& link = Link();
    auto write = [&](uint16_t reg, uint32_t value) { return WriteBlock(reg, 1, &value); };
    if (!write(312, ReturnAddress) || !write(304, 0xFFFFFFFFu)) return false;
    const uint64_t msr = link.ReadRegisterValue(2146);
    if (msr == BAD_REGISTER_VALUE) return false;  // nothing written back from a failed read
    // 308 and 309 follow each other: one write.
    const uint32_t control[2] = {0xC0800000u, 0};
    return write(2146, static_cast<uint32_t>(msr) | 0x200) && WriteBlock(308, 2, control);
}

bool TFlashProbe::SsdReadBlock(uint32_t* Block) {
    if (!PpcReadBlock(Block)) return false;
    Keep(TProbeFamily::Mpc5554, Block, kPcSlot + 1);
    return true;
}

bool TFlashProbe::SsdBlock(uint32_t* Block) {
    if (!CacheCurrent(TProbeFamily::Mpc5554)) return SsdReadBlock(Block);
    std::copy_n(image_.block.begin(), kPcSlot + 1, Block);
    return true;
}

// One driver call: the block (as the target holds it, or fresh), the arguments, the
// return breakpoint, the block write and the run.
bool TFlashProbe::SsdCall(std::initializer_list<std::pair<int, uint32_t>> Args, bool Fresh) {
    std::array<uint32_t, 33> b{};
    if (!Fresh && !SsdBlock(b.data())) return false;
    for (const auto& [reg, value] : Args) b[static_cast<size_t>(reg)] = value;
    b[kPcSlot] = static_cast<uint32_t>(TargetRamBase);
    if (!PrepareSsdCall(kReturnBreakpoint) || !PpcWriteBlock(b.data())) return false;
    TTargetComm& link = Link();
    return link.RunTargetFromPC() && link.WaitForCommAndReport();
}

bool TFlashProbe::SsdReturnCode(uint32_t& Code) {
    std::array<uint32_t, 33> b{};
    if (!SsdReadBlock(b.data())) return false;
    Code = b[3];
    return true;
}

bool TFlashProbe::SsdWord(uint32_t Offset, uint32_t& Value) {
    TTargetComm& link = Link();
    if (!link.ReadMemory(TargetRamBase + Offset, 4, 4) || !link.WaitForCommAndReport()) return false;
    uint8_t bytes[4] = {};
    if (link.ReplyData(bytes, sizeof bytes) < 4) {
        SetError("Target Memory Read Failure");
        return false;
    }
    Value = static_cast<uint32_t>(BusBytesValue(bytes, 4, false));
    return true;
}

// The eight bytes the driver left at B + Offset (a doubleword of flash or source data).
bool TFlashProbe::SsdDoubleword(uint32_t Offset, std::array<uint8_t, 8>& Bytes) {
    TTargetComm& link = Link();
    if (!link.ReadMemory(TargetRamBase + Offset, 4, 8) || !link.WaitForCommAndReport()) return false;
    if (link.ReplyData(Bytes.data(), Bytes.size()) < Bytes.size()) {
        SetError("Target Memory Read Failure");
        return false;
    }
    return true;
}

bool TFlashProbe::SsdTest() {
    const uint32_t b = static_cast<uint32_t>(TargetRamBase);
    std::array<uint8_t, 40> config{};
    for (size_t i = 0; i < SsdConfig.size(); ++i) BusValueBytes(SsdConfig[i], 4, &config[4 * i]);
    TTargetComm& link = Link();
    if (!link.WriteMemory(TargetRamBase + kConfigOffset, 0, 1, 40, config.data()) || !link.WaitForCommAndReport())
        return false;
    if (!PrepareSsdCall(kReturnBreakpoint)) return false;
    std::array<uint32_t, 33> block{};
    block[1] = b + kStackOffset;
    block[3] = b + kConfigOffset;
    block[4] = 0;
    block[kPcSlot] = b;
    if (!LoadProbeFile("TestFile", TargetRamBase)) return false;
    if (!PpcWriteBlock(block.data())) return false;
    uint8_t bytes[4];
    BusValueBytes(0x00008000u, 4, bytes);
    if (!link.WriteMemory(0xC3F88000u, 4, 0, 4, bytes) || !link.WaitForCommAndReport()) return false;
    return link.RunTargetFromPC() && link.WaitForCommAndReport();
}

bool TFlashProbe::SsdTestReply() {
    uint32_t code = 0;
    if (!SsdReturnCode(code)) return false;
    if (code != 0) {
        SetError(SsdErrorText(code));
        return false;
    }
    const uint32_t b = static_cast<uint32_t>(TargetRamBase);
    if ((ProbeFileKey == "ProgramFile" || ProbeFileKey == "EraseFile") && LoadProbeFile("SetLockFile", TargetRamBase)) {
        TTargetComm& link = Link();
        for (uint32_t indicator = 2; indicator <= 6; ++indicator) {
            if (!SsdCall({{3, b + kConfigOffset}, {4, indicator}, {5, 0}, {6, LockPassword(indicator)}})) return false;
            // The driver runs until the return breakpoint; one that never comes back is
            // stopped after a bounded wait.
            int polls = 0;
            for (;;) {
                uint8_t error = 0;
                const uint8_t status = link.ReplyStatus(error);
                if (status == BDM_STATUS_STOPPED || error != 0) break;
                if (++polls > kLockPollLimit) {
                    if (link.StopTarget()) link.WaitForCommAndReport();
                    SetError("The MPC5554 lock setting did not finish");
                    return false;
                }
                link.VerifyConnection();
                link.WaitForCommAndReport();
            }
            if (!SsdReturnCode(code)) return false;
            if (code != 0) {
                SetError(SsdErrorText(code));
                return false;
            }
        }
    }
    if (ProbeFileKey.empty()) return true;
    return LoadProbeFile(ProbeFileKey, TargetRamBase);
}

bool TFlashProbe::SsdStartCheck(bool Checksum, uint32_t Start, uint32_t End) {
    const uint32_t b = static_cast<uint32_t>(TargetRamBase);
    if (Checksum)
        return SsdCall({{3, b + kConfigOffset}, {4, Start}, {5, End - Start}, {6, b + kResultOffset}, {7, kNone}});
    return SsdCall({{3, b + kConfigOffset},
                    {4, Start},
                    {5, End - Start},
                    {6, b + kResultOffset},
                    {7, b + kFailDataOffset},
                    {8, kNone}});
}

bool TFlashProbe::SsdGetChecksum(uint32_t& Sum) {
    uint32_t code = 0;
    if (!SsdReturnCode(code)) return false;
    if (code != 0) {
        SetError(SsdErrorText(code));
        return false;
    }
    return SsdWord(kResultOffset, Sum);
}

bool TFlashProbe::SsdGetBlankCheckResult(uint64_t& FailAddress, uint32_t& Value) {
    uint32_t code = 0;
    if (!SsdReturnCode(code)) return false;
    if (code == 0) return true;
    if ((code & 0x600) == 0x600) {
        // The driver names the doubleword; the result names its first byte that is not
        // erased, as the other families do.
        uint32_t address = 0;
        std::array<uint8_t, 8> data{};
        if (!SsdWord(kResultOffset, address) || !SsdDoubleword(kFailDataOffset, data)) return false;
        const size_t at = static_cast<size_t>(std::find_if(data.begin(), data.end(), [](uint8_t v) { return v != 0xFF; }) -
                                              data.begin());
        FailAddress = address + (at < data.size() ? at : 0);
        Value = at < data.size() ? data[at] : 0xFF;
        return false;
    }
    SetError(SsdErrorText(code));
    return false;
}

bool TFlashProbe::SsdProgramBlock(uint16_t Length, uint32_t Address, bool Erase, const uint8_t* Data) {
    const uint32_t b = static_cast<uint32_t>(TargetRamBase);
    if (Erase) {
        uint32_t masks[3] = {0x3F, 0x3, 0xFFF};
        if (Length > 0) {
            const uint32_t offset = Address - static_cast<uint32_t>(FlashBase);
            const BlockRow* row = nullptr;
            for (const BlockRow& r : kBlockMap)
                if (r.start == offset) row = &r;
            if (!row) {
                char text[16];
                std::snprintf(text, sizeof text, "%08X", Address);
                SetError(std::string("Erase address ") + text + " starts no MPC5554 flash block");
                return false;
            }
            masks[0] = masks[1] = masks[2] = 0;
            masks[row->reg - 5] = row->bit;
        }
        return SsdCall({{3, b + kConfigOffset}, {4, 0}, {5, masks[0]}, {6, masks[1]}, {7, masks[2]}, {8, kNone}});
    }
    if (Length > 0 && !Data) return false;
    const uint32_t download = (Length + 3u) / 4u * 4u;
    if (download > kMaxSourceBytes) {
        SetError("Program block of " + std::to_string(Length) + " bytes is too long");
        return false;
    }
    stage_.assign(download, 0xFF);
    if (Length > 0) std::memcpy(stage_.data(), Data, Length);
    TTargetComm& link = Link();
    if (download > 0 && (!link.WriteBigMemory(TargetRamBase + kSourceOffset, 4, 0, 0, download, stage_.data()) ||
                         !link.WaitForCommAndReport()))
        return false;
    return SsdCall({{3, b + kConfigOffset}, {4, Address}, {5, Length}, {6, b + kSourceOffset}, {7, kNone}});
}

bool TFlashProbe::SsdGetProgramResult(uint64_t&) {
    uint32_t code = 0;
    if (!SsdReturnCode(code)) return false;
    if (code == 0) return true;
    SetError(SsdErrorText(code));
    return false;
}

bool TFlashProbe::SsdStartVerify(uint16_t Length, uint32_t Address, const uint8_t* Data) {
    if (Length > 0 && !Data) return false;
    const uint32_t b = static_cast<uint32_t>(TargetRamBase);
    const uint32_t size = (Length + 7u) / 8u * 8u;
    if (size > kMaxSourceBytes) {
        SetError("Verify block of " + std::to_string(Length) + " bytes is too long");
        return false;
    }
    stage_.assign(size, 0xFF);
    if (Length > 0) std::memcpy(stage_.data(), Data, Length);
    TTargetComm& link = Link();
    if (size > 0 && (!link.WriteBigMemory(TargetRamBase + kSourceOffset, 4, 0, 0, size, stage_.data()) ||
                     !link.WaitForCommAndReport()))
        return false;
    ssdVerifyStart_ = Address;
    return SsdCall({{3, b + kConfigOffset},
                    {4, Address},
                    {5, size},
                    {6, b + kSourceOffset},
                    {7, b + kVerifyFailOffset},
                    {8, b + kVerifyFlashOffset},
                    {9, b + kVerifySourceOffset},
                    {10, kNone}});
}

bool TFlashProbe::SsdGetVerifyResult(uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual) {
    uint32_t code = 0;
    if (!SsdReturnCode(code)) return false;
    if (code == 0) return true;
    if ((code & 0x700) == 0x700) {
        // The driver names the doubleword; the result names its first byte that differs.
        uint32_t address = 0;
        std::array<uint8_t, 8> flash{}, source{};
        if (!SsdWord(kVerifyFailOffset, address) || !SsdDoubleword(kVerifyFlashOffset, flash) ||
            !SsdDoubleword(kVerifySourceOffset, source))
            return false;
        size_t at = 0;
        while (at + 1 < flash.size() && flash[at] == source[at]) ++at;
        FailAddress = address + at;
        Actual = flash[at];
        Expected = source[at];
        return false;
    }
    SetError(SsdErrorText(code));
    FailAddress = ssdVerifyStart_;  // the block that could not be compared
    return false;
}
