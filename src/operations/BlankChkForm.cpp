// The thin Qt forms of the Blank Check and Checksum dialogs.
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "operations/BlankChk.h"
#include "operations/CkSumDlg.h"
#include "operations/EraseDlgWidgets.h"
#include "platform/Guard.h"

TFlashScanForm::TFlashScanForm(TFlashScanDialog& controller, const TNames& names, QWidget* parent)
    : QDialog(parent), ctl_(controller) {
    setObjectName(names.object);
    setWindowTitle(names.caption);

    auto* group = new QGroupBox(names.group);
    EntireChipRadio = new QRadioButton(names.entire);
    SpecificSectorsRadio = new QRadioButton(names.specific);
    method_ = new QButtonGroup(this);
    method_->addButton(EntireChipRadio, TFlashScanDialog::SCAN_ENTIRE_CHIP);
    method_->addButton(SpecificSectorsRadio, TFlashScanDialog::SCAN_SPECIFIC_SECTORS);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(EntireChipRadio);
    groupLayout->addWidget(SpecificSectorsRadio);

    FromComboBox = bh_forms::MakeSectorBox();
    ToComboBox = bh_forms::MakeSectorBox();
    auto* range = new QGridLayout;
    range->addWidget(new QLabel(names.fromLabel), 0, 0);
    range->addWidget(FromComboBox, 0, 1);
    range->addWidget(new QLabel("To Sector :"), 1, 0);
    range->addWidget(ToComboBox, 1, 1);

    Gauge = new QProgressBar;
    Gauge->setRange(0, 100);
    Gauge->setValue(0);
    ProgressLabel = new QLabel;
    ProgressLabel->setMinimumWidth(360);
    StartButton = new QPushButton(names.start);
    CancelButton = new QPushButton("Close");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(StartButton);
    buttons->addWidget(CancelButton);

    auto* top = new QVBoxLayout(this);
    top->addWidget(group);
    top->addLayout(range);
    top->addWidget(Gauge);
    top->addWidget(ProgressLabel);
    top->addLayout(buttons);

    FromComboBox->installEventFilter(this);
    ToComboBox->installEventFilter(this);
    connect(method_, &QButtonGroup::idClicked, this, [this](int id) {
        bh::Guarded([&] {
            PullLists();
            ctl_.MethodClick(id);
        });
    });
    connect(StartButton, &QPushButton::clicked, this, [this] {
        bh::Guarded([&] {
            PullLists();
            ctl_.StartClick();
        });
    });
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    ctl_.OnViewChanged = [this] {
        Refresh();
        ProgressLabel->repaint();
    };
    Refresh();
}

TFlashScanForm::~TFlashScanForm() { ctl_.OnViewChanged = nullptr; }

void TFlashScanForm::PullLists() { bh_forms::PullLists(FromComboBox, ToComboBox, ctl_.lists); }

void TFlashScanForm::Refresh() {
    const TOperationView& v = ctl_.View();
    Gauge->setValue(v.Gauge);
    ProgressLabel->setText(QString::fromStdString(v.Label));
    StartButton->setEnabled(v.StartEnabled);
    CancelButton->setEnabled(v.CloseEnabled);
    QAbstractButton* chosen = method_->button(ctl_.Method());
    if (chosen && !chosen->isChecked()) chosen->setChecked(true);
    bh_forms::ShowLists(FromComboBox, ToComboBox, ctl_.lists);
}

bool TFlashScanForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && (watched == FromComboBox || watched == ToComboBox)) {
        bh::Guarded([&] {
            PullLists();
            if (watched == FromComboBox) ctl_.FromListEnter();
            else ctl_.ToListEnter();
        });
    }
    return QDialog::eventFilter(watched, event);
}

void TFlashScanForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    closed_ = false;
    bh::Guarded([&] {
        ctl_.FormShow();
        Refresh();
    });
}

void TFlashScanForm::reject() {
    bh::Guarded([&] { ctl_.CloseClicked(); });
    QDialog::reject();
}

void TFlashScanForm::done(int result) {
    if (!closed_) {
        closed_ = true;
        bh::Guarded([&] { ctl_.FormClose(); });
    }
    QDialog::done(result);
}

TBlankCheckDialogForm::TBlankCheckDialogForm(TBlankCheckDialog& controller, QWidget* parent)
    : TFlashScanForm(controller,
                     {"BlankCheckDialogForm", "Blank Check", "", " Blank Check Entire Chip",
                      " Blank Check Specific Sectors", "Blank Check From Sector :", "Blank Check"},
                     parent) {
    FromComboBox->setObjectName("BlankCheckFromComboBox");
    ToComboBox->setObjectName("BlankCheckToComboBox");
    StartButton->setObjectName("BlankCheckOkButton");
    CancelButton->setObjectName("BlankCheckCancelButton");
}

TChecksumDialogForm::TChecksumDialogForm(TChecksumDialog& controller, QWidget* parent)
    : TFlashScanForm(controller,
                     {"ChecksumDialogForm", "Checksum Flash", "Checksum Method", " Check Sum Entire Chip",
                      " Check Sum Specific Sectors", "Check Sum from Sector :", "CheckSum"},
                     parent) {
    FromComboBox->setObjectName("CheckSumFromComboBox");
    ToComboBox->setObjectName("CheckSumToComboBox");
    StartButton->setObjectName("CheckSumButton");
    CancelButton->setObjectName("CheckSumCancelButton");
}
