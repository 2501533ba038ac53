#pragma once
// The set-up step tests' bench: the recording link, a flash engine on it, the main
// state the step reads, and a recording message sink and fake clock installed for the
// test.
#include <gtest/gtest.h>

#include "app/MainState.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "setup_fakelink.h"
#include "target/Probe.h"

namespace bhtest {

class LinkStateTest : public ::testing::Test {
protected:
    FakeLink link_;
    TFlashProbe probe_{&link_.comm};
    bh::MainState state_;
    bh::RecordingSink sink_;
    bh::ScopedMessageSink scope_{sink_};
    bh::FakeClock clock_;
    bh::ScopedClock clock_scope_{clock_};
};

}  // namespace bhtest
