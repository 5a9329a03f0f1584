/*
 * Plays the device side of USB boards: umockdev hands every ioctl on an emulated device node to
 * the board behind it, which answers as usbfs would. A control transfer takes two ioctls: submit()
 * decides the whole answer at once and queues it in pending_, and reap() later copies it into the
 * caller's urb. In between, release() or discard() can change its fate. The test's thread and
 * umockdev's thread share each board's state under its mutex. The bus owns the testbed and the
 * boards, and builds the records through which libusb finds them.
 */
#include "emulated_bus.h"

#include "vordaq/vordaq.h"

#include <umockdev.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace emulated {

namespace {

// The buffer of a control urb begins with these setup bytes and the data stage follows them, so
// buffer_length counts both while actual_length counts the data alone.
constexpr std::size_t SetupLength = 8;
constexpr std::uint8_t GetDescriptor = 0x06;
constexpr std::uint8_t StringDescriptor = 0x03;
constexpr std::uint8_t ProductStringIndex = 2;

// Setting up the emulation failed: the test cannot mean anything.
void require(bool ok, const std::string& what, GError* error = nullptr) {
    if (!ok) {
        std::fprintf(stderr, "emulated bus: %s%s%s\n", what.c_str(), error ? ": " : "",
                     error ? error->message : "");
        std::abort();
    }
}

// Low byte first, as USB orders its 16-bit fields: 0x8040 becomes 40 80.
void put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Device descriptor, then one configuration with one vendor-specific interface.
std::string descriptorsHex(const BoardModel& model) {
    // The leading 18 is the descriptor's own length: these 8 bytes, three 16-bit fields and four
    // single bytes. It has to change with any field added or removed.
    std::vector<std::uint8_t> d = {18, 0x01, 0x00, 0x02, 0xFF, 0x00, 0x00, 64};
    put16(d, model.vendorId);
    put16(d, model.productId);
    put16(d, 0x0100);
    d.push_back(0); // iManufacturer
    // Index 0 tells the host that there is no product string, so an empty name needs no answer of
    // its own.
    d.push_back(model.product.empty() ? 0 : ProductStringIndex);
    d.push_back(0); // iSerialNumber
    d.push_back(1); // bNumConfigurations
    // The third byte, 18, is the total of both 9-byte descriptors in this array; a further
    // descriptor must be added to it.
    const std::uint8_t config[] = {9, 0x02, 18, 0, 1, 1,    0, 0x80, 50,
                                   9, 0x04, 0,  0, 0, 0xFF, 0, 0,    0};
    d.insert(d.end(), std::begin(config), std::end(config));
    std::string hex;
    char byte[3];
    for (const std::uint8_t b : d) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        hex += byte;
    }
    return hex;
}

// A string descriptor: the language list for index 0, else the product name
// as UTF-16LE (each byte of the name taken as one Latin-1 character).
std::vector<std::uint8_t> stringDescriptor(const BoardModel& model, std::uint8_t index) {
    std::vector<std::uint8_t> d;
    if (index == 0) {
        d = {4, StringDescriptor, 0x09, 0x04};
        return d;
    }
    // An empty result means that there is no such string; submit() turns it into a stall.
    if (index != ProductStringIndex || model.product.empty() || model.productStringStalls) {
        return d;
    }
    // The length has to fit in one byte: 126 characters give 2 + 252 = 254, while 127 would give
    // 256 and wrap to 0. Longer names are cut.
    const std::size_t units = std::min<std::size_t>(model.product.size(), 126);
    d.push_back(static_cast<std::uint8_t>(2 + 2 * units));
    d.push_back(StringDescriptor);
    for (std::size_t i = 0; i < units; ++i) {
        put16(d, static_cast<unsigned char>(model.product[i]));
    }
    return d;
}

} // namespace

