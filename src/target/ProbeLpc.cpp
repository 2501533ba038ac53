// The LPC21xx path of the flash engine (CPU type 12, command set "LPC21XX"): the
// flash is written and erased by the boot ROM's in-application programming (IAP)
// entry, called through a two-word stub at B:
//   B      BX R3 ($E12FFF13)
//   B + 4  the stop word the CPU halts on when the IAP returns ($EDFEDEFE)
// with R0 = R1 = B + 976 (command and result table), R3 = the IAP entry, a stack
// of its own above the copy buffer (SP = B + $880, or B + $1480 for a 4 KB copy)
// and LR = B + 4.
// Words go to the target least significant byte first, the LPC21xx's own order.
//
// Sectors come from the address and the chip's sector table in flash.ini. A copy
// writes whole 256-byte lines aligned in flash, each merged with what the flash
// holds (read only where the data leave part of a line) and written once, in
// copies of 4 KB, 1 KB, 512 or 256 bytes; every sector a copy touches is prepared
// first. The stub, the command table and a copy's
// data go to the target in one write.
//
// The boot ROM reports a copy done whatever the flash then holds: a copy over bytes
// that were not erased leaves the AND of old and new. So once a copy has ended its
// bytes are read back through the link and compared; the first address that differs
// fails the block ("Failed to Program" there), and no further copy of it is made.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "files/LargeIniFile.h"
#include "files/SectorTable.h"
#include "platform/Clock.h"
#include "platform/Convert.h"
#include "target/Probe.h"
#include "target/RoutineLimits.h"
#include "target/TargtCom.h"

namespace {

constexpr uint32_t kStubCall = 0xE12FFF13;  // BX R3
constexpr uint32_t kStubStop = 0xEDFEDEFE;
constexpr uint32_t kPrepare = 50, kCopy = 51, kErase = 52, kPartId = 54;
constexpr uint32_t kLine = 256;
// How long the boot ROM may take: a prepare or copy, and the part identification.
constexpr uint32_t kWriteLimitMs = 100 * 100;
constexpr uint32_t kPartIdLimitMs = 10 * 100;
// Status polls sent back to back before the wait is paced, and the pace after them.
constexpr int kQuickPolls = 8;
constexpr uint32_t kPollStepMs = 1;

// The stack of a copy of up to 1 KB lies right above it.
static_assert(TFlashProbe::kIapStackTopOffset == bh::kRunDataOffset + bh::kSmallRunBytes + bh::kLpcIapStackBytes);
static_assert(TFlashProbe::kDataBufferOffset == bh::kRunDataOffset);

// A word in target memory, the LPC21xx's order.
void PutLE(uint8_t* p, uint32_t v) { TFlashProbe::TargetBytes(v, 4, true, p); }
uint32_t GetLE(const uint8_t* p) { return static_cast<uint32_t>(TFlashProbe::TargetValue(p, 4, true)); }

}  // namespace

std::string TFlashProbe::IapStatusText(uint32_t Code) {
    static const char* const kTexts[] = {"CMD_SUCCESS",         "Invalid Command",     "SRC Addr Error",
                                         "DST Addr Error",      "SRC ADDR Not Mapped", "DST Addr Not Mapped",
                                         "Count Error",         "Invalid Sector",      "Sector Not Blank",
                                         "Sector Not Prepared", "Compare Error",       "Busy"};
    return Code < std::size(kTexts) ? kTexts[Code] : "Unknown Error Code";
}

uint32_t TFlashProbe::LpcClockKhz() {
    if (!FlashIniFile) return 12000;
    try {
        return bh::LpcIapClockKhz(*FlashIniFile, FlashType);
    } catch (const bh::EConvertError& e) {
        SetError(e.what());
        return 0;
    }
}

// One IAP call: the stub at B, the command table at B + 976 and, for a copy, its
// Length bytes of data at B + 1024, written in one piece; then the registers and run.
bool TFlashProbe::LpcCall(const uint32_t* Words, uint32_t Count, const uint8_t* Data, uint32_t Length) {
    TTargetComm& link = Link();
    Count = std::min<uint32_t>(Count, 5);
    std::vector<uint8_t> area(Length > 0 ? kDataBufferOffset + Length : kStepTableOffset + 4 * Count, 0);
    PutLE(&area[0], kStubCall);
    PutLE(&area[4], kStubStop);
    for (uint32_t i = 0; i < Count; ++i) PutLE(&area[kStepTableOffset + 4 * i], Words[i]);
    if (Length > 0) std::memcpy(&area[kDataBufferOffset], Data, Length);
    if (!link.WriteBigMemory(TargetRamBase, 4, 0, 0, static_cast<uint32_t>(area.size()), area.data()) ||
        !link.WaitForCommAndReport())
        return false;
    std::array<uint32_t, 32> b{};
    const uint32_t table32 = static_cast<uint32_t>(TargetRamBase + kStepTableOffset);
    b[0] = table32;  // R0: command table
    b[1] = table32;  // R1: result table
    b[3] = kIapEntry;
    // The IAP's stack lies above the copy buffer: where it always did for copies of up
    // to 1 KB, and above the data of a larger one.
    b[13] = static_cast<uint32_t>(TargetRamBase + kIapStackTopOffset + (Length > 1024 ? Length - 1024 : 0));
    b[14] = static_cast<uint32_t>(TargetRamBase + 4);  // returns onto the stop word
    b[15] = static_cast<uint32_t>(TargetRamBase);
    return KeptRun(TProbeFamily::Arm, 1, 16, 16, b.data());
}

