// The XScale debug-handler path of the flash engine (CPU types 60-63 without
// XScaleUseRAM): the handler the set-up placed in the mini instruction cache does
// the flash work. Each job is one handler message in a target-specific command,
// run on the worker thread while this thread waits; the handler leaves its status
// and value in the interface's handler registers 58 and 59.
//
// Message: $00 $00 $00 $08, parameter words 0-10 and the data byte count n (each
// least significant byte first), then the n data bytes.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "target/Probe.h"
#include "target/TargtCom.h"

namespace {

constexpr const char* kInterrupted = "Operation interrupted by target processor";
constexpr uint32_t kHeaderBytes = 52;
constexpr uint32_t kMaxVerifyCopy = 16480;
constexpr uint32_t kFlashFailure = 0xFF;

// A word of the handler message, least significant byte first.
void PutLE(uint8_t* p, uint32_t v) { TFlashProbe::TargetBytes(v, 4, true, p); }

}  // namespace

bool TFlashProbe::SendHandlerCommand(const uint32_t* Words, uint32_t n, const uint8_t* Data) {
    if (kHeaderBytes + n > MAX_TARGET_SPECIFIC_LENGTH || (n > 0 && !Data)) {
        SetError("Debug handler message of " + std::to_string(n) + " data bytes is too long");
        return false;
    }
    std::vector<uint8_t> message(kHeaderBytes + n, 0);
    message[3] = 0x08;
    for (int i = 0; i < 11; ++i) PutLE(&message[4 + 4 * i], Words[i]);
    PutLE(&message[48], n);
    if (n > 0) std::memcpy(&message[kHeaderBytes], Data, n);
    return RunTargetSpecific(static_cast<uint32_t>(message.size()), message.data());
}

bool TFlashProbe::XScalePrepare() {
    // Register 49: the handler's byte order ($80 big-endian).
    const uint32_t value = CpuLittleEndian ? 0 : 0x80;
    TTargetComm& link = Link();
    return link.WriteRegister(49, 4, 1, &value) && link.WaitForCommAndReport();
}

bool TFlashProbe::XScaleStart(const uint32_t* Words, uint32_t n, const uint8_t* Data) {
    // A handler command that did not finish in time has been reported and the
    // worker given up: no reply to look at.
    return SendHandlerCommand(Words, n, Data) && Link().WaitForCommAndReport();
}

bool TFlashProbe::XScaleResult(uint32_t& Status, uint32_t& Value) {
    std::array<uint32_t, 2> r{};
    if (!ReadBlock(58, 59, r.data())) return false;
    Status = r[0];
    Value = r[1];
    return true;
}

// Reads the bus word holding Address (at most 8 bytes); Offset is Address's place
// in it.
bool TFlashProbe::XScaleReadBus(uint64_t Address, uint8_t* Bytes, uint32_t& Offset, uint32_t& Count) {
    Count = std::clamp<uint32_t>(static_cast<uint32_t>(ChipWidthBits / 8) * Chips, 1, 8);
    Offset = static_cast<uint32_t>(Address % Count);
    TTargetComm& link = Link();
    if (!link.ReadMemory(Address - Offset, static_cast<uint8_t>(Count), Count) || !link.WaitForCommAndReport())
        return false;
    std::array<uint8_t, 8> got{};
    if (link.ReplyData(got.data(), Count) < Count) {
        SetError("Target Memory Read Failure");
        return false;
    }
    std::memcpy(Bytes, got.data(), Count);
    return true;
}

bool TFlashProbe::XScaleTest() {
    const uint32_t words[11] = {kCmdSelfTest};
    return XScaleStart(words);
}

bool TFlashProbe::XScaleTestReply() {
    uint32_t status = 0, value = 0;
    return XScaleResult(status, value) && status == 0 && value == 0xD1;
}

bool TFlashProbe::XScaleStartChecksum(uint32_t Start, uint32_t End) {
    uint32_t words[11] = {kCmdChecksum};
    words[2] = End - Start;
    words[4] = Start;
    return XScaleStart(words);
}

bool TFlashProbe::XScaleGetChecksum(uint32_t& Sum) {
    uint32_t status = 0, value = 0;
    if (!XScaleResult(status, value)) return false;
    if (status != 0) {
        SetError(kInterrupted);
        return false;
    }
    Sum = value;
    return true;
}

