#pragma once
// Waiting out a call's latency to the microsecond. A timed sleep wakes late (timer
// slack, scheduling), so the wait sleeps only until shortly before the deadline and
// then polls the clock up to it.

namespace sim {

// Sleeps through `sleep_until(deadline - spin)` (true: woken by a cancel), then polls
// `now()` until `deadline`, calling `pause()` between polls. Returns true as soon as
// the wait was cancelled (`cancelled()` holds), false at the deadline.
template <class TimePoint, class Duration, class Now, class SleepUntil, class Cancelled, class Pause>
bool WaitUntilDeadline(TimePoint deadline, Duration spin, Now now, SleepUntil sleep_until, Cancelled cancelled,
                       Pause pause) {
    if (now() + spin < deadline && sleep_until(deadline - spin)) return true;
    while (now() < deadline) {
        if (cancelled()) return true;
        pause();
    }
    return false;
}

}  // namespace sim