// Polls until the CPU has stopped, for at most LimitMs: the first polls back to back,
// then one every millisecond (with LimitMs 0 only the first ones). False only when a
// poll failed on the link (reported there); Stopped tells the rest.
bool TFlashProbe::LpcWaitStopped(uint32_t LimitMs, bool& Stopped) {
    TTargetComm& link = Link();
    Stopped = false;
    const uint64_t start = bh::NowMs();
    for (int sent = 0;; ++sent) {
        uint8_t error = 0;
        // The reply of the last poll counts too: a call that ends on it is done.
        if (link.ReplyStatus(error) == BDM_STATUS_STOPPED) {
            Stopped = true;
            return true;
        }
        if (sent >= kQuickPolls) {
            if (bh::NowMs() - start >= LimitMs) return true;
            bh::Sleep(kPollStepMs);
        }
        link.VerifyConnection();
        if (!link.WaitForCommAndReport()) return false;
    }
}

bool TFlashProbe::LpcReadResult(uint32_t* Words, uint32_t Count) {
    TTargetComm& link = Link();
    if (!link.ReadMemory(TargetRamBase + kStepTableOffset, 4, 4 * Count) || !link.WaitForCommAndReport())
        return false;
    std::array<uint8_t, 20> bytes{};
    if (link.ReplyData(bytes.data(), 4 * Count) < 4 * Count) {
        SetError("Target Memory Read Failure");
        return false;
    }
    for (uint32_t i = 0; i < Count; ++i) Words[i] = GetLE(&bytes[4 * i]);
    return true;
}

// IAP sector numbers (from 0) of the first and last sector [Start, End) touches.
bool TFlashProbe::LpcSectorsOf(uint64_t Start, uint64_t End, uint32_t& First, uint32_t& Last) {
    bh::SectorTable table;
    try {
        if (FlashIniFile) table = bh::BuildSectorTable(*FlashIniFile, FlashType, 1, FlashBase, bh::MaxAddressFor(4));
    } catch (const std::exception& e) {
        SetError(e.what());
        return false;
    }
    bool found = false;
    for (size_t i = 0; i < table.Count(); ++i) {
        const bh::FlashSector& s = table.sectors[i];
        if (s.start >= End || s.start + s.size <= Start) continue;
        if (!found) First = static_cast<uint32_t>(i);
        Last = static_cast<uint32_t>(i);
        found = true;
    }
    if (!found) SetError("No sector of " + FlashType + " holds address " + std::to_string(Start));
    return found;
}

bool TFlashProbe::LpcPrepare(uint32_t FirstSector, uint32_t LastSector) {
    const uint32_t words[3] = {kPrepare, FirstSector, LastSector};
    if (!LpcCall(words, 3)) return false;
    bool stopped = false;
    if (!LpcWaitStopped(kWriteLimitMs, stopped)) return false;
    if (!stopped) {
        SetError("PREPARE FOR WRITE: TIMEOUT");
        return false;
    }
    uint32_t status = 0;
    if (!LpcReadResult(&status, 1)) return false;
    if (status != 0) {
        SetError("PREPARE FOR WRITE ERROR" + IapStatusText(status));
        return false;
    }
    return true;
}

// Length bytes of the flash at Address, through the link.
bool TFlashProbe::LpcReadFlash(uint64_t Address, uint32_t Length, uint8_t* Out) {
    TTargetComm& link = Link();
    if (!link.ReadBigMemory(Address, 4, 0, Length) || !link.WaitForCommAndReport()) return false;
    if (link.ReplyData(Out, Length) < Length) {
        SetError("Target Memory Read Failure");
        return false;
    }
    return true;
}

// The copy that has just ended, compared with what the flash now holds. False with
// FailAddress at the first byte that differs; false with FailAddress untouched when the
// read failed (the link has said why).
bool TFlashProbe::LpcCopyHeld(uint64_t& FailAddress) {
    std::vector<uint8_t> copy;
    copy.swap(lpcCopy_);
    if (copy.empty()) return true;
    std::vector<uint8_t> held(copy.size());
    if (!LpcReadFlash(lpcPendingAddress_, static_cast<uint32_t>(copy.size()), held.data())) return false;
    const auto differs = std::mismatch(copy.begin(), copy.end(), held.begin());
    if (differs.first == copy.end()) return true;
    FailAddress = lpcPendingAddress_ + static_cast<uint64_t>(differs.first - copy.begin());
    return false;
}

