#pragma once
// Entries that are checked when the user leaves them, for every window: an entry is
// checked once as the focus moves from it to another widget of its window (Tab,
// Shift+Tab, a click, a shortcut). A refused entry has shown its one message; the
// focus goes back to it and nothing else runs on the way: neither the message box
// taking and returning the focus, nor the way back, checks or enters anything again.
// A refusal made by a mouse press on another widget also takes that press, so that a
// click on a button does not act on the refused entry after its message.
// Switching windows, a list's popup and closing the window check nothing, and the
// focus moving to a widget made exempt (Close, Cancel) checks nothing, so a window
// holding a bad entry can always be closed.
//
// Own it as a member of the window, declared after the widgets it watches: it stops
// watching when it is destroyed, before the window's widgets go.
#include <functional>
#include <map>
#include <vector>

#include <QObject>
#include <QPointer>

class QWidget;

namespace bh {

class TLeaveChecks : public QObject {
public:
    TLeaveChecks() = default;
    ~TLeaveChecks() override;
    TLeaveChecks(const TLeaveChecks&) = delete;
    TLeaveChecks& operator=(const TLeaveChecks&) = delete;

    // `check` runs when the focus leaves `entry`; it returns false after showing why
    // the entry is refused, and the focus then goes back to `entry`.
    void OnLeave(QWidget* entry, std::function<bool()> check);
    // `enter` runs when the user moves the focus to `entry`: not on its way back after
    // a refusal, nor while a check runs, nor when its window is activated again or a
    // list's popup closes.
    void OnEnter(QWidget* entry, std::function<void()> enter);
    // The focus moving into `widget` (or a widget inside it) leaves the entry unchecked.
    void Exempt(QWidget* widget);

    // True while a check runs or the focus is on its way back to a refused entry.
    bool Busy() const { return busy_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TEntry {
        QPointer<QWidget> widget;
        std::function<bool()> leave;
        std::function<void()> enter;
    };
    TEntry& Watch(QWidget* entry);
    bool IsExempt(const QWidget* widget) const;
    void Leave(TEntry& entry, Qt::FocusReason reason);
    void TakeThePress();

    std::map<QObject*, TEntry> entries_;
    std::vector<QPointer<QWidget>> exempt_;
    QPointer<QWidget> returning_;  // a refused entry the focus has not reached yet
    bool busy_ = false;
    bool takingPress_ = false;  // the press that moved the focus away is not delivered
};

}  // namespace bh
