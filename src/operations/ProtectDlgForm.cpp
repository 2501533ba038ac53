// The thin Qt form of the Protect dialog.
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "operations/EraseDlgWidgets.h"
#include "operations/ProtectDlg.h"
#include "platform/Guard.h"

namespace {

// Rebuilds the items only when they differ and sets the text only when it differs. A Refresh that
// changes nothing therefore leaves the box's items, selection and typed text alone.
void SetItems(QComboBox* box, const std::vector<std::string>& items, const std::string& text) {
    QStringList list;
    for (const auto& i : items) list << QString::fromStdString(i);
    QStringList now;
    for (int i = 0; i < box->count(); ++i) now << box->itemText(i);
    if (now != list) {
        box->clear();
        box->addItems(list);
    }
    if (box->currentText() != QString::fromStdString(text)) box->setCurrentText(QString::fromStdString(text));
}

}  // namespace

TProtectDialogForm::TProtectDialogForm(TProtectDialog& controller, QWidget* parent)
    : TOperationForm(controller, parent), ctl_(controller) {
    setObjectName("ProtectDialogForm");
    setWindowTitle("Protect Flash Sector(s)");
    ProtectedSectorsListbox = new QListWidget;
    ProtectedSectorsListbox->setObjectName("ProtectedSectorsListbox");
    ProtectedSectorsListbox->setToolTip("A list of all currently protected sectors");
    // Left-to-right flow with wrapping on a 48×20 grid lays the sector numbers out in rows rather
    // than one per line.
    ProtectedSectorsListbox->setFlow(QListView::LeftToRight);
    ProtectedSectorsListbox->setWrapping(true);
    ProtectedSectorsListbox->setGridSize(QSize(48, 20));

    auto* panel = new QGroupBox("Protect:");
    panel->setObjectName("ProtectMethodRadioGroup");
    EntireChipRadio = new QRadioButton("Entire Chip");
    SpecificSectorsRadio = new QRadioButton("Specific Sectors");
    method_ = new QButtonGroup(this);
    // The ids 0 and 1 are the values of fields.Method, which Refresh uses to check the matching
    // button.
    method_->addButton(EntireChipRadio, 0);
    method_->addButton(SpecificSectorsRadio, 1);
    ProtectFromSectorCombobox = bh_forms::MakeSectorBox();
    ProtectFromSectorCombobox->setObjectName("ProtectFromSectorCombobox");
    ProtectToSectorCombobox = bh_forms::MakeSectorBox();
    ProtectToSectorCombobox->setObjectName("ProtectToSectorCombobox");
    auto* grid = new QGridLayout(panel);
    grid->addWidget(EntireChipRadio, 0, 0);
    grid->addWidget(SpecificSectorsRadio, 0, 1);
    grid->addWidget(new QLabel("From Sector :"), 1, 0);
    grid->addWidget(ProtectFromSectorCombobox, 1, 1);
    grid->addWidget(new QLabel("To Sector :"), 2, 0);
    grid->addWidget(ProtectToSectorCombobox, 2, 1);

    ProtectButton = new QPushButton("Protect");
    ProtectButton->setObjectName("ProtectButton");
    ProtectButton->setToolTip("Clicking this button protects the selected sectors");
    CancelButton = new QPushButton("Close");
    CancelButton->setObjectName("CancelButton");
    CancelButton->setToolTip("Clicking this button will exit the dialog with no action taken");
    ProtectNoteLabel = new QLabel;
    ProtectNoteLabel->setObjectName("ProtectNoteLabel");
    ProtectNoteLabel->setWordWrap(true);
    // Stays hidden until Refresh finds a non-empty ProtectNote.
    ProtectNoteLabel->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ProtectButton);
    buttons->addWidget(CancelButton);
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel("Protected Sectors :"));
    top->addWidget(ProtectedSectorsListbox);
    top->addWidget(panel);
    top->addWidget(ProtectNoteLabel);
    top->addLayout(buttons);

    connect(method_, &QButtonGroup::idClicked, this, [this](int id) {
        // Controller calls run under Guarded; the Refresh after it copies whatever fields the call
        // changed back into the widgets.
        bh::Guarded([&] { ctl_.ProtectMethodRadioGroupClick(id); });
        Refresh();
    });
    connect(ProtectButton, &QPushButton::clicked, this, [this] {
        bh::Guarded([&] {
            // The texts are pulled first, so the range that is checked is the one showing now.
            PullCombos();
            ctl_.ProtectButtonClick();
        });
        Refresh();
    });
    // Close goes through reject(), like Escape and the window's close box, so CancelButtonClick
    // runs on every way out.
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    // A list is checked when it is left and refilled around the other one when entered;
    // Close is always reachable.
    for (QComboBox* box : {ProtectFromSectorCombobox, ProtectToSectorCombobox}) {
        // One pair of lambdas serves both lists; `from` tells them which controller method to
        // call.
        const bool from = box == ProtectFromSectorCombobox;
        checks_.OnEnter(box, [this, from] {
            PullCombos();
            if (from) ctl_.ProtectFromSectorComboboxEnter();
            else ctl_.ProtectToSectorComboboxEnter();
            Refresh();
        });
        checks_.OnLeave(box, [this, from] {
            PullCombos();
            // Returns the controller's check of the text of the list being left.
            return from ? ctl_.ProtectFromSectorComboboxExit() : ctl_.ProtectToSectorComboboxExit();
        });
        // Typing or picking keeps the controller's texts current between the enter and leave
        // checks.
        connect(box->lineEdit(), &QLineEdit::textEdited, this, [this] { PullCombos(); });
        connect(box, &QComboBox::activated, this, [this] { PullCombos(); });
    }
    checks_.Exempt(CancelButton);
    // Changes the controller makes on its own, such as during FormShow or while reading, redraw
    // the form.
    ctl_.OnViewChanged = [this] { Refresh(); };
    Refresh();
}

