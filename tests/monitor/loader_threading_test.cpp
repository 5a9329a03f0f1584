// The recording loader's thread against the thread that takes its chunks:
// a large file read whole, a file that another thread keeps writing in
// pieces that split lines (followed until everything written is read), and a
// followed file truncated under it. Built with ThreadSanitizer by
// scripts/tsan.sh.
#include "record.h"
#include "recording.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

using monitor::OpenedRecording;
using monitor::RecordingLoader;
using namespace std::chrono_literals;

// The directory name holds the process id, so test programs running at once stay apart. Within one
// process each instance gets the same path, so two must not live together: the first one destroyed
// would delete the other's files.
class TempDir {
public:
    TempDir()
        : path_(std::filesystem::temp_directory_path() /
                ("loader_threading_test." + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The record depends on nothing but the row and the device, so the reading side works out what it
// expects again instead of keeping what was written. Row 2, channel 1, device 1 gives 62 + 977 + 1
// = 1040.
acquire::Record RecordOf(std::size_t i, int device) {
    acquire::Record r;
    r.device = device;
    r.time =
        std::chrono::system_clock::time_point(1'799'000'000s) + std::chrono::microseconds(i * 1000);
    r.elapsed = std::chrono::microseconds(i * 1000);
    for (std::size_t ch = 0; ch < r.counts.size(); ++ch) {
        // The mask wraps large rows into 16 bits: row 3000 on channel 0 of device 0 is 93000,
        // stored as 27464.
        r.counts[ch] = static_cast<std::uint16_t>(
            (i * 31 + ch * 977 + static_cast<std::size_t>(device)) & 0xFFFF);
    }
    return r;
}

// Polls on this thread, as the window does, until the loader is done or the
// test gives up.
void PollUntil(OpenedRecording& opened, const std::function<bool()>& done) {
    // Running out of time is not reported here; the caller's expectations on the state must catch
    // it.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < until) {
        opened.poll();
        std::this_thread::sleep_for(5ms);
    }
}

// Needs at least one row, since rows - 1 would wrap at zero. A failed ASSERT leaves this function
// but not the test that called it.
void ExpectRowsOf(const OpenedRecording& opened, int device, std::size_t rows) {
    const monitor::RecordingTrace* trace = opened.trace(device);
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(trace->size(), rows);
    // Every 997th row keeps the check short: 151 of 150,000 rows. The last of them is row 149,550,
    // so the final row is compared separately after the loop.
    for (std::size_t i = 0; i < rows; i += 997) {
        EXPECT_EQ(trace->counts(i), RecordOf(i, device).counts) << i;
        EXPECT_DOUBLE_EQ(trace->seconds(i), static_cast<double>(i) / 1000.0);
    }
    EXPECT_EQ(trace->counts(rows - 1), RecordOf(rows - 1, device).counts);
}

TEST(monitor_loader, LargeFileArrivesInChunksOnTheTakingThread) {
    TempDir dir;
    const std::string path = dir.file("large.csv");
    const std::size_t ticks = 150'000;
    {
        acquire::RecordWriter writer(acquire::Format::Csv, true);
        // The stream closes at the end of this block, so the whole file is written out before the
        // loader opens it.
        std::ofstream out(path, std::ios::binary);
        out << "# device: 0\r\n# device: 1\r\n" << writer.header();
        for (std::size_t i = 0; i < ticks; ++i) {
            for (int d = 0; d < 2; ++d) {
                out << writer.line(RecordOf(i, d));
            }
        }
    }
    OpenedRecording opened(path, "large.csv", RecordingLoader::Follow::Never);
    std::size_t updates = 0;
    PollUntil(opened, [&] {
        // Counts the checks that find the loader still busy. The first comes before any poll, so
        // more than one means that at least one poll left the load unfinished.
        updates += opened.state().done ? 0 : 1;
        return opened.state().done;
    });
    opened.poll();
    const monitor::LoaderUpdate& s = opened.state();
    EXPECT_EQ(s.error, "");
    // Rows are summed over both devices, 300,000 here, while each trace holds its own 150,000.
    EXPECT_EQ(s.rows, 2 * ticks);
    EXPECT_EQ(s.bytesRead, std::filesystem::file_size(path));
    EXPECT_EQ(s.devices, (std::vector<int>{0, 1}));
    EXPECT_EQ(s.meta.size(), 2u);
    EXPECT_FALSE(s.following);
    ExpectRowsOf(opened, 0, ticks);
    ExpectRowsOf(opened, 1, ticks);
    EXPECT_GT(updates, 1u);
}

TEST(monitor_loader, FollowsAFileAnotherThreadWritesInPieces) {
    TempDir dir;
    const std::string path = dir.file("growing.txt");
    { std::ofstream create(path); }
    OpenedRecording opened(path, "growing.txt", RecordingLoader::Follow::Always);
    std::atomic<std::size_t> written{0};
    std::atomic<bool> finished{false};
    std::thread writer([&] {
        acquire::RecordWriter w(acquire::Format::Text, false);
        std::ofstream out(path, std::ios::binary | std::ios::app);
        // A fixed seed repeats the same sequence of random draws; how many rounds fit into the two
        // seconds still varies.
        std::mt19937 random(3);
        std::string pending;
        const auto start = std::chrono::steady_clock::now();
        std::size_t i = 0;
        while (std::chrono::steady_clock::now() - start < 2s) {
            for (int k = 0; k < 50; ++k) {
                pending += w.line(RecordOf(i++, 0));
            }
            // A piece that ends in the middle of a line.
            const std::size_t cut =
                std::uniform_int_distribution<std::size_t>(1, pending.size())(random);
            // At least one byte goes out and at most all of them. The rest stays at the front of
            // pending, so the pieces join up into whole lines.
            out.write(pending.data(), static_cast<std::streamsize>(cut));
            out.flush();
            pending.erase(0, cut);
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
        }
        // Without this remainder the last line could stay torn and the row count would never reach
        // the number written.
        out << pending;
        out.flush();
        // Stored before finished, which the polling thread reads first: once it sees finished, it
        // also sees the final count. The other way round it could compare against 0.
        written = i;
        finished = true;
    });
    bool sawFollowing = false;
    PollUntil(opened, [&] {
        sawFollowing = sawFollowing || (opened.state().following && opened.state().rows > 0);
        return finished && opened.state().rows == written;
    });
    writer.join();
    const monitor::LoaderUpdate& s = opened.state();
    EXPECT_EQ(s.error, "");
    EXPECT_TRUE(sawFollowing);
    // Reading everything does not end the following, even with the writer gone.
    EXPECT_TRUE(s.following);
    EXPECT_EQ(s.rows, written.load());
    ExpectRowsOf(opened, 0, written);

    // Cut short under the loader: the following ends with a notice.
    std::filesystem::resize_file(path, 100);
    PollUntil(opened, [&] { return opened.state().done; });
    EXPECT_FALSE(opened.state().following);
    EXPECT_NE(opened.state().notice.find("growing.txt was truncated"), std::string::npos);
    // Rows taken before the truncation stay in the trace.
    EXPECT_EQ(opened.trace(0)->size(), written.load());
}

TEST(monitor_loader, AFinishedFileWithATornLineOpensUpToIt) {
    TempDir dir;
    const std::string path = dir.file("torn.json");
    {
        acquire::RecordWriter writer(acquire::Format::Json, false);
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < 1000; ++i) {
            out << writer.line(RecordOf(i, 0));
        }
        const std::string last(writer.line(RecordOf(1000, 0)));
        out << last.substr(0, last.size() / 2);
    }
    OpenedRecording opened(path, "torn.json", RecordingLoader::Follow::Never);
    PollUntil(opened, [&] { return opened.state().done; });
    EXPECT_EQ(opened.state().error, "torn.json:1001: incomplete last line (no line end)");
    EXPECT_EQ(opened.state().errorLine, 1001u);
    ExpectRowsOf(opened, 0, 1000);
}

TEST(monitor_loader, AMissingFileOrOneNotRegularSaysWhy) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    // Nothing ever writes to this pipe, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/run.csv", "run.csv: No such file or directory"},
        {fifo, "fifo: not a regular file"},
        {dir.file(""), ": not a regular file"},
    };
    for (const auto& [path, error] : cases) {
        // The directory's path ends in a slash and so has an empty file name, which is why its
        // expected message starts with the colon.
        const std::string name = std::filesystem::path(path).filename().string();
        OpenedRecording opened(path, name, RecordingLoader::Follow::Auto);
        PollUntil(opened, [&] { return opened.state().done; });
        EXPECT_EQ(opened.state().error, error);
        EXPECT_TRUE(opened.traces().empty());
    }
}

} // namespace
