#include "operations/OperationFrame.h"

#include <exception>

#include "platform/Clock.h"
#include "platform/Messages.h"

TOperationFrame::TOperationFrame(TOperationLink& link, TOperationProbe& probe)
    : link_(link), probe_(probe) {}

void TOperationFrame::Changed() {
    if (OnViewChanged) OnViewChanged();
}

void TOperationFrame::SetGauge(int position) {
    view_.Gauge = position;
    Changed();
}

void TOperationFrame::SetLabel(const std::string& text) {
    view_.Label = text;
    Changed();
}

void TOperationFrame::EnableStart(bool on) {
    view_.StartEnabled = on;
    Changed();
}

void TOperationFrame::EnableClose(bool on) {
    view_.CloseEnabled = on;
    Changed();
}

void TOperationFrame::WriteBusy(bool value) {
    if (busyFlag_) *busyFlag_ = value ? 1 : 0;
}

void TOperationFrame::AbortOnError(uint8_t error) {
    state_ = 0;
    SetGauge(0);
    SetLabel("Sequence Aborted");
    link_.DisplayBDMError(error);
    OnSequenceAborted();
}

void TOperationFrame::FailIdle(const char* what) {
    state_ = 0;
    try {
        OnStepFailed();
    } catch (...) {
    }
    view_.CloseEnabled = true;
    Changed();
    bh::ShowError(what ? what : "Unexpected error");
}

void TOperationFrame::ProcessSequence(uint8_t error, uint8_t status) {
    if (state_ == 0 || gateClosed_) return;
    TTickGate gate(*this);
    try {
        // An error byte ends a running operation whatever the status says.
        if (error != 0) {
            AbortOnError(error);
            return;
        }
        Step(state_, status);
    } catch (const std::exception& e) {
        FailIdle(e.what());
    } catch (...) {
        FailIdle("Unexpected error");
    }
}

void TOperationFrame::CloseClicked() {
    state_ = 0;
    OnCloseClicked();
    probe_.AbortTargetThread();
}

void TOperationFrame::FormClose() {
    view_.Label.clear();
    Changed();
    WriteBusy(false);
    OnFormClose();
}

void TOperationFrame::NoteRoutineStarted() { pollsSinceStart_ = 0; }

bool TOperationFrame::SendStartPoll() {
    if (!link_.VerifyConnection()) {
        bh::ShowMessage("Target Communications Error");
        return false;
    }
    ++pollsSinceStart_;
    return true;
}

bool TOperationFrame::RoutineStopped(uint8_t status, uint32_t minPolls) const {
    if (minPolls == 0) minPolls = 1;
    return status == 4 && pollsSinceStart_ >= minPolls;
}

void TOperationFrame::ResetPollCount() {
    pollCount_ = 0;
    pollStartMs_ = bh::NowMs();
}

TOperationFrame::TPoll TOperationFrame::Poll(bool creep, uint32_t limit, const std::string& timeoutMessage) {
    return PollStep(creep, limit, timeoutMessage, false);
}

TOperationFrame::TPoll TOperationFrame::PollForStop(bool creep, uint32_t limit,
                                                    const std::string& timeoutMessage) {
    return PollStep(creep, limit, timeoutMessage, true);
}

TOperationFrame::TPoll TOperationFrame::PollStep(bool creep, uint32_t limit, const std::string& timeoutMessage,
                                                 bool acceptStop) {
    if (creep) Creep();
    ++pollCount_;
    if (!link_.VerifyConnection()) {
        bh::ShowMessage("Target Communications Error");
        return TPoll::Failed;
    }
    ++pollsSinceStart_;
    if (acceptStop) {
        uint8_t error = 0;
        if (link_.ReplyStatus(error) == 4 && error == 0) return TPoll::Stopped;
    }
    if (limit != 0 && pollCount_ > limit) {
        const uint64_t needMs = (static_cast<uint64_t>(limit) * kDesignTickMicros + 999) / 1000;
        const uint64_t now = bh::NowMs();
        if (now >= pollStartMs_ && now - pollStartMs_ >= needMs) {
            link_.StopTarget();
            SetGauge(0);
            OnTimedOut();
            bh::ShowMessage(timeoutMessage);
            SetLabel("Sequence Aborted");
            return TPoll::TimedOut;
        }
    }
    return TPoll::Waiting;
}

void TOperationFrame::Creep() {
    ++creepCounter_;
    int position = view_.Gauge;
    if (static_cast<uint32_t>(position / 2) < creepCounter_) {
        ++position;
        creepCounter_ = 0;
    }
    if (position > 95) position = 95;
    if (position != view_.Gauge) SetGauge(position);
}
