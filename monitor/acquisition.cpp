#include "acquisition.h"

#include "board_text.h"
#include "pacing.h"

#include <vordaq/vordaq.h>

#include <sys/prctl.h>

namespace monitor {

std::string FailureText(const Failure& failure) {
    const std::string board = "board " + std::to_string(failure.device) + ": ";
    if (failure.result == 0) {
        return board + "the board sent " + std::to_string(failure.received) + " of " +
               std::to_string(c2::R_AD.length) + " bytes";
    }
    return board + VordaqErrorName(failure.result) + " (" + std::to_string(failure.result) +
           "): " + VordaqErrorText(failure.result);
}

Acquisition::~Acquisition() {
    stop();
}

void Acquisition::start(int device, int rateHz) {
    stop();
    {
        const std::lock_guard lock(mutex_);
        stopRequested_ = false;
        ended_ = false;
        failure_.reset();
        pending_.clear();
        taken_ = 0;
        skipped_ = 0;
    }
    const auto interval = std::chrono::nanoseconds(1'000'000'000LL / rateHz);
    startTime_ = std::chrono::steady_clock::now();
    thread_ = std::thread(&Acquisition::run, this, device, interval);
}

void Acquisition::stop() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Acquisition::take(Batch& batch) {
    batch.snapshots.clear();
    const std::lock_guard lock(mutex_);
    batch.snapshots.swap(pending_);
    batch.ended = ended_;
    batch.failure = failure_;
    batch.taken = taken_;
    batch.skipped = skipped_;
}

namespace {
// How long before a slot's time the thread stops sleeping and yields instead.
constexpr std::chrono::microseconds SpinAhead{150};
} // namespace

bool Acquisition::stopping() {
    const std::lock_guard lock(mutex_);
    return stopRequested_;
}

void Acquisition::run(int device, std::chrono::nanoseconds interval) {
    using std::chrono::steady_clock;
    acquire::Limits limits;
    limits.interval = interval;
    acquire::Pacer pacer(limits);
    // Linux lets a sleeping thread wake up to 50 us late by default (timer
    // slack), half a slot at 10 kHz: this thread asks for 1 us.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    const auto start = startTime_;
    std::optional<Failure> failure;
    while (true) {
        const auto slot = pacer.next(steady_clock::now() - start);
        if (!slot) {
            break;
        }
        // The first snapshot at once, each next one at its slot's time: a
        // sleep to just before it, then the last stretch in short yields, as
        // a wake-up from a sleep can come later than a slot at 10 kHz lasts.
        if (pacer.taken() > 1) {
            const auto due = start + pacer.dueAt(*slot);
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, due - SpinAhead, [this] { return stopRequested_; });
            while (!stopRequested_ && steady_clock::now() < due) {
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            }
        }
        if (stopping()) {
            break;
        }
        std::array<std::uint8_t, c2::R_AD.length> reply{};
        std::uint32_t received = c2::R_AD.length;
        const std::uint32_t result = GenericVendorRead(device, c2::RequestC2, c2::R_AD.value,
                                                       c2::R_AD.index, &received, reply.data());
        if (result != 0 || received < reply.size()) {
            failure = Failure{device, result, result != 0 ? 0 : received};
            break;
        }
        Snapshot snapshot;
        snapshot.time = std::chrono::system_clock::now();
        snapshot.tick = steady_clock::now();
        for (std::size_t i = 0; i < snapshot.counts.size(); ++i) {
            snapshot.counts[i] = board::CountAt(reply, i);
        }
        const std::lock_guard lock(mutex_);
        pending_.push_back(snapshot);
        taken_ = pacer.taken();
        skipped_ = pacer.skipped();
    }
    const std::lock_guard lock(mutex_);
    ended_ = true;
    failure_ = failure;
    skipped_ = pacer.skipped();
}

} // namespace monitor
