#include "slot_wait.h"

#include <cerrno>
#include <ctime>

#include <poll.h>
#include <sys/prctl.h>

namespace acquire {

using std::chrono::steady_clock;

FineTimerSlack::FineTimerSlack() : previous_(prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL)) {
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
}

FineTimerSlack::~FineTimerSlack() {
    if (previous_ > 0) {
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0UL, 0UL, 0UL);
    }
}

bool SlotWaiter::waitUntil(steady_clock::time_point due) const {
    // ppoll takes the time left, worked out again from the absolute deadline
    // at each turn, so the pace never drifts: a wake-up that came early (a
    // signal, a spurious one) sleeps again for what is left.
    while (true) {
        const auto left = due - steady_clock::now();
        if (left <= steady_clock::duration::zero()) {
            return true;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        pollfd wake{wakeFd_, POLLIN, 0};
        const int n = ppoll(&wake, wakeFd_ >= 0 ? 1 : 0, &timeout, nullptr);
        if (n > 0) {
            return false;
        }
        if (n < 0 && errno == EINTR) {
            return false;
        }
    }
}

} // namespace acquire