// A submitted urb waiting to be reaped, with the answer it will carry.
struct Board::Pending {
    UMockdevIoctlClient* client = nullptr; // the descriptor that submitted it
    UMockdevIoctlData* urb = nullptr;      // one reference held
    bool completed = true;                 // false: hangs until discarded (or released)
    bool held = false;                     // completes on release()
    bool discarded = false;
    int status = 0;
    std::vector<std::uint8_t> data; // IN data stage
    // Bytes of the data stage without the setup packet; also set for OUT transfers, whose data
    // stays empty.
    int actualLength = 0;
};

Board::Board(BoardModel model) : model_(std::move(model)) {
    handler_ = umockdev_ioctl_base_new();
    // Both callbacks keep this pointer, so a board must never move: copying is deleted and the bus
    // holds its boards by unique_ptr.
    g_signal_connect_after(handler_, "handle-ioctl", G_CALLBACK(&Board::handleIoctl), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(&Board::clientVanished), this);
}

Board::~Board() {
    // The entries own their urb reference by hand, so destroying a Pending alone would leak it.
    // Wherever an entry leaves pending_, its urb is released too.
    for (auto& p : pending_) {
        umockdev_ioctl_data_unref(p->urb);
    }
    g_object_unref(handler_);
}

std::string Board::sysPath() const {
    std::string path = "/sys/devices/pci0000:00/usb" + std::to_string(model_.bus);
    // Each hub on the way is a directory of its own: 1-1/1-1.2
    std::string name = std::to_string(model_.bus) + "-";
    std::size_t start = 0;
    while (true) {
        // Each directory name repeats the port path from its beginning. On bus 1, port "1.2" adds
        // "/1-1" in the first pass and "/1-1.2" in the second, where no dot is left and the whole
        // port is taken.
        const std::size_t dot = model_.port.find('.', start);
        path += "/" + name + model_.port.substr(0, dot);
        if (dot == std::string::npos) {
            return path;
        }
        start = dot + 1;
    }
}

std::string Board::devNode() const {
    char node[32];
    // The address is part of the node but not of sysPath(), so a replugged board keeps its sysfs
    // path and gets a new node.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", model_.bus, model_.address);
    return node;
}

void Board::script(Reply reply) {
    const std::lock_guard lock(mutex_);
    // submit() takes one reply per vendor transfer, in this order and whatever the direction;
    // replies not yet used wait for later transfers.
    script_.push_back(std::move(reply));
}

std::vector<SetupPacket> Board::vendorTransfers() const {
    const std::lock_guard lock(mutex_);
    return vendorTransfers_;
}

int Board::opens() const {
    const std::lock_guard lock(mutex_);
    return opens_;
}

void Board::setUnplugged(bool unplugged) {
    const std::lock_guard lock(mutex_);
    // Only new submissions look at this flag. Transfers already pending stay as they are, so a
    // held one still needs release() or a cancel to end.
    unplugged_ = unplugged;
}

bool Board::waitUntilHeld() {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so a transfer held before this call counts too. A
    // cancelled one does not.
    return held_.wait_for(lock, Patience, [&] {
        return std::any_of(pending_.begin(), pending_.end(),
                           [](const auto& p) { return p->held && !p->discarded; });
    });
}

void Board::release(int status) {
    const std::lock_guard lock(mutex_);
    for (auto& p : pending_) {
        // Every held transfer is completed, not just the oldest. This only marks them; the client
        // gets the result at its next reap. One that was cancelled meanwhile is still reported as
        // cancelled, since reap() checks that first.
        if (p->held) {
            p->held = false;
            p->completed = true;
            p->status = status;
            if (status != 0) {
                p->actualLength = 0;
            }
        }
    }
}

int Board::handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    return static_cast<Board*>(self)->handle(client) ? TRUE : FALSE;
}

// A descriptor was closed: what it submitted and never reaped goes with it
// (so a later descriptor at the same address never sees it).
void Board::clientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto* board = static_cast<Board*>(self);
    const std::lock_guard lock(board->mutex_);
    // The predicate also releases the urb, which works because erase_if calls it exactly once for
    // each entry.
    std::erase_if(board->pending_, [&](const std::unique_ptr<Pending>& p) {
        if (p->client != client) {
            return false;
        }
        umockdev_ioctl_data_unref(p->urb);
        return true;
    });
}

