// The thin Qt form of the Upload dialog: widgets, and forwarding to TUploadDialog.
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "operations/UploadDlg.h"
#include "platform/Guard.h"

using bh_forms::SetTextIfChanged;

// Builds the widgets and wires each one to the controller. Every handler first copies the edit
// texts into ctl_.fields, then calls the controller, then runs Refresh so that the widgets show
// whatever the controller changed.
TUploadFlashForm::TUploadFlashForm(TUploadDialog& controller, QWidget* parent)
    : TOperationForm(controller, parent), ctl_(controller) {
    setObjectName("UploadFlashForm");
    setWindowTitle("Upload Flash to .s19 File");

    UploadToFileEdit = new QLineEdit;
    UploadToFileEdit->setObjectName("UploadToFileEdit");
    UploadToFileEdit->setToolTip("Name of .s19 file that will contain the contents of flash");
    ProgramBrowseButton = new QPushButton("Browse");
    ProgramBrowseButton->setObjectName("ProgramBrowseButton");
    // These "$0000" texts stay only until the Refresh at the end of the constructor, which
    // replaces them with the controller's fields where those differ.
    StartUploadAtEdit = new QLineEdit("$0000");
    StartUploadAtEdit->setObjectName("StartUploadAtEdit");
    StartUploadAtEdit->setToolTip("Start upload from flash to .s19 file at this address ");
    EndUploadAtEdit = new QLineEdit("$0000");
    EndUploadAtEdit->setObjectName("EndUploadAtEdit");
    EndUploadAtEdit->setToolTip("End Upload from flash to .s19  file at this address");

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Upload flash  to :"), 0, 0);
    grid->addWidget(UploadToFileEdit, 0, 1);
    grid->addWidget(ProgramBrowseButton, 0, 2);
    grid->addWidget(new QLabel("Start Upload at :"), 1, 0);
    grid->addWidget(StartUploadAtEdit, 1, 1);
    grid->addWidget(new QLabel("End Upload at :"), 2, 0);
    grid->addWidget(EndUploadAtEdit, 2, 1);

    UploadButton = new QPushButton("Upload");
    UploadButton->setObjectName("UploadButton");
    UploadButton->setToolTip("Clicking this button starts the save flash to .s19 file  process");
    UploadCancelBtn = new QPushButton("Close");
    UploadCancelBtn->setObjectName("UploadCancelBtn");
    UploadCancelBtn->setToolTip("Clicking this button will exit the dialog with no action taken");
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    AddStatusRows(top, UploadButton, UploadCancelBtn, 300);
    // AddStatusRows creates the base form's gauge_ and status_ widgets; these two pointers only
    // give them this dialog's own names.
    UploadInProgressGauge = gauge_;
    UploadInProgressLabel = status_;
    UploadInProgressGauge->setObjectName("UploadInProgressGauge");
    UploadInProgressLabel->setObjectName("UploadInProgressLabel");

    // textEdited fires only for the user's typing, never for the text Refresh sets, so filling the
    // edits does not feed back into the fields.
    for (QLineEdit* edit : {UploadToFileEdit, StartUploadAtEdit, EndUploadAtEdit})
        connect(edit, &QLineEdit::textEdited, this, [this] {
            PullEdits();
            // Outside a run, Upload is enabled only while the file name is non-empty: clearing the
            // name turns it off. During a run the button is left as it is, and Refresh is not
            // called here.
            if (!ctl_.InProgress()) UploadButton->setEnabled(!UploadToFileEdit->text().isEmpty());
        });
    connect(ProgramBrowseButton, &QPushButton::clicked, this, [this] {
        bh::Guarded([&] {
            PullEdits();
            ctl_.ProgramBrowseButtonClick();
            Refresh();
        });
    });
    connect(UploadButton, &QPushButton::clicked, this, [this] {
        bh::Guarded([&] {
            PullEdits();
            ctl_.UploadButtonClick();
            Refresh();
        });
    });
    FollowView();
    Refresh();
}

// The base handler runs first. ActivationChange arrives both when the window gains and when it
// loses focus, so isActiveWindow limits the controller's FormActivate to gaining it.
void TUploadFlashForm::changeEvent(QEvent* event) {
    TOperationForm::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        bh::Guarded([&] {
            PullEdits();
            ctl_.FormActivate();
            Refresh();
        });
}

// The form sends all three edits; the controller only ever reads the text last pulled.
void TUploadFlashForm::PullEdits() {
    TUploadFields& f = ctl_.fields;
    f.UploadToFileEdit = UploadToFileEdit->text().toStdString();
    f.StartUploadAtEdit = StartUploadAtEdit->text().toStdString();
    f.EndUploadAtEdit = EndUploadAtEdit->text().toStdString();
}

// The edits and Browse are disabled while a run is in progress. The Upload and Close buttons are
// not in this list.
void TUploadFlashForm::Refresh() {
    const TUploadFields& f = ctl_.fields;
    SetTextIfChanged(UploadToFileEdit, f.UploadToFileEdit);
    SetTextIfChanged(StartUploadAtEdit, f.StartUploadAtEdit);
    SetTextIfChanged(EndUploadAtEdit, f.EndUploadAtEdit);
    const bool idle = !ctl_.InProgress();
    for (QWidget* w : std::initializer_list<QWidget*>{UploadToFileEdit, ProgramBrowseButton, StartUploadAtEdit,
                                                      EndUploadAtEdit})
        w->setEnabled(idle);
    bh_forms::FitAddressEdits({StartUploadAtEdit, EndUploadAtEdit}, ctl_.AddressDigits());
    ShowView();
}
