// The thin Qt form of the target memory viewer.
#include <QButtonGroup>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "operations/RdMemDlg.h"
#include "platform/Guard.h"
#include "ui/Teardown.h"
#include "ui/EntryLook.h"

// Builds the target-memory viewer and hands each user action to a TReadMemoryController, which
// holds the address text, the display width and the lines to show. Before a Return, button click,
// radio click or Page key is handled, the edit's current text is copied into the controller, and
// the controller call runs inside bh::Guarded. Refresh() then redraws the address edit, the
// checked radio button and the list from the controller's state. Page Up and Page Down are caught
// by an event filter on the dialog and its widgets and passed to ProcessKeyDown with the Shift,
// Alt and Control state.
TReadMemoryDialog::TReadMemoryDialog(TReadMemoryController& controller, QWidget* parent)
    : QDialog(parent), ctl_(controller) {
    setObjectName("ReadMemoryDialog");
    setWindowTitle("Target Memory");
    StartingAddressEdit = new QLineEdit;
    StartingAddressEdit->setObjectName("StartingAddressEdit");
    StartingAddressEdit->setToolTip("Enter Starting Target Memory Address ");
    auto* group = new QGroupBox("Display As :");
    group->setObjectName("DisplayAsRadioGroup");
    group->setToolTip("Display Memory as 8.16.32 bit values");
    DisplayAs8 = new QRadioButton("8 bit");
    DisplayAs16 = new QRadioButton("16 bit");
    DisplayAs32 = new QRadioButton("32 bit");
    group_ = new QButtonGroup(this);
    auto* radios = new QHBoxLayout(group);
    // Ids 0, 1 and 2 follow the 8, 16 and 32 bit order; idClicked passes this id to
    // DisplayAsRadioGroupClick, and Refresh looks up the button whose id equals ctl_.DisplayAs.
    int id = 0;
    for (QRadioButton* r : {DisplayAs8, DisplayAs16, DisplayAs32}) {
        group_->addButton(r, id++);
        radios->addWidget(r);
    }
    MemoryListBox = new QListWidget;
    MemoryListBox->setObjectName("MemoryListBox");
    // A fixed-width font keeps the columns of every memory line lined up under each other.
    MemoryListBox->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    MemoryListBox->setMinimumWidth(460);
    // The whole page: 16 lines.
    MemoryListBox->setMinimumHeight(QFontMetrics(MemoryListBox->font()).lineSpacing() * 16 + 4 * MemoryListBox->frameWidth() + 8);
    PreviousButton = new QPushButton("Previous");
    PreviousButton->setObjectName("PreviousButton");
    UpdateDisplayButton = new QPushButton("Update Display");
    UpdateDisplayButton->setObjectName("UpdateDisplayButton");
    NextButton = new QPushButton("Next");
    NextButton->setObjectName("NextButton");

    // Return in the address edit shows the page at the typed address: no button takes
    // the key as the dialog's default.
    for (QPushButton* b : {PreviousButton, UpdateDisplayButton, NextButton}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    auto* address = new QHBoxLayout;
    address->addWidget(new QLabel("Starting Address :"));
    address->addWidget(StartingAddressEdit);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(PreviousButton);
    buttons->addWidget(UpdateDisplayButton);
    buttons->addWidget(NextButton);
    auto* top = new QVBoxLayout(this);
    top->addLayout(address);
    top->addWidget(group);
    top->addWidget(MemoryListBox);
    top->addLayout(buttons);

    // Typing only mirrors the text into the controller; no memory is shown until Return, a button,
    // a radio click or a Page key acts on it.
    connect(StartingAddressEdit, &QLineEdit::textEdited, this,
            [this](const QString& t) { ctl_.StartingAddressEdit = t.toStdString(); });
    connect(StartingAddressEdit, &QLineEdit::returnPressed, this,
            [this] { Run([](TReadMemoryController& c) { c.StartingAddressEditExit(); }); });
    // Update Display and Return in the edit make the same controller call, so both show the page
    // at the typed address.
    connect(UpdateDisplayButton, &QPushButton::clicked, this,
            [this] { Run([](TReadMemoryController& c) { c.StartingAddressEditExit(); }); });
    connect(NextButton, &QPushButton::clicked, this, [this] { Run([](TReadMemoryController& c) { c.NextButtonClick(); }); });
    connect(PreviousButton, &QPushButton::clicked, this, [this] { Run([](TReadMemoryController& c) { c.PreviousButtonClick(); }); });
    // The index must reach the controller, so this handler does not go through Run; it still
    // copies the typed text first, so the new width applies to the address as typed, not only as
    // last confirmed.
    connect(group_, &QButtonGroup::idClicked, this, [this](int index) {
        bh::Guarded([this, index] {
            ctl_.StartingAddressEdit = StartingAddressEdit->text().toStdString();
            ctl_.DisplayAsRadioGroupClick(index);
        });
        // Refresh follows the guarded call, outside it, so the view shows whatever state the
        // controller was left in.
        Refresh();
    });
    // Key presses go to the focused widget before its parent dialog, so the filter is installed on
    // each focusable child as well as on the dialog.
    for (QWidget* w : std::initializer_list<QWidget*>{this, StartingAddressEdit, MemoryListBox, PreviousButton,
                                                      UpdateDisplayButton, NextButton})
        w->installEventFilter(this);
    // Shows the controller's state before any action has run.
    Refresh();
}

TReadMemoryDialog::~TReadMemoryDialog() { bh::DisconnectChildSignals(this); }

// Shared path of Return and the three buttons: sync the typed text, run the action guarded, then
// redraw.
void TReadMemoryDialog::Run(const std::function<void(TReadMemoryController&)>& action) {
    bh::Guarded([&] {
        ctl_.StartingAddressEdit = StartingAddressEdit->text().toStdString();
        action(ctl_);
    });
    Refresh();
}

bool TReadMemoryDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only Page Up and Page Down are mapped; every other key passes straight to the base
        // filter.
        const auto k = key->key() == Qt::Key_PageUp     ? TReadMemoryController::KEY_PAGE_UP
                       : key->key() == Qt::Key_PageDown ? TReadMemoryController::KEY_PAGE_DOWN
                                                        : TReadMemoryController::KEY_OTHER;
        if (k != TReadMemoryController::KEY_OTHER) {
            const Qt::KeyboardModifiers m = key->modifiers();
            bool taken = false;
            bh::Guarded([&] {
                ctl_.StartingAddressEdit = StartingAddressEdit->text().toStdString();
                taken = ctl_.ProcessKeyDown(k, m & Qt::ShiftModifier, m & Qt::AltModifier, m & Qt::ControlModifier);
            });
            // Redraws whether or not the controller took the key.
            Refresh();
            // Returning true consumes the key, so the watched widget, such as the list with its
            // own scrolling, does not also act on it; an untaken key goes on to that widget.
            if (taken) return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TReadMemoryDialog::Refresh() {
    // The controller's text wins; it is written back only when it differs, because setText would
    // move the cursor of an edit that did not change.
    const QString address = QString::fromStdString(ctl_.StartingAddressEdit);
    if (StartingAddressEdit->text() != address) StartingAddressEdit->setText(address);
    bh::FitAddressEdit(*StartingAddressEdit, ctl_.AddressDigits());
    // A DisplayAs outside 0 to 2 finds no button and leaves the current check as it is.
    if (QAbstractButton* b = group_->button(ctl_.DisplayAs)) b->setChecked(true);
    // The list is rebuilt from ctl_.Lines on every refresh, never updated in place.
    MemoryListBox->clear();
    for (const std::string& line : ctl_.Lines) MemoryListBox->addItem(QString::fromStdString(line));
}