// Runs on umockdev's thread: answers the usbfs ioctls that libusb makes.
bool Board::handle(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // Held through the whole switch, so submit(), reap() and discard() run with the mutex locked
    // and must not lock it again: it is not recursive.
    const std::lock_guard lock(mutex_);
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        ++opens_;
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
        // Reaping after a disconnect is promised here, and reap() keeps to it by not looking at
        // unplugged_.
        const guint32 value = USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        std::memcpy(caps->data, &value, sizeof value);
        umockdev_ioctl_data_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    // Accepted without keeping any state: no claim is tracked, and a reset leaves pending
    // transfers and the script alone.
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_RESET:
    case USBDEVFS_CLEAR_HALT:
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    case USBDEVFS_SUBMITURB:
        return submit(client, arg);
    // Both forms are answered at once; with nothing ready, even the blocking one gets EAGAIN.
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        return reap(client, arg);
    case USBDEVFS_DISCARDURB:
        return discard(client, arg);
    default:
        return false;
    }
}

bool Board::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // Checked before anything is read, so a transfer to an unplugged board is not recorded and
    // uses up no scripted reply.
    if (unplugged_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    // This reference passes to the pending entry when the urb is accepted; the refusal below has
    // to release it itself.
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL ||
        static_cast<std::size_t>(urb->buffer_length) < SetupLength) {
        umockdev_ioctl_data_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return true;
    }
    // Resolving makes the urb's buffer pointer refer to a local copy, which reap() later fills
    // through urb->buffer.
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
        urbData, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr);
    const std::uint8_t* b = buffer->data;
    SetupPacket setup;
    setup.requestType = b[0];
    setup.request = b[1];
    setup.value = static_cast<std::uint16_t>(b[2] | b[3] << 8);
    setup.index = static_cast<std::uint16_t>(b[4] | b[5] << 8);
    setup.length = static_cast<std::uint16_t>(b[6] | b[7] << 8);
    const bool in = (setup.requestType & 0x80) != 0;
    if (!in) {
        const std::size_t available = static_cast<std::size_t>(urb->buffer_length) - SetupLength;
        // The setup packet's length is the sender's claim; the smaller of it and what the buffer
        // holds keeps the copy inside the buffer.
        setup.data.assign(b + SetupLength,
                          b + SetupLength + std::min<std::size_t>(setup.length, available));
    }
    umockdev_ioctl_data_unref(buffer);

    auto pending = std::make_unique<Pending>();
    pending->client = client;
    pending->urb = urbData;
    // These two bits give the request's type, and 0x40 is vendor. Direction does not matter: 0x40
    // and 0xC0 both match, the standard 0x80 does not.
    if ((setup.requestType & 0x60) == 0x40) {
        vendorTransfers_.push_back(setup);
        Reply reply;
        // With the script used up, the default Reply stands: completed, status 0, no data, which
        // for an IN transfer becomes the model's fill below.
        if (!script_.empty()) {
            reply = std::move(script_.front());
            script_.pop_front();
        }
        // For Hang both flags stay false, so only discard() can make the transfer ready to reap.
        pending->completed = reply.kind == Reply::Kind::Complete;
        pending->held = reply.kind == Reply::Kind::Hold;
        pending->status = reply.status;
        if (in) {
            pending->data = reply.data;
            if (pending->data.empty()) {
                pending->data.assign(setup.length, model_.fill);
            }
        }
        if (pending->status == 0) {
            pending->actualLength =
                in ? static_cast<int>(pending->data.size()) : static_cast<int>(setup.length);
        }
    } else if (setup.requestType == 0x80 && setup.request == GetDescriptor &&
               (setup.value >> 8) == StringDescriptor) {
        const auto index = static_cast<std::uint8_t>(setup.value & 0xFF);
        // With productStringFailures at 2, the first two requests for the name fail and the third
        // is answered. Requests for the language list are not counted.
        if (index == ProductStringIndex && model_.productStringFailures > 0) {
            --model_.productStringFailures;
            pending->status = -EPROTO; // a transfer error on the bus, not a refusal
        } else {
            pending->data = stringDescriptor(model_, index);
            if (pending->data.empty()) {
                pending->status = -EPIPE;
            }
        }
        pending->actualLength = static_cast<int>(pending->data.size());
    } else {
        pending->status = -EPIPE; // a request this device does not know
    }
    // Queued before the ioctl completes, so a client that reaps straight after submitting finds
    // its entry.
    pending_.push_back(std::move(pending));
    held_.notify_all();
    // Submitting succeeds even when the transfer is to fail: its error travels in the urb's status
    // and shows at the reap.
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
}

