// The boards by index, as the last scan found them: what every call on a
// board reads, and what only a scan replaces (GetDevices, or a call that
// finds its board gone).
//
// A call on a board takes no lock shared with other boards and makes no
// system call to find it: it loads the table's state word, which no call
// writes, and copies the board from the entry of its own index, each on a
// cache line of its own. The entry's mutex guards that copy only; it is the
// board's alone, so it is contended only by calls on the same board and by
// a scan that replaces that board. (std::atomic<std::shared_ptr> would do
// the same without the mutex, but GCC 12's load releases its internal lock
// with a relaxed store, which ThreadSanitizer rightly reports against the
// next store.) The copy shares the board, so a board dropped by a scan while
// a call on it runs is destroyed only when that call has returned. Calls on
// different boards write no memory that the other reads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vordaq {

inline constexpr int Slots = 8;

template <class Board> class BoardTable {
public:
    // What a scan publishes: the board at each index (null: none there now)
    // and the indices given out so far, whose board may be away.
    struct Contents {
        std::array<std::shared_ptr<Board>, Slots> boards;
        std::uint32_t givenOut = 0;
    };

    // ---- for the calls on a board: no lock, no system call ----

    // False until the first scan has published.
    bool published() const noexcept { return (state() & PublishedBit) != 0; }
    // Bit i set: a board is at index i.
    std::uint32_t present() const noexcept { return state() & SlotBits; }
    // Bit i set: index i has been given out (its board may be away).
    std::uint32_t givenOut() const noexcept { return (state() >> Slots) & SlotBits; }
    // The board at slot, or null when it has gone (a scan that runs may drop
    // it between present() and this).
    std::shared_ptr<Board> at(int slot) const noexcept {
        if (slot < 0 || slot >= Slots) {
            return nullptr;
        }
        const Entry& e = entries_[static_cast<std::size_t>(slot)];
        const std::lock_guard lock(e.mutex);
        return e.board;
    }

    // ---- for scans ----

    // Held by whoever scans and replaces the contents; never by a call on a
    // board that is present.
    std::mutex& lock() noexcept { return lock_; }

    // The contents as last published. Caller holds lock().
    const Contents& contents() const noexcept { return contents_; }

    // Makes next the table's contents. Caller holds lock(). A board that
    // leaves loses its bit before its entry is emptied, one that arrives
    // fills its entry before its bit is set, and one that replaces another
    // keeps the bit; so a call that sees a bit set finds that index's board,
    // the one that replaces it, or (only when the index empties meanwhile)
    // none.
    void publish(Contents next) {
        std::uint32_t staying = present();
        for (int i = 0; i < Slots; ++i) {
            if (!next.boards[static_cast<std::size_t>(i)]) {
                staying &= ~(1u << i);
            }
        }
        const std::uint32_t given = (next.givenOut | contents_.givenOut) & SlotBits;
        state_.store(PublishedBit | given << Slots | staying, std::memory_order_release);
        std::uint32_t arrived = 0;
        for (int i = 0; i < Slots; ++i) {
            const auto s = static_cast<std::size_t>(i);
            if (next.boards[s] != contents_.boards[s]) {
                std::shared_ptr<Board> old = next.boards[s];
                {
                    const std::lock_guard lock(entries_[s].mutex);
                    entries_[s].board.swap(old);
                }
                // old, the board that left, goes when the last call on it ends.
            }
            if (next.boards[s]) {
                arrived |= 1u << i;
            }
        }
        state_.store(PublishedBit | given << Slots | arrived, std::memory_order_release);
        next.givenOut = given;
        contents_ = std::move(next);
    }

private:
    static constexpr std::uint32_t SlotBits = (1u << Slots) - 1;
    static constexpr std::uint32_t PublishedBit = 1u << (2 * Slots);

    std::uint32_t state() const noexcept { return state_.load(std::memory_order_acquire); }

    struct alignas(64) Entry {
        mutable std::mutex mutex; // guards board; held for a copy or a swap only
        std::shared_ptr<Board> board;
    };

    // Bits 0-7: present; 8-15: given out; 16: published.
    alignas(64) std::atomic<std::uint32_t> state_{0};
    std::array<Entry, Slots> entries_;
    alignas(64) std::mutex lock_;
    Contents contents_; // guarded by lock_
};

} // namespace vordaq
