#pragma once
// What the thin forms of the operation dialogs share: the gauge and the status line,
// the start and Close buttons, copying the controller's view into them, Close and Esc,
// and the closing; and the form of the dialogs that work on the whole chip or a range
// of sectors (Erase, Blank Check, Checksum).
#include <initializer_list>
#include <string>

#include <QDialog>
#include <QElapsedTimer>

#include "operations/SectorRangeFrame.h"
#include "ui/LeaveChecks.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class QVBoxLayout;

namespace bh_forms {

// Sets the edit's text only when it differs (the cursor and the modified flag stay).
void SetTextIfChanged(QLineEdit* edit, const std::string& text);
// Makes every address box of a dialog wide enough for an address of `digits` hex
// digits (bh::FitAddressEdit).
void FitAddressEdits(std::initializer_list<QLineEdit*> edits, int digits);

}  // namespace bh_forms

class TOperationForm : public QDialog {
public:
    ~TOperationForm() override;
    // Copies the controller's view (and the form's own fields) into the widgets.
    virtual void Refresh() = 0;
    // The shortest time between two repaints of a bar that moves on its own.
    static constexpr qint64 kGaugeRepaintMs = 60;
    // The controller the form shows.
    const TOperationFrame& Frame() const { return frame_; }

protected:
    TOperationForm(TOperationFrame& frame, QWidget* parent);

    // Adds the gauge, the status line (at least `labelWidth` wide) and the row of
    // `start` and `close` to `top`; `close` rejects the dialog.
    void AddStatusRows(QVBoxLayout* top, QPushButton* start, QPushButton* close, int labelWidth);
    // From now on every change of the controller's view refreshes the form when the
    // step that made it has ended; a bar that moves while nothing else changes is
    // repainted at most every kGaugeRepaintMs (the latest position then follows).
    void FollowView();
    // The gauge, the status line and the two buttons as the controller's view says.
    void ShowView();

    // The controller's own preparation when the form is shown (its FormShow).
    virtual void Prepare() {}
    // Shown by code: prepares the controller and refreshes.
    void showEvent(QShowEvent* event) override;
    // Close and Esc: the run ends (CloseClicked) and the dialog is rejected.
    void reject() override;
    // The first time the dialog ends, the controller is told it closes (FormClose).
    void done(int result) override;

    QProgressBar* gauge_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* close_ = nullptr;

private:
    void ViewChanged();

    TOperationFrame& frame_;
    bool closed_ = false;
    TOperationView shown_;       // the view the widgets show
    QElapsedTimer lastShown_;    // since the widgets were last refreshed
    QTimer* pending_ = nullptr;  // a bar change waiting for its turn
};

// The form of a dialog that works on the whole chip or on a range of sectors: the
// method group, the From and To lists, the gauge, the status line and the buttons.
class TSectorRangeForm : public TOperationForm {
public:
    // Captions and names of one dialog.
    struct TNames {
        const char* object;
        const char* caption;
        const char* group;      // the method group's title
        const char* entire;
        const char* specific;
        const char* fromLabel;
        const char* start;
        int labelWidth;
        const char* groupObject = nullptr;  // the method group's object name
    };
    TSectorRangeForm(TSectorRangeFrame& controller, const TNames& names, QWidget* parent);
    void Refresh() override;

    QRadioButton* EntireChipRadio = nullptr;
    QRadioButton* SpecificSectorsRadio = nullptr;
    QComboBox* FromComboBox = nullptr;
    QComboBox* ToComboBox = nullptr;
    QPushButton* StartButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QProgressBar* Gauge = nullptr;
    QLabel* ProgressLabel = nullptr;

protected:
    void Prepare() override;

private:
    void PullLists();
    TSectorRangeFrame& ctl_;
    QButtonGroup* method_ = nullptr;
    bh::TLeaveChecks checks_;
};