bool Board::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // Entries are in order of submission, so the oldest finished one goes first, and a hanging
    // transfer does not block those behind it.
    const auto ready = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) {
        return p->client == client && (p->completed || p->discarded);
    });
    if (ready == pending_.end()) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return true;
    }
    std::unique_ptr<Pending> p = std::move(*ready);
    pending_.erase(ready);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(p->urb->data);
    if (p->discarded) {
        urb->status = -ENOENT;
        urb->actual_length = 0;
    } else {
        urb->status = p->status;
        // An answer longer than the request is cut here: a buffer of 24 bytes has room for 16, so
        // 32 bytes of data arrive as 16. submit() refused buffers shorter than the setup packet,
        // so room is not negative.
        const int room = urb->buffer_length - static_cast<int>(SetupLength);
        const int length = std::min(p->actualLength, room);
        urb->actual_length = std::max(length, 0);
        if (!p->data.empty() && length > 0) {
            std::memcpy(static_cast<std::uint8_t*>(urb->buffer) + SetupLength, p->data.data(),
                        static_cast<std::size_t>(length));
        }
    }
    // The client gets back the address of its own urb, by which it recognises the transfer. The
    // urb's fields are set before the completion, which carries local changes back to the client.
    UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    umockdev_ioctl_data_set_ptr(out, 0, p->urb);
    umockdev_ioctl_data_unref(out);
    umockdev_ioctl_data_unref(p->urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
}

bool Board::discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is the urb's address in the client's memory, not a structure to read, so it is
    // compared with the address noted when the urb was submitted.
    const gulong address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
    for (auto& p : pending_) {
        if (p->client == client && p->urb->client_addr == address && !p->discarded) {
            // Only marked: the entry stays queued until the client reaps it and sees the cancelled
            // status.
            p->discarded = true;
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return true;
}

Bus::Bus(const Environment& environment) {
    for (const auto& [name, value] : environment) {
        require((value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str())) == 0,
                "cannot set " + name);
    }
    // Making the testbed starts its worker thread and then sets UMOCKDEV_DIR.
    // Adding a variable may move the environment array while that thread
    // reads it; replacing one only swaps a pointer. So the variable exists
    // before the thread does, empty, which the preload library treats as no
    // testbed at all.
    require(setenv("UMOCKDEV_DIR", "", 0) == 0, "cannot set UMOCKDEV_DIR");
    testbed_ = umockdev_testbed_new();
    // Only true once a testbed exists.
    require(umockdev_in_mock_environment(), "run this test under umockdev-wrapper");
}

Bus::~Bus() {
    // This runs before boards_ is destroyed, so the boards outlive the bus's hold on the testbed
    // that their handlers are attached to.
    g_object_unref(testbed_);
}

Board& Bus::add(const BoardModel& model, bool answers) {
    // No board is ever taken out of this list, so references handed out earlier stay valid after a
    // remove or replug, and open descriptors on an old board still get answers.
    boards_.push_back(std::make_unique<Board>(model));
    Board& board = *boards_.back();
    GError* error = nullptr;
    // The ioctl handler goes in first, so the node answers as soon as it appears.
    if (answers) {
        require(umockdev_testbed_attach_ioctl(testbed_, board.devNode().c_str(), board.handler_,
                                              &error),
                "cannot attach to " + board.devNode(), error);
    }
    addRecord(board);
    return board;
}

