#include "ui/LeaveChecks.h"

#include <QApplication>
#include <QFocusEvent>
#include <QWidget>

#include "platform/Guard.h"

namespace bh {

TLeaveChecks::~TLeaveChecks() {
    if (takingPress_) qApp->removeEventFilter(this);
    for (auto& [object, entry] : entries_)
        if (entry.widget) entry.widget->removeEventFilter(this);
}

TLeaveChecks::TEntry& TLeaveChecks::Watch(QWidget* entry) {
    TEntry& e = entries_[entry];
    if (!e.widget) {
        e.widget = entry;
        entry->installEventFilter(this);
    }
    return e;
}

void TLeaveChecks::OnLeave(QWidget* entry, std::function<bool()> check) { Watch(entry).leave = std::move(check); }

void TLeaveChecks::OnEnter(QWidget* entry, std::function<void()> enter) { Watch(entry).enter = std::move(enter); }

void TLeaveChecks::Exempt(QWidget* widget) { exempt_.emplace_back(widget); }

bool TLeaveChecks::IsExempt(const QWidget* widget) const {
    for (const QPointer<QWidget>& w : exempt_)
        if (w && (w == widget || w->isAncestorOf(widget))) return true;
    return false;
}

// The focus has already moved on (QApplication::focusWidget() is the new widget) when
// the entry hears of it; a refusal moves it back before the new widget is told it got it.
void TLeaveChecks::Leave(TEntry& entry, Qt::FocusReason reason) {
    QWidget* widget = entry.widget;
    busy_ = true;
    bool accepted = false;
    // A check that raises has shown what it raised and refuses the entry.
    Guarded([&] { accepted = entry.leave(); });
    if (!accepted && widget && widget->isVisible() && widget->isEnabled()) {
        returning_ = widget;
        widget->setFocus(Qt::OtherFocusReason);
        // In an inactive window the focus arrives when the window is activated again.
        if (widget->hasFocus()) returning_ = nullptr;
        if (reason == Qt::MouseFocusReason) TakeThePress();
    }
    busy_ = false;
}

// The press that moved the focus is delivered right after the focus change, before
// the event loop runs again: the application's filter takes it, and a queued call
// ends the taking in case no press follows.
void TLeaveChecks::TakeThePress() {
    if (takingPress_) return;
    takingPress_ = true;
    qApp->installEventFilter(this);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!takingPress_) return;
            takingPress_ = false;
            qApp->removeEventFilter(this);
        },
        Qt::QueuedConnection);
}

bool TLeaveChecks::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (takingPress_ && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) &&
        watched->isWidgetType()) {
        takingPress_ = false;
        qApp->removeEventFilter(this);
        return true;
    }
    if (type != QEvent::FocusIn && type != QEvent::FocusOut) return QObject::eventFilter(watched, event);
    const auto found = entries_.find(watched);
    if (found == entries_.end() || !found->second.widget) return QObject::eventFilter(watched, event);
    TEntry& entry = found->second;
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();

    if (type == QEvent::FocusIn) {
        if (returning_ == entry.widget) {
            returning_ = nullptr;  // back at the refused entry: nothing to enter
        } else if (!busy_ && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason && entry.enter) {
            returning_ = nullptr;
            Guarded([&] { entry.enter(); });
        }
        return QObject::eventFilter(watched, event);
    }

    // Leaving: only for another widget of the same, visible window.
    if (busy_ || !entry.leave) return QObject::eventFilter(watched, event);
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || reason == Qt::NoFocusReason)
        return QObject::eventFilter(watched, event);
    QWidget* next = QApplication::focusWidget();
    QWidget* widget = entry.widget;
    if (!next || next == widget || next->window() != widget->window() || !widget->window()->isVisible() ||
        IsExempt(next))
        return QObject::eventFilter(watched, event);
    Leave(entry, reason);
    return QObject::eventFilter(watched, event);
}

}  // namespace bh
