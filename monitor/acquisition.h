// Paced R-AD reads on a thread of their own. The thread reads one board at
// the rate asked for, paced and waiting as the command-line client does
// (acquire::Pacer on the steady clock: slots whose time passed during a
// stall are skipped and counted; acquire::SlotWaiter between them, which a
// stop wakes at once through an eventfd), and appends each snapshot to a
// list under a mutex; the window's thread takes the list in batches. The
// first failure ends the run and is kept for the window to show.
#pragma once

#include "c2_transfers.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace monitor {

using Counts = std::array<std::uint16_t, c2::ChannelCount>;

struct Snapshot {
    // When the reply came: on the steady clock (traces, elapsed times) and on
    // the system clock (the record's timestamp).
    std::chrono::steady_clock::time_point tick{};
    std::chrono::system_clock::time_point time{};
    Counts counts{};
};

// Why a run ended early: a library error, or (result 0) a reply shorter
// than the transfer's 32 bytes.
struct Failure {
    int device = 0;
    std::uint32_t result = 0;
    std::uint32_t received = 0;
};

// The failure as the status line shows it: the error's name and text.
std::string FailureText(const Failure& failure);

class Acquisition {
public:
    Acquisition();
    ~Acquisition();
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    // Starts reading device at rateHz snapshots a second (after a stop, or
    // after a run that ended by itself).
    void start(int device, int rateHz);
    // The same at one snapshot per interval.
    void start(int device, std::chrono::nanoseconds interval);
    // Ends the run (waking the thread from its wait) and joins the thread.
    // What it read stays to be taken.
    void stop();

    struct Batch {
        std::vector<Snapshot> snapshots;
        // The thread has ended by itself: failure says why.
        bool ended = false;
        std::optional<Failure> failure;
        std::uint64_t taken = 0;
        std::uint64_t skipped = 0;
    };
    // Moves the snapshots read since the last call into batch (its vector's
    // storage is reused).
    void take(Batch& batch);

    // The thread was started and has not been stopped (it may have ended by
    // itself; take() says so).
    bool started() const { return thread_.joinable(); }
    std::chrono::steady_clock::time_point startTime() const { return startTime_; }

private:
    void run(int device, std::chrono::nanoseconds interval);
    bool stopping();

    std::mutex mutex_;
    // Readable once a stop is asked for: it ends the thread's wait for its
    // next slot at once (emptied at each start).
    int wakeFd_ = -1;
    bool stopRequested_ = false;
    bool ended_ = false;
    std::optional<Failure> failure_;
    std::vector<Snapshot> pending_;
    std::uint64_t taken_ = 0;
    std::uint64_t skipped_ = 0;
    std::chrono::steady_clock::time_point startTime_{};
    std::thread thread_;
};

} // namespace monitor
