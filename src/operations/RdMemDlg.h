#pragma once
#include <functional>
// The target memory viewer: 256 bytes of target memory a page, 16 lines of 16 bytes
// in 8-, 16- or 32-bit units (high byte first whatever the target's order), paged
// through the flash range. Each page is two 128-byte reads of the link; only a clean
// reply of the whole read is ever shown.
#include <cstdint>
#include <string>
#include <vector>

#include <QDialog>

#include "files/SectorTable.h"
#include "operations/OperationPorts.h"

class QButtonGroup;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

class TReadMemoryController {
public:
    enum TKey { KEY_OTHER, KEY_PAGE_UP, KEY_PAGE_DOWN };
    static constexpr uint64_t kPage = 256;

    explicit TReadMemoryController(TOperationLink& link) : link_(link) {}

    // ---- setters
    // The lowest address; also the address the viewer starts at.
    void SetFlashStartAddress(uint64_t a);
    // The flash's bytes: addresses typed outside them are refused (an empty range
    // takes every address).
    void SetFlashRange(const bh::FlashRange& range) { range_ = range; }
    void SetAccessMode(uint8_t mode) { accessMode_ = mode; }
    // Default unit in bytes: 1, 2 or 4 (8 shows 32-bit units; anything else 8-bit).
    void SetDisplaySize(int32_t bytes) { defaultSize_ = bytes; }
    void SetAddressDisplayWidth(int32_t digits) { digits_ = digits == 16 ? 16 : 8; }
    int AddressDigits() const { return digits_; }

    std::string StartingAddressEdit;
    int DisplayAs = 0;  // 0 8-bit, 1 16-bit, 2 32-bit
    std::vector<std::string> Lines;

    void FormShow();
    // Shows the page at the typed address (aligned to the unit; the last page of the
    // range for an address in it). An address outside the range is refused with a
    // message, a bad entry after the number entry's: the page shown stays.
    void StartingAddressEditExit();
    void DisplayAsRadioGroupClick(int index);
    void NextButtonClick();
    void PreviousButtonClick();
    // PageUp: Previous, PageDown: Next, unless exactly one of Shift, Alt and Ctrl is
    // held. True when the key was taken.
    bool ProcessKeyDown(TKey key, bool shift, bool alt, bool ctrl);
    // Reads and shows the page at the edit's address. A read that fails shows none of
    // its bytes: after "Send Failed" the lines read before it are followed by
    // NotReadText of its address.
    void RefreshDisplay();
    // The line in place of the half page at `a` that could not be read.
    std::string NotReadText(uint64_t a) const;

    uint32_t UnitBytes() const { return 1u << DisplayAs; }

private:
    uint64_t EditAddress() const;
    // The edit's address; false (after the number entry's message) for a bad entry.
    bool TypedAddress(uint64_t& a) const;
    uint64_t Clamp(uint64_t a) const;
    void Show(uint64_t a);

    TOperationLink& link_;
    uint64_t low_ = 0;
    bh::FlashRange range_;
    uint8_t accessMode_ = 0;
    int32_t defaultSize_ = 1;
    int digits_ = 8;
    bool reading_ = false;
    bool shown_ = false;        // a page has been shown
    uint64_t shownAddress_ = 0;  // its first address
};

class TReadMemoryDialog : public QDialog {
public:
    explicit TReadMemoryDialog(TReadMemoryController& controller, QWidget* parent = nullptr);
    ~TReadMemoryDialog() override;
    void Refresh();
    TReadMemoryController& Controller() { return ctl_; }

    QLineEdit* StartingAddressEdit = nullptr;
    QRadioButton* DisplayAs8 = nullptr;
    QRadioButton* DisplayAs16 = nullptr;
    QRadioButton* DisplayAs32 = nullptr;
    QListWidget* MemoryListBox = nullptr;
    QPushButton* PreviousButton = nullptr;
    QPushButton* UpdateDisplayButton = nullptr;
    QPushButton* NextButton = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Run(const std::function<void(TReadMemoryController&)>& action);
    TReadMemoryController& ctl_;
    QButtonGroup* group_ = nullptr;
};
