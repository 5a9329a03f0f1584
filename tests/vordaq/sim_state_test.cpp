// The simulated boards' state file (VORDAQ_SIM_STATE) at the C interface:
// what one process does to a board, another process finds, through the
// status bytes. Each "other process" is a child made with fork that calls
// the library and reports through its exit status only.
#include "vordaq/vordaq.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t C2 = 0xC2;

std::array<std::uint8_t, 16> status(std::int32_t index = DeviceIndexOnly) {
    std::array<std::uint8_t, 16> bytes{};
    std::uint32_t length = 16;
    EXPECT_EQ(GenericVendorRead(index, C2, 0, 0, &length, bytes.data()), VORDAQ_OK);
    return bytes;
}

std::uint32_t setPhase(std::int32_t index, int phase) {
    const auto data = static_cast<std::uint8_t>(phase % 100);
    return GenericVendorWrite(index, C2, 0, static_cast<std::uint16_t>(phase / 100), 1, &data);
}

int phaseOf(const std::array<std::uint8_t, 16>& bytes) {
    return bytes[1] * 100 + bytes[2];
}

// A child that makes its call once this process holds a lock: the child
// must not inherit the locked descriptor, which would keep the lock held
// for as long as the child lives. go() lets it go on.
class AfterTheLock {
public:
    AfterTheLock() { EXPECT_EQ(pipe(fds_.data()), 0); }
    ~AfterTheLock() {
        for (const int fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    AfterTheLock(const AfterTheLock&) = delete;
    AfterTheLock& operator=(const AfterTheLock&) = delete;

    // In the child: waits until go().
    bool wait() {
        close(fds_[1]);
        char byte = 0;
        return read(fds_[0], &byte, 1) == 1;
    }
    void go() {
        close(fds_[0]);
        fds_[0] = -1;
        EXPECT_EQ(write(fds_[1], "g", 1), 1);
    }

private:
    std::array<int, 2> fds_{-1, -1};
};

// Starts body in a child process, whose exit status is its result.
pid_t startChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    return pid;
}

// The child's exit status once it ends (-1: it did not exit); with waitFor
// false, -2 while it still runs.
int exitStatusOf(pid_t pid, bool waitFor = true) {
    int wstatus = 0;
    const pid_t ended = waitpid(pid, &wstatus, waitFor ? 0 : WNOHANG);
    if (ended == 0) {
        return -2;
    }
    if (ended != pid) {
        return -1;
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// Runs body in a child process; its result is the child's exit status (0 to
// 255), or -1 when the child did not exit (killed by a signal).
int inChild(const std::function<int()>& body) {
    const pid_t pid = startChild(body);
    return pid < 0 ? -1 : exitStatusOf(pid);
}

std::string contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh directory for the state file, removed afterwards, and the boards
// fresh from power-up (the library builds them anew when a setting changes).
class SimState : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vordaq-sim-state-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        state_ = dir_ / "state";
        setenv("VORDAQ_SIM_CAL_MS", "0", 1);
        setenv("VORDAQ_SIM_AUTOCAL_MS", "0", 1);
        unsetenv("VORDAQ_SIM_BOARDS");
        useState(state_);
    }
    void TearDown() override {
        unsetenv("VORDAQ_SIM_STATE");
        unsetenv("VORDAQ_SIM_BOARDS");
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    static void useState(const fs::path& path) {
        setenv("VORDAQ_SIM_STATE", path.c_str(), 1);
        (void)GetDevices();
    }

    fs::path dir_;
    fs::path state_;
};

// ---- what survives: made in one process, read in another ----

struct Survivor {
    const char* name;
    std::function<std::uint32_t()> call;                     // on the only board
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes; // status byte, value after
};

std::ostream& operator<<(std::ostream& out, const Survivor& s) {
    return out << s.name;
}

const Survivor Survivors[] = {
    {"Phase", [] { return setPhase(DeviceIndexOnly, 150); }, {{1, 1}, {2, 50}}},
    {"PyxElmOn",
     [] { return GenericVendorWrite(DeviceIndexOnly, C2, 0, 1, 0, nullptr); },
     {{0, 1}}},
    {"FrequencyCalibration",
     [] {
         std::array<std::uint8_t, 4> reply{};
         std::uint32_t length = 4;
         return GenericVendorRead(DeviceIndexOnly, C2, 0, 1, &length, reply.data());
     },
     // PYX_ELM on, done, divisor 300 (0x012C), one run.
     {{0, 1}, {3, 1}, {4, 0x01}, {5, 0x2C}, {6, 1}}},
    {"Configuration",
     [] {
         std::array<std::uint8_t, 21> block{};
         block[3] = 2;
         block[17] = 5;
         std::uint32_t length = 21;
         return ADC_SetConfig(DeviceIndexOnly, block.data(), &length);
     },
     {{11, 1}, {13, 5}}},
    {"AutomaticCalibration", [] { return ADC_SetCal(DeviceIndexOnly, ":AUTO:"); }, {{12, 1}}},
};

class Survives : public SimState, public ::testing::WithParamInterface<Survivor> {};

TEST_P(Survives, IntoAnotherProcess) {
    const Survivor& s = GetParam();
    ASSERT_EQ(inChild([&] { return s.call() == VORDAQ_OK ? 0 : 1; }), 0);
    const auto bytes = status();
    for (const auto& [byte, value] : s.bytes) {
        EXPECT_EQ(bytes[byte], value) << "status byte " << byte;
    }
    // And from this process into the next one.
    ASSERT_EQ(setPhase(DeviceIndexOnly, 7), VORDAQ_OK);
    EXPECT_EQ(inChild([] { return phaseOf(status()); }), 7);
}

INSTANTIATE_TEST_SUITE_P(State, Survives, ::testing::ValuesIn(Survivors),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SimState, OffAfterOnIsSavedToo) {
    ASSERT_EQ(inChild([] { return GenericVendorWrite(0, C2, 0, 1, 0, nullptr); }), 0);
    ASSERT_EQ(status()[0], 1);
    ASSERT_EQ(inChild([] { return GenericVendorWrite(0, C2, 0, 0, 0, nullptr); }), 0);
    EXPECT_EQ(status()[0], 0);
}

TEST_F(SimState, EachIndexHasItsOwnState) {
    setenv("VORDAQ_SIM_BOARDS", "0:8040:cal:A;3:8040:cal:B", 1);
    ASSERT_EQ(inChild([] {
                  return setPhase(0, 7) == VORDAQ_OK && setPhase(3, 250) == VORDAQ_OK ? 0 : 1;
              }),
              0);
    EXPECT_EQ(phaseOf(status(0)), 7);
    EXPECT_EQ(phaseOf(status(3)), 250);
    const std::string text = contentsOf(state_);
    EXPECT_EQ(text.rfind("vordaq-sim-state 1\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n0.phase 7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n3.phase 250\n"), std::string::npos) << text;
}

// A missing file and an empty one are fresh boards.
TEST_F(SimState, AnEmptyFileIsAFreshBoard) {
    { std::ofstream(state_).flush(); }
    EXPECT_EQ(status(),
              (std::array<std::uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x12}));
}

// A state file shared by a group: a save by a writer whose umask is 077
// keeps the file's mode and group. A writer outside the file's group (only
// root can test that) cannot give the new file that group: the save still
// happens and the mode is kept.
struct SharedFile {
    const char* name;
    mode_t mode;
    bool outsider; // the writer is another user, in none of the file's groups
};

void PrintTo(const SharedFile& f, std::ostream* os) {
    *os << f.name;
}

class SharedStateFile : public SimState, public ::testing::WithParamInterface<SharedFile> {};

TEST_P(SharedStateFile, KeepsItsModeAndGroupAfterASave) {
    constexpr uid_t Nobody = 65534;
    const SharedFile& f = GetParam();
    if (f.outsider && ::geteuid() != 0) {
        GTEST_SKIP() << "only root can save as another user";
    }
    // A group of the file other than the writer's own, where the test can give one.
    gid_t group = ::getegid();
    if (::geteuid() == 0) {
        group = 4;
    } else {
        std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
        groups.resize(
            static_cast<std::size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
        for (const gid_t g : groups) {
            group = g != ::getegid() ? g : group;
        }
    }
    ASSERT_EQ(inChild([] { return setPhase(0, 5); }), 0);
    ASSERT_EQ(::chown(state_.c_str(), static_cast<uid_t>(-1), group), 0);
    ASSERT_EQ(::chmod(state_.c_str(), f.mode), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    ASSERT_EQ(inChild([&] {
                  ::umask(077);
                  if (f.outsider && (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 ||
                                     ::setuid(Nobody) != 0)) {
                      return 2;
                  }
                  return static_cast<int>(setPhase(0, 42));
              }),
              0);
    EXPECT_EQ(phaseOf(status()), 42) << "saved";
    struct stat st {};
    ASSERT_EQ(::stat(state_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, f.mode);
    EXPECT_EQ(st.st_gid, f.outsider ? Nobody : group);
}

INSTANTIATE_TEST_SUITE_P(Modes, SharedStateFile,
                         ::testing::Values(SharedFile{"GroupWritable", 0664, false},
                                           SharedFile{"GroupOnly", 0660, false},
                                           SharedFile{"WriterOutsideTheGroup", 0666, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SimState, WithoutTheSettingTheStateIsThisProcesssOwn) {
    ASSERT_EQ(inChild([] { return setPhase(0, 150); }), 0);
    unsetenv("VORDAQ_SIM_STATE");
    EXPECT_EQ(inChild([] { return phaseOf(status()); }), 0);
    ASSERT_EQ(setPhase(0, 42), VORDAQ_OK);
    EXPECT_EQ(phaseOf(status()), 42);
    useState(state_);
    EXPECT_EQ(phaseOf(status()), 150) << "the file was written without the setting";
}

// ---- files that cannot be used ----

// Text that is not a state file: refused once with a warning that names it,
// left as it is, and the board starts fresh and keeps its state in this
// process.
struct Corrupt {
    const char* name;
    std::string text;
};

std::ostream& operator<<(std::ostream& out, const Corrupt& c) {
    return out << c.name;
}

const Corrupt CorruptFiles[] = {
    {"NoVersionLine", "0.phase 150\n"},
    {"OtherVersion", "vordaq-sim-state 2\n0.phase 150\n"},
    {"IndexOutOfRange", "vordaq-sim-state 1\n8.phase 150\n"},
    {"UnknownKey", "vordaq-sim-state 1\n0.colour blue\n"},
    {"PhaseOutOfRange", "vordaq-sim-state 1\n0.phase 1000\n"},
    {"NegativePhase", "vordaq-sim-state 1\n0.phase -1\n"},
    {"BadConfigurationBlock", "vordaq-sim-state 1\n0.config 04\n"},
    {"AGainShort", "vordaq-sim-state 1\n0.gain 1 1 1\n"},
    {"NotANumber", "vordaq-sim-state 1\n0.offset nan 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"},
    {"ControlBytes", "vordaq-sim-state 1\n0.phase \x1b[2J\x01"},
};

class CorruptFile : public SimState, public ::testing::WithParamInterface<Corrupt> {};

TEST_P(CorruptFile, IsRefusedOnceAndLeftAlone) {
    const std::string text = GetParam().text;
    { std::ofstream(state_, std::ios::binary) << text; }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(phaseOf(status()), 0);
    ASSERT_EQ(setPhase(0, 42), VORDAQ_OK);
    EXPECT_EQ(phaseOf(status()), 42);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vordaq: VORDAQ_SIM_STATE: \"" + state_.string() +
                       "\" is not a simulated board state file (line "),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("vordaq:"), err.rfind("vordaq:")) << "warned more than once: " << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << "an escape byte reached the terminal";
    EXPECT_EQ(contentsOf(state_), text);
}

INSTANTIATE_TEST_SUITE_P(Files, CorruptFile, ::testing::ValuesIn(CorruptFiles),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SimState, AMissingDirectoryWarnsOnceAndTheCallsWork) {
    const fs::path nowhere = dir_ / "missing" / "state";
    useState(nowhere);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(setPhase(0, 150), VORDAQ_OK);
    EXPECT_EQ(phaseOf(status()), 150);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vordaq: VORDAQ_SIM_STATE: cannot open \"" + nowhere.string() +
                       "\" (No such file or directory); the simulated boards keep their state "
                       "in this process only\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("vordaq:"), err.rfind("vordaq:")) << "warned more than once: " << err;
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// A path naming a device node or a FIFO is no state file: it is used for
// nothing and stays what it is (a save would rename a regular file over
// it). /dev/null reads as an empty file, so a node like it is the case that
// matters; making one needs the right to, so a FIFO stands in without it.
TEST_F(SimState, ANodeThatIsNoRegularFileIsLeftAlone) {
    const fs::path node = dir_ / "node";
    // A node on a file system mounted nodev cannot be opened: a FIFO then too.
    bool device = mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (device) {
        const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
        device = fd >= 0;
        if (device) {
            close(fd);
        } else {
            ASSERT_EQ(unlink(node.c_str()), 0);
        }
    }
    if (!device) {
        ASSERT_EQ(mkfifo(node.c_str(), 0666), 0);
    }
    useState(node);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(setPhase(0, 150), VORDAQ_OK);
    EXPECT_EQ(phaseOf(status()), 150);
    ASSERT_EQ(setPhase(0, 42), VORDAQ_OK);
    EXPECT_EQ(phaseOf(status()), 42);
    const std::string err = ::testing::internal::GetCapturedStderr();
    struct stat after {};
    ASSERT_EQ(lstat(node.c_str(), &after), 0);
    EXPECT_EQ(device ? S_ISCHR(after.st_mode) : S_ISFIFO(after.st_mode), true)
        << "the node was replaced";
    EXPECT_FALSE(fs::exists(dir_ / "node.tmp"));
    EXPECT_FALSE(fs::exists(dir_ / "node.lock"));
    EXPECT_NE(err.find("vordaq: VORDAQ_SIM_STATE: \"" + node.string() + "\" is not a regular file"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("vordaq:"), err.rfind("vordaq:")) << "warned more than once: " << err;
}

// The name beside the file that a save writes and renames into place: a
// link planted there is removed, and the file it points to is not written.
TEST_F(SimState, ALinkBesideTheFileIsNotFollowed) {
    const fs::path other = dir_ / "other";
    { std::ofstream(other) << "someone else's\n"; }
    fs::create_symlink(other, dir_ / "state.tmp");
    ASSERT_EQ(setPhase(0, 150), VORDAQ_OK);
    EXPECT_EQ(contentsOf(other), "someone else's\n");
    EXPECT_FALSE(fs::is_symlink(state_)) << "the link was renamed into place";
    EXPECT_NE(contentsOf(state_).find("\n0.phase 150\n"), std::string::npos);
    EXPECT_EQ(inChild([] { return phaseOf(status()); }), 150);
}

// ---- waiting for the file ----

// The processes queue on PATH.lock, made beside the file by the first call
// and never written: while another process holds it, a call waits, and it
// goes on once it is released.
TEST_F(SimState, ACallWaitsForTheQueueBesideTheFile) {
    ASSERT_EQ(setPhase(0, 1), VORDAQ_OK);
    const fs::path queue = dir_ / "state.lock";
    ASSERT_TRUE(fs::is_regular_file(queue));
    AfterTheLock after;
    const pid_t child =
        startChild([&] { return after.wait() && setPhase(0, 150) == VORDAQ_OK ? 0 : 1; });
    ASSERT_GT(child, 0);
    const int fd = open(queue.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    after.go();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int early = exitStatusOf(child, false);
    close(fd);
    EXPECT_EQ(early, -2) << "the call did not wait for the queue";
    if (early == -2) {
        EXPECT_EQ(exitStatusOf(child), 0);
    }
    EXPECT_EQ(phaseOf(status()), 150);
    EXPECT_EQ(contentsOf(queue), "");
}

// A writer that does not queue (another program, an older build of the
// library) is kept out by the file's own lock. Its save, renamed over the
// file that a call waits on, is what that call then reads and keeps.
TEST_F(SimState, AWriterOutsideTheQueueIsWaitedForAndItsSaveKept) {
    setenv("VORDAQ_SIM_BOARDS", "0:8040:cal:A;1:8040:cal:B", 1);
    ASSERT_EQ(setPhase(0, 1), VORDAQ_OK);
    AfterTheLock after;
    const pid_t child =
        startChild([&] { return after.wait() && setPhase(0, 150) == VORDAQ_OK ? 0 : 1; });
    ASSERT_GT(child, 0);
    const int fd = open(state_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    after.go();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int early = exitStatusOf(child, false);
    const fs::path beside = dir_ / "outside.tmp";
    { std::ofstream(beside) << "vordaq-sim-state 1\n1.phase 250\n"; }
    ASSERT_EQ(rename(beside.c_str(), state_.c_str()), 0);
    close(fd);
    EXPECT_EQ(early, -2) << "the call did not wait for the file's lock";
    if (early == -2) {
        EXPECT_EQ(exitStatusOf(child), 0);
    }
    EXPECT_EQ(phaseOf(status(0)), 150);
    EXPECT_EQ(phaseOf(status(1)), 250) << "the outside writer's save was lost";
}

// A link planted where the queue's file goes is not followed: nothing is
// made where it points, and the calls go on without the queue.
TEST_F(SimState, ALinkWhereTheQueueGoesIsNotFollowed) {
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_symlink(elsewhere, dir_ / "state.lock");
    ASSERT_EQ(setPhase(0, 150), VORDAQ_OK);
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::is_symlink(dir_ / "state.lock"));
    EXPECT_EQ(inChild([] { return phaseOf(status()); }), 150);
}

// ---- several writers at once ----

// Four processes of two threads each, every thread on a board of its own
// among eight, each setting its board's phase again and again and reading
// it back. Each call reads the whole file and writes it whole, so a writer
// that worked from a version another had already replaced would put an old
// phase back for some other board: every read-back must show the phase its
// thread set last, and the file ends with every board's last phase.
TEST_F(SimState, ConcurrentWritersNeverLoseAnUpdate) {
    constexpr int Processes = 4;
    constexpr int ThreadsEach = 2;
    constexpr int Rounds = 60;
    std::string boards;
    for (int i = 0; i < Processes * ThreadsEach; ++i) {
        boards += (i ? ";" : "") + std::to_string(i) + ":8040:cal:Board " + std::to_string(i);
    }
    setenv("VORDAQ_SIM_BOARDS", boards.c_str(), 1);
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::array<int, ThreadsEach> lost{};
            std::vector<std::thread> threads;
            for (int t = 0; t < ThreadsEach; ++t) {
                threads.emplace_back([&, t] {
                    const int index = p * ThreadsEach + t;
                    for (int round = 1; round <= Rounds; ++round) {
                        const int phase = index * 100 + round;
                        std::array<std::uint8_t, 16> bytes{};
                        std::uint32_t length = 16;
                        if (setPhase(index, phase) != VORDAQ_OK ||
                            GenericVendorRead(index, C2, 0, 0, &length, bytes.data()) !=
                                VORDAQ_OK ||
                            phaseOf(bytes) != phase) {
                            ++lost[static_cast<std::size_t>(t)];
                        }
                    }
                });
            }
            for (std::thread& t : threads) {
                t.join();
            }
            int total = 0;
            for (const int l : lost) {
                total += l;
            }
            _exit(total > 0 ? 1 : 0);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int wstatus = 0;
        ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)
            << "a read-back showed another phase than its thread set (status " << wstatus << ")";
    }
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < Processes * ThreadsEach; ++i) {
        EXPECT_EQ(phaseOf(status(i)), i * 100 + Rounds) << "board " << i;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(dir_ / "state.tmp"));
}

// ---- without the setting, no system call ----

// Under seccomp's strict mode any system call but read, write and exit ends
// the process. Calls on a present simulated board, after the first (which
// scans), must get through: the state stays in memory and nothing else is
// asked of the system.
TEST(SimWithoutState, CallsOnABoardMakeNoSystemCall) {
    unsetenv("VORDAQ_SIM_STATE");
    unsetenv("VORDAQ_SIM_BOARDS");
    ASSERT_EQ(GetDevices(), 1u);
    const int result = inChild([] {
        (void)status(0);
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) {
            return 2;
        }
        std::array<std::uint8_t, 16> bytes{};
        std::uint32_t length = 16;
        int failures = 0;
        failures += setPhase(0, 150) != VORDAQ_OK;
        failures += GenericVendorWrite(0, C2, 0, 1, 0, nullptr) != VORDAQ_OK;
        failures += GenericVendorRead(0, C2, 0, 0, &length, bytes.data()) != VORDAQ_OK;
        failures += phaseOf(bytes) != 150;
        syscall(SYS_exit, failures == 0 ? 0 : 1); // exit_group is not allowed
        return 1;
    });
    if (result == 2) {
        GTEST_SKIP() << "seccomp's strict mode is not available here";
    }
    EXPECT_EQ(result, 0) << "-1: the child made a system call and was killed";
}

} // namespace
