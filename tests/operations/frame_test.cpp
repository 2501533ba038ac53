// The operation dialog frame, driven one tick at a time through a small dialog that
// starts one routine and waits for it like every timed dialog does.
#include <gtest/gtest.h>

#include <stdexcept>

#include "frame_doubles.h"
#include "operations/OperationFrame.h"
#include "platform/Clock.h"
#include "platform/Messages.h"

namespace {

using bhtest::ops::FakeLink;
using bhtest::ops::RecordingProbe;

class WaitDialog : public TOperationFrame {
public:
    using TOperationFrame::TOperationFrame;
    uint32_t limit = 0;
    bool creep = false;
    bool throwInStep = false;
    bool takeStopAtOnce = false;  // PollForStop instead of Poll
    std::string progress;         // the status line of the run (none when empty)
    bool failFirstStep = false;   // the start's first talk to the target fails
    bool endSilently = false;     // the step ends the run without a word
    int finished = 0;
    int timedOut = 0;
    int aborted = 0;

    void SetLabelForTest(const std::string& text) { SetLabel(text); }

    // The start button: hands a routine to the target, optionally polls at once. Like
    // Erase's check of protected sectors, a first step may talk to the target before
    // the run shows its progress text.
    void Start(bool startPoll) {
        RunHandler([&] {
            BeginRun();
            if (failFirstStep && !SendStartPoll()) return;
            EnableStart(false);
            ResetPollCount();
            ResetCreep();
            NoteRoutineStarted();
            if (!progress.empty()) SetProgress(progress);
            state_ = 1;
            WriteBusy(true);
            if (startPoll && !SendStartPoll()) state_ = 0;
        });
    }
    void StartThrowing() {
        RunHandler([&] {
            EnableStart(false);
            state_ = 1;
            throw std::runtime_error("'x' is not a valid integer value");
        });
    }

protected:
    void Step(int32_t, uint8_t status) override {
        state_ = 0;
        if (throwInStep) throw std::runtime_error("boom");
        if (endSilently) return;
        if (RoutineStopped(status)) {
            ++finished;
            SetGauge(100);
            SetLabel("Done");
            EnableStart(true);
            return;
        }
        const TPoll poll = takeStopAtOnce ? PollForStop(creep, limit, "Unable to Finish : Sequence Aborted")
                                          : Poll(creep, limit, "Unable to Finish : Sequence Aborted");
        switch (poll) {
            case TPoll::Waiting: state_ = 1; break;
            case TPoll::Stopped: ++finished; break;
            case TPoll::TimedOut: ++timedOut; EnableStart(true); break;
            case TPoll::Failed: break;
        }
    }
    void OnSequenceAborted() override { ++aborted; EnableStart(true); }
    void OnStepFailed() override { EnableStart(true); }
};

struct FrameFixture : ::testing::Test {
    bh::FakeClock clock;
    bh::ScopedClock scopedClock{clock};
    bh::RecordingSink sink;
    bh::ScopedMessageSink scopedSink{sink};
    FakeLink link;
    RecordingProbe probe;
    uint8_t busy = 0;
    WaitDialog dlg{link, probe};
    void SetUp() override { dlg.SetBusyFlag(&busy); }
};

TEST_F(FrameFixture, IdleTicksDoNothingEvenWithAnErrorByte) {
    for (uint8_t error : {0, 3, 0xFF}) dlg.ProcessSequence(error, 4);
    EXPECT_EQ(link.polls, 0);
    EXPECT_TRUE(link.errorsShown.empty());
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_EQ(dlg.View().Label, "");
}

TEST_F(FrameFixture, ErrorByteAbortsWhateverTheStatus) {
    struct Case { uint8_t error, status; };
    for (Case c : {Case{3, 0}, Case{3, 4}, Case{0x1F, 0x10}, Case{6, 4}}) {
        link.errorsShown.clear();
        dlg.Start(true);
        dlg.ProcessSequence(0, 0);  // one ordinary poll, so the bar and state move
        ASSERT_TRUE(dlg.InProgress());
        const int pollsBefore = link.polls;
        dlg.ProcessSequence(c.error, c.status);
        EXPECT_FALSE(dlg.InProgress()) << int(c.error);
        EXPECT_EQ(dlg.View().Label, "Sequence Aborted");
        EXPECT_EQ(dlg.View().Gauge, 0);
        EXPECT_EQ(link.errorsShown, std::vector<uint8_t>{c.error});
        EXPECT_EQ(link.polls, pollsBefore);  // nothing sent after the error
        EXPECT_EQ(dlg.finished, 0);
        // The label already reading "Sequence Aborted" does not stop a later abort.
        dlg.Start(true);
        dlg.ProcessSequence(c.error, c.status);
        EXPECT_FALSE(dlg.InProgress());
        EXPECT_EQ(link.errorsShown.size(), 2u);
    }
}

TEST_F(FrameFixture, PollsOncePerTickUntilStopped) {
    dlg.Start(true);
    EXPECT_EQ(link.polls, 1);  // the start poll
    for (int i = 0; i < 5; ++i) dlg.ProcessSequence(0, 0);
    EXPECT_EQ(link.polls, 6);
    EXPECT_TRUE(dlg.InProgress());
    dlg.ProcessSequence(0, 4);
    EXPECT_EQ(dlg.finished, 1);
    EXPECT_FALSE(dlg.InProgress());
    EXPECT_EQ(link.polls, 6);  // the result tick sends nothing
    dlg.ProcessSequence(0, 4);
    EXPECT_EQ(dlg.finished, 1);
}

TEST_F(FrameFixture, PollForStopTakesTheResultInTheTickWhosePollSawTheStop) {
    int polls = 0;
    link.onPoll = [&] { link.status = ++polls >= 3 ? 4 : 0; };
    dlg.takeStopAtOnce = true;
    dlg.Start(true);                 // poll 1: running
    dlg.ProcessSequence(0, link.status);  // poll 2: running
    EXPECT_EQ(dlg.finished, 0);
    dlg.ProcessSequence(0, link.status);  // poll 3: stopped, taken at once
    EXPECT_EQ(dlg.finished, 1);
    EXPECT_FALSE(dlg.InProgress());
    // Plain Poll leaves it to the next tick.
    polls = 0;
    link.status = 0;
    dlg.takeStopAtOnce = false;
    dlg.Start(true);
    dlg.ProcessSequence(0, link.status);
    dlg.ProcessSequence(0, link.status);
    EXPECT_EQ(dlg.finished, 1);
    EXPECT_TRUE(dlg.InProgress());
    dlg.ProcessSequence(0, link.status);
    EXPECT_EQ(dlg.finished, 2);
}

TEST_F(FrameFixture, StatusFourBeforeAnyPollIsStale) {
    // Started without a poll: the stored reply predates the start.
    dlg.Start(false);
    dlg.ProcessSequence(0, 4);
    EXPECT_EQ(dlg.finished, 0);
    EXPECT_EQ(link.polls, 1);
    EXPECT_TRUE(dlg.InProgress());
    dlg.ProcessSequence(0, 4);
    EXPECT_EQ(dlg.finished, 1);
    // A start poll right after the start is enough.
    dlg.Start(true);
    dlg.ProcessSequence(0, 4);
    EXPECT_EQ(dlg.finished, 2);
}

TEST_F(FrameFixture, FailedPollEndsTheRunWithItsMessage) {
    dlg.Start(true);
    dlg.SetLabelForTest("Working");
    link.pollOk = false;
    dlg.ProcessSequence(0, 0);
    EXPECT_FALSE(dlg.InProgress());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Target Communications Error"});
    EXPECT_EQ(dlg.View().Label, "Working");
    // A failing start poll too.
    sink.Clear();
    dlg.Start(true);
    EXPECT_FALSE(dlg.InProgress());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Target Communications Error"});
}

// Time-outs are counted in ticks and also need limit x 15.6 ms of wall time.
TEST_F(FrameFixture, TimeOutNeedsTicksAndWallTime) {
    struct Case {
        uint32_t limit;
        double msPerTick;
        int expectPolls;  // poll count at the time-out; 0 = none within maxTicks
        int maxTicks;
    };
    const Case cases[] = {
        {3000, 15.6, 3001, 4000},   // the tick the count was made for
        {3000, 20.0, 3001, 4000},   // a slower timer: ticks decide
        {3000, 2.0, 23400, 30000},  // a 2 ms timer: wall time decides (46.8 s)
        {1000, 0.0, 0, 5000},       // a frozen clock never times out
        {0, 100.0, 0, 5000},        // no limit
    };
    for (const Case& c : cases) {
        FakeLink l;
        RecordingProbe p;
        bh::RecordingSink s;
        bh::ScopedMessageSink scoped(s);
        bh::FakeClock clk;
        bh::ScopedClock sc(clk);
        WaitDialog d(l, p);
        d.limit = c.limit;
        d.Start(true);
        double carried = 0;
        int ticks = 0;
        while (d.InProgress() && ticks < c.maxTicks) {
            carried += c.msPerTick;
            const auto whole = static_cast<uint64_t>(carried);
            clk.Advance(whole);
            carried -= static_cast<double>(whole);
            d.ProcessSequence(0, 0);
            ++ticks;
        }
        if (c.expectPolls == 0) {
            EXPECT_TRUE(d.InProgress()) << c.limit << " " << c.msPerTick;
            EXPECT_EQ(l.stops, 0);
            continue;
        }
        EXPECT_FALSE(d.InProgress()) << c.limit << " " << c.msPerTick;
        EXPECT_EQ(d.timedOut, 1);
        EXPECT_EQ(l.polls - 1, c.expectPolls) << c.msPerTick;  // minus the start poll
        EXPECT_EQ(l.stops, 1);
        EXPECT_EQ(d.View().Label, "Sequence Aborted");
        EXPECT_EQ(d.View().Gauge, 0);
        EXPECT_EQ(s.Texts(), std::vector<std::string>{"Unable to Finish : Sequence Aborted"});
    }
}

TEST_F(FrameFixture, CreepReaches95AfterExactly2304PollsAndNeverPasses) {
    dlg.creep = true;
    dlg.Start(true);
    int maxSeen = 0;
    for (int i = 1; i <= 5000; ++i) {
        dlg.ProcessSequence(0, 0);
        maxSeen = std::max(maxSeen, dlg.View().Gauge);
        if (i == 1) {
            EXPECT_EQ(dlg.View().Gauge, 1);
        }
        if (i == 2303) {
            EXPECT_EQ(dlg.View().Gauge, 94);
        }
        if (i == 2304) {
            EXPECT_EQ(dlg.View().Gauge, 95);
        }
    }
    EXPECT_EQ(maxSeen, 95);
    dlg.ProcessSequence(0, 4);
    EXPECT_EQ(dlg.View().Gauge, 100);
}

TEST_F(FrameFixture, CloseWhileRunningLeavesTheRoutineAlone) {
    dlg.Start(true);
    dlg.ProcessSequence(0, 0);
    dlg.CloseClicked();
    EXPECT_FALSE(dlg.InProgress());
    EXPECT_EQ(probe.aborts, 1);
    EXPECT_EQ(link.stops, 0);
    const int polls = link.polls;
    dlg.ProcessSequence(0, 0);
    dlg.ProcessSequence(0, 4);
    EXPECT_EQ(link.polls, polls);
    EXPECT_EQ(dlg.finished, 0);
    EXPECT_EQ(busy, 1);  // the flag stays until the dialog closes
    dlg.FormClose();
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(dlg.View().Label, "");
}

TEST_F(FrameFixture, ExceptionInsideATickIsReportedAndLeavesTheDialogUsable) {
    dlg.Start(true);
    dlg.throwInStep = true;
    dlg.ProcessSequence(0, 0);
    EXPECT_FALSE(dlg.InProgress());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"boom"});
    EXPECT_TRUE(dlg.View().StartEnabled);
    EXPECT_TRUE(dlg.View().CloseEnabled);
    // The same for a start handler, and the dialog still starts afterwards.
    sink.Clear();
    dlg.throwInStep = false;
    dlg.StartThrowing();
    EXPECT_FALSE(dlg.InProgress());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"'x' is not a valid integer value"});
    EXPECT_TRUE(dlg.View().StartEnabled);
    dlg.Start(true);
    dlg.ProcessSequence(0, 4);
    EXPECT_EQ(dlg.finished, 1);
}

