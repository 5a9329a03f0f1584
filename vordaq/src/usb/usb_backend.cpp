// Real boards over libusb-1.0.
//
// Which devices are boards: with VORDAQ_USB_VID set, the devices of those
// vendor IDs; without it, the devices that the library's udev rule marks
// with ID_VORDAQ_BOARD=1, read through libudev and matched to libusb's
// devices by bus number and address.
//
// Indices: an index belongs to a place on the bus (bus number and port path).
// The first scan numbers the boards in bus, then port path order. A board
// keeps its index for as long as it stays plugged in; one that comes back at
// its place gets its index again, unless a board at another place took it in
// the meantime. A board at a new place takes the lowest index never given
// out, and only when all eight have been, the lowest whose board is away; so
// an index waits for its board as long as it can. An index whose board has
// gone answers VORDAQ_ERR_DISCONNECTED.
//
// Scans: the indices live in a board table (board_table.h) that a call on a
// board reads without a lock shared by the boards and without listing the
// bus. A scan compares libusb's device list with the last one and, when it
// changed, gives out indices and publishes a new table. GetDevices scans (the
// process's first call too), and so does a call whose transfer finds its
// board gone (LIBUSB_ERROR_NO_DEVICE). That scan drops the board, or gives
// its index to the board now back at its place; in the second case the call
// repeats its request once on the board back there (the request reached no
// device, so repeating it is safe), so the first call after a replug reaches
// the board even with no GetDevices in between. Otherwise it answers
// VORDAQ_ERR_DISCONNECTED. A call never reaches a board at another place. A
// call that finds no board at its index (or not exactly one for
// DeviceIndexOnly) scans too, so a board back at its place answers that call.
//
// Locking: the table's lock is held by a scan only, never during a transfer.
// Each board has its own mutex, so calls on one board run one after another
// while calls on other boards go ahead. A board's state is shared: a call
// holds it for as long as it runs, so a board dropped from the table while a
// transfer is in flight is closed only when that transfer has returned.
//
// A device is opened on first use and kept open; when a transfer finds it
// gone, its handle is closed, and the next call opens it again if it is
// back. Requests go to the device itself (vendor type, device recipient), so
// no interface is claimed.
#include "backend.h"
#include "board_table.h"
#include "env_setting.h"
#include "usb_errors.h"
#include "usb_settings.h"
#include "vordaq/vordaq.h"

#include <libudev.h>
#include <libusb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vordaq {

namespace {

// bmRequestType of the two transfers: vendor request type, device recipient,
// host to device (0x40) and device to host (0xC0).
constexpr std::uint8_t VendorOut = 0x40;
constexpr std::uint8_t VendorIn = 0xC0;
static_assert(VendorIn == (LIBUSB_ENDPOINT_IN | VendorOut));
static_assert(VendorOut == (unsigned{LIBUSB_REQUEST_TYPE_VENDOR} | LIBUSB_RECIPIENT_DEVICE));
// A string descriptor holds at most 126 UTF-16 units.
constexpr int MaxNameBytes = 256;
// The udev property the library's rule sets on every board it matches.
constexpr const char* MarkProperty = "ID_VORDAQ_BOARD";

// Where a device sits: its bus number and the hub ports on the way to it.
// This is what an index belongs to; the address changes on every replug.
struct Place {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;

    auto operator<=>(const Place&) const = default;
};

Place placeOf(libusb_device* device) {
    Place place;
    place.bus = libusb_get_bus_number(device);
    std::array<std::uint8_t, 8> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), ports.size());
    place.ports.assign(ports.begin(), ports.begin() + std::max(depth, 0));
    return place;
}

// One board present on the bus, shared by the list and the calls running on it.
struct Board {
    Board(libusb_device* d, Place p) : device(libusb_ref_device(d)), place(std::move(p)) {}
    ~Board() {
        if (handle != nullptr) {
            libusb_close(handle);
        }
        libusb_unref_device(device);
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    libusb_device* const device; // one reference held
    const Place place;
    std::mutex mutex; // one call at a time on this board; guards what follows
    libusb_device_handle* handle = nullptr;
    std::optional<std::string> name; // read once, on the first query
    bool accessReported = false;     // the permission hint is printed once per device
};

// A device libusb lists, and whether it is a board. Kept from scan to scan so
// that a call looks at what is new only.
struct Seen {
    libusb_device* device = nullptr; // one reference held
    bool board = false;
};

struct Slot {
    std::optional<Place> place;   // the place this index belongs to, once given out
    std::shared_ptr<Board> board; // the board there now; null while it is away
};

class UsbBackend final : public Backend {
public:
    UsbBackend() = default;
    UsbBackend(const UsbBackend&) = delete;
    UsbBackend& operator=(const UsbBackend&) = delete;

