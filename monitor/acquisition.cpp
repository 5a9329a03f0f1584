/*
 * Runs one board's reads on a worker thread and hands the results to another thread in batches.
 * start() clears the last run's state and launches run(), which reads one snapshot per pacer slot
 * and appends it to pending_ until a stop or a failed read. take() swaps that list out. The mutex
 * guards the list, the counters and the end state, while the eventfd only cuts waits short.
 */
#include "acquisition.h"

#include "board_text.h"
#include "exit_status.h"
#include "pacing.h"
#include "slot_wait.h"

#include <vordaq/vordaq.h>

#include <csignal>
#include <cstdint>

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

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

Acquisition::Acquisition() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Acquisition::~Acquisition() {
    stop();
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

void Acquisition::start(int device, int rateHz) {
    // Whole nanoseconds, rounded down: 3 a second gives 333'333'333. rateHz must not be zero.
    start(device, std::chrono::nanoseconds(1'000'000'000LL / rateHz));
}

void Acquisition::start(int device, std::chrono::nanoseconds interval) {
    // A run that ended by itself is still joinable, and assigning a new std::thread over a
    // joinable one would terminate the program.
    stop();
    if (wakeFd_ >= 0) {
        // One read resets the eventfd's counter to zero; being non-blocking, it returns at once
        // when no stop was written.
        std::uint64_t stops = 0;
        (void)!::read(wakeFd_, &stops, sizeof stops); // the last run's stop
    }
    {
        const std::lock_guard lock(mutex_);
        stopRequested_ = false;
        ended_ = false;
        failure_.reset();
        pending_.clear();
        taken_ = 0;
        skipped_ = 0;
    }
    // Set before the thread exists, because run() reads it without the mutex.
    startTime_ = std::chrono::steady_clock::now();
    // The thread takes no stop signal (the window's thread does): a signal
    // would otherwise cut its transfer short.
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    for (const int signal : acquire::StopSignals) {
        sigaddset(&block, signal);
    }
    // A new thread inherits its creator's mask, so the signals are blocked around the creation and
    // the caller's mask is then restored.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    thread_ = std::thread(&Acquisition::run, this, device, interval);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // Named, so that tools that list threads (top -H, /proc) tell it apart.
    pthread_setname_np(thread_.native_handle(), "acquisition");
}

void Acquisition::stop() {
    if (!thread_.joinable()) {
        return;
    }
    {
        // The flag goes up before the wake-up, so the woken thread finds it set.
        const std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
    thread_.join();
}

void Acquisition::take(Batch& batch) {
    batch.snapshots.clear();
    const std::lock_guard lock(mutex_);
    // pending_ gets the batch's emptied vector and its capacity in exchange.
    batch.snapshots.swap(pending_);
    batch.ended = ended_;
    batch.failure = failure_;
    batch.taken = taken_;
    batch.skipped = skipped_;
}

bool Acquisition::stopping() {
    const std::lock_guard lock(mutex_);
    return stopRequested_;
}

void Acquisition::run(int device, std::chrono::nanoseconds interval) {
    using std::chrono::steady_clock;
    acquire::Limits limits;
    limits.interval = interval;
    acquire::Pacer pacer(limits);
    const acquire::FineTimerSlack slack;
    const acquire::SlotWaiter waiter(wakeFd_);
    const auto start = startTime_;
    std::optional<Failure> failure;
    while (true) {
        const auto slot = pacer.next(steady_clock::now() - start);
        if (!slot) {
            break;
        }
        // The first snapshot at once, each next one at its slot's time; a
        // stop ends the wait at once.
        if (pacer.taken() > 1) {
            const auto due = start + pacer.dueAt(*slot);
            while (!waiter.waitUntil(due) && !stopping()) {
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
            // A short reply keeps result 0 and its length, which is how FailureText tells it from
            // a library error.
            failure = Failure{device, result, result != 0 ? 0 : received};
            break;
        }
        Snapshot snapshot;
        snapshot.time = std::chrono::system_clock::now();
        snapshot.tick = steady_clock::now();
        for (std::size_t i = 0; i < snapshot.counts.size(); ++i) {
            snapshot.counts[i] = board::CountAt(reply, i);
        }
        // Locked only after the transfer, so a slow read doesn't hold up take().
        const std::lock_guard lock(mutex_);
        pending_.push_back(snapshot);
        taken_ = pacer.taken();
        skipped_ = pacer.skipped();
    }
    // A stop comes through here too, setting ended_ with no failure. taken_ stays as it was, since
    // the pacer has already counted the slot left unread.
    const std::lock_guard lock(mutex_);
    ended_ = true;
    failure_ = failure;
    skipped_ = pacer.skipped();
}

} // namespace monitor
