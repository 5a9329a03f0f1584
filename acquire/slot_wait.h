// The waiting between a paced run's snapshots, shared by every program that
// acquires over time (acquire::Pacer decides the slots; this waits for
// them): a sleep to the slot's absolute time on the steady clock, which a
// wake descriptor ends at once, so that each front end keeps its own way to
// be stopped (the client's stop-signal pipe, the monitor's stop request).
//
// At 10 kHz a slot lasts 100 us, and a wake-up later than that skips the
// next one. Linux lets a sleeping thread wake up to 50 us late by default
// (its timer slack): FineTimerSlack narrows that for the waiting thread.
#pragma once

#include <chrono>

namespace acquire {

// Sets the calling thread's timer slack to 1 us for its lifetime, and gives
// the previous slack back afterwards. Made and destroyed on the same thread.
class FineTimerSlack {
public:
    FineTimerSlack();
    ~FineTimerSlack();
    FineTimerSlack(const FineTimerSlack&) = delete;
    FineTimerSlack& operator=(const FineTimerSlack&) = delete;

private:
    int previous_ = -1;
};

class SlotWaiter {
public:
    // wakeFd: a descriptor whose becoming readable ends any wait at once
    // (it is only watched, never read); -1 for none.
    explicit SlotWaiter(int wakeFd = -1) : wakeFd_(wakeFd) {}

    // Waits until the steady clock reaches due: true when it has; false when
    // the wake descriptor is readable or a signal handler ran meanwhile (the
    // caller sees why, and waits again if it must). A time already past
    // returns true at once, without a system call.
    bool waitUntil(std::chrono::steady_clock::time_point due) const;

private:
    int wakeFd_;
};

} // namespace acquire
