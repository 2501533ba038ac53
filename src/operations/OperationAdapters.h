/*
 * Declares the three adapters that let the operation dialogs reach the program's link, flash
 * engine and image reader through the abstract ports of OperationPorts.h, so a dialog holds only a
 * port. Each adapter keeps a reference to the object it wraps and does not own it, so that object
 * must outlive the adapter.
 */
#pragma once
// The operation dialogs' ports over the program's own link, flash engine and image
// reader (the process-wide TargetComm, FlashProbe and ObjectReader).
#include "operations/OperationPorts.h"

class TTargetComm;
class TFlashProbe;
class TObjectReader;

class TTargetCommLink : public TOperationLink {
public:
    // explicit keeps a TTargetComm from turning into a link port by implicit conversion.
    explicit TTargetCommLink(TTargetComm& comm) : comm_(comm) {}
    bool VerifyConnection() override;
    void DisplayBDMError(uint8_t code) override;
    bool StopTarget() override;
    uint8_t ReplyStatus(uint8_t& error) override;
    bool ReadMemory(uint64_t address, uint32_t length, uint8_t* out) override;
    bool ReadSized(uint64_t address, uint8_t accessSize, uint8_t accessMode, uint32_t length, uint8_t* out) override;
    bool WriteSized(uint64_t address, uint8_t accessSize, uint8_t accessMode, uint8_t flag, uint32_t length,
                    const uint8_t* data) override;

    // Longest wait for a reply that still reads busy before it is judged.
    static constexpr uint64_t kBusyWaitMs = 2000;

private:
    // Polls the reply status once a millisecond while it reads busy, for at most kBusyWaitMs. The
    // sized read and write call it; ReadMemory and StopTarget do not.
    void WaitWhileBusy();
    TTargetComm& comm_;
};

// Passes every engine call through unchanged, including the bus byte-order conversions that
// TLinkSteps uses.
class TFlashProbePort : public TOperationProbe {
public:
    explicit TFlashProbePort(TFlashProbe& probe) : probe_(probe) {}
    bool LoadSequence(uint16_t count, const TFlashCommandStep* steps) override;
    bool ProgramBlock(const TBlock& block) override;
    bool BufferedProgramBlock(const TBlock& block) override;
    bool GetProgramResult(uint64_t& failAddress) override;
    void SetDownloadData(bool value) override;
    bool StartVerify(uint32_t busWidthBits, uint16_t length, uint64_t address, const uint8_t* data) override;
    bool GetVerifyResult(uint64_t& failAddress, uint32_t& expected, uint32_t& actual) override;
    uint32_t VerifyValueBytes() const override;
    bool StartChecksum(uint64_t start, uint64_t end) override;
    uint32_t GetChecksum() override;
    bool StartBlankCheck(uint64_t start, uint64_t end) override;
    bool GetBlankCheckResult(uint64_t& failAddress, uint32_t& value) override;
    void AbortTargetThread() override;
    void BusValueBytes(uint64_t value, uint32_t bytes, uint8_t* out) const override;
    uint64_t BusBytesValue(const uint8_t* in, uint32_t bytes, bool flashOrder) const override;

private:
    TFlashProbe& probe_;
};

// Gives the dialogs the reader's open, block-by-block read, loaded-image and filler calls. The
// 32-bit and 64-bit block reads are separate calls, and bh_ops::ReadImageBlock chooses between
// them.
class TObjectReaderImage : public TOperationImage {
public:
    explicit TObjectReaderImage(TObjectReader& reader) : reader_(reader) {}
    bool OpenObjectFile(const std::string& fileName, uint32_t granularity, TBlockBoundary boundary) override;
    bool NewGetBuffer(uint16_t maxLen, uint32_t& addr, uint8_t* dest, uint16_t& len) override;
    bool NewGetBuffer64(uint16_t maxLen, uint64_t& addr, uint8_t* dest, uint16_t& len) override;
    bool ReadFailed() const override;
    void CloseObjectFile() override;
    bool LoadImage(const std::string& fileName, uint32_t offset, uint32_t& blockCount, uint32_t blockSize,
                   uint32_t sectorCount, uint32_t sectorSize, uint32_t base) override;
    bool GetImageBlock(uint16_t maxLen, uint32_t& addr, uint8_t* dest, uint16_t& len) override;
    const TFiller& LastFiller() const override;

private:
    TObjectReader& reader_;
};
