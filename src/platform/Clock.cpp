/*
 * Supplies the clock that TheClock returns: the steady-clock one until SetClock installs another.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace bh {
namespace {

class SystemClock : public Clock {
public:
    void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    uint64_t NowMs() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

SystemClock g_system_clock;
std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& TheClock() {
    Clock* c = g_clock.load();
    return c ? *c : g_system_clock;
}

// The swap is atomic and returns the clock it replaced, which ScopedClock puts back when it ends.
Clock* SetClock(Clock* clock) { return g_clock.exchange(clock); }

}  // namespace bh
