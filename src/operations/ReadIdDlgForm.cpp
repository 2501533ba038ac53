// The thin Qt form of the Read ID dialog: it only shows what TReadIdDialog read.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "operations/ReadIdDlg.h"
#include "ui/EntryLook.h"

using bh_forms::SetTextIfChanged;

// Shows what TReadIdDialog holds in its fields: a header, a grid that sets each expected code
// beside the code read, a result line and an OK button. The form reads nothing from the target
// itself. It registers Refresh as the controller's OnViewChanged, so each Changed() during ReadIds
// copies the current fields into the widgets. This lets codes appear one by one while sequences
// run.
TReadFlashIDDlg::TReadFlashIDDlg(TReadIdDialog& controller, QWidget* parent)
    : TOperationForm(controller, parent), ctl_(controller) {
    setObjectName("ReadFlashIDDlg");
    setWindowTitle("Read Flash ID Codes");
    HeaderLabel = new QLabel;
    HeaderLabel->setObjectName("HeaderLabel");
    // Each code box is built the same way and made read-only through bh::ShowReadOnly.
    const auto edit = [](const char* name, const char* hint) {
        auto* e = new QLineEdit;
        e->setObjectName(name);
        e->setToolTip(hint);
        bh::ShowReadOnly(*e);  // the dialog only shows codes
        return e;
    };
    ExpectedManIDEdit = edit("ExpectedManIDEdit",
                             "Displays the expected Flash Manufacturer ID (or IDs if multiple flash devices are on the data bus)");
    ExpectedDeviceIDEdit = edit("ExpectedDeviceIDEdit",
                                "Displays the Expected Flash Device ID (or IDs if multiple flash devices are on the data bus) ");
    ManufactorCodeEdit = edit("ManufactorCodeEdit",
                              "Displays the Manufacturer ID (or IDs if multiple flashes are on the data bus) read from the Flash");
    FlashDeviceCodeEdit = edit("FlashDeviceCodeEdit",
                               "Displays The Device's ID Code (or codes if multiple flash devicers are on the data bus)  Read from the Flash Device");
    // Column 0 holds the labels, column 1 the expected codes and column 2 the codes read; row 1 is
    // the manufacturer and row 2 the device.
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Expected"), 0, 1);
    grid->addWidget(new QLabel("Read From Flash"), 0, 2);
    grid->addWidget(new QLabel("Manufacturer ID :"), 1, 0);
    grid->addWidget(ExpectedManIDEdit, 1, 1);
    grid->addWidget(ManufactorCodeEdit, 1, 2);
    grid->addWidget(new QLabel("Flash Device ID"), 2, 0);
    grid->addWidget(ExpectedDeviceIDEdit, 2, 1);
    grid->addWidget(FlashDeviceCodeEdit, 2, 2);
    ResultLabel = new QLabel;
    ResultLabel->setObjectName("ResultLabel");
    CloseButton = new QPushButton("OK");
    CloseButton->setObjectName("CloseButton");
    // OK only closes the dialog; nothing is read or changed.
    connect(CloseButton, &QPushButton::clicked, this, [this] { accept(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CloseButton);
    auto* top = new QVBoxLayout(this);
    top->addWidget(HeaderLabel);
    top->addLayout(grid);
    top->addWidget(ResultLabel);
    top->addLayout(buttons);
    // The callback is set before the first Refresh, so every later change the controller reports
    // redraws this form.
    ctl_.OnViewChanged = [this] { Refresh(); };
    Refresh();
}

// The edits go through SetTextIfChanged and the labels are set each time; an empty field, as for a
// code that could not be read, shows an empty box.
void TReadFlashIDDlg::Refresh() {
    const TReadIdFields& f = ctl_.fields;
    HeaderLabel->setText(QString::fromStdString(f.HeaderLabel));
    SetTextIfChanged(ExpectedManIDEdit, f.ExpectedManIDEdit);
    SetTextIfChanged(ExpectedDeviceIDEdit, f.ExpectedDeviceIDEdit);
    SetTextIfChanged(ManufactorCodeEdit, f.ManufactorCodeEdit);
    SetTextIfChanged(FlashDeviceCodeEdit, f.FlashDeviceCodeEdit);
    ResultLabel->setText(QString::fromStdString(f.ResultLabel));
}
