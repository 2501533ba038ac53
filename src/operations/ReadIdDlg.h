#pragma once
// The Read ID dialog: the chip's reset, manufacturer-code and device-ID sequences of
// flash.ini run on the debug link when the dialog is shown, and the codes read are
// shown beside the ones flash.ini expects. LPC21xx on-chip flash answers its part ID
// instead. At the end the chip is put back into read-array mode.
#include <cstdint>
#include <functional>
#include <string>

#include "operations/FormCommon.h"
#include "operations/OperationFrame.h"

class QLineEdit;

struct TReadIdFields {
    std::string HeaderLabel = "0 Manufacturer (0000) Flash (0000) Devices";
    std::string ExpectedManIDEdit, ExpectedDeviceIDEdit;
    std::string ManufactorCodeEdit, FlashDeviceCodeEdit;
    std::string ResultLabel;  // whether the codes read are the expected ones
};

class TReadIdDialog : public TOperationFrame {
public:
    static constexpr uint64_t kNotRead = 0xBADBAD;
    static constexpr uint32_t kReadPauseMs = 200;

    TReadIdDialog(TOperationLink& link, TOperationProbe& probe) : TOperationFrame(link, probe) {}

    TReadIdFields fields;
    void SetResetDelay(int32_t ms) { resetDelay_ = ms; }
    // Reads the LPC21xx part ID (unset: the part ID cannot be read).
    void SetPartIdReader(std::function<bool(uint32_t&)> reader) { partId_ = std::move(reader); }

    // FormShow: reads the codes. A failed command ends its sequence only; once the link
    // itself is lost (the status poll after the failure fails: cable, power) no further
    // sequence is sent. A code that could not be read shows nothing and the result is
    // kNotReadText, never a mismatch.
    void ReadIds();
    uint64_t ManufacturerRead() const { return mcRead_; }
    uint64_t DeviceRead() const { return didRead_; }

    // Runs steps 1..count of the named sequence; the value of the last read step, or
    // kNotRead when none ran. LastSequenceFailed() then tells whether the sequence
    // ended on a failure (a link command failed, or its steps are not valid).
    uint64_t ExecuteSequence(const std::string& name, int32_t count);
    bool LastSequenceFailed() const { return lastFailed_; }

    // The result line when a code could not be read: never a mismatch.
    static constexpr const char* kNotReadText = "The flash IDs could not be read";

protected:
    void Step(int32_t, uint8_t) override { state_ = 0; }

private:
    std::string Code(uint64_t value, int digits) const;
    // A code as the last sequences for it left it.
    struct TCode {
        bool read = false;    // a read step delivered it
        bool failed = false;  // a sequence for it failed before any reading
        uint64_t value = kNotRead;
    };
    // Runs the named sequence for `code`: a reading replaces the code's value, a failure
    // without a reading leaves an earlier reading standing.
    void ReadCode(const std::string& name, int32_t count, TCode& code);
    // The code's field: its value, kNotRead when no step reads it, empty when it could
    // not be read.
    std::string CodeText(const TCode& code, int digits) const;
    bool lastFailed_ = false;
    bool lastRead_ = false;
    bool lastLinkFailed_ = false;  // a command of the last sequence failed on the link
    int32_t resetDelay_ = 0;
    uint8_t accessMode_ = 0;
    uint64_t mcRead_ = kNotRead, didRead_ = kNotRead;
    std::function<bool(uint32_t&)> partId_;
};

class TReadFlashIDDlg : public TOperationForm {
public:
    explicit TReadFlashIDDlg(TReadIdDialog& controller, QWidget* parent = nullptr);
    void Refresh() override;

    QLabel* HeaderLabel = nullptr;
    QLineEdit* ExpectedManIDEdit = nullptr;
    QLineEdit* ExpectedDeviceIDEdit = nullptr;
    QLineEdit* ManufactorCodeEdit = nullptr;
    QLineEdit* FlashDeviceCodeEdit = nullptr;
    QLabel* ResultLabel = nullptr;
    QPushButton* CloseButton = nullptr;

private:
    TReadIdDialog& ctl_;
};