    ~UsbBackend() override {
        const std::lock_guard lock(table_.lock());
        for (Slot& s : slots_) {
            s.board.reset();
        }
        table_.publish({});
        forget(seen_);
        if (udev_ != nullptr) {
            udev_unref(udev_);
        }
        if (context_ != nullptr) {
            libusb_exit(context_);
        }
    }

    std::uint32_t scan() override {
        const std::lock_guard lock(table_.lock());
        if (refresh() || !table_.published()) {
            BoardTable<Board>::Contents next;
            for (std::size_t i = 0; i < Slots; ++i) {
                next.boards[i] = slots_[i].board;
                if (slots_[i].place) {
                    next.givenOut |= 1u << i;
                }
            }
            table_.publish(std::move(next));
        }
        return table_.present();
    }

    std::uint32_t present() override {
        if (!table_.published()) {
            return scan();
        }
        return table_.present();
    }

    // A board may have come back, or a new one been plugged in, since the
    // last scan.
    std::uint32_t presentAfterMiss() override { return scan(); }

    std::uint32_t absentError(int slot) override {
        return (table_.givenOut() >> slot) & 1u ? VORDAQ_ERR_DISCONNECTED : VORDAQ_ERR_NO_DEVICE;
    }

    std::mutex& tableLock() override { return table_.lock(); }

