#pragma once
// The Erase dialog: erases the whole chip (its chip-erase sequence, or sector by
// sector when it has none) or a range of sectors through the resident routine, then
// puts the flash back into read mode with the chip's reset sequence.
//
// TEraseDialog is the controller (driven one tick at a time); TEraseDialogForm is
// the thin QDialog over it. The reset sequence goes straight over the link through
// a TEraseBus, which writes each value in the target's byte order.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "operations/EraseDlgSectors.h"
#include "operations/FormCommon.h"
#include "operations/SectorRangeFrame.h"

class TFlashProbe;
class TTargetComm;

// Single bus cycles on the flash, as the reset sequence sends them.
class TEraseBus {
public:
    virtual ~TEraseBus() = default;
    // Writes the bus value `value` (`bytes` bytes, 1, 2, 4 or 8; the lowest chip lane
    // in the lowest bits) at `address` in one access of `bytes` bytes, in the
    // target's byte order, and waits for the reply. False after the link reported.
    virtual bool WriteBus(uint64_t address, uint32_t bytes, uint64_t value) = 0;
    // Reads `bytes` bytes at `address` in one access (the value is not used).
    virtual bool ReadBus(uint64_t address, uint32_t bytes) = 0;
};

// The program's own bus: the command link, with the flash engine's byte-order
// conversions for the CPU type it was initialised with.
class TTargetCommEraseBus : public TEraseBus {
public:
    TTargetCommEraseBus(TTargetComm& comm, const TFlashProbe& probe) : comm_(comm), probe_(probe) {}
    bool WriteBus(uint64_t address, uint32_t bytes, uint64_t value) override;
    bool ReadBus(uint64_t address, uint32_t bytes) override;

private:
    TTargetComm& comm_;
    const TFlashProbe& probe_;
};

class TEraseDialog : public TSectorRangeFrame {
public:
    static constexpr size_t kBufferSize = 16501;
    static constexpr uint32_t kSectorPollLimit = 1000;
    static constexpr uint32_t kChipPollLimit = 5000;
    static constexpr const char* kTimeoutText = "Unable to Erase Target Flash : Sequence Aborted";

    enum TMethod { ERASE_ENTIRE_CHIP = kEntireChip, ERASE_SPECIFIC_SECTORS = kSpecificSectors };

    TEraseDialog(TOperationLink& link, TOperationProbe& probe, TEraseBus& bus);

    void FormShow() override;

    // ---- user actions (the form forwards them)
    void EraseMethodRadioGroupClick(int index) { MethodClick(index); }
    void EraseFromSectorComboBoxEnter() { FromListEnter(); }
    void EraseToSectorComboBoxEnter() { ToListEnter(); }
    void EraseButtonClick();
    void StartClick() override { EraseButtonClick(); }
    void CancelButtonClick() { CloseClicked(); }

    // ---- what tests and the form may read
    uint64_t FlashBase() const { return flashStart_; }
    uint32_t CurrentSector() const { return current_; }
    uint32_t Sam7Controller() const { return sam7Controller_; }
    uint32_t ArrayBase(uint32_t sector) const { return arrayBase_.at(sector - 1); }
    uint32_t BlockNumber(uint32_t sector) const { return blockNumber_.at(sector - 1); }

protected:
    void Step(int32_t state, uint8_t status) override;
    void OnSequenceAborted() override;
    void OnStepFailed() override;

private:
    void BuildBanks();

    // The chip erase's steps (ChipEraseSequence), read with nothing sent. False after a
    // message.
    bool BuildChipEraseSteps(std::vector<TFlashCommandStep>& steps);
    // Starts the chip erase with the steps BuildChipEraseSteps read.
    bool StartChipErase(const std::vector<TFlashCommandStep>& steps);
    bool StartSectorErase(uint32_t n);
    void ChipErasePoll(uint8_t status);
    void SectorErasePoll(uint8_t status);
    void Finish();
    void FailedAt(uint64_t address);
    void RunResetSequence();

    TEraseBus& bus_;
    uint32_t from_ = 0, to_ = 0, current_ = 0;
    int32_t waitTime_ = 0;
    bool resultTaken_ = false;
    uint32_t sam7Controller_ = 0;
    std::vector<uint32_t> arrayBase_, blockNumber_;
    std::array<uint8_t, kBufferSize> data_{};
};

// The thin Qt dialog over TEraseDialog (caption "Erase").
class TEraseDialogForm : public TSectorRangeForm {
public:
    TEraseDialogForm(TEraseDialog& controller, QWidget* parent = nullptr);
    TEraseDialog& Controller() { return ctl_; }

    QRadioButton* EraseEntireChipRadio = nullptr;
    QRadioButton* EraseSpecificSectorsRadio = nullptr;
    QComboBox* EraseFromSectorComboBox = nullptr;
    QComboBox* EraseToSectorComboBox = nullptr;
    QProgressBar* EraseInProgressGauge = nullptr;
    QLabel* EraseInProgressLabel = nullptr;
    QPushButton* EraseButton = nullptr;

private:
    TEraseDialog& ctl_;
};
