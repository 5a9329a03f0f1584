// USB boards emulated at the usbfs ioctl level with umockdev, so the
// library's whole libusb code path runs unmodified. The test binary must run
// under umockdev-wrapper.
//
// Setting the emulation up aborts the test program when it cannot be done.
//
// Each board answers standard string-descriptor requests from its product
// name, records every vendor control transfer it receives, and answers those
// from a script of replies (default: success, IN data all the model's fill).
// Submitted transfers are kept per open file descriptor, as the kernel keeps
// them: a descriptor reaps and discards its own only, so a process may hold
// two descriptors on one device node (a board removed and added back while
// the old descriptor is still open).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace emulated {

// How long a test waits for something the emulation or libusb will do (an
// event delivered, a transfer submitted). The waits end as soon as it has
// happened; this bound is only reached when it never does, and is long
// enough for a busy machine.
inline constexpr std::chrono::seconds Patience{30};

struct BoardModel {
    int bus = 1;
    std::string port = "1"; // port path below the root hub, "9" or "1.2"
    int address = 2;
    std::uint16_t vendorId = 0x1234;
    std::uint16_t productId = 0x8040;
    std::string product = "Emulated A/D board"; // empty: no iProduct string
    bool productStringStalls = false;           // the string request is refused
    int productStringFailures = 0;              // the first N string requests fail on the bus
    bool marked = false;                        // carries the udev property the library's rule sets
    std::uint8_t fill = 0;                      // unscripted IN data: wLength bytes of this value
};

// One control transfer as the device saw it.
struct SetupPacket {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    std::vector<std::uint8_t> data; // the data stage of a host-to-device transfer
};

// How the device answers one vendor transfer.
struct Reply {
    enum class Kind {
        Complete, // status 0 (or the given urb status), with the given IN data
        Hang,     // never completes; only a cancel ends it
        Hold,     // completes when the test calls release(), or is cancelled
    };
    Kind kind = Kind::Complete;
    int status = 0; // urb status, for example -EPIPE for a stall
    // IN data stage, cut to the length asked for; none given: wLength zero bytes.
    std::vector<std::uint8_t> data;
};

class Board {
public:
    explicit Board(BoardModel model);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const BoardModel& model() const { return model_; }
    std::string sysPath() const; // /sys/devices/... as the testbed names it
    std::string devNode() const; // /dev/bus/usb/BBB/DDD

    void script(Reply reply);
    std::vector<SetupPacket> vendorTransfers() const;
    // How often the device node was opened (libusb asks for capabilities once per open).
    int opens() const;
    // While unplugged every submitted transfer fails as on a vanished device.
    void setUnplugged(bool unplugged);
    // Waits (up to Patience) until a transfer scripted with Hold has
    // been submitted; false if none came.
    bool waitUntilHeld();
    // Completes the held transfer with this urb status (its IN data as
    // scripted; -ESHUTDOWN is how the kernel hands it back on unplug).
    void release(int status = 0);

private:
    friend class Bus;
    struct Pending;
    static int handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static void clientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    bool handle(UMockdevIoctlClient* client);
    bool submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);

    BoardModel model_;
    UMockdevIoctlBase* handler_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable held_;
    std::deque<Reply> script_;
    std::vector<SetupPacket> vendorTransfers_;
    std::vector<std::unique_ptr<Pending>> pending_; // submitted, not yet reaped, any descriptor
    int opens_ = 0;
    bool unplugged_ = false;
};

// Environment variables a test sets (a value) or removes (none).
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

class Bus {
public:
    // Sets the environment the test needs, then makes the testbed, whose
    // worker thread reads the environment from then on: nothing may change
    // it afterwards (the tests' env guard ends a program that tries). Ends
    // the program when not run under umockdev-wrapper.
    explicit Bus(const Environment& environment = {});
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // answers: false leaves the device node a plain file that nothing
    // answers, for tests that only open it.
    Board& add(const BoardModel& model, bool answers = true);
    // Removes the board as the kernel reports an unplugged device.
    void remove(Board& board);
    // Adds a removed board back (same place, same address).
    void readd(Board& board);
    // Plugs a board in while the library runs, as the kernel reports it.
    Board& plug(const BoardModel& model);
    // Unplugs the board (unless it is unplugged already) and plugs a new one
    // in at the same place with a new address, as a replugged cable does.
    // The new board has the same model apart from the address.
    Board& replug(Board& board, int address);
    // Takes every access to the board's device node away from this process,
    // as a missing udev rule does. A process running as root gives up root
    // for good (the bus stays readable), so this is the test's last set-up.
    // The board must have been added without answers: umockdev ends the
    // process when it cannot reach an emulated node.
    void denyAccess(Board& board);

private:
    void addRecord(const Board& board);

    UMockdevTestbed* testbed_ = nullptr;
    std::vector<std::unique_ptr<Board>> boards_;
};

// Waits (up to Patience) until GetDevices() returns mask; libusb learns
// of added and removed devices on its own thread.
bool waitForMask(std::uint32_t mask);

} // namespace emulated
