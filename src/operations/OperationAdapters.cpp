/*
 * Forwards the operation dialogs' port calls to the program's link, flash engine and object
 * reader, most of them straight through. The link adds the handling around each command:
 * ReadMemory splits a read into commands of at most 128 bytes. The sized read and write wait out a
 * busy reply for up to kBusyWaitMs before the link judges it. ReadSized takes data only from a
 * reply that echoes the address asked.
 */
#include "operations/OperationAdapters.h"

#include <algorithm>

#include "files/ReadS19.h"
#include "platform/Clock.h"
#include "target/Probe.h"
#include "target/TargtCom.h"

bool TTargetCommLink::VerifyConnection() { return comm_.VerifyConnection(); }
void TTargetCommLink::DisplayBDMError(uint8_t code) { comm_.DisplayBDMError(code); }

// Stopping counts only once the link has received and reported its reply; a command that could not
// be sent is false at once.
bool TTargetCommLink::StopTarget() {
    if (!comm_.StopTarget()) return false;
    return comm_.WaitForCommAndReport();
}

uint8_t TTargetCommLink::ReplyStatus(uint8_t& error) { return comm_.ReplyStatus(error); }

// Each piece is sent, waited for and copied before the next: 300 bytes go as 128, 128 and 44. A
// short reply ends the read with false, and the earlier pieces stay in out.
bool TTargetCommLink::ReadMemory(uint64_t address, uint32_t length, uint8_t* out) {
    // At most 255 bytes a command; the callers read pages in pieces of 128.
    uint32_t done = 0;
    while (done < length) {
        const uint32_t n = std::min<uint32_t>(length - done, 128);
        if (!comm_.ReadMemory(address + done, 1, n)) return false;
        if (!comm_.WaitForCommAndReport()) return false;
        if (comm_.ReplyData(out + done, n) < n) return false;
        done += n;
    }
    return true;
}

void TTargetCommLink::WaitWhileBusy() {
    // The interface may still be working on the command: give it real time, not a
    // count of re-reads, before the link's own wait judges the reply.
    const uint64_t start = bh::NowMs();
    uint8_t error = 0;
    while (comm_.ReplyStatus(error) == BDM_REPLY_BUSY && bh::NowMs() - start < kBusyWaitMs) bh::Sleep(1);
}

bool TTargetCommLink::ReadSized(uint64_t address, uint8_t accessSize, uint8_t accessMode, uint32_t length,
                                uint8_t* out) {
    // The order is fixed: send, let a busy interface finish, then have the link wait for the reply
    // and report a failure.
    if (!comm_.ReadBigMemory(address, accessSize, accessMode, length)) return false;
    WaitWhileBusy();
    if (!comm_.WaitForCommAndReport()) return false;
    // Only this read's own reply carries data: its echo, its address and every byte asked.
    const TParallelBuffer& r = comm_.ReplyBuffer;
    // Byte 1 must hold the echo 0x41 of this read's reply; any other reply is refused, since its
    // bytes are not this read's data.
    if (r[1] != 0x41) return false;
    const bool wide = comm_.CpuSize == 64;
    uint64_t echoed = 0;
    const size_t addressBytes = wide ? 8 : 4;
    // The echoed address is read big-endian from byte 4: 8 bytes on a 64-bit CPU, else 4. On a
    // 32-bit CPU only the low 32 bits of address are compared, so asking for 0x100001000 matches
    // an echo of 00001000.
    for (size_t i = 0; i < addressBytes; ++i) echoed = (echoed << 8) | r[4 + i];
    const uint64_t asked = wide ? address : (address & 0xFFFFFFFFull);
    if (echoed != asked) return false;
    // Every requested byte must arrive; a short reply is false even when the link reported no
    // error.
    return comm_.ReplyData(out, length) == length;
}

bool TTargetCommLink::WriteSized(uint64_t address, uint8_t accessSize, uint8_t accessMode, uint8_t flag,
                                 uint32_t length, const uint8_t* data) {
    // The same order as ReadSized; a write reply carries no data, so the link's own report
    // decides.
    if (!comm_.WriteBigMemory(address, accessSize, accessMode, flag, length, data)) return false;
    WaitWhileBusy();
    return comm_.WaitForCommAndReport();
}

