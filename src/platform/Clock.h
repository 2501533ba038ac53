#pragma once
// Sleeper/clock seam: fixed pauses and bounded waits go through here, so tests
// run them instantly with a fake clock.
#include <atomic>
#include <cstdint>

namespace bh {

class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(uint32_t ms) = 0;
    // Monotonic milliseconds.
    virtual uint64_t NowMs() = 0;
};

Clock& TheClock();                 // the clock in force (the real one by default)
Clock* SetClock(Clock* clock);     // nullptr restores the real clock; returns the previous one
inline void Sleep(uint32_t ms) { TheClock().Sleep(ms); }
inline uint64_t NowMs() { return TheClock().NowMs(); }

// A clock whose Sleep returns at once and advances the time.
class FakeClock : public Clock {
public:
    void Sleep(uint32_t ms) override {
        now_ += ms;
        slept_ += ms;
        ++sleeps_;
    }
    uint64_t NowMs() override { return now_; }
    void Advance(uint64_t ms) { now_ += ms; }
    uint64_t TotalSlept() const { return slept_; }
    uint64_t SleepCount() const { return sleeps_; }

private:
    std::atomic<uint64_t> now_{1000};
    std::atomic<uint64_t> slept_{0};
    std::atomic<uint64_t> sleeps_{0};
};

class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) : previous_(SetClock(&clock)) {}
    ~ScopedClock() { SetClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

}  // namespace bh
