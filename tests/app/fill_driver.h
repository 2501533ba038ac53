#pragma once
// Fill through the main window as a user does it: the Fill button, the value, size and
// range typed into the dialog, its Fill button, and the sequence timer ticked until
// the fill has ended. Shared by the end-to-end tests of every board family.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "files/IOUtil.h"
#include "operations/FillDlg.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "ui/UiSeams.h"

namespace bhtest {

struct FillOutcome {
    std::string label;
    std::vector<std::string> messages;
    int ticks = 0;
};

// `shoot` (when set) gets the dialog once the fill has ended.
inline FillOutcome FillThroughWindow(bh::TBDMToBurnhaven& window, bh::ScriptedModalRunner& modal, bh::FakeClock& clock,
                                     bh::RecordingSink& sink, const std::string& value, const std::string& size,
                                     uint64_t from, uint64_t to, const std::function<void(int)>& during = {},
                                     const std::function<void(QWidget&)>& shoot = {}) {
    FillOutcome out;
    sink.Clear();
    const int digits = window.State().AddressDigits();
    modal.onRun = [&](QDialog& d) {
        auto& form = dynamic_cast<TFillDialogForm&>(d);
        EXPECT_EQ(form.windowTitle().toStdString(), "Fill Flash");
        form.FillValueEdit->setText(QString::fromStdString(value));
        form.FillSizeComboBox->setCurrentIndex(form.FillSizeComboBox->findText(QString::fromStdString(size)));
        form.FillFromEdit->setText(QString::fromStdString(TIOUtils::NumberToString(static_cast<int64_t>(from), digits)));
        form.FillToEdit->setText(QString::fromStdString(TIOUtils::NumberToString(static_cast<int64_t>(to), digits)));
        form.FillButton->click();
        EXPECT_TRUE(window.SequenceTimer->isActive());
        while (form.Controller().InProgress() && out.ticks < 400000) {
            if (during) during(out.ticks);
            clock.Advance(2);
            window.Handlers().SequenceTimerTimer(window);
            ++out.ticks;
        }
        out.label = form.FillInProgressLabel->text().toStdString();
        EXPECT_TRUE(form.FillButton->isEnabled());
        if (shoot) shoot(form);
        return 0;
    };
    window.FillBtn->click();
    EXPECT_FALSE(window.SequenceTimer->isActive());
    out.messages = sink.Texts();
    return out;
}

}  // namespace bhtest