void TProtectDialogForm::PullCombos() {
    ctl_.fields.FromText = ProtectFromSectorCombobox->currentText().toStdString();
    ctl_.fields.ToText = ProtectToSectorCombobox->currentText().toStdString();
}

void TProtectDialogForm::reject() {
    // CancelButtonClick runs before the base reject(), so its message shows while the dialog is
    // still open.
    bh::Guarded([&] { ctl_.CancelButtonClick(); });
    TOperationForm::reject();
}

// Copies the fields into the widgets one way only; the list is rebuilt only when its entries
// differ.
void TProtectDialogForm::Refresh() {
    const TProtectFields& f = ctl_.fields;
    QStringList items;
    for (const auto& s : f.ProtectedSectors) items << QString::fromStdString(s);
    QStringList now;
    for (int i = 0; i < ProtectedSectorsListbox->count(); ++i) now << ProtectedSectorsListbox->item(i)->text();
    if (now != items) {
        ProtectedSectorsListbox->clear();
        ProtectedSectorsListbox->addItems(items);
    }
    SetItems(ProtectFromSectorCombobox, f.FromItems, f.FromText);
    SetItems(ProtectToSectorCombobox, f.ToItems, f.ToText);
    // Method -1 checks no button and leaves the buttons' state as it is.
    if (f.Method >= 0 && method_->button(f.Method)) method_->button(f.Method)->setChecked(true);
    ProtectNoteLabel->setText(QString::fromStdString(f.ProtectNote));
    ProtectNoteLabel->setVisible(!f.ProtectNote.empty());
    // ProtectEnabled gates the button and both radios; the lists follow CombosEnabled on its own.
    ProtectButton->setEnabled(f.ProtectEnabled);
    EntireChipRadio->setEnabled(f.ProtectEnabled);
    SpecificSectorsRadio->setEnabled(f.ProtectEnabled);
    ProtectFromSectorCombobox->setEnabled(f.CombosEnabled);
    ProtectToSectorCombobox->setEnabled(f.CombosEnabled);
}
