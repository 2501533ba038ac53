// The thin Qt form of the Verify dialog: widgets, and forwarding to TVerifyDialog.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "operations/VerfyDlg.h"
#include "platform/Guard.h"
#include "ui/EntryLook.h"

using bh_forms::SetTextIfChanged;

// Unlike the Upload form, the image start and end edits are only displayed: the controller's scan
// fills them, and PullEdits never reads them back.
TVerifyDialogForm::TVerifyDialogForm(TVerifyDialog& controller, QWidget* parent)
    : TOperationForm(controller, parent), ctl_(controller) {
    setObjectName("VerifyDialogForm");
    setWindowTitle("Verify Flash");
    auto* grid = new QGridLayout;
    auto label = [](const char* text) { return new QLabel(QString::fromUtf8(text)); };

    VerifyFromFileEdit = new QLineEdit;
    VerifyFromFileEdit->setToolTip(
        "Name of hex or S-record file containing image to  be compared againgst the image in flash");
    VerifyBrowseButton = new QPushButton("Browse");
    LoadImageStartsAtEdit = new QLineEdit("0");
    // Shown read-only because ScanImage writes LoadImageStartsAtEdit from the file; any user text
    // here would be overwritten by the next Refresh.
    bh::ShowReadOnly(*LoadImageStartsAtEdit);
    LoadImageStartsAtEdit->setToolTip("Verify load image starts at this address ");
    LoadImageEndsAtEdit = new QLineEdit("0");
    bh::ShowReadOnly(*LoadImageEndsAtEdit);
    LoadImageEndsAtEdit->setToolTip("Verify load image ends at this address");
    StartVerifyingEdit = new QLineEdit("0");
    StartVerifyingEdit->setToolTip(
        "Offset Addresses in the load image so that verifying begins at this Flash Address");

    grid->addWidget(label("Compare Flash To :"), 0, 0);
    grid->addWidget(VerifyFromFileEdit, 0, 1);
    grid->addWidget(VerifyBrowseButton, 0, 2);
    grid->addWidget(label("Load Image Starts At :"), 1, 0);
    grid->addWidget(LoadImageStartsAtEdit, 1, 1);
    grid->addWidget(label("Load Image Ends At :"), 2, 0);
    grid->addWidget(LoadImageEndsAtEdit, 2, 1);
    grid->addWidget(label("Start Verifying at Flash Address :"), 3, 0);
    grid->addWidget(StartVerifyingEdit, 3, 1);

    VerifyButton = new QPushButton("Verify");
    VerifyCancelButton = new QPushButton("Close");
    VerifyCancelButton->setToolTip("Clicking this button will exit the dialog with no action taken");
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    AddStatusRows(top, VerifyButton, VerifyCancelButton, 360);
    VerifyInProgressGauge = gauge_;
    VerifyInProgressLabel = status_;

    // Typing only stores the name. No scan happens until editing finishes.
    connect(VerifyFromFileEdit, &QLineEdit::textEdited, this,
            [this](const QString& t) { ctl_.fields.VerifyFromFileEdit = t.toStdString(); });
    // editingFinished fires on Return and again on focus loss. isModified is true only after user
    // edits, and clearing it means the file is rescanned once. For example, typing "a.hex" and
    // pressing Return runs VerifyFromFileEditExit, and the later focus loss then returns at once.
    connect(VerifyFromFileEdit, &QLineEdit::editingFinished, this, [this] {
        bh::Guarded([&] {
            if (!VerifyFromFileEdit->isModified()) return;
            VerifyFromFileEdit->setModified(false);
            PullEdits();
            ctl_.VerifyFromFileEditExit();
            Refresh();
        });
    });
    // After a refused start, Verify comes on again for an accepted entry.
    connect(StartVerifyingEdit, &QLineEdit::textEdited, this, [this] {
        bh::Guarded([&] {
            PullEdits();
            ctl_.StartVerifyingEditChange();
            Refresh();
        });
    });
    connect(VerifyBrowseButton, &QPushButton::clicked, this, [this] {
        bh::Guarded([&] {
            PullEdits();
            ctl_.VerifyBrowseButtonClick();
            Refresh();
        });
    });
    // The file and start are pulled first, so VerifyButtonClick rescans the file and checks the
    // start with the texts now shown.
    connect(VerifyButton, &QPushButton::clicked, this, [this] {
        bh::Guarded([&] {
            PullEdits();
            ctl_.VerifyButtonClick();
            Refresh();
        });
    });
    FollowView();
    Refresh();
}

// Only the two editable fields are sent; the image range comes from the controller's scan.
void TVerifyDialogForm::PullEdits() {
    ctl_.fields.VerifyFromFileEdit = VerifyFromFileEdit->text().toStdString();
    ctl_.fields.StartVerifyingEdit = StartVerifyingEdit->text().toStdString();
}

void TVerifyDialogForm::Refresh() {
    const TVerifyFields& f = ctl_.fields;
    SetTextIfChanged(VerifyFromFileEdit, f.VerifyFromFileEdit);
    SetTextIfChanged(LoadImageStartsAtEdit, f.LoadImageStartsAtEdit);
    SetTextIfChanged(LoadImageEndsAtEdit, f.LoadImageEndsAtEdit);
    SetTextIfChanged(StartVerifyingEdit, f.StartVerifyingEdit);
    // The file and the start of a run in progress cannot change under it.
    const bool idle = !ctl_.InProgress();
    // The Verify and Close buttons are not in this list.
    for (QWidget* w : std::initializer_list<QWidget*>{VerifyFromFileEdit, VerifyBrowseButton, StartVerifyingEdit})
        w->setEnabled(idle);
    // All three address edits, the read-only ones included, are sized from the controller's
    // AddressDigits.
    bh_forms::FitAddressEdits({LoadImageStartsAtEdit, LoadImageEndsAtEdit, StartVerifyingEdit}, ctl_.AddressDigits());
    ShowView();
}
