// Eight emulated USB boards (umockdev, as the USB tests emulate them), each
// read by a thread of its own: R_STATUS through the library against the
// same control transfer through libusb directly (a context and a handle per
// board of its own), at 1, 2, 4 and 8 threads. Prints reads per second of
// both and their ratio; the median of the runs given. Run under
// umockdev-wrapper:
//   umockdev-wrapper usb_compare [RUNS]
#include "c2_transfers.h"
#include "emulated_bus.h"
#include "vordaq/vordaq.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Boards = 8;
constexpr auto RunTime = std::chrono::milliseconds(400);
constexpr std::uint16_t VendorId = 0x1234;

// Runs read(i) on threads 0..n-1 for RunTime; reads per second in all, or a
// negative number when a read failed.
double readsPerSecond(int n, const std::function<bool(int)>& read) {
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::vector<unsigned long> counts(static_cast<std::size_t>(n), 0);
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            unsigned long count = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (!read(i)) {
                    failed = true;
                    break;
                }
                ++count;
            }
            counts[static_cast<std::size_t>(i)] = count;
        });
    }
    std::this_thread::sleep_for(RunTime);
    stop = true;
    for (std::thread& t : threads) {
        t.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unsigned long total = 0;
    for (const unsigned long c : counts) {
        total += c;
    }
    return failed ? -1.0 : static_cast<double>(total) / seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    setenv("VORDAQ_BACKEND", "usb", 1);
    setenv("VORDAQ_USB_VID", "1234", 1);
    emulated::Bus bus;
    for (int port = 1; port <= Boards; ++port) {
        bus.add({.port = std::to_string(port),
                 .address = 10 + port,
                 .vendorId = VendorId,
                 .fill = static_cast<std::uint8_t>(port)});
    }
    if (GetDevices() != (1u << Boards) - 1) {
        std::fprintf(stderr, "usb_compare: the library does not see the eight boards\n");
        return 1;
    }

    // The same boards through libusb alone, in bus and port order as the
    // library numbers them.
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) {
        return 1;
    }
    std::vector<libusb_device_handle*> handles;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == VendorId) {
            libusb_device_handle* h = nullptr;
            if (libusb_open(list[i], &h) == 0) {
                handles.push_back(h);
            }
        }
    }
    libusb_free_device_list(list, 1);
    if (handles.size() != Boards) {
        std::fprintf(stderr, "usb_compare: libusb opens %zu boards, not 8\n", handles.size());
        return 1;
    }

    const auto library = [](int i) {
        std::array<std::uint8_t, 16> bytes{};
        std::uint32_t length = bytes.size();
        return GenericVendorRead(i, c2::RequestC2, c2::R_STATUS.value, c2::R_STATUS.index, &length,
                                 bytes.data()) == VORDAQ_OK &&
               length == bytes.size();
    };
    const auto raw = [&](int i) {
        std::array<std::uint8_t, 16> bytes{};
        return libusb_control_transfer(handles[static_cast<std::size_t>(i)], 0xC0, c2::RequestC2,
                                       c2::R_STATUS.value, c2::R_STATUS.index, bytes.data(),
                                       bytes.size(), 5000) == static_cast<int>(bytes.size());
    };

    std::printf("threads  library reads/s  libusb reads/s  library/libusb  (median of %d)\n", runs);
    for (const int n : {1, 2, 4, 8}) {
        std::vector<double> lib;
        std::vector<double> bare;
        for (int r = 0; r < runs; ++r) {
            lib.push_back(readsPerSecond(n, library));
            bare.push_back(readsPerSecond(n, raw));
        }
        const double l = median(lib);
        const double b = median(bare);
        if (l < 0 || b < 0) {
            std::fprintf(stderr, "usb_compare: a read failed\n");
            return 1;
        }
        std::printf("%7d  %15.0f  %14.0f  %14.2f\n", n, l, b, l / b);
    }
    for (libusb_device_handle* h : handles) {
        libusb_close(h);
    }
    libusb_exit(context);
    return 0;
}
