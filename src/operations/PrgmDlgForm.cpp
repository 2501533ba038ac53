// The thin Qt form of the Program dialog: widgets, and forwarding to TProgramDialog.
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "operations/PrgmDlg.h"
#include "platform/Guard.h"
#include "ui/EntryLook.h"

using bh_forms::SetTextIfChanged;

// Builds the widgets and lays them out in a three-column grid, wires the user signals, then lets
// the controller set itself up (FormCreate) before the first Refresh, so the widgets start from
// the controller's fields rather than from the defaults given here.
TProgramDialogForm::TProgramDialogForm(TProgramDialog& controller, QWidget* parent)
    : TOperationForm(controller, parent), ctl_(controller) {
    setObjectName("ProgramDialogForm");
    setWindowTitle("Program Flash");
    auto* grid = new QGridLayout;
    auto label = [](const char* text) { return new QLabel(QString::fromUtf8(text)); };

    ProgramFromFileEdit = new QLineEdit;
    ProgramFromFileEdit->setToolTip("Name of hex or S-record file containing image to be loaded into flash");
    ProgramBrowseButton = new QPushButton("Browse");
    LoadImageStartsAtEdit = new QLineEdit("$0000");
    LoadImageStartsAtEdit->setToolTip("The file's load image starts at this address ");
    LoadImageEndsAtEdit = new QLineEdit("$0000");
    // The end address is not entered: it comes from the controller's fields, and PullEdits never
    // reads it back.
    bh::ShowReadOnly(*LoadImageEndsAtEdit);
    LoadImageEndsAtEdit->setToolTip("The file's load image ends at this address");
    StartProgrammingAtEdit = new QLineEdit("$0000");
    StartProgrammingAtEdit->setToolTip(
        "Offset Addresses in the load image so that this is the first address in the flash to be programmed ");
    EraseBeforeProgramCheckBox = new QCheckBox("Erase Target Flash Sector(s) Before Programming ");
    EraseBeforeProgramCheckBox->setToolTip("Check this box to erase flash before programming it");

    grid->addWidget(label("Read Program from :"), 0, 0);
    grid->addWidget(ProgramFromFileEdit, 0, 1);
    grid->addWidget(ProgramBrowseButton, 0, 2);
    grid->addWidget(label("Load Image Starts At :"), 1, 0);
    grid->addWidget(LoadImageStartsAtEdit, 1, 1);
    grid->addWidget(label("Load Image Ends At :"), 2, 0);
    grid->addWidget(LoadImageEndsAtEdit, 2, 1);
    grid->addWidget(label("Start Programming at Flash Address :"), 3, 0);
    grid->addWidget(StartProgrammingAtEdit, 3, 1);
    grid->addWidget(EraseBeforeProgramCheckBox, 4, 0, 1, 3);

    ProgramButton = new QPushButton("Program");
    ProgramButton->setToolTip("Clicking this button starts the (erase) program verify process");
    ProgramCancelButton = new QPushButton("Close");
    ProgramCancelButton->setToolTip("Clicking this button will exit the dialog with no action taken");
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    AddStatusRows(top, ProgramButton, ProgramCancelButton, 360);
    // These alias the base form's gauge and status label, so they are read only after
    // AddStatusRows has added the status rows.
    ProgramInProgressGauge = gauge_;
    ProgramInProgressLabel = status_;

    // User-driven signals only: code that sets the widgets does not come back here.
    connect(ProgramFromFileEdit, &QLineEdit::textEdited, this,
            [this](const QString& t) { ctl_.fields.ProgramFromFileEdit = t.toStdString(); });
    // editingFinished also fires when focus merely leaves the edit or after Return; the modified
    // flag limits the controller's exit handling to real typing, and clearing it stops a Return
    // followed by a focus change from handling the same entry twice.
    connect(ProgramFromFileEdit, &QLineEdit::editingFinished, this, [this] {
        bh::Guarded([&] {
            if (!ProgramFromFileEdit->isModified()) return;
            ProgramFromFileEdit->setModified(false);
            PullEdits();
            ctl_.ProgramFromFileEditExit();
            Refresh();
        });
    });
    // Both move the image: after a refused start, Program comes on again for an
    // accepted entry.
    for (QLineEdit* edit : {LoadImageStartsAtEdit, StartProgrammingAtEdit}) {
        // Fires on every keystroke, so each partly typed address reaches the controller's check at
        // once; setText does not emit textEdited, so Refresh cannot re-enter here.
        connect(edit, &QLineEdit::textEdited, this, [this] {
            bh::Guarded([&] {
                PullEdits();
                ctl_.StartProgrammingAtEditChange();
                Refresh();
            });
        });
    }
    // Only the field is set, with no controller call or Refresh; PullEdits copies the box again
    // before each controller action anyway.
    connect(EraseBeforeProgramCheckBox, &QCheckBox::clicked, this,
            [this](bool on) { ctl_.fields.EraseBeforeProgramCheckBox = on; });
    connect(ProgramBrowseButton, &QPushButton::clicked, this, [this] {
        bh::Guarded([&] {
            PullEdits();
            ctl_.ProgramBrowseButtonClick();
            Refresh();
        });
    });
    // PullEdits comes first so the controller works on what the widgets show now, even where an
    // edit's editingFinished handler has not run.
    connect(ProgramButton, &QPushButton::clicked, this, [this] {
        bh::Guarded([&] {
            PullEdits();
            ctl_.ProgramButtonClick();
            Refresh();
        });
    });
    FollowView();
    ctl_.FormCreate();
    Refresh();
}

