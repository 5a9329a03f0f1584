// The library's calls from many threads on the simulated boards, linked with
// the library's code itself so that a test can hold the board table's lock.
#include "backend.h"
#include "c2_transfers.h"
#include "env_setting.h"
#include "state_file.h"
#include "vordaq/vordaq.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Boards = 8;

// Boards at the indices whose bit is set in mask, each named after its
// index and a generation, so that two sets with the same indices differ.
std::string boardSet(std::uint32_t mask, int generation) {
    std::string setting;
    for (int i = 0; i < Boards; ++i) {
        if ((mask >> i) & 1u) {
            setting += (setting.empty() ? "" : ";") + std::to_string(i) + ":8040:cal:Board " +
                       std::to_string(i) + " of set " + std::to_string(generation);
        }
    }
    return setting;
}

// R_STATUS on index: the result, and the status bytes (byte 14 is the
// board's own index).
std::uint32_t readStatus(std::int32_t index, std::array<std::uint8_t, 16>& bytes) {
    std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
    return GenericVendorRead(index, c2::RequestC2, c2::R_STATUS.value, c2::R_STATUS.index, &length,
                             bytes.data());
}

// A call on a present board never waits for the table's lock: with the
// lock held by the test, every call on a board completes. A library that
// took the lock would leave the calls blocked, and the test fails when they
// have not finished after a minute (then lets them go).
TEST(BoardTable, CallsOnAPresentBoardTakeNoTableLock) {
    setenv("VORDAQ_SIM_BOARDS", boardSet(0b101, 0).c_str(), 1);
    ASSERT_EQ(GetDevices(), 0b101u);

    std::unique_lock held(vordaq::testing::tableLock());
    std::promise<std::vector<std::uint32_t>> done;
    std::thread calls([&] {
        std::vector<std::uint32_t> results;
        std::array<std::uint8_t, 16> bytes{};
        results.push_back(readStatus(2, bytes));
        results.push_back(bytes[14]);
        results.push_back(
            GenericVendorWrite(2, c2::RequestC2, c2::W_ON.value, c2::W_ON.index, 0, nullptr));
        std::uint32_t pid = 0;
        results.push_back(QueryDeviceInfo(0, &pid, nullptr, nullptr, nullptr, nullptr));
        // Any answer of the board's own will do: the call reached it.
        std::array<std::uint8_t, 21> block{};
        std::uint32_t length = block.size();
        const std::uint32_t config = ADC_SetConfig(0, block.data(), &length);
        results.push_back(config == VORDAQ_ERR_CONFIG_VALUE ? VORDAQ_OK : config);
        results.push_back(ADC_QueryCal(0));
        results.push_back(ADC_SetCal(2, ":NONE:"));
        done.set_value(results);
    });
    std::future<std::vector<std::uint32_t>> finished = done.get_future();
    const bool completed = finished.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    held.unlock();
    calls.join();
    ASSERT_TRUE(completed) << "a call on a present board waited for the table's lock";
    const std::vector<std::uint32_t> results = finished.get();
    EXPECT_EQ(results, (std::vector<std::uint32_t>{VORDAQ_OK, 2, VORDAQ_OK, VORDAQ_OK, VORDAQ_OK,
                                                   VORDAQ_OK, VORDAQ_OK}));
}

