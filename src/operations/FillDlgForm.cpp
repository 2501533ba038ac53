// The thin Qt form of the Fill dialog: widgets, and forwarding to TFillDialog.
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "operations/FillDlg.h"
#include "platform/Guard.h"

using bh_forms::SetTextIfChanged;

TFillDialogForm::TFillDialogForm(TFillDialog& controller, QWidget* parent)
    : TOperationForm(controller, parent), ctl_(controller) {
    setObjectName("FillDialogForm");
    setWindowTitle("Fill Flash");

    FillValueEdit = new QLineEdit("$00");
    FillValueEdit->setObjectName("FillValueEdit");
    FillValueEdit->setToolTip("Value to be written to Flash");
    // The size is a choice of three, never free text.
    FillSizeComboBox = new QComboBox;
    FillSizeComboBox->setObjectName("FillSizeComboBox");
    FillSizeComboBox->addItems({"8", "16", "32"});
    FillSizeComboBox->setEditable(false);
    FillSizeComboBox->setToolTip("Fill write size in bits");
    FillFromEdit = new QLineEdit("$0000");
    FillFromEdit->setObjectName("FillFromEdit");
    FillFromEdit->setToolTip("Address in Flash to begin writing fill value to");
    FillToEdit = new QLineEdit("$0000");
    FillToEdit->setObjectName("FillToEdit");
    FillToEdit->setToolTip("Last address to write fill value to");

    auto* values = new QGridLayout;
    values->addWidget(new QLabel("Value :"), 0, 0);
    values->addWidget(FillValueEdit, 0, 1);
    values->addWidget(new QLabel("Size :"), 0, 2);
    values->addWidget(FillSizeComboBox, 0, 3);
    auto* range = new QGroupBox("Range of Fill");
    range->setObjectName("gbFillRange");
    auto* rangeGrid = new QGridLayout(range);
    rangeGrid->addWidget(new QLabel("Start : "), 0, 0);
    rangeGrid->addWidget(FillFromEdit, 0, 1);
    rangeGrid->addWidget(new QLabel("End :"), 0, 2);
    rangeGrid->addWidget(FillToEdit, 0, 3);

    FillButton = new QPushButton("Fill");
    FillButton->setObjectName("FillButton");
    FillButton->setToolTip("Clicking this button will fill flash memory with value");
    FillCancelButton = new QPushButton("Close");
    FillCancelButton->setObjectName("FillCancelButton");
    FillCancelButton->setToolTip("Clicking this button will exit the dialog with no action taken");
    auto* top = new QVBoxLayout(this);
    top->addLayout(values);
    top->addWidget(range);
    // AddStatusRows is what creates gauge_ and status_, so the two names below can only be taken
    // and named after this call.
    AddStatusRows(top, FillButton, FillCancelButton, 300);
    FillInProgressGauge = gauge_;
    FillInProgressLabel = status_;
    FillInProgressGauge->setObjectName("FillInProgressGauge");
    FillInProgressLabel->setObjectName("FillInProgressLabel");

    // textEdited fires only for the user's typing, not for setText. Refresh's SetTextIfChanged
    // therefore never loops back into PullEdits.
    for (QLineEdit* edit : {FillValueEdit, FillFromEdit, FillToEdit})
        connect(edit, &QLineEdit::textEdited, this, [this] { PullEdits(); });
    // activated, like textEdited, fires only on the user's choice, not when Refresh sets the
    // index.
    connect(FillSizeComboBox, &QComboBox::activated, this, [this] { PullEdits(); });
    connect(FillButton, &QPushButton::clicked, this, [this] {
        bh::Guarded([&] {
            // The entries are pulled once more so that FillButtonClick checks exactly what the
            // widgets show. Refresh then shows the entries disabled and the run's first status.
            PullEdits();
            ctl_.FillButtonClick();
            Refresh();
        });
    });
    // FollowView is hooked before the first Refresh, so every later view change of the controller
    // reaches the widgets.
    FollowView();
    Refresh();
}

// All four entries are copied whole on any single edit, so the controller's fields always match
// the widgets after a user change.
void TFillDialogForm::PullEdits() {
    TFillFields& f = ctl_.fields;
    f.FillValueEdit = FillValueEdit->text().toStdString();
    f.FillSizeComboBox = FillSizeComboBox->currentText().toStdString();
    f.FillFromEdit = FillFromEdit->text().toStdString();
    f.FillToEdit = FillToEdit->text().toStdString();
}

void TFillDialogForm::Refresh() {
    const TFillFields& f = ctl_.fields;
    SetTextIfChanged(FillValueEdit, f.FillValueEdit);
    // findText gives -1 for text that is not one of the three sizes, and the box is then left as
    // it is. For example, "16" gives index 1.
    const int size = FillSizeComboBox->findText(QString::fromStdString(f.FillSizeComboBox));
    if (size >= 0 && size != FillSizeComboBox->currentIndex()) FillSizeComboBox->setCurrentIndex(size);
    SetTextIfChanged(FillFromEdit, f.FillFromEdit);
    SetTextIfChanged(FillToEdit, f.FillToEdit);
    // InputsEnabled is false while a fill runs, so the range and the value cannot change under it.
    for (QWidget* w : std::initializer_list<QWidget*>{FillValueEdit, FillSizeComboBox, FillFromEdit, FillToEdit})
        w->setEnabled(f.InputsEnabled);
    bh_forms::FitAddressEdits({FillFromEdit, FillToEdit}, ctl_.AddressDigits());
    // ShowView comes last; it also stops a pending bar repaint, since the widgets are now current.
    ShowView();
}