// Copies the user-editable widgets into the controller's fields; the end edit is left out because
// it is read-only output.
void TProgramDialogForm::PullEdits() {
    ctl_.fields.ProgramFromFileEdit = ProgramFromFileEdit->text().toStdString();
    ctl_.fields.LoadImageStartsAtEdit = LoadImageStartsAtEdit->text().toStdString();
    ctl_.fields.StartProgrammingAtEdit = StartProgrammingAtEdit->text().toStdString();
    ctl_.fields.EraseBeforeProgramCheckBox = EraseBeforeProgramCheckBox->isChecked();
}

void TProgramDialogForm::Refresh() {
    const TProgramFields& f = ctl_.fields;
    SetTextIfChanged(ProgramFromFileEdit, f.ProgramFromFileEdit);
    SetTextIfChanged(LoadImageStartsAtEdit, f.LoadImageStartsAtEdit);
    SetTextIfChanged(LoadImageEndsAtEdit, f.LoadImageEndsAtEdit);
    SetTextIfChanged(StartProgrammingAtEdit, f.StartProgrammingAtEdit);
    // setChecked does not emit clicked, so this does not loop back into the checkbox handler.
    EraseBeforeProgramCheckBox->setChecked(f.EraseBeforeProgramCheckBox);
    // The file, the start and the erase choice of a run in progress cannot change under it.
    const bool idle = !ctl_.InProgress();
    for (QWidget* w : std::initializer_list<QWidget*>{ProgramFromFileEdit, ProgramBrowseButton, LoadImageStartsAtEdit,
                                                      StartProgrammingAtEdit})
        w->setEnabled(idle);
    // The box needs both the controller's permission and an idle controller; either alone is not
    // enough.
    EraseBeforeProgramCheckBox->setEnabled(f.EraseBeforeProgramEnabled && idle);
    // All three address edits are sized for the controller's current address digit count.
    bh_forms::FitAddressEdits({LoadImageStartsAtEdit, LoadImageEndsAtEdit, StartProgrammingAtEdit},
                              ctl_.AddressDigits());
    ShowView();
}

// The launcher prepares the controller (FormShow) before it shows the form and ends
// it (FormClose) when the modal run returns; the form only mirrors it.
void TProgramDialogForm::showEvent(QShowEvent* event) {
    // The base handler runs first; Refresh then mirrors whatever FormShow prepared in the
    // controller.
    QDialog::showEvent(event);
    Refresh();
}

// The launcher ends the controller: closing does not.
void TProgramDialogForm::done(int result) { QDialog::done(result); }

void TProgramDialogForm::closeEvent(QCloseEvent* event) {
    // The window's close box: like Close.
    QDialog::closeEvent(event);
}