void Bus::addRecord(const Board& board) {
    const BoardModel& s = board.model();
    const std::string node = board.devNode();
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "E: BUSNUM=%03d\nE: DEVNUM=%03d\n", s.bus, s.address);
    const std::string mark = s.marked ? "E: ID_VORDAQ_BOARD=1\n" : "";
    char ids[64];
    std::snprintf(ids, sizeof ids, "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n", s.vendorId,
                  s.productId);
    // The record wants paths without "/sys" and "/dev/", hence the cuts of 4 and 5 characters. The
    // doubled backslash leaves a literal \n in the text, which umockdev turns into the newline
    // that ends a sysfs attribute.
    std::string record = "P: " + board.sysPath().substr(4) + "\n" + "N: " + node.substr(5) + "\n" +
                         "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n" + numbers +
                         "E: DEVNAME=" + node + "\n" + mark + ids +
                         "A: busnum=" + std::to_string(s.bus) + "\\n\n" +
                         "A: devnum=" + std::to_string(s.address) + "\\n\n" +
                         "A: speed=480\\n\nA: bConfigurationValue=1\\n\n" +
                         "H: descriptors=" + descriptorsHex(s) + "\n";
    GError* error = nullptr;
    require(umockdev_testbed_add_from_string(testbed_, record.c_str(), &error),
            "cannot add\n" + record, error);
}

void Bus::remove(Board& board) {
    // Set before the event goes out, so whoever reacts to it already finds transfers failing.
    // readd() clears the flag first for the same reason.
    board.setUnplugged(true);
    umockdev_testbed_uevent(testbed_, board.sysPath().c_str(), "remove");
}

void Bus::readd(Board& board) {
    board.setUnplugged(false);
    umockdev_testbed_uevent(testbed_, board.sysPath().c_str(), "add");
}

Board& Bus::plug(const BoardModel& model) {
    Board& board = add(model);
    umockdev_testbed_uevent(testbed_, board.sysPath().c_str(), "add");
    return board;
}

Board& Bus::replug(Board& board, int address) {
    bool unplugged = false;
    {
        // The block ends the lock before remove(), whose setUnplugged() takes the same mutex and
        // would otherwise deadlock.
        const std::lock_guard lock(board.mutex_);
        unplugged = board.unplugged_;
    }
    if (!unplugged) {
        remove(board);
    }
    // The new board has the same sysfs path, so the old record must go before plug() adds the
    // next.
    umockdev_testbed_remove_device(testbed_, board.sysPath().c_str());
    // A copy, so the old board keeps its address. The new one starts with an empty script and no
    // recorded transfers.
    BoardModel model = board.model();
    model.address = address;
    return plug(model);
}

void Bus::denyAccess(Board& board) {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    const std::string rootDir = root;
    g_free(root);
    const std::string node = rootDir + board.devNode();
    require(chmod(node.c_str(), 0) == 0, "cannot chmod " + node);
    if (geteuid() == 0) {
        // Root opens any node: hand the testbed to an ordinary user (so it
        // can still read it, and remove it at the end) and become that user.
        constexpr uid_t Nobody = 65534;
        namespace fs = std::filesystem;
        // Ownership changes while the process is still root, as it could not do this afterwards.
        // lchown changes a symbolic link itself, not the file it points to.
        require(lchown(rootDir.c_str(), Nobody, Nobody) == 0, "cannot chown " + rootDir);
        for (const auto& entry : fs::recursive_directory_iterator(rootDir)) {
            require(lchown(entry.path().c_str(), Nobody, Nobody) == 0,
                    "cannot chown " + entry.path().string());
        }
        // The group goes first, since without root it could no longer be changed. Setting the
        // real, effective and saved ids together leaves no way back.
        require(setresgid(Nobody, Nobody, Nobody) == 0 && setresuid(Nobody, Nobody, Nobody) == 0,
                "cannot give up root");
    }
}

bool waitForMask(std::uint32_t mask) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    // The whole mask has to match: 0b10 means a board at index 1 and none at index 0, so an
    // unexpected extra board also runs into the time limit.
    while (GetDevices() != mask) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace emulated