bool TFlashProbe::LpcProgramBlock(uint16_t Length, uint64_t Address, const uint8_t* Data) {
    lpcCopy_.clear();
    lpcFailedAt_ = kNoLpcFailure;
    const uint32_t clock = LpcClockKhz();
    if (clock == 0) return false;
    uint32_t first = 0, last = 0;
    if (Length == 0) {  // erase the sector holding the address
        if (!LpcSectorsOf(Address, Address + 1, first, last) || !LpcPrepare(first, last)) return false;
        const uint32_t words[4] = {kErase, first, last, clock};
        lpcPendingAddress_ = Address;
        return LpcCall(words, 4);
    }
    if (Length > bh::kLpcMaxCopy) {
        SetError("write buffer size too big");
        return false;
    }
    if (!Data) return false;
    // Whole lines, merged with what the flash holds.
    const uint64_t lineStart = Address / kLine * kLine;
    const uint64_t lineEnd = (Address + Length + kLine - 1) / kLine * kLine;
    const uint32_t total = static_cast<uint32_t>(lineEnd - lineStart);
    std::vector<uint8_t> lines(total);
    if ((lineStart != Address || total != Length) && !LpcReadFlash(lineStart, total, lines.data())) return false;
    std::memcpy(&lines[Address - lineStart], Data, Length);

    for (uint32_t off = 0; off < total;) {
        const uint32_t left = total - off;
        const uint32_t size = left >= 4096 ? 4096 : left >= 1024 ? 1024 : left >= 512 ? 512 : 256;
        const uint64_t dst = lineStart + off;
        if (!LpcSectorsOf(dst, dst + size, first, last) || !LpcPrepare(first, last)) return false;
        const uint32_t words[5] = {kCopy, static_cast<uint32_t>(dst),
                                   static_cast<uint32_t>(TargetRamBase + kDataBufferOffset), size, clock};
        lpcPendingAddress_ = dst;
        lpcCopy_.assign(lines.begin() + off, lines.begin() + off + size);
        if (!LpcCall(words, 5, &lines[off], size)) return false;
        off += size;
        bool stopped = false;
        if (off == total) {
            // The last copy runs on; GetProgramResult reads it. A short one has ended
            // by the time the caller polls.
            return LpcWaitStopped(0, stopped);
        }
        if (!LpcWaitStopped(kWriteLimitMs, stopped)) return false;
        if (!stopped) {
            SetError("COPY RAM TO FLASH: TIMEOUT");
            return false;
        }
        uint64_t failAt = kNoLpcFailure;
        if (!LpcCopyStatus(failAt)) return false;
        if (!LpcCopyHeld(failAt)) {
            if (failAt == kNoLpcFailure) return false;
            // The CPU has stopped: the result names the address.
            lpcFailedAt_ = failAt;
            return true;
        }
    }
    return true;
}

// The status of the erase or copy that has just ended; a failure is shown and names
// the address the call was given.
bool TFlashProbe::LpcCopyStatus(uint64_t& FailAddress) {
    uint32_t status = 0;
    if (!LpcReadResult(&status, 1)) return false;
    if (status == 0) return true;
    lpcCopy_.clear();
    FailAddress = lpcPendingAddress_;
    SetError("COPY RAM TO FLASH ERROR: " + IapStatusText(status));
    return false;
}

bool TFlashProbe::LpcGetProgramResult(uint64_t& FailAddress) {
    if (lpcFailedAt_ != kNoLpcFailure) {
        FailAddress = lpcFailedAt_;
        lpcFailedAt_ = kNoLpcFailure;
        return false;
    }
    return LpcCopyStatus(FailAddress) && LpcCopyHeld(FailAddress);
}

uint32_t TFlashProbe::ReadLpcPartId() {
    const uint32_t words[1] = {kPartId};
    if (!LpcCall(words, 1)) return 0;
    bool stopped = false;
    if (!LpcWaitStopped(kPartIdLimitMs, stopped)) return 0;
    TTargetComm& link = Link();
    if (!stopped) {
        // Bring the CPU back under control before anything else is sent.
        link.StopTarget();
        link.WaitForCommAndReport();
        InvalidateRegisterCache();
        SetError("READ PART ID ERROR: TIMEOUT");
        return 0;
    }
    uint32_t result[2] = {};
    if (!LpcReadResult(result, 2)) return 0;
    if (result[0] != 0) {
        SetError("READ PART ID ERROR" + IapStatusText(result[0]));
        return 0;
    }
    return result[1];
}