TEST_F(FrameFixture, TickDuringAStepDoesNothing) {
    dlg.Start(true);
    int nested = 0;
    link.onPoll = [&] {
        ++nested;
        dlg.ProcessSequence(0, 4);  // a tick dispatched while the step waits in the link
        dlg.ProcessSequence(9, 0);
    };
    dlg.ProcessSequence(0, 0);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(dlg.finished, 0);
    EXPECT_TRUE(link.errorsShown.empty());
    EXPECT_TRUE(dlg.InProgress());
}

// A run goes on while its step waits on the target inside its tick, though the step set
// the state to idle first; ticks that come meanwhile still do nothing. It has ended once
// the step that ended it returns, or at once when the user stops it.
TEST_F(FrameFixture, ARunIsInProgressUntilItHasEnded) {
    struct Case {
        const char* name;
        bool pollOk;
        bool closeDuringWait;
        bool inProgressAfter;
    };
    const Case cases[] = {
        {"the routine still runs", true, false, true},
        {"the link fails", false, false, false},
        {"the user stops the run", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.onPoll = nullptr;
        link.pollOk = true;
        dlg.Start(true);
        ASSERT_TRUE(dlg.InProgress());
        std::vector<bool> during;
        link.onPoll = [&] {
            during.push_back(dlg.InProgress());
            dlg.ProcessSequence(0, 4);  // a tick dispatched while the step waits
            if (c.closeDuringWait) dlg.CloseClicked();
            during.push_back(dlg.InProgress());
        };
        link.pollOk = c.pollOk;
        const int finished = dlg.finished;
        dlg.ProcessSequence(0, 0);
        EXPECT_EQ(during, (std::vector<bool>{true, !c.closeDuringWait}));
        EXPECT_EQ(dlg.finished, finished);
        EXPECT_EQ(dlg.InProgress(), c.inProgressAfter);
        link.onPoll = nullptr;
        link.pollOk = true;
        dlg.CloseClicked();
    }
}

// A run that ends without completing says so on its status line, already under the
// message that says why; outcomes and a stopped run keep theirs.
TEST_F(FrameFixture, ARunThatEndsWithoutCompletingSaysSo) {
    bhtest::ops::LabelAtMessage seen(sink);
    seen.frame = &dlg;
    bh::ScopedMessageSink scope(seen);
    using Shown = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        std::function<void()> run;
        Shown messages;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"a failed poll",
         [&] {
             dlg.Start(true);
             link.pollOk = false;
             dlg.ProcessSequence(0, 0);
         },
         {{"Target Communications Error", "Sequence Aborted"}},
         "Sequence Aborted"},
        {"a failed start poll",
         [&] {
             link.pollOk = false;
             dlg.Start(true);
         },
         {{"Target Communications Error", "Sequence Aborted"}},
         "Sequence Aborted"},
        {"a first step that fails before the progress text",
         [&] {
             dlg.failFirstStep = true;
             link.pollOk = false;
             dlg.Start(true);
         },
         {{"Target Communications Error", "Sequence Aborted"}},
         "Sequence Aborted"},
        {"an error byte", [&] { dlg.Start(true); dlg.ProcessSequence(3, 0); }, {}, "Sequence Aborted"},
        {"a step that ends the run without a word",
         [&] {
             dlg.Start(true);
             dlg.endSilently = true;
             dlg.ProcessSequence(0, 0);
         },
         {},
         "Sequence Aborted"},
        {"an exception in a step",
         [&] {
             dlg.Start(true);
             dlg.throwInStep = true;
             dlg.ProcessSequence(0, 0);
         },
         {{"boom", "Sequence Aborted"}},
         "Sequence Aborted"},
        {"a completed run", [&] { dlg.Start(true); dlg.ProcessSequence(0, 4); }, {}, "Done"},
        {"a run the user stopped",
         [&] {
             dlg.Start(true);
             dlg.CloseClicked();
             dlg.ProcessSequence(0, 0);
         },
         {},
         ""},
        {"a time-out",
         [&] {
             dlg.limit = 3;
             dlg.Start(true);
             for (int i = 0; i < 10 && dlg.InProgress(); ++i) {
                 clock.Advance(100);
                 dlg.ProcessSequence(0, 0);
             }
         },
         {{"Unable to Finish : Sequence Aborted", "Sequence Aborted"}},
         "Sequence Aborted"},
    };
    // The same whether or not the run shows a progress text of its own: the previous
    // run's completion never stands beside a run that did not complete.
    for (const char* progress : {"Working on it", ""}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (*progress ? "" : ", no progress text"));
            dlg.progress = progress;
            dlg.SetLabelForTest("Done");  // the previous run's outcome
            seen.shown.clear();
            c.run();
            EXPECT_FALSE(dlg.InProgress());
            EXPECT_EQ(seen.shown, c.messages);
            EXPECT_EQ(dlg.View().Label, c.label);
            if (c.label != "Done") {
                EXPECT_EQ(dlg.View().Gauge, 0);
            }
            link.pollOk = true;
            dlg.endSilently = false;
            dlg.throwInStep = false;
            dlg.failFirstStep = false;
            dlg.limit = 0;
        }
    }
}

