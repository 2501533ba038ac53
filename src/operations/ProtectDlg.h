#pragma once
// The Protect dialog: the protection state of every sector, read with the chip's
// GetProtection steps of flash.ini, and the protection of the whole chip or a range
// of sectors with its SetProtection steps, all run directly on the debug link.
// Afterwards the chip's reset sequence puts it back into read-array mode.
#include <cstdint>
#include <string>
#include <vector>

#include "operations/FormCommon.h"
#include "operations/OperationFrame.h"
#include "operations/SectorProtection.h"
#include "platform/Messages.h"
#include "ui/LeaveChecks.h"

class QLabel;
class QListWidget;

struct TProtectFields {
    std::vector<std::string> ProtectedSectors{"(None)"};
    int Method = -1;  // -1 none chosen, 0 the entire chip, 1 specific sectors
    std::string FromText = "0", ToText = "512";
    std::vector<std::string> FromItems, ToItems;
    bool ProtectEnabled = false;  // the Protect button and the method group
    bool CombosEnabled = true;
    // Why protection is not offered (shown in the dialog); empty when it is.
    std::string ProtectNote;
};

class TProtectDialog : public TOperationFrame {
public:
    static constexpr int kMaxRows = TSectorProtection::kMaxRows;

    TProtectDialog(TOperationLink& link, TOperationProbe& probe) : TOperationFrame(link, probe) {}

    TProtectFields fields;

    void FormShow();
    void ProtectMethodRadioGroupClick(int index);
    void ProtectFromSectorComboboxEnter();
    void ProtectToSectorComboboxEnter();
    // A list being left: false after the conversion's message when its text is no
    // number (an empty text passes).
    bool ProtectFromSectorComboboxExit() const;
    bool ProtectToSectorComboboxExit() const;
    // Asks first (kProtectBox: caption "Alert!", OK and Cancel, Cancel the default);
    // then protects the chosen sectors and reads the state again.
    void ProtectButtonClick();
    static const bh::QuestionBox kProtectBox;
    // When sectors were protected: says what the next operations do to the protection
    // of this chip (ClosingText).
    void CancelButtonClick();
    // Whether Program, Erase and Fill lift the protection (the chip's command section
    // gives unprotect steps, which their set-up runs) or leave it, said for this chip.
    std::string ClosingText() const;
    // Reads the protection of every sector into the list. A read that fails lists the
    // sectors found protected before it and then NotReadText for the rest: never
    // "(None)" for sectors whose protection was not read.
    void RefreshProtectedSectors();
    // The list's entry for sectors from..to whose protection is not known.
    static std::string NotReadText(uint32_t from, uint32_t to);

    bool SectorsProtected() const { return protected_; }

protected:
    void Step(int32_t, uint8_t) override { state_ = 0; }

private:
    uint32_t SectorCount() const { return static_cast<uint32_t>(sectors_.Count()); }
    bool BusSupported() const { return BusBytes() < 8; }
    // After a failed command: the chip back to read-array mode, unless the link is gone.
    void ResetChipUnlessLost();

    TSectorProtection reader_{link_, probe_};
    std::vector<TSectorProtection::TRow> set_;
    bool protected_ = false;
};

class TProtectDialogForm : public TOperationForm {
public:
    explicit TProtectDialogForm(TProtectDialog& controller, QWidget* parent = nullptr);
    void Refresh() override;
    TProtectDialog& Controller() { return ctl_; }

    QListWidget* ProtectedSectorsListbox = nullptr;
    QRadioButton* EntireChipRadio = nullptr;
    QRadioButton* SpecificSectorsRadio = nullptr;
    QComboBox* ProtectFromSectorCombobox = nullptr;
    QComboBox* ProtectToSectorCombobox = nullptr;
    QPushButton* ProtectButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QLabel* ProtectNoteLabel = nullptr;  // why protection is not offered

protected:
    void reject() override;

private:
    void PullCombos();
    TProtectDialog& ctl_;
    QButtonGroup* method_ = nullptr;
    bh::TLeaveChecks checks_;
};
