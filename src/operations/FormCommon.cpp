#include "operations/FormCommon.h"

#include <algorithm>

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "operations/EraseDlgWidgets.h"
#include "platform/Guard.h"
#include "ui/EntryLook.h"
#include "ui/Teardown.h"

namespace bh_forms {

void SetTextIfChanged(QLineEdit* edit, const std::string& text) {
    const QString q = QString::fromStdString(text);
    if (edit->text() != q) edit->setText(q);
}

void FitAddressEdits(std::initializer_list<QLineEdit*> edits, int digits) {
    for (QLineEdit* edit : edits) bh::FitAddressEdit(*edit, digits);
}

}  // namespace bh_forms

// ---------------------------------------------------------------- every operation form

TOperationForm::TOperationForm(TOperationFrame& frame, QWidget* parent) : QDialog(parent), frame_(frame) {
    pending_ = new QTimer(this);
    pending_->setSingleShot(true);
    connect(pending_, &QTimer::timeout, this, [this] { bh::Guarded([&] { Refresh(); }); });
}

TOperationForm::~TOperationForm() {
    frame_.OnViewChanged = nullptr;
    frame_.OnStepEnded = nullptr;
    bh::DisconnectChildSignals(this);
}

namespace {

// The status line: at least its given width, and as wide as its text, so a long line
// (a failure naming a 64-bit address and two values) widens the dialog instead of
// being cut.
class TStatusLine : public QLabel {
public:
    explicit TStatusLine(int width) : width_(width) {}
    QSize minimumSizeHint() const override {
        QSize s = QLabel::minimumSizeHint();
        s.setWidth(std::max(s.width(), width_));
        return s;
    }
    QSize sizeHint() const override {
        QSize s = QLabel::sizeHint();
        s.setWidth(std::max(s.width(), width_));
        return s;
    }

private:
    int width_;
};

}  // namespace

void TOperationForm::AddStatusRows(QVBoxLayout* top, QPushButton* start, QPushButton* close, int labelWidth) {
    gauge_ = new QProgressBar;
    gauge_->setRange(0, 100);
    gauge_->setValue(0);
    // The bar paints its own background, so a moving bar does not repaint the dialog behind it.
    gauge_->setAutoFillBackground(true);
    status_ = new TStatusLine(labelWidth);
    start_ = start;
    close_ = close;
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(start);
    buttons->addWidget(close);
    top->addWidget(gauge_);
    top->addWidget(status_);
    top->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
}

void TOperationForm::FollowView() {
    frame_.OnViewChanged = [this] { ViewChanged(); };
    // At the end of a tick a refresh that is due is made at once.
    frame_.OnStepEnded = [this] {
        if (pending_->isActive() && pending_->remainingTime() == 0) Refresh();
    };
}

// The widgets follow the controller between steps, never from inside one: a step may
// change the bar and then the status line, and the screen must only show the view as
// it stands when the step has ended (or while it waits in a message box, whose event
// loop shows the status line before the user reads the box). A new status line or
// button state is shown when the step ends; a moving bar alone at most every
// kGaugeRepaintMs, so a fast run does not spend its ticks on painting.
void TOperationForm::ViewChanged() {
    const TOperationView& v = frame_.View();
    const bool barOnly = v.Label == shown_.Label && v.StartEnabled == shown_.StartEnabled &&
                         v.CloseEnabled == shown_.CloseEnabled;
    qint64 delay = 0;
    if (barOnly && lastShown_.isValid()) delay = std::max<qint64>(0, kGaugeRepaintMs - lastShown_.elapsed());
    if (pending_->isActive() && pending_->remainingTime() <= delay) return;
    pending_->start(static_cast<int>(delay));
}

void TOperationForm::ShowView() {
    const TOperationView& v = frame_.View();
    // The status line and buttons first: the bar repaints itself at once.
    status_->setText(QString::fromStdString(v.Label));
    start_->setEnabled(v.StartEnabled);
    close_->setEnabled(v.CloseEnabled);
    gauge_->setValue(v.Gauge);
    shown_ = v;
    lastShown_.start();
    if (pending_) pending_->stop();
}

void TOperationForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    closed_ = false;
    bh::Guarded([&] {
        Prepare();
        Refresh();
    });
}

void TOperationForm::reject() {
    bh::Guarded([&] { frame_.CloseClicked(); });
    QDialog::reject();
}

void TOperationForm::done(int result) {
    if (!closed_) {
        closed_ = true;
        bh::Guarded([&] {
            frame_.FormClose();
            Refresh();
        });
    }
    QDialog::done(result);
}

// ---------------------------------------------------------------- whole chip or a range

TSectorRangeForm::TSectorRangeForm(TSectorRangeFrame& controller, const TNames& names, QWidget* parent)
    : TOperationForm(controller, parent), ctl_(controller) {
    setObjectName(names.object);
    setWindowTitle(names.caption);

    auto* group = new QGroupBox(names.group);
    if (names.groupObject) group->setObjectName(names.groupObject);
    EntireChipRadio = new QRadioButton(names.entire);
    SpecificSectorsRadio = new QRadioButton(names.specific);
    method_ = new QButtonGroup(this);
    method_->addButton(EntireChipRadio, TSectorRangeFrame::kEntireChip);
    method_->addButton(SpecificSectorsRadio, TSectorRangeFrame::kSpecificSectors);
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

    StartButton = new QPushButton(names.start);
    CancelButton = new QPushButton("Close");
    auto* top = new QVBoxLayout(this);
    top->addWidget(group);
    top->addLayout(range);
    AddStatusRows(top, StartButton, CancelButton, names.labelWidth);
    Gauge = gauge_;
    ProgressLabel = status_;

    // A list is checked when it is left and refilled around the other one when entered;
    // Close is always reachable.
    for (QComboBox* box : {FromComboBox, ToComboBox}) {
        const bool from = box == FromComboBox;
        checks_.OnEnter(box, [this, from] {
            PullLists();
            if (from) ctl_.FromListEnter();
            else ctl_.ToListEnter();
            Refresh();
        });
        checks_.OnLeave(box, [this, from] {
            PullLists();
            return from ? ctl_.FromListLeave() : ctl_.ToListLeave();
        });
    }
    checks_.Exempt(CancelButton);
    connect(method_, &QButtonGroup::idClicked, this, [this](int id) {
        bh::Guarded([&] {
            PullLists();
            ctl_.MethodClick(id);
            Refresh();
        });
    });
    connect(StartButton, &QPushButton::clicked, this, [this] {
        bh::Guarded([&] {
            PullLists();
            ctl_.StartClick();
            Refresh();
        });
    });
    FollowView();
    Refresh();
}

void TSectorRangeForm::PullLists() { bh_forms::PullLists(FromComboBox, ToComboBox, ctl_.lists); }

void TSectorRangeForm::Prepare() { ctl_.FormShow(); }

void TSectorRangeForm::Refresh() {
    ShowView();
    QAbstractButton* chosen = method_->button(ctl_.Method());
    if (chosen && !chosen->isChecked()) chosen->setChecked(true);
    bh_forms::ShowLists(FromComboBox, ToComboBox, ctl_.lists);
}