// In one dialog a run completes, then the next fails in its first step, before it shows
// a progress text: the status line says the run did not complete, already under the
// message, and the bar of the completed run is gone.
TEST_F(FrameFixture, ARunThatFailsInItsFirstStepNeverShowsTheLastCompletion) {
    bhtest::ops::LabelAtMessage seen(sink);
    seen.frame = &dlg;
    bh::ScopedMessageSink scope(seen);
    dlg.progress = "Working on it";
    dlg.Start(true);
    dlg.ProcessSequence(0, 4);
    ASSERT_EQ(dlg.View().Label, "Done");
    ASSERT_EQ(dlg.View().Gauge, 100);
    const int polls = link.polls;
    dlg.failFirstStep = true;
    link.pollOk = false;
    dlg.Start(true);
    EXPECT_EQ(link.polls, polls + 1);
    EXPECT_FALSE(dlg.InProgress());
    using Shown = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(seen.shown, (Shown{{"Target Communications Error", "Sequence Aborted"}}));
    EXPECT_EQ(dlg.View().Label, "Sequence Aborted");
    EXPECT_EQ(dlg.View().Gauge, 0);
    // A first step that ends the run without a word says so too.
    link.pollOk = true;
    dlg.failFirstStep = false;
    dlg.Start(true);
    dlg.ProcessSequence(0, 4);
    ASSERT_EQ(dlg.View().Label, "Done");
    dlg.endSilently = true;
    dlg.progress.clear();
    dlg.Start(false);
    dlg.ProcessSequence(0, 0);
    EXPECT_EQ(dlg.View().Label, "Sequence Aborted");
}

}  // namespace
