#pragma once
// What the operation dialogs need of the command link, the flash engine and the
// image reader. Production code hands the dialogs adapters over the process-wide
// TTargetComm, TFlashProbe and TObjectReader (OperationAdapters.h); tests hand them
// recording doubles, so every step can be driven one tick at a time.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/ReadS19.h"      // TBlockBoundary
#include "target/FlashSteps.h"  // TFlashCommandStep

// The command link as the dialogs use it.
class TOperationLink {
public:
    virtual ~TOperationLink() = default;
    // One status poll (command $00); True when the reply has error 0 and neither the
    // cable-disconnected nor the not-initialised bit. Does not wait for a busy reply.
    virtual bool VerifyConnection() = 0;
    // Shows "Target Communications Error: " and the text of the code.
    virtual void DisplayBDMError(uint8_t code) = 0;
    // Stops the target and waits for the reply (reported by the link itself).
    virtual bool StopTarget() = 0;
    // Status and error byte of the last reply; sends nothing.
    virtual uint8_t ReplyStatus(uint8_t& error) = 0;
    // Reads `length` bytes with byte access at `address` into `out` (read command,
    // wait and reply data). False after the link has reported a failure.
    virtual bool ReadMemory(uint64_t address, uint32_t length, uint8_t* out) = 0;
    // Reads `length` bytes in accesses of `accessSize` bytes at `address` into `out`
    // (one big read command, its wait and its data). False when the link has reported
    // a failure, and also, without a message, for a reply that is not this read's or
    // holds fewer bytes than asked: nothing of such a reply is data.
    virtual bool ReadSized(uint64_t address, uint8_t accessSize, uint8_t accessMode, uint32_t length,
                           uint8_t* out) = 0;
    // Writes `length` bytes in accesses of `accessSize` bytes (0: as the interface
    // chooses) at `address` and waits for the reply. False after the link reported.
    virtual bool WriteSized(uint64_t address, uint8_t accessSize, uint8_t accessMode, uint8_t flag,
                            uint32_t length, const uint8_t* data) = 0;
};

// The flash engine as the dialogs use it (the engine reports its own failures).
class TOperationProbe {
public:
    virtual ~TOperationProbe() = default;
    virtual bool LoadSequence(uint16_t count, const TFlashCommandStep* steps) = 0;
    struct TBlock {
        uint16_t Length = 0;
        uint32_t Width = 0;
        uint64_t Address = 0;
        uint16_t Chips = 1;
        uint32_t Block = 0;
        uint32_t ArrayBase = 0;
        uint32_t PageSize = 0;
        uint32_t PageMask = 0;
        bool Erase = false;
        uint32_t RowSize = 0;  // PIC32: the row the flash controller programs in one go (0 none)
        std::string CommandType;
        const uint8_t* Data = nullptr;  // at least Length bytes
    };
    virtual bool ProgramBlock(const TBlock& block) = 0;
    virtual bool BufferedProgramBlock(const TBlock& block) = 0;
    virtual bool GetProgramResult(uint64_t& failAddress) = 0;
    virtual void SetDownloadData(bool value) = 0;
    virtual bool StartVerify(uint32_t busWidthBits, uint16_t length, uint64_t address,
                             const uint8_t* data) = 0;
    virtual bool GetVerifyResult(uint64_t& failAddress, uint32_t& expected, uint32_t& actual) = 0;
    // Bytes of the expected and actual values of a compare's result (1 but for an
    // engine that compares chip words); the values' first byte is the most significant.
    virtual uint32_t VerifyValueBytes() const = 0;
    virtual bool StartChecksum(uint64_t start, uint64_t end) = 0;
    virtual uint32_t GetChecksum() = 0;
    virtual bool StartBlankCheck(uint64_t start, uint64_t end) = 0;
    virtual bool GetBlankCheckResult(uint64_t& failAddress, uint32_t& value) = 0;
    // Ends a running target-specific worker (nothing when none runs).
    virtual void AbortTargetThread() = 0;
    // A bus value of `bytes` bytes (1, 2, 4 or 8) as a write packet carries it, in the
    // target's byte order; and back from the bytes a read returned
    // (`flashOrder`: in the flash bus's order instead).
    virtual void BusValueBytes(uint64_t value, uint32_t bytes, uint8_t* out) const = 0;
    virtual uint64_t BusBytesValue(const uint8_t* in, uint32_t bytes, bool flashOrder) const = 0;
};

// The image reader as the dialogs use it.
class TOperationImage {
public:
    virtual ~TOperationImage() = default;
    // False after the reader has reported why (file, cause): the caller adds nothing.
    // Blocks start at multiples of `granularity` and end at each of `boundary`'s
    // addresses they reach.
    virtual bool OpenObjectFile(const std::string& fileName, uint32_t granularity, TBlockBoundary boundary) = 0;
    // Next block of at most maxLen bytes; False when none is left.
    virtual bool NewGetBuffer(uint16_t maxLen, uint32_t& addr, uint8_t* dest, uint16_t& len) = 0;
    virtual bool NewGetBuffer64(uint16_t maxLen, uint64_t& addr, uint8_t* dest, uint16_t& len) = 0;
    // After a False from NewGetBuffer: True when reading failed (already reported),
    // False when the image simply has no further block.
    virtual bool ReadFailed() const = 0;
    virtual void CloseObjectFile() = 0;
    virtual bool LoadImage(const std::string& fileName, uint32_t offset, uint32_t& blockCount,
                           uint32_t blockSize, uint32_t sectorCount, uint32_t sectorSize,
                           uint32_t base) = 0;
    virtual bool GetImageBlock(uint16_t maxLen, uint32_t& addr, uint8_t* dest, uint16_t& len) = 0;
    // The stretches of the last block handed out that hold no data of the image, as
    // offsets [first, end) from its first byte in address order (the pad in front of a
    // block that starts inside a unit, gaps joined into a block, whole-image filler).
    using TFiller = std::vector<std::pair<uint32_t, uint32_t>>;
    virtual const TFiller& LastFiller() const = 0;
};
