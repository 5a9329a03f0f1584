// Real boards over libusb-1.0. The boards are the USB devices whose vendor ID
// is listed in VORDAQ_USB_VID, in a stable order (bus number, then port
// path), at most one per slot. A device is opened on first use and kept open;
// when it goes away its handle is closed, and the next call opens it again
// if it is back. Requests go to the device itself (vendor type, device
// recipient), so no interface is claimed.
#include "backend.h"
#include "usb_errors.h"
#include "usb_settings.h"
#include "vordaq/vordaq.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace vordaq {

namespace {

constexpr std::size_t Slots = 8;
// bmRequestType of the two transfers: vendor request type, device recipient,
// host to device (0x40) and device to host (0xC0).
constexpr std::uint8_t VendorOut = 0x40;
constexpr std::uint8_t VendorIn = 0xC0;
static_assert(VendorIn == (LIBUSB_ENDPOINT_IN | VendorOut));
static_assert(VendorOut == (unsigned{LIBUSB_REQUEST_TYPE_VENDOR} | LIBUSB_RECIPIENT_DEVICE));
// A string descriptor holds at most 126 UTF-16 units.
constexpr int MaxNameBytes = 256;

struct Board {
    libusb_device* device = nullptr; // one reference held while in the list
    libusb_device_handle* handle = nullptr;
    std::optional<std::string> name; // read once, on the first query
    bool accessReported = false;     // the permission hint is printed once per device
};

// Where a device sits, for ordering: bus number, then the hub ports on the
// way to it, then its address as a last resort.
struct Place {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;
    std::uint8_t address = 0;
    libusb_device* device = nullptr;

    bool operator<(const Place& other) const {
        if (bus != other.bus) {
            return bus < other.bus;
        }
        if (ports != other.ports) {
            return ports < other.ports;
        }
        return address < other.address;
    }
};

class UsbBackend final : public Backend {
public:
    UsbBackend() = default;
    UsbBackend(const UsbBackend&) = delete;
    UsbBackend& operator=(const UsbBackend&) = delete;

    ~UsbBackend() override {
        const std::lock_guard lock(mutex_);
        for (Board& b : boards_) {
            release(b);
        }
        boards_.clear();
        if (context_ != nullptr) {
            libusb_exit(context_);
        }
    }

    std::uint32_t deviceMask() override {
        const std::lock_guard lock(mutex_);
        refresh();
        return (1u << boards_.size()) - 1u;
    }

    std::uint32_t queryInfo(int slot, DeviceInfo& info) override {
        const std::lock_guard lock(mutex_);
        Board* b = board(slot);
        if (b == nullptr) {
            return VORDAQ_ERR_NO_DEVICE;
        }
        libusb_device_descriptor descriptor{};
        if (const int rc = libusb_get_device_descriptor(b->device, &descriptor); rc < 0) {
            return usb::resultFromLibusb(rc);
        }
        if (!b->name) {
            if (const std::uint32_t error = readName(*b, descriptor.iProduct); error != VORDAQ_OK) {
                return error;
            }
        }
        info.productId = descriptor.idProduct;
        info.name = *b->name;
        return VORDAQ_OK;
    }

    std::uint32_t vendorWrite(int slot, std::uint8_t request, std::uint16_t value,
                              std::uint16_t index, std::span<const std::uint8_t> data) override {
        int sent = 0;
        // libusb only reads the data stage of a host-to-device transfer.
        const std::uint32_t error =
            controlTransfer(slot, VendorOut, request, value, index,
                            const_cast<std::uint8_t*>(data.data()), data.size(), sent);
        if (error != VORDAQ_OK) {
            return error;
        }
        return static_cast<std::size_t>(sent) == data.size() ? VORDAQ_OK : VORDAQ_ERR_USB_IO;
    }

    std::uint32_t vendorRead(int slot, std::uint8_t request, std::uint16_t value,
                             std::uint16_t index, std::span<std::uint8_t> buffer,
                             std::uint32_t& received) override {
        int got = 0;
        const std::uint32_t error = controlTransfer(slot, VendorIn, request, value, index,
                                                    buffer.data(), buffer.size(), got);
        received = static_cast<std::uint32_t>(got);
        return error;
    }

    // The board's configuration and calibration protocol is not published.
    std::uint32_t setConfig(int, std::span<const std::uint8_t>) override {
        return VORDAQ_ERR_NOT_SUPPORTED;
    }
    std::uint32_t queryCal(int) override { return VORDAQ_ERR_NOT_SUPPORTED; }
    std::uint32_t setCal(int, const std::string&) override { return VORDAQ_ERR_NOT_SUPPORTED; }

private:
    // One control transfer on the board at slot, opened if need be; done is
    // the number of data bytes moved.
    std::uint32_t controlTransfer(int slot, std::uint8_t requestType, std::uint8_t request,
                                  std::uint16_t value, std::uint16_t index, std::uint8_t* data,
                                  std::size_t length, int& done) {
        done = 0;
        const std::lock_guard lock(mutex_);
        Board* b = board(slot);
        if (b == nullptr) {
            return VORDAQ_ERR_NO_DEVICE;
        }
        if (const std::uint32_t error = open(*b); error != VORDAQ_OK) {
            return error;
        }
        // libusb copies to or from this buffer even when it is empty: never pass null.
        std::uint8_t none = 0;
        const int rc =
            libusb_control_transfer(b->handle, requestType, request, value, index,
                                    length == 0 ? &none : data, static_cast<std::uint16_t>(length),
                                    static_cast<unsigned>(usb::transferTimeout().count()));
        if (rc < 0) {
            return failed(*b, rc);
        }
        done = rc;
        return VORDAQ_OK;
    }