    std::uint32_t queryInfo(int slot, DeviceInfo& info) override {
        return onBoard(slot, [&](Board& b) {
            libusb_device_descriptor descriptor{};
            if (const int rc = libusb_get_device_descriptor(b.device, &descriptor); rc < 0) {
                return usb::resultFromLibusb(rc);
            }
            const std::lock_guard lock(b.mutex);
            if (b.name) {
                info.name = *b.name;
            } else if (const std::uint32_t error = readName(b, descriptor.iProduct, info.name);
                       error != VORDAQ_OK) {
                return error;
            }
            info.productId = descriptor.idProduct;
            return static_cast<std::uint32_t>(VORDAQ_OK);
        });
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
    // Runs attempt(board) on the board at slot. attempt returns
    // VORDAQ_ERR_DISCONNECTED only for LIBUSB_ERROR_NO_DEVICE (the handle's
    // device has gone: the request reached no device), and then the table
    // learns of it now, by a scan. When that scan finds a board back at the
    // same place at this index (plugged in again since the last scan), the
    // attempt is repeated once on it, so the first call after a replug
    // reaches the board; a board at any other place is never tried. Called
    // with no board's lock held.
    template <class Attempt> std::uint32_t onBoard(int slot, Attempt&& attempt) {
        const std::shared_ptr<Board> b = table_.at(slot);
        if (!b) {
            return VORDAQ_ERR_DISCONNECTED;
        }
        const std::uint32_t error = attempt(*b);
        if (error != VORDAQ_ERR_DISCONNECTED) {
            return error;
        }
        scan();
        const std::shared_ptr<Board> back = table_.at(slot);
        if (!back || back == b || back->place != b->place) {
            return error;
        }
        const std::uint32_t again = attempt(*back);
        if (again == VORDAQ_ERR_DISCONNECTED) {
            scan();
        }
        return again;
    }

    // One control transfer on the board at slot, opened if need be; done is
    // the number of data bytes moved. Only this board's lock is held.
    std::uint32_t controlTransfer(int slot, std::uint8_t requestType, std::uint8_t request,
                                  std::uint16_t value, std::uint16_t index, std::uint8_t* data,
                                  std::size_t length, int& done) {
        done = 0;
        return onBoard(slot, [&](Board& b) {
            const std::lock_guard lock(b.mutex);
            if (const std::uint32_t error = open(b); error != VORDAQ_OK) {
                return error;
            }
            // libusb copies to or from this buffer even when it is empty: never pass null.
            std::uint8_t none = 0;
            const int rc = libusb_control_transfer(
                b.handle, requestType, request, value, index, length == 0 ? &none : data,
                static_cast<std::uint16_t>(length), timeoutMs_.load(std::memory_order_relaxed));
            if (rc < 0) {
                return failed(b, rc);
            }
            done = rc;
            return static_cast<std::uint32_t>(VORDAQ_OK);
        });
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

    static void forget(std::vector<Seen>& seen) {
        for (const Seen& s : seen) {
            libusb_unref_device(s.device);
        }
        seen.clear();
    }

    // Brings the indices up to date with the devices libusb lists now, and
    // reads the transfer time-out; true when the indices changed. The common
    // case, nothing plugged in or out, costs one copy of libusb's list and a
    // comparison; only devices not seen before are looked at closely. So a
    // device's verdict holds while libusb lists it: a udev rule installed
    // later counts once the board has been plugged in again.
    // Caller holds the table's lock.
    bool refresh() {
        timeoutMs_.store(static_cast<unsigned>(usb::transferTimeout().count()),
                         std::memory_order_relaxed);
        if (!start()) {
            return false;
        }
        const char* setting = std::getenv("VORDAQ_USB_VID");
        std::optional<std::string> current;
        if (setting != nullptr) {
            current = setting;
        }
        const bool settingChanged = !scanned_ || current != setting_;

        libusb_device** list = nullptr;
        const ssize_t listed = libusb_get_device_list(context_, &list);
        if (listed < 0) {
            // No list this time (out of memory): the boards stay as they were.
            return false;
        }
        const std::size_t count = static_cast<std::size_t>(listed);
        bool same = !settingChanged && count == seen_.size();
        for (std::size_t i = 0; same && i < count; ++i) {
            same = seen_[i].device == list[i];
        }
        if (same) {
            libusb_free_device_list(list, 1);
            return false;
        }
        if (settingChanged) {
            setting_ = std::move(current);
            vendors_ = usb::vendorIds();
            forget(seen_);
        }
        scanned_ = true;

        std::vector<Seen> next;
        next.reserve(count);
        std::optional<std::vector<std::pair<int, int>>> marked; // read once, when needed
        for (std::size_t i = 0; i < count; ++i) {
            libusb_device* device = list[i];
            const auto old = std::find_if(seen_.begin(), seen_.end(),
                                          [&](const Seen& s) { return s.device == device; });
            if (old != seen_.end()) {
                next.push_back(*old);
                old->device = nullptr;
                continue;
            }
            Seen s;
            s.device = libusb_ref_device(device);
            if (vendors_) {
                libusb_device_descriptor descriptor{};
                s.board = libusb_get_device_descriptor(device, &descriptor) == 0 &&
                          std::find(vendors_->begin(), vendors_->end(), descriptor.idVendor) !=
                              vendors_->end();
            } else {
                if (!marked) {
                    marked = markedDevices();
                }
                const std::pair<int, int> at{libusb_get_bus_number(device),
                                             libusb_get_device_address(device)};
                s.board = std::find(marked->begin(), marked->end(), at) != marked->end();
            }
            next.push_back(s);
        }
        for (const Seen& gone : seen_) {
            if (gone.device != nullptr) {
                libusb_unref_device(gone.device);
            }
        }
        seen_ = std::move(next);
        libusb_free_device_list(list, 1);
        assign();
        return true;
    }

    // Gives each board among the devices seen its index (see the top of the file).
    void assign() {
        struct Found {
            libusb_device* device;
            Place place;
            std::uint8_t address;
        };
        std::vector<Found> found;
        for (const Seen& s : seen_) {
            if (s.board) {
                found.push_back({s.device, placeOf(s.device), libusb_get_device_address(s.device)});
            }
        }
        std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
            return a.place != b.place ? a.place < b.place : a.address < b.address;
        });
        if (!vendors_ && found.empty()) {
            reportOnce("no marked USB boards",
                       "no USB boards found: install the udev rule, which marks them (as "
                       "root or with sudo: vordaq-udev-rule --install VID), then start again "
                       "or plug the boards in again; or set VORDAQ_USB_VID to their vendor ID");
        }

        // Boards gone leave their index empty; its place is remembered.
        for (Slot& s : slots_) {
            if (s.board && std::none_of(found.begin(), found.end(), [&](const Found& f) {
                    return f.device == s.board->device;
                })) {
                s.board.reset();
            }
        }
        std::vector<const Found*> newcomers;
        for (const Found& f : found) {
            const auto held = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) {
                return s.board && s.board->device == f.device;
            });
            if (held != slots_.end()) {
                continue;
            }
            const auto home = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) {
                return !s.board && s.place == f.place;
            });
            if (home != slots_.end()) {
                home->board = std::make_shared<Board>(f.device, f.place);
            } else {
                newcomers.push_back(&f);
            }
        }
        // A board at a new place takes the lowest index never given out, so an
        // index whose board is away waits for it; only when all eight have
        // been given out does it take the lowest index whose board is away.
        // Past eight boards present, none.
        for (const Found* f : newcomers) {
            auto empty = std::find_if(slots_.begin(), slots_.end(),
                                      [](const Slot& s) { return !s.board && !s.place; });
            if (empty == slots_.end()) {
                empty = std::find_if(slots_.begin(), slots_.end(),
                                     [](const Slot& s) { return !s.board; });
            }
            if (empty == slots_.end()) {
                break;
            }
            empty->place = f->place;
            empty->board = std::make_shared<Board>(f->device, f->place);
        }
    }

    // Bus number and address of every USB device that carries the udev
    // rule's mark.
    std::vector<std::pair<int, int>> markedDevices() {
        std::vector<std::pair<int, int>> marked;
        if (udev_ == nullptr) {
            udev_ = udev_new();
            if (udev_ == nullptr) {
                return marked;
            }
        }
        udev_enumerate* e = udev_enumerate_new(udev_);
        if (e == nullptr) {
            return marked;
        }
        udev_enumerate_add_match_subsystem(e, "usb");
        udev_enumerate_add_match_property(e, MarkProperty, "1");
        if (udev_enumerate_scan_devices(e) >= 0) {
            udev_list_entry* entry = nullptr;
            udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
                udev_device* d =
                    udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
                if (d == nullptr) {
                    continue;
                }
                const char* type = udev_device_get_devtype(d);
                const char* bus = udev_device_get_property_value(d, "BUSNUM");
                const char* address = udev_device_get_property_value(d, "DEVNUM");
                if (type != nullptr && std::strcmp(type, "usb_device") == 0 && bus != nullptr &&
                    address != nullptr) {
                    marked.emplace_back(std::atoi(bus), std::atoi(address));
                }
                udev_device_unref(d);
            }
        }
        udev_enumerate_unref(e);
        return marked;
    }

    // Caller holds b.mutex.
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
            // libusb keeps the device descriptor: reading it costs no transfer.
            libusb_device_descriptor descriptor{};
            const unsigned vendor =
                libusb_get_device_descriptor(b.device, &descriptor) == 0 ? descriptor.idVendor : 0u;
            std::fprintf(stderr,
                         "vordaq: no permission to open the USB device at bus %03u address %03u; "
                         "install the udev rule (as root or with sudo: vordaq-udev-rule --install "
                         "%04x; for ssh sessions add --group plugdev and join that group) or ask "
                         "for access to its device node\n",
                         libusb_get_bus_number(b.device), libusb_get_device_address(b.device),
                         vendor);
        }
        return usb::resultFromLibusb(rc);
    }

    // A transfer failed: an unplugged device loses its handle, so the next
    // call opens it afresh. Caller holds b.mutex.
    static std::uint32_t failed(Board& b, int rc) {
        if (rc == LIBUSB_ERROR_NO_DEVICE && b.handle != nullptr) {
            libusb_close(b.handle);
            b.handle = nullptr;
        }
        return usb::resultFromLibusb(rc);
    }

    // Caller holds b.mutex.
    // The board's name into name. Kept for the next queries once it is known:
    // read, absent, or refused by the board (a stall); a failure on the bus
    // gives an empty name this time and a new try next time.
    std::uint32_t readName(Board& b, std::uint8_t stringIndex, std::string& name) {
        name.clear();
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
        if (rc >= 0) {
            name.assign(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(rc));
        }
        if (rc >= 0 || rc == LIBUSB_ERROR_PIPE) {
            b.name = name;
        }
        return VORDAQ_OK;
    }

    BoardTable<Board> table_;
    std::atomic<unsigned> timeoutMs_{usb::DefaultTimeoutMs}; // read by each scan
    // Guarded by the table's lock:
    libusb_context* context_ = nullptr;
    bool startFailed_ = false;
    udev* udev_ = nullptr;
    bool scanned_ = false;
    std::optional<std::string> setting_;                // VORDAQ_USB_VID at the last scan
    std::optional<std::vector<std::uint16_t>> vendors_; // its IDs; nullopt: the mark
    std::vector<Seen> seen_;                            // in libusb's list order
    std::array<Slot, Slots> slots_;
};

} // namespace

std::unique_ptr<Backend> makeUsbBackend() {
    return std::make_unique<UsbBackend>();
}

} // namespace vordaq