bool TFlashProbe::XScaleStartBlankCheck(uint32_t Start, uint32_t End) {
    uint32_t words[11] = {kCmdBlankCheck};
    words[1] = Start;
    words[2] = End - Start;
    return XScaleStart(words);
}

bool TFlashProbe::XScaleGetBlankCheckResult(uint64_t& FailAddress, uint32_t& Value) {
    uint32_t status = 0, value = 0;
    if (!XScaleResult(status, value)) return false;
    if (status == 0) return true;
    const uint32_t at = value - 1;
    FailAddress = at;
    // The byte found, from the bus word that holds it.
    std::array<uint8_t, 8> bytes{};
    uint32_t offset = 0, count = 0;
    if (XScaleReadBus(at, bytes.data(), offset, count)) Value = bytes[offset];
    return false;
}

bool TFlashProbe::XScaleProgramBlock(uint16_t Length, uint32_t Width, uint32_t Address, uint16_t ChipCount,
                                     const std::string& Commands, const uint8_t* Data) {
    uint64_t busyMask = 0;
    if (!BusyMask(Commands, Width, ChipCount, busyMask)) return false;
    if (Length > 0 && !Data) return false;
    // The block padded with $FF to whole bus words.
    const uint32_t padded = (Length + Width - 1) / Width * Width;
    stage_.assign(padded, 0xFF);
    if (Length > 0) std::memcpy(stage_.data(), Data, Length);
    uint32_t words[11] = {AlgorithmCode(Commands)};
    words[1] = Address;
    words[2] = HandlerStepFlags | StepCount;
    words[3] = padded / Width;
    for (int i = 0; i < 6; ++i) words[4 + i] = HandlerSteps[static_cast<size_t>(i)];
    words[10] = static_cast<uint32_t>(busyMask);
    return XScaleStart(words, padded, stage_.data());
}

bool TFlashProbe::XScaleGetProgramResult(uint64_t& FailAddress) {
    uint32_t status = 0, value = 0;
    if (!XScaleResult(status, value)) return false;
    if (status == 0) return true;
    FailAddress = static_cast<uint32_t>(value - 1);
    if ((status & 0xFFFF) != kFlashFailure) SetError(kInterrupted);
    return false;
}

bool TFlashProbe::XScaleStartVerify(uint16_t Length, uint32_t Address, const uint8_t* Data) {
    if (Length > 0 && !Data) return false;
    uint32_t words[11] = {kCmdVerify};
    words[1] = Address;
    words[2] = Length;
    if (!XScaleStart(words, Length, Data)) return false;
    verifyStart_ = Address;
    verifyCopy_.assign(Data, Data + std::min<uint32_t>(Length, kMaxVerifyCopy));
    return true;
}

bool TFlashProbe::XScaleGetVerifyResult(uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual) {
    uint32_t status = 0, value = 0;
    if (!XScaleResult(status, value)) return false;
    if (status == 0) return true;
    FailAddress = value;
    if (status != kFlashFailure) {
        SetError(kInterrupted);
        return false;
    }
    // Both values are the chip word holding the mismatch as the CPU reads it (its
    // bytes in the CPU's byte order): the actual one read from the flash, the expected
    // one from the kept block (the flash's own bytes where the word reaches outside the
    // block).
    const uint32_t chipBytes = std::clamp<uint32_t>(ChipWidthBits / 8, 1, 4);
    const uint32_t word = value / chipBytes * chipBytes;
    std::array<uint8_t, 8> bytes{};
    uint32_t at = 0, count = 0;
    if (!XScaleReadBus(word, bytes.data(), at, count)) return false;
    std::array<uint8_t, 4> expect{};
    for (uint32_t i = 0; i < chipBytes; ++i) {
        const uint32_t offset = word + i - verifyStart_;
        expect[i] = word + i >= verifyStart_ && offset < verifyCopy_.size() ? verifyCopy_[offset] : bytes[at + i];
    }
    Expected = static_cast<uint32_t>(TargetValue(expect.data(), chipBytes, CpuLittleEndian));
    Actual = static_cast<uint32_t>(TargetValue(&bytes[at], chipBytes, CpuLittleEndian));
    return false;
}