bool TFlashProbePort::LoadSequence(uint16_t count, const TFlashCommandStep* steps) {
    return probe_.LoadSequence(count, steps);
}

// The block's fields go in the engine's argument order; only the unbuffered routine also takes
// RowSize.
bool TFlashProbePort::ProgramBlock(const TBlock& b) {
    return probe_.ProgramBlock(b.Length, b.Width, b.Address, b.Chips, b.Block, b.ArrayBase, b.PageSize,
                               b.PageMask, b.Erase, b.CommandType, b.Data, b.RowSize);
}

bool TFlashProbePort::BufferedProgramBlock(const TBlock& b) {
    return probe_.BufferedProgramBlock(b.Length, b.Width, b.Address, b.Chips, b.Block, b.ArrayBase,
                                       b.PageSize, b.PageMask, b.Erase, b.CommandType, b.Data);
}

bool TFlashProbePort::GetProgramResult(uint64_t& failAddress) { return probe_.GetProgramResult(failAddress); }
void TFlashProbePort::SetDownloadData(bool value) { probe_.SetDownloadData(value); }

bool TFlashProbePort::StartVerify(uint32_t busWidthBits, uint16_t length, uint64_t address,
                                  const uint8_t* data) {
    return probe_.StartVerify(busWidthBits, length, address, data);
}

bool TFlashProbePort::GetVerifyResult(uint64_t& failAddress, uint32_t& expected, uint32_t& actual) {
    return probe_.GetVerifyResult(failAddress, expected, actual);
}

uint32_t TFlashProbePort::VerifyValueBytes() const { return probe_.VerifyValueBytes(); }

bool TFlashProbePort::StartChecksum(uint64_t start, uint64_t end) { return probe_.StartChecksum(start, end); }
uint32_t TFlashProbePort::GetChecksum() { return probe_.GetChecksum(); }
bool TFlashProbePort::StartBlankCheck(uint64_t start, uint64_t end) { return probe_.StartBlankCheck(start, end); }

bool TFlashProbePort::GetBlankCheckResult(uint64_t& failAddress, uint32_t& value) {
    return probe_.GetBlankCheckResult(failAddress, value);
}

void TFlashProbePort::AbortTargetThread() { probe_.AbortTargetThread(); }

void TFlashProbePort::BusValueBytes(uint64_t value, uint32_t bytes, uint8_t* out) const {
    probe_.BusValueBytes(value, bytes, out);
}

uint64_t TFlashProbePort::BusBytesValue(const uint8_t* in, uint32_t bytes, bool flashOrder) const {
    return probe_.BusBytesValue(in, bytes, flashOrder);
}

bool TObjectReaderImage::OpenObjectFile(const std::string& fileName, uint32_t granularity,
                                        TBlockBoundary boundary) {
    return reader_.OpenObjectFile(fileName, granularity, boundary);
}

bool TObjectReaderImage::NewGetBuffer(uint16_t maxLen, uint32_t& addr, uint8_t* dest, uint16_t& len) {
    return reader_.NewGetBuffer(maxLen, addr, dest, len);
}

bool TObjectReaderImage::NewGetBuffer64(uint16_t maxLen, uint64_t& addr, uint8_t* dest, uint16_t& len) {
    return reader_.NewGetBuffer64(maxLen, addr, dest, len);
}

bool TObjectReaderImage::ReadFailed() const { return reader_.ReadFailed(); }

void TObjectReaderImage::CloseObjectFile() { reader_.CloseObjectFile(); }

bool TObjectReaderImage::LoadImage(const std::string& fileName, uint32_t offset, uint32_t& blockCount,
                                   uint32_t blockSize, uint32_t sectorCount, uint32_t sectorSize,
                                   uint32_t base) {
    return reader_.LoadImage(fileName, offset, blockCount, blockSize, sectorCount, sectorSize, base);
}

bool TObjectReaderImage::GetImageBlock(uint16_t maxLen, uint32_t& addr, uint8_t* dest, uint16_t& len) {
    return reader_.GetImageBlock(maxLen, addr, dest, len);
}

const TOperationImage::TFiller& TObjectReaderImage::LastFiller() const { return reader_.LastFiller(); }
