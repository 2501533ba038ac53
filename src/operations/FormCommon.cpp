#include "operations/FormCommon.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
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

namespace bh_forms {

void SetTextIfChanged(QLineEdit* edit, const std::string& text) {
    const QString q = QString::fromStdString(text);
    if (edit->text() != q) edit->setText(q);
}

}  // namespace bh_forms

// ---------------------------------------------------------------- every operation form

TOperationForm::TOperationForm(TOperationFrame& frame, QWidget* parent) : QDialog(parent), frame_(frame) {
    pending_ = new QTimer(this);
    pending_->setSingleShot(true);
    connect(pending_, &QTimer::timeout, this, [this] { bh::Guarded([&] { Refresh(); }); });
}

TOperationForm::~TOperationForm() { frame_.OnViewChanged = nullptr; }

void TOperationForm::AddStatusRows(QVBoxLayout* top, QPushButton* start, QPushButton* close, int labelWidth) {
    gauge_ = new QProgressBar;
    gauge_->setRange(0, 100);
    gauge_->setValue(0);
    status_ = new QLabel;
    status_->setMinimumWidth(labelWidth);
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
}

// A new status line or button state is shown at once (the status line is painted
// before any message box the step may show next). A moving bar alone is shown at most
// every kGaugeRepaintMs: the rest of the view is then already on screen, and the bar
// catches up with the latest position when the pending refresh fires. Every refresh
// shows the whole view as it is at that moment, never a mix of old and new.
void TOperationForm::ViewChanged() {
    const TOperationView& v = frame_.View();
    const bool barOnly = v.Gauge != shown_.Gauge && v.Label == shown_.Label &&
                         v.StartEnabled == shown_.StartEnabled && v.CloseEnabled == shown_.CloseEnabled;
    if (barOnly && lastShown_.isValid() && lastShown_.elapsed() < kGaugeRepaintMs) {
        if (!pending_->isActive())
            pending_->start(static_cast<int>(kGaugeRepaintMs - lastShown_.elapsed()));
        return;
    }
    const bool newLabel = v.Label != shown_.Label;
    Refresh();
    if (newLabel) status_->repaint();
}

void TOperationForm::ShowView() {
    const TOperationView& v = frame_.View();
    gauge_->setValue(v.Gauge);
    status_->setText(QString::fromStdString(v.Label));
    start_->setEnabled(v.StartEnabled);
    close_->setEnabled(v.CloseEnabled);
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
        bh::Guarded([&] { frame_.FormClose(); });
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

bool TSectorRangeForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && (watched == FromComboBox || watched == ToComboBox)) {
        bh::Guarded([&] {
            PullLists();
            if (watched == FromComboBox) ctl_.FromListEnter();
            else ctl_.ToListEnter();
        });
    }
    return QDialog::eventFilter(watched, event);
}
