/*
 * Runs the target-specific settings dialog. TSDialogFromMain copies the main state's target
 * settings into a TSDialogState, and TSFormShow derives from the CPU type which fields are shown
 * and enabled. TSOkClick validates the edits and commits them to that state, after which
 * TSApplyToMain writes them back. The Qt dialog keeps no rules of its own: each handler reads
 * every widget into the state, calls the matching state function, and repaints the widgets from
 * the state. Cancel, or an OK that fails validation, leaves the main state untouched.
 */
#include "app/TS_Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cstdio>

#include "files/IOUtil.h"
#include "platform/Convert.h"
#include "platform/Guard.h"
#include "platform/Messages.h"
#include "ui/UiSeams.h"

namespace bh {

namespace {

// Four speed lists, one per comm-method group as chosen by TSSpeedListChoice. The item at index i
// is stored as AfterResetJtagSpeed i+1.
const std::vector<std::string> kTsSpeeds[4] = {
    {"1 : 380 KHz", "2 : 200 KHz", "3 : 140 KHz", "4 : 100 KHz", "5 :  80 KHz", "6 :  68 KHz", "7 :  58 KHz",
     "8 :   4 KHz"},
    {"1 : 8.0 MHz", "2 : 4.0 MHz", "3 : 2.0 MHz", "4 : 1.0 MHz", "5 : 500 KHz", "6 : 125 KHz", "7 :  60 KHz",
     "8 :  30 KHz"},
    {"1 :  18 MHz", "2 : 9.0 MHz", "3 : 5.0 MHz", "4 : 4.5 MHz", "5 : 2.0 MHz", "6 : 1.0 MHz", "7 : 500 KHz",
     "8 : 4.5 KHz"},
    {"1 : 6.0 MHz", "2 : 3.0 MHz", "3 : 2.0 MHz", "4 : 1.5 MHz", "5 : 1.2 MHz", "6 : 1.0 MHz", "7 : 850 KHz",
     "8 :   1 KHz"},
};

// An edit as an integer: empty gives 0, anything else must convert.
int64_t EditValue(const EditState& e) { return e.text.empty() ? 0 : StrToInt64(e.text); }

// A time in ms within 0..60000, else the message and nothing kept.
bool TimeValue(const EditState& e, const char* what, int32_t& out) {
    // `out` is written only when the value passes; after the message, the caller stops.
    int64_t v = EditValue(e);
    if (!SettingMsValid(v)) {
        ShowMessage(std::string(what) + " must be between 0 and " + std::to_string(kMaxSettingMs) + " ms");
        return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

int TSSpeedListChoice(const std::string& m) {
    // Any comm method not named here, including an empty one, gets list 0.
    if (m == "Osprel Parallel") return 1;
    if (m == "Tamblet/Parallel" || m == "Tamblet Parallel") return 0;
    if (m == "USB") return 3;
    if (m == "Corvex Parallel" || m == "Corvex Serial" || m == "Corvex Ethernet") return 2;
    return 0;
}

std::vector<std::string> TSSpeedList(int choice) {
    // An out-of-range choice gives an empty list, and TSFormShow then keeps whatever items the
    // state already held.
    if (choice < 0 || choice > 3) return {};
    return kTsSpeeds[choice];
}

// CPU types that are offered the hard-reset checkbox as well as the hold and settle times.
bool InHardResetGroup(int32_t t) { return t == 12 || t == 21 || t == 22 || t == 24 || t == 130; }
// CPU types that take hold and settle times but get no hard-reset choice.
bool InResetTimeGroup(int32_t t) {
    return t == 90 || t == 94 || t == 98 || t == 142 || t == 143 || t == 144;
}
// XScale types. Type 64 is treated apart and always programs from RAM.
bool IsXScaleType(int32_t t) { return t >= 60 && t <= 64; }

TSDialogState TSDialogFromMain(const MainState& s) {
    TSDialogState d;
    d.speed_choice = TSSpeedListChoice(s.link.CommMethod);
    d.CpuType = s.CpuType();
    d.AfterResetJtagSpeed = s.target.AfterResetJtagSpeed;
    d.ResetDelayTime = s.target.reset_delay_time;
    d.ArmHardReset = s.target.ArmHardReset;
    d.ArmResetLength = s.target.ArmResetLength;
    d.ArmSettleLength = s.target.ArmSettleLength;
    // ScrubSize takes RAMScrubBytes even when RAMScrub is off, so the last size reappears when RAM
    // programming is checked again.
    d.ScrubSize = s.target.RAMScrubBytes;
    d.ResetConfigWordISB = s.target.ResetConfigWordISB;
    d.XScaleUseRAM = s.target.XScaleUseRAM;
    return d;
}

void TSFormShow(TSDialogState& d) {
    std::vector<std::string> list = TSSpeedList(d.speed_choice);
    if (!list.empty()) d.speed.items = std::move(list);
    // AfterResetJtagSpeed counts from 1: speed 3 selects index 2, the "3 : ..." item. A speed of 0
    // also selects the first item.
    d.speed.Select(d.AfterResetJtagSpeed != 0 ? d.AfterResetJtagSpeed - 1 : 0);

    // Hard-reset CPUs get the checkbox and both times. Reset-time CPUs get only the times. Every
    // other CPU shows empty, disabled time edits.
    if (InHardResetGroup(d.CpuType)) {
        d.hard_reset_checked = d.ArmHardReset == 1;
        d.hard_reset_enabled = true;
        d.hold = {std::to_string(d.ArmResetLength), true};
        d.settle = {std::to_string(d.ArmSettleLength), true};
        d.hold_settle_labels_enabled = true;
    } else if (InResetTimeGroup(d.CpuType)) {
        d.hard_reset_checked = false;
        d.hard_reset_enabled = false;
        d.hold = {std::to_string(d.ArmResetLength), true};
        d.settle = {std::to_string(d.ArmSettleLength), true};
        d.hold_settle_labels_enabled = true;
    } else {
        d.hard_reset_checked = false;
        d.hard_reset_enabled = false;
        d.hold = {"", false};
        d.settle = {"", false};
        d.hold_settle_labels_enabled = false;
    }

    if (d.CpuType == 85) {
        char text[16];
        // The ISB word is stored as int32, so it is printed through uint32 to give 0xF0000000
        // rather than a negative number.
        std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(d.ResetConfigWordISB));
        d.isb = {text, true};
        d.isb_enabled = true;
    } else {
        // Only the enabling is switched off; the ISB text is left as it was.
        d.isb.enabled = false;
        d.isb_enabled = false;
    }

    if (IsXScaleType(d.CpuType)) {
        // Type 64 always programs from RAM, so its box is forced on and locked. Types 60..63 show
        // the stored choice.
        d.ram_enabled = d.CpuType != 64;
        d.ram_checked = d.CpuType == 64 ? true : d.XScaleUseRAM;
        // Runs the same path as a click, so the scrub edit's state follows the box.
        ProgramFromRAMCheckBoxClick(d, d.ram_checked);
    } else {
        d.ram_enabled = false;
        d.ram_checked = false;
        d.scrub = {"", false};
        d.scrub_label_enabled = false;
    }
    d.delay = {std::to_string(d.ResetDelayTime), true};
}

void ProgramFromRAMCheckBoxClick(TSDialogState& d, bool checked) {
    d.ram_checked = checked;
    d.scrub.enabled = checked;
    d.scrub_label_enabled = checked;
    // Fills the scrub edit only when it is empty, so a size typed before unchecking survives
    // toggling. Unchecking disables the edit but keeps its text.
    if (checked && d.scrub.text.empty()) d.scrub.text = std::to_string(d.ScrubSize);
}

bool TSOkClick(TSDialogState& d) {
    // Everything is built in a copy that is copied back only after all checks pass, so a rejected
    // OK leaves d exactly as it was read from the widgets.
    TSDialogState next = d;
    // No selection (index -1) or empty text gives speed 1; otherwise the speed is the 0-based
    // index plus one.
    next.AfterResetJtagSpeed = d.speed.text.empty() || d.speed.index < 0 ? 1 : d.speed.index + 1;
    if (!TimeValue(d.delay, "Delay After Reset", next.ResetDelayTime)) return false;
    if (InHardResetGroup(d.CpuType) || InResetTimeGroup(d.CpuType)) {
        next.ArmHardReset = d.hard_reset_checked ? 1 : 0;
        if (!TimeValue(d.hold, "Length To Hold Reset", next.ArmResetLength)) return false;
        if (!TimeValue(d.settle, "Time for Reset Settle", next.ArmSettleLength)) return false;
    } else {
        // Other CPUs store no hard reset and zero times, whatever the edits held.
        next.ArmHardReset = next.ArmResetLength = next.ArmSettleLength = 0;
    }
    // With RAM programming off, the scrub edit is not read and ScrubSize keeps its earlier value.
    if (d.CpuType == 64 || d.ram_checked) {
        int64_t size = EditValue(d.scrub);
        // Zero or a negative size passes unchecked and later turns scrubbing off in TSApplyToMain.
        // Only positive sizes must meet ScrubSizeValid.
        if (size > 0 && !ScrubSizeValid(size)) {
            ShowMessage("Scrub RAM Size must be a multiple of 4 bytes, at most " + std::to_string(kMaxScrubBytes) +
                        " bytes");
            return false;
        }
        next.ScrubSize = size;
    }
    // Only types 60..63 store the checkbox. Type 64 keeps its stored XScaleUseRAM, since its box
    // is forced on.
    if (d.CpuType >= 60 && d.CpuType <= 63) next.XScaleUseRAM = d.ram_checked;
    if (d.CpuType == 85) {
        int64_t isb = EditValue(d.isb);
        if (isb < 0 || isb > 0xFFFFFFFFll) {
            ShowMessage("Reset Config Word ISB Addr must be a 32-bit address");
            return false;
        }
        // The full 32-bit range is kept as int32 bits: 0xF0000000 is stored as -268435456 and
        // printed back as 0xF0000000 by TSFormShow.
        next.ResetConfigWordISB = static_cast<int32_t>(static_cast<uint32_t>(isb));
    } else {
        // Other CPUs always clear the ISB address.
        next.ResetConfigWordISB = 0;
    }
    d = next;
    return true;
}

void TSApplyToMain(const TSDialogState& d, MainState& s) {
    TargetSettings& t = s.target;
    t.AfterResetJtagSpeed = d.AfterResetJtagSpeed;
    t.reset_delay_time = d.ResetDelayTime;
    t.ArmHardReset = d.ArmHardReset != 0 ? 1 : 0;
    t.ArmResetLength = d.ArmResetLength;
    t.ArmSettleLength = d.ArmSettleLength;
    // A positive size turns scrubbing on. Otherwise only the flag is cleared, and RAMScrubBytes
    // keeps its old size.
    if (d.ScrubSize > 0) {
        t.RAMScrub = true;
        t.RAMScrubBytes = static_cast<uint32_t>(d.ScrubSize);
    } else {
        t.RAMScrub = false;
    }
    t.ResetConfigWordISB = d.ResetConfigWordISB;
    t.XScaleUseRAM = d.XScaleUseRAM;
    // For types 60..63, the main form's target RAM start field is shown only when programming from
    // RAM.
    if (d.CpuType >= 60 && d.CpuType <= 63) s.form.TargetRamStartVisible = t.XScaleUseRAM;
}

namespace {

// `state` is public so that mTSMnuClick can read the accepted values after the dialog closes.
class TfrmTSSettings : public QDialog {
public:
    TfrmTSSettings(QWidget* parent, TSDialogState initial) : QDialog(parent), state(std::move(initial)) {
        setObjectName("frmTSSettings");
        setWindowTitle("Target Specific Settings");
        // Widgets are created without parents. Adding them to the layouts installed on the dialog
        // makes the dialog own and delete them.
        auto* form = new QFormLayout;
        SpeedBeforeResetComboBox = new QComboBox;
        SpeedBeforeResetComboBox->setObjectName("SpeedBeforeResetComboBox");
        DelayAfterResetEdit = Edit("DelayAfterResetEdit");
        UseHardResetsCheckBox = new QCheckBox;
        UseHardResetsCheckBox->setObjectName("UseHardResetsCheckBox");
        LengthToHoldResetEdit = Edit("LengthToHoldResetEdit");
        TimeForResetSettleEdit = Edit("TimeForResetSettleEdit");
        ScrubRamSizeEdit = Edit("ScrubRamSizeEdit");
        ResetConfigWordISBCombobox = new QComboBox;
        ResetConfigWordISBCombobox->setObjectName("ResetConfigWordISBCombobox");
        // Editable, so any address can be typed besides the preset entries; TSOkClick parses the
        // typed text.
        ResetConfigWordISBCombobox->setEditable(true);
        for (const char* item : {"0x00000000", "0x00F00000", "0x0F000000", "0x0FF00000", "0xF0000000",
                                 "0xF0F00000", "0xFF000000", "0xFFF00000"})
            ResetConfigWordISBCombobox->addItem(item);
        ProgramFromRAMCheckBox = new QCheckBox;
        ProgramFromRAMCheckBox->setObjectName("ProgramFromRAMCheckBox");
        SpeedLabel = new QLabel("Speed Before Reset : ");
        DelayLabel = new QLabel("Delay After Reset : ");
        HardLabel = new QLabel("Use Hard Resets (ARM) : ");
        HoldLabel = new QLabel("Length To Hold Reset : ");
        SettleLabel = new QLabel("Time for Reset Settle  :");
        ScrubLabel = new QLabel("Scrub RAM Size (XScale) :");
        IsbLabel = new QLabel("Reset Config Word ISB Addr :");
        RamLabel = new QLabel("Program From RAM (XScale) :");
        form->addRow(SpeedLabel, SpeedBeforeResetComboBox);
        form->addRow(DelayLabel, WithUnit(DelayAfterResetEdit));
        form->addRow(HardLabel, UseHardResetsCheckBox);
        form->addRow(HoldLabel, WithUnit(LengthToHoldResetEdit));
        form->addRow(SettleLabel, WithUnit(TimeForResetSettleEdit));
        form->addRow(IsbLabel, ResetConfigWordISBCombobox);
        form->addRow(RamLabel, ProgramFromRAMCheckBox);
        form->addRow(ScrubLabel, ScrubRamSizeEdit);
        auto* ok = new QPushButton("OK");
        ok->setObjectName("btnOK");
        ok->setDefault(true);
        auto* cancel = new QPushButton("Cancel");
        cancel->setObjectName("btnCancel");
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(ok);
        buttons->addWidget(cancel);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addLayout(buttons);

        // The state is derived and painted before the handlers are connected.
        TSFormShow(state);
        Show();
        connect(ProgramFromRAMCheckBox, &QCheckBox::clicked, this, [this](bool checked) {
            // Read comes first because Show rewrites every widget from the state, which would
            // otherwise wipe edits that had not yet been read.
            Read();
            ProgramFromRAMCheckBoxClick(state, checked);
            Show();
        });
        connect(ok, &QPushButton::clicked, this, [this] {
            Read();
            bool done = false;
            // After a failed check the dialog stays open with the widgets as typed, since Show is
            // not called again.
            Guarded([&] { done = TSOkClick(state); });
            if (done) accept();
        });
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }

    TSDialogState state;

private:
    static QLineEdit* Edit(const char* name) {
        auto* e = new QLineEdit;
        e->setObjectName(name);
        return e;
    }
    static QWidget* WithUnit(QLineEdit* edit) {
        auto* w = new QWidget;
        auto* row = new QHBoxLayout(w);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(edit);
        row->addWidget(new QLabel("ms"));
        return w;
    }
    static void ShowEdit(QLineEdit* e, const EditState& s) {
        e->setText(QString::fromStdString(s.text));
        e->setEnabled(s.enabled);
    }
    void Show() {
        // Signals are blocked while the widgets are set from the state, so repainting cannot start
        // a handler.
        QSignalBlocker b1(SpeedBeforeResetComboBox), b2(UseHardResetsCheckBox), b3(ProgramFromRAMCheckBox),
            b4(ResetConfigWordISBCombobox);
        // The list is cleared and refilled on each call, so the index is set afterwards.
        SpeedBeforeResetComboBox->clear();
        for (const auto& item : state.speed.items) SpeedBeforeResetComboBox->addItem(QString::fromStdString(item));
        SpeedBeforeResetComboBox->setCurrentIndex(state.speed.index);
        ShowEdit(DelayAfterResetEdit, state.delay);
        UseHardResetsCheckBox->setChecked(state.hard_reset_checked);
        UseHardResetsCheckBox->setEnabled(state.hard_reset_enabled);
        HardLabel->setEnabled(state.hard_reset_enabled);
        ShowEdit(LengthToHoldResetEdit, state.hold);
        ShowEdit(TimeForResetSettleEdit, state.settle);
        HoldLabel->setEnabled(state.hold_settle_labels_enabled);
        SettleLabel->setEnabled(state.hold_settle_labels_enabled);
        ResetConfigWordISBCombobox->setEditText(QString::fromStdString(state.isb.text));
        ResetConfigWordISBCombobox->setEnabled(state.isb_enabled);
        IsbLabel->setEnabled(state.isb_enabled);
        ProgramFromRAMCheckBox->setChecked(state.ram_checked);
        ProgramFromRAMCheckBox->setEnabled(state.ram_enabled);
        RamLabel->setEnabled(state.ram_enabled);
        ShowEdit(ScrubRamSizeEdit, state.scrub);
        ScrubLabel->setEnabled(state.scrub_label_enabled);
    }
    void Read() {
        // Every widget is read, including disabled ones. The state functions decide by CPU type
        // which values count.
        state.speed.index = SpeedBeforeResetComboBox->currentIndex();
        state.speed.text = SpeedBeforeResetComboBox->currentText().toStdString();
        state.delay.text = DelayAfterResetEdit->text().toStdString();
        state.hard_reset_checked = UseHardResetsCheckBox->isChecked();
        state.hold.text = LengthToHoldResetEdit->text().toStdString();
        state.settle.text = TimeForResetSettleEdit->text().toStdString();
        state.isb.text = ResetConfigWordISBCombobox->currentText().toStdString();
        state.ram_checked = ProgramFromRAMCheckBox->isChecked();
        state.scrub.text = ScrubRamSizeEdit->text().toStdString();
    }

    QComboBox *SpeedBeforeResetComboBox, *ResetConfigWordISBCombobox;
    QLineEdit *DelayAfterResetEdit, *LengthToHoldResetEdit, *TimeForResetSettleEdit, *ScrubRamSizeEdit;
    QCheckBox *UseHardResetsCheckBox, *ProgramFromRAMCheckBox;
    QLabel *SpeedLabel, *DelayLabel, *HardLabel, *HoldLabel, *SettleLabel, *ScrubLabel, *IsbLabel, *RamLabel;
};

}  // namespace

void mTSMnuClick(QWidget* parent, MainState& s) {
    // The dialog lives on the stack and starts from the main state. Only an accepted dialog writes
    // anything back.
    TfrmTSSettings dialog(parent, TSDialogFromMain(s));
    if (Modal().Run(dialog) != QDialog::Accepted) return;
    TSApplyToMain(dialog.state, s);
}

}  // namespace bh