// One reader per index while another thread switches the board set back and
// forth, every switch through GetDevices, a few thousand times: a read
// answers from the board at its own index (status byte 14), or
// VORDAQ_ERR_NO_DEVICE while that index has no board; nothing else. The
// environment changes only while no call runs (setenv beside a call that
// reads the environment is undefined behaviour of the C library, not of this
// one); then the readers and GetDevices go on together, and whichever comes
// first publishes the new set while the others read. Under ThreadSanitizer
// (scripts/tsan.sh) this also shows the table's publication free of races.
TEST(BoardTable, ReadersOnEveryBoardWhileTheSetChanges) {
    constexpr int Switches = 2000;
    constexpr int ReadsPerSwitch = 10;
    const std::array<std::string, 2> sets = {boardSet(0xFF, 0), boardSet(0x55, 1)};
    setenv("VORDAQ_SIM_BOARDS", sets[0].c_str(), 1);
    ASSERT_EQ(GetDevices(), 0xFFu);

    struct Tally {
        std::uint64_t reached = 0;
        std::uint64_t absent = 0;
        std::vector<std::uint32_t> wrong; // results, or 100 + the index that answered
    };
    std::array<Tally, Boards> tallies;
    // Twice a round: all readers are out of the library (the set may change),
    // then all may go on.
    std::barrier round(Boards + 1);
    std::vector<std::thread> readers;
    for (int i = 0; i < Boards; ++i) {
        readers.emplace_back([&, i] {
            Tally& t = tallies[static_cast<std::size_t>(i)];
            for (int n = 0; n < Switches; ++n) {
                round.arrive_and_wait(); // the set is switched
                for (int k = 0; k < ReadsPerSwitch; ++k) {
                    std::array<std::uint8_t, 16> bytes{};
                    const std::uint32_t r = readStatus(i, bytes);
                    if (r == VORDAQ_OK && bytes[14] == i) {
                        ++t.reached;
                    } else if (r == VORDAQ_ERR_NO_DEVICE) {
                        ++t.absent;
                    } else if (t.wrong.size() < 10) {
                        t.wrong.push_back(r == VORDAQ_OK ? 100u + bytes[14] : r);
                    }
                }
                round.arrive_and_wait(); // out of the library
            }
        });
    }
    std::uint32_t masks = 0;
    for (int n = 1; n <= Switches; ++n) {
        setenv("VORDAQ_SIM_BOARDS", sets[static_cast<std::size_t>(n % 2)].c_str(), 1);
        round.arrive_and_wait();
        masks |= 1u << (GetDevices() == (n % 2 ? 0x55u : 0xFFu) ? 0 : 1);
        round.arrive_and_wait();
    }
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(masks, 1u) << "GetDevices did not show the set just made";
    for (int i = 0; i < Boards; ++i) {
        const Tally& t = tallies[static_cast<std::size_t>(i)];
        EXPECT_EQ(t.wrong, std::vector<std::uint32_t>{}) << "index " << i;
        if (i % 2 == 0) {
            EXPECT_EQ(t.absent, 0u) << "index " << i << " is in both sets";
        }
    }
    // The set stays as the last switch left it, boards fresh from power-up.
    std::array<std::uint8_t, 16> bytes{};
    EXPECT_EQ(readStatus(1, bytes), VORDAQ_OK);
    EXPECT_EQ(bytes[14], 1);
}

