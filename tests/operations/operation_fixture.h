#pragma once
// The set-up the operation dialog tests share: a fake clock and a recording message
// sink installed for the test, a temporary folder for the test's flash.ini, the
// recording link, and ticking a dialog until it is idle.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "files/LargeIniFile.h"
#include "frame_doubles.h"
#include "operations/OperationFrame.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "test_support.h"

namespace bhtest::ops {

struct OperationFixture : ::testing::Test {
    bh::FakeClock clock;
    bh::ScopedClock scopedClock{clock};
    bh::RecordingSink sink;
    bh::ScopedMessageSink scopedSink{sink};
    bhtest::TempDir dir;
    std::unique_ptr<TLargeIniFile> ini;
    FakeLink link;

    // Writes `text` as flash.ini in the folder and opens it as `ini`.
    void LoadFlashIni(const std::string& text) {
        bhtest::WriteFile(dir.file("flash.ini"), text);
        ini = std::make_unique<TLargeIniFile>(dir.file("flash.ini"));
    }

    // Ticks `d` with the link's error and status until it is idle or `maxTicks` ticks
    // have run; the clock moves `stepMs` before each tick, `each` runs after it.
    int RunTicks(TOperationFrame& d, uint64_t stepMs, int maxTicks, const std::function<void()>& each = nullptr) {
        int ticks = 0;
        while (d.InProgress() && ticks < maxTicks) {
            clock.Advance(stepMs);
            d.ProcessSequence(link.error, link.status);
            ++ticks;
            if (each) each();
        }
        return ticks;
    }
};

}  // namespace bhtest::ops