    Board* board(int slot) {
        if (slot < 0 || static_cast<std::size_t>(slot) >= boards_.size()) {
            return nullptr;
        }
        return &boards_[static_cast<std::size_t>(slot)];
    }

    static void release(Board& b) {
        if (b.handle != nullptr) {
            libusb_close(b.handle);
            b.handle = nullptr;
        }
        if (b.device != nullptr) {
            libusb_unref_device(b.device);
            b.device = nullptr;
        }
    }

    bool start() {
        if (context_ == nullptr && !startFailed_) {
            if (const int rc = libusb_init(&context_); rc < 0) {
                context_ = nullptr;
                startFailed_ = true;
                std::fprintf(stderr, "vordaq: USB is not available (libusb: %s); no boards\n",
                             libusb_strerror(rc));
            }
        }
        return context_ != nullptr;
    }

    // Rebuilds the board list from the devices present now. Boards still
    // present keep their open handles; boards gone are closed.
    void refresh() {
        const std::vector<std::uint16_t> vendors = usb::vendorIds();
        std::vector<Place> found;
        libusb_device** list = nullptr;
        if (!vendors.empty() && start()) {
            const ssize_t count = libusb_get_device_list(context_, &list);
            for (ssize_t i = 0; i < count; ++i) {
                libusb_device* device = list[i];
                libusb_device_descriptor descriptor{};
                if (libusb_get_device_descriptor(device, &descriptor) < 0 ||
                    std::find(vendors.begin(), vendors.end(), descriptor.idVendor) ==
                        vendors.end()) {
                    continue;
                }
                Place place;
                place.bus = libusb_get_bus_number(device);
                std::array<std::uint8_t, 8> ports{};
                const int depth = libusb_get_port_numbers(device, ports.data(), ports.size());
                place.ports.assign(ports.begin(), ports.begin() + std::max(depth, 0));
                place.address = libusb_get_device_address(device);
                place.device = device;
                found.push_back(std::move(place));
            }
        }
        std::sort(found.begin(), found.end());
        if (found.size() > Slots) {
            found.resize(Slots);
        }

        std::vector<Board> next;
        next.reserve(found.size());
        for (const Place& place : found) {
            const auto kept = std::find_if(boards_.begin(), boards_.end(), [&](const Board& b) {
                return b.device == place.device;
            });
            if (kept != boards_.end()) {
                next.push_back(std::move(*kept));
                *kept = Board{};
            } else {
                Board b;
                b.device = libusb_ref_device(place.device);
                next.push_back(std::move(b));
            }
        }
        for (Board& gone : boards_) {
            release(gone);
        }
        boards_ = std::move(next);
        if (list != nullptr) {
            libusb_free_device_list(list, 1);
        }
    }

    std::uint32_t open(Board& b) {
        if (b.handle != nullptr) {
            return VORDAQ_OK;
        }
        const int rc = libusb_open(b.device, &b.handle);
        if (rc == 0) {
            return VORDAQ_OK;
        }
        b.handle = nullptr;
        if (rc == LIBUSB_ERROR_ACCESS && !b.accessReported) {
            b.accessReported = true;
            std::fprintf(stderr,
                         "vordaq: no permission to open the USB device at bus %03u address %03u; "
                         "install the udev rule (README, \"Real hardware\") or ask for access "
                         "to its device node\n",
                         libusb_get_bus_number(b.device), libusb_get_device_address(b.device));
        }
        return usb::resultFromLibusb(rc);
    }

    // A transfer failed: an unplugged device loses its handle, so the next
    // call opens it afresh.
    static std::uint32_t failed(Board& b, int rc) {
        if (rc == LIBUSB_ERROR_NO_DEVICE && b.handle != nullptr) {
            libusb_close(b.handle);
            b.handle = nullptr;
        }
        return usb::resultFromLibusb(rc);
    }

    std::uint32_t readName(Board& b, std::uint8_t stringIndex) {
        if (stringIndex == 0) {
            b.name.emplace();
            return VORDAQ_OK;
        }
        if (const std::uint32_t error = open(b); error != VORDAQ_OK) {
            return error;
        }
        std::array<unsigned char, MaxNameBytes> text{};
        const int rc = libusb_get_string_descriptor_ascii(b.handle, stringIndex, text.data(),
                                                          static_cast<int>(text.size()));
        if (rc == LIBUSB_ERROR_NO_DEVICE || rc == LIBUSB_ERROR_ACCESS) {
            return failed(b, rc);
        }
        // A board whose product string cannot be read is still a board: it
        // keeps its product ID and gets an empty name.
        b.name.emplace(reinterpret_cast<const char*>(text.data()),
                       static_cast<std::size_t>(std::max(rc, 0)));
        return VORDAQ_OK;
    }

    std::mutex mutex_;
    libusb_context* context_ = nullptr;
    bool startFailed_ = false;
    std::vector<Board> boards_;
};

} // namespace

std::unique_ptr<Backend> makeUsbBackend() {
    return std::make_unique<UsbBackend>();
}

} // namespace vordaq
