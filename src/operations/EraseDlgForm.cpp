// The thin Qt form of the Erase dialog: widgets, and forwarding to TEraseDialog.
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

#include "operations/EraseDlg.h"
#include "operations/EraseDlgWidgets.h"
#include "platform/Guard.h"

TEraseDialogForm::TEraseDialogForm(TEraseDialog& controller, QWidget* parent) : QDialog(parent), ctl_(controller) {
    setObjectName("EraseDialogForm");
    setWindowTitle("Erase");

    auto* group = new QGroupBox;
    group->setObjectName("EraseMethodRadioGroup");
    EraseEntireChipRadio = new QRadioButton("Erase Entire Chip");
    EraseSpecificSectorsRadio = new QRadioButton("Erase Specific Sectors");
    method_ = new QButtonGroup(this);
    method_->addButton(EraseEntireChipRadio, TEraseDialog::ERASE_ENTIRE_CHIP);
    method_->addButton(EraseSpecificSectorsRadio, TEraseDialog::ERASE_SPECIFIC_SECTORS);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(EraseEntireChipRadio);
    groupLayout->addWidget(EraseSpecificSectorsRadio);

    EraseFromSectorComboBox = bh_forms::MakeSectorBox();
    EraseFromSectorComboBox->setObjectName("EraseFromSectorComboBox");
    EraseToSectorComboBox = bh_forms::MakeSectorBox();
    EraseToSectorComboBox->setObjectName("EraseToSectorComboBox");
    auto* range = new QGridLayout;
    range->addWidget(new QLabel("Erase from Sector :"), 0, 0);
    range->addWidget(EraseFromSectorComboBox, 0, 1);
    range->addWidget(new QLabel("To Sector :"), 1, 0);
    range->addWidget(EraseToSectorComboBox, 1, 1);

    EraseInProgressGauge = new QProgressBar;
    EraseInProgressGauge->setRange(0, 100);
    EraseInProgressGauge->setValue(0);
    EraseInProgressLabel = new QLabel;
    EraseInProgressLabel->setMinimumWidth(300);
    EraseButton = new QPushButton("Erase");
    CancelButton = new QPushButton("Close");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(EraseButton);
    buttons->addWidget(CancelButton);

    auto* top = new QVBoxLayout(this);
    top->addWidget(group);
    top->addLayout(range);
    top->addWidget(EraseInProgressGauge);
    top->addWidget(EraseInProgressLabel);
    top->addLayout(buttons);

    EraseFromSectorComboBox->installEventFilter(this);
    EraseToSectorComboBox->installEventFilter(this);
    connect(method_, &QButtonGroup::idClicked, this, [this](int id) {
        bh::Guarded([&] {
            PullLists();
            ctl_.EraseMethodRadioGroupClick(id);
        });
    });
    connect(EraseButton, &QPushButton::clicked, this, [this] {
        bh::Guarded([&] {
            PullLists();
            ctl_.EraseButtonClick();
        });
    });
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    ctl_.OnViewChanged = [this] {
        Refresh();
        EraseInProgressLabel->repaint();
    };
    Refresh();
}

TEraseDialogForm::~TEraseDialogForm() { ctl_.OnViewChanged = nullptr; }

void TEraseDialogForm::PullLists() {
    bh_forms::PullLists(EraseFromSectorComboBox, EraseToSectorComboBox, ctl_.lists);
}

void TEraseDialogForm::Refresh() {
    const TOperationView& v = ctl_.View();
    EraseInProgressGauge->setValue(v.Gauge);
    EraseInProgressLabel->setText(QString::fromStdString(v.Label));
    EraseButton->setEnabled(v.StartEnabled);
    CancelButton->setEnabled(v.CloseEnabled);
    QAbstractButton* chosen = method_->button(ctl_.Method());
    if (chosen && !chosen->isChecked()) chosen->setChecked(true);
    bh_forms::ShowLists(EraseFromSectorComboBox, EraseToSectorComboBox, ctl_.lists);
}

bool TEraseDialogForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && (watched == EraseFromSectorComboBox || watched == EraseToSectorComboBox)) {
        bh::Guarded([&] {
            PullLists();
            if (watched == EraseFromSectorComboBox) ctl_.EraseFromSectorComboBoxEnter();
            else ctl_.EraseToSectorComboBoxEnter();
        });
    }
    return QDialog::eventFilter(watched, event);
}

void TEraseDialogForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    closed_ = false;
    bh::Guarded([&] {
        ctl_.FormShow();
        Refresh();
    });
}

void TEraseDialogForm::reject() {
    bh::Guarded([&] { ctl_.CancelButtonClick(); });
    QDialog::reject();
}

void TEraseDialogForm::done(int result) {
    if (!closed_) {
        closed_ = true;
        bh::Guarded([&] { ctl_.FormClose(); });
    }
    QDialog::done(result);
}
