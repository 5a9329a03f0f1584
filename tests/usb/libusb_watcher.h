// Watching the emulated bus the way libusb sees it, without the library.
#pragma once

#include "emulated_bus.h"

#include <libusb.h>

#include <chrono>
#include <thread>

namespace emulated {

// The devices libusb lists, seen through a libusb context of the test's own:
// watching the bus this way makes the library scan nothing, so its board
// table stays as its last scan left it. libusb handles each hotplug event for
// all its contexts at once, under a lock that listing the devices takes too;
// so once this context lists a change, the library's next scan finds it.
// Made before the change: a new context would list the bus at once.
class Watcher {
public:
    Watcher() {
        if (libusb_init(&context_) != 0) {
            context_ = nullptr;
        }
    }
    ~Watcher() {
        if (context_ != nullptr) {
            libusb_exit(context_);
        }
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Waits (up to Patience) until the board's address is listed, or no
    // longer is.
    bool waitUntil(const Board& board, bool listed) const {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (lists(board.model().bus, board.model().address) != listed) {
            if (context_ == nullptr || std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    bool lists(int bus, int address) const {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &list);
        bool found = false;
        for (ssize_t i = 0; i < count; ++i) {
            found = found || (libusb_get_bus_number(list[i]) == bus &&
                              libusb_get_device_address(list[i]) == address);
        }
        if (count >= 0) {
            libusb_free_device_list(list, 1);
        }
        return found;
    }

    libusb_context* context_ = nullptr;
};

} // namespace emulated