// What the simulated backend's check of its setting must never miss: after
// each of these changes it may have changed.
struct ChangeCase {
    const char* name;
    std::function<void()> change;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class EnvironmentWatchChange : public ::testing::TestWithParam<ChangeCase> {};

std::optional<std::string> readNow(vordaq::EnvironmentWatch& watch) {
    std::optional<std::string> value = watch.read();
    EXPECT_TRUE(watch.mayHaveChanged()) << "between a read and its end";
    watch.done();
    return value;
}

TEST_P(EnvironmentWatchChange, IsNeverMissed) {
    setenv("VORDAQ_WATCHED", "first", 1);
    vordaq::EnvironmentWatch watch("VORDAQ_WATCHED");
    EXPECT_TRUE(watch.mayHaveChanged()) << "before the first read";
    EXPECT_EQ(readNow(watch), "first");
    EXPECT_FALSE(watch.mayHaveChanged());
    setenv("VORDAQ_OTHER", "x", 1); // another variable set: its value unchanged
    (void)readNow(watch);
    EXPECT_FALSE(watch.mayHaveChanged());

    GetParam().change();
    EXPECT_TRUE(watch.mayHaveChanged());
    const char* now = std::getenv("VORDAQ_WATCHED");
    EXPECT_EQ(readNow(watch), now ? std::optional<std::string>(now) : std::nullopt);
    EXPECT_FALSE(watch.mayHaveChanged());
    unsetenv("VORDAQ_WATCHED");
    unsetenv("VORDAQ_OTHER");
}

char putenvEntry[] = "VORDAQ_WATCHED=put";

INSTANTIATE_TEST_SUITE_P(
    Changes, EnvironmentWatchChange,
    ::testing::Values(ChangeCase{"NewValue", [] { setenv("VORDAQ_WATCHED", "second", 1); }},
                      ChangeCase{"Emptied", [] { setenv("VORDAQ_WATCHED", "", 1); }},
                      ChangeCase{"Unset", [] { unsetenv("VORDAQ_WATCHED"); }},
                      ChangeCase{"UnsetThenSetAgain",
                                 [] {
                                     unsetenv("VORDAQ_WATCHED");
                                     setenv("VORDAQ_WATCHED", "third", 1);
                                 }},
                      ChangeCase{"Putenv", [] { putenv(putenvEntry); }},
                      ChangeCase{"ManyVariablesAdded",
                                 [] {
                                     for (int i = 0; i < 64; ++i) {
                                         setenv(("VORDAQ_FILLER_" + std::to_string(i)).c_str(), "x",
                                                1);
                                     }
                                     setenv("VORDAQ_WATCHED", "fourth", 1);
                                 }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(EnvironmentWatch, AVariableSetWhereThereWasNoneIsSeen) {
    unsetenv("VORDAQ_WATCHED_LATER");
    vordaq::EnvironmentWatch watch("VORDAQ_WATCHED_LATER");
    EXPECT_EQ(readNow(watch), std::nullopt);
    EXPECT_FALSE(watch.mayHaveChanged());
    setenv("VORDAQ_WATCHED_LATER", "now", 1);
    EXPECT_TRUE(watch.mayHaveChanged());
    EXPECT_EQ(readNow(watch), "now");
    unsetenv("VORDAQ_WATCHED_LATER");
}

// An emptied environment (clearenv leaves environ null) holds no change:
// otherwise every call on a board would scan, under the lock the boards
// share. A variable set afterwards is seen.
TEST(EnvironmentWatch, AnEmptiedEnvironmentStaysUnchangedUntilAVariableIsSet) {
    std::vector<std::string> saved;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        saved.emplace_back(*e);
    }
    ASSERT_EQ(clearenv(), 0);
    vordaq::EnvironmentWatch watch("VORDAQ_WATCHED");
    EXPECT_EQ(readNow(watch), std::nullopt);
    EXPECT_FALSE(watch.mayHaveChanged()) << "nothing changed since the read";
    setenv("VORDAQ_WATCHED", "set", 1);
    EXPECT_TRUE(watch.mayHaveChanged());
    EXPECT_EQ(readNow(watch), "set");
    unsetenv("VORDAQ_WATCHED");
    for (const std::string& entry : saved) {
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
        }
    }
}

// With a state file, threads on every board at once: each call locks the
// file, reads it whole and writes it whole, so a call that worked from a
// version another thread had replaced would put an old phase back for that
// thread's board. Every read-back shows the phase its thread set last.
// Under ThreadSanitizer this also shows the state file's path free of races.
TEST(StateFile, ThreadsOnEveryBoardLoseNoUpdate) {
    constexpr int Rounds = 40;
    std::string dir = (std::filesystem::temp_directory_path() / "vordaq-threads-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    setenv("VORDAQ_SIM_BOARDS", boardSet(0xFF, 2).c_str(), 1);
    setenv("VORDAQ_SIM_STATE", (dir + "/state").c_str(), 1);
    ASSERT_EQ(GetDevices(), 0xFFu);
    std::array<int, Boards> lost{};
    std::vector<std::thread> threads;
    for (int i = 0; i < Boards; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 1; round <= Rounds; ++round) {
                const int phase = i * 100 + round;
                const auto data = static_cast<std::uint8_t>(phase % 100);
                std::array<std::uint8_t, 16> bytes{};
                if (GenericVendorWrite(i, c2::RequestC2, c2::W_PHASE.value,
                                       static_cast<std::uint16_t>(phase / 100), 1,
                                       &data) != VORDAQ_OK ||
                    readStatus(i, bytes) != VORDAQ_OK || bytes[1] * 100 + bytes[2] != phase) {
                    ++lost[static_cast<std::size_t>(i)];
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    unsetenv("VORDAQ_SIM_STATE");
    unsetenv("VORDAQ_SIM_BOARDS");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    EXPECT_EQ(lost, (std::array<int, Boards>{})) << "read-backs with another phase, per board";
}

// The descriptors of this process open on path.
int descriptorsOn(const std::string& path) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        count += std::filesystem::read_symlink(entry.path(), ignored) == path;
    }
    return count;
}

// A call that waited on the state file's own lock would wake to a file that
// the holder's save had replaced, and try again; a thread woken late on a
// busy machine could lose every try. So while one call on a path is inside,
// another on the same path (through another StateFile, as a new board set
// has) waits without having opened the file, even without the processes'
// queue beside it (a link planted there, which is not followed). A call on
// another path is not held up.
TEST(StateFile, ACallWaitsForItsTurnBeforeItOpensTheFile) {
    std::string dir = (std::filesystem::temp_directory_path() / "vordaq-turns-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/state";
    std::filesystem::create_symlink(dir + "/nowhere", path + ".lock");
    vordaq::sim::StateFile first(path);
    vordaq::sim::StateFile second(path);
    vordaq::sim::StateFile other(dir + "/other");
    vordaq::sim::BoardState firstState;
    vordaq::sim::BoardState secondState;
    vordaq::sim::BoardState otherState;
    std::promise<void> inside;
    std::promise<void> release;
    std::thread holder([&, released = release.get_future()] {
        first.update(0, firstState, [&] {
            inside.set_value();
            released.wait();
            firstState.phase = 1;
            return std::uint32_t{0};
        });
    });
    inside.get_future().wait();
    std::atomic<bool> secondDone = false;
    std::thread waiter([&] {
        second.update(1, secondState, [&] {
            secondState.phase = 2;
            return std::uint32_t{0};
        });
        secondDone = true;
    });
    auto otherCall = std::async(std::launch::async, [&] {
        return other.update(0, otherState, [&] {
            otherState.phase = 3;
            return std::uint32_t{0};
        });
    });
    const bool otherFinished =
        otherCall.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int opened = descriptorsOn(path);
    const bool secondEarly = secondDone;
    release.set_value();
    holder.join();
    waiter.join();
    EXPECT_TRUE(otherFinished) << "a call on another path waited";
    EXPECT_FALSE(secondEarly) << "two calls on one path were inside at once";
    EXPECT_EQ(opened, 1) << "the waiting call had opened the file";
    std::ifstream in(path);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("\n0.phase 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n1.phase 2\n"), std::string::npos) << text;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// The DC inputs (VORDAQ_SIM_INPUTS) switched between two levels while a
// thread reads each board: every snapshot shows one level on all 16
// channels, never some channels at one and some at the other (a torn
// publication), and every board comes to see each new level. The writer
// renames each version into place and waits until every board has seen
// it before the next; under ThreadSanitizer this also shows the levels'
// publication free of races.
TEST(SimInputs, EveryBoardSeesOneLevelAtATimeWhileTheFileChanges) {
    constexpr int Versions = 12;
    std::string dir = (std::filesystem::temp_directory_path() / "vordaq-inputs-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/inputs";
    const auto put = [&](const char* text) {
        const std::string beside = path + ".new";
        FILE* f = std::fopen(beside.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
        ASSERT_EQ(std::rename(beside.c_str(), path.c_str()), 0);
    };
    put("all -3\n");
    setenv("VORDAQ_SIM_BOARDS", boardSet(0xFF, 3).c_str(), 1);
    setenv("VORDAQ_SIM_INPUTS", path.c_str(), 1);
    ASSERT_EQ(GetDevices(), 0xFFu);

    // The level a snapshot shows: -1 (all channels low), +1 (all high), or 0.
    const auto levelOf = [](const std::array<std::uint8_t, 32>& bytes) {
        int low = 0;
        int high = 0;
        for (std::size_t ch = 0; ch < 16; ++ch) {
            const int count = bytes[2 * ch] | bytes[2 * ch + 1] << 8;
            low += count < 32768 - 3000 ? 1 : 0;
            high += count > 32768 + 3000 ? 1 : 0;
        }
        return low == 16 ? -1 : high == 16 ? 1 : 0;
    };
    // The new setting is read by the first snapshot: taken here, before the
    // readers, who would otherwise go on with the test signals meanwhile.
    {
        std::array<std::uint8_t, 32> bytes{};
        std::uint32_t length = 32;
        ASSERT_EQ(GenericVendorRead(0, c2::RequestC2, c2::R_AD.value, c2::R_AD.index, &length,
                                    bytes.data()),
                  VORDAQ_OK);
        ASSERT_EQ(levelOf(bytes), -1);
    }
    std::atomic<int> current{-1}; // the level of the version in place
    std::array<std::atomic<int>, Boards> seen{};
    std::atomic<bool> stop{false};
    std::array<int, Boards> torn{};
    std::vector<std::thread> readers;
    for (int i = 0; i < Boards; ++i) {
        readers.emplace_back([&, i] {
            while (!stop.load()) {
                std::array<std::uint8_t, 32> bytes{};
                std::uint32_t length = 32;
                if (GenericVendorRead(i, c2::RequestC2, c2::R_AD.value, c2::R_AD.index, &length,
                                      bytes.data()) != VORDAQ_OK) {
                    ++torn[static_cast<std::size_t>(i)];
                    continue;
                }
                const int level = levelOf(bytes);
                if (level == 0) {
                    ++torn[static_cast<std::size_t>(i)];
                } else {
                    seen[static_cast<std::size_t>(i)].store(level);
                }
            }
        });
    }
    bool allSeen = true;
    for (int v = 1; v <= Versions && allSeen; ++v) {
        const int level = v % 2 ? 1 : -1;
        put(level > 0 ? "all 3\n" : "all -3\n");
        current.store(level);
        // Every board shows it within the bound, far above the 50 ms.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto everyBoard = [&] {
            for (const std::atomic<int>& s : seen) {
                if (s.load() != level) {
                    return false;
                }
            }
            return true;
        };
        while (!everyBoard() && std::chrono::steady_clock::now() < end) {
            std::this_thread::yield();
        }
        allSeen = everyBoard();
    }
    stop.store(true);
    for (std::thread& t : readers) {
        t.join();
    }
    unsetenv("VORDAQ_SIM_INPUTS");
    unsetenv("VORDAQ_SIM_BOARDS");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    EXPECT_TRUE(allSeen) << "a board did not come to see the level " << current.load();
    EXPECT_EQ(torn, (std::array<int, Boards>{})) << "snapshots with mixed levels, per board";
}

} // namespace
