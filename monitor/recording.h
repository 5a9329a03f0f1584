// An opened recording (acquire::RecordingParser's files): read by a loader
// thread in chunks, each board's rows stored as immutable chunks with their
// min/max levels, handed to the window's thread, which only appends chunk
// pointers and keeps a small level over whole chunks. One board of the file
// is a TraceSource the chart draws; its extremes over a long span visit the
// levels, not the rows, so a zoomed-out hour at 1 kHz draws fast.
//
// Memory per row: 8 bytes of seconds and 32 of counts, plus the levels'
// low and high (64 bytes) per Leaf rows and per Fanout entries above: about
// 42.3 bytes a row.
//
// The file may still be being written (the client's read -o, the monitor's
// Record…): the loader then follows it, looking at its size every
// PollInterval, and reads what was added; a last line without its line end
// is waited for. A file that gets shorter or is replaced by another ends the
// following, with a notice.
#pragma once

#include "acquisition.h"
#include "recording_file.h"
#include "trace_source.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace monitor {

// One board's rows, immutable once made, with their min/max levels.
class RecordingChunk {
public:
    static constexpr std::size_t Leaf = 32;  // rows per entry of the first level
    static constexpr std::size_t Fanout = 8; // entries per entry of the next level
    struct Range {
        Counts low{};
        Counts high{};
    };

    RecordingChunk(std::vector<double> seconds, std::vector<Counts> counts);

    std::size_t size() const { return seconds_.size(); }
    double seconds(std::size_t i) const { return seconds_[i]; }
    const Counts& counts(std::size_t i) const { return counts_[i]; }
    // The extremes over the whole chunk.
    const Range& whole() const { return whole_; }
    // Widens low and high by the rows [first, last) of the chunk.
    void widen(std::size_t first, std::size_t last, Counts& low, Counts& high) const;
    std::size_t bytes() const;

private:
    void widenLevel(int level, std::size_t first, std::size_t last, Counts& low,
                    Counts& high) const;

    std::vector<double> seconds_;
    std::vector<Counts> counts_;
    std::vector<std::vector<Range>> levels_;
    Range whole_;
};

// One board of an opened recording, as the chart draws it. Seconds are the
// file's elapsed_s, or, with a capture column (each capture restarts its
// elapsed_s at its trigger), the time since the file's first timestamp; kept
// never decreasing.
class RecordingTrace : public TraceSource {
public:
    static constexpr std::size_t GroupChunks = 64;

    explicit RecordingTrace(int device) : device_(device) {}
    int device() const { return device_; }
    void append(std::shared_ptr<const RecordingChunk> chunk);

    std::size_t size() const override { return size_; }
    double seconds(std::size_t i) const override;
    const Counts& counts(std::size_t i) const override;
    void extremes(std::size_t first, std::size_t last, Counts& low, Counts& high) const override;

    // The bytes its rows and levels take.
    std::size_t bytes() const;

private:
    // The chunk holding entry i.
    std::size_t chunkOf(std::size_t i) const;

    int device_;
    std::vector<std::shared_ptr<const RecordingChunk>> chunks_;
    std::vector<std::size_t> starts_;           // of each chunk
    std::vector<RecordingChunk::Range> groups_; // per GroupChunks chunks
    std::size_t size_ = 0;
    mutable std::size_t lastChunk_ = 0;
};

// What the loader made since the window's thread last took from it.
struct LoaderUpdate {
    // New chunks, each with its board's index, in file order.
    std::vector<std::pair<int, std::shared_ptr<const RecordingChunk>>> chunks;
    std::optional<acquire::RecordingFormat> format;
    std::vector<std::pair<std::string, std::string>> meta;
    std::vector<int> devices;
    // Each board's first timestamp, in microseconds since 1970 (UTC).
    std::vector<std::pair<int, std::int64_t>> firstTimestamps;
    bool hasCapture = false;
    std::uint64_t bytesRead = 0; // bytes of complete lines
    std::uint64_t fileSize = 0;
    std::uint64_t rows = 0;
    // "FILE:LINE: reason" of the bad line, or why the file cannot be read.
    std::string error;
    std::size_t errorLine = 0;
    std::size_t lines = 0; // complete lines read
    // Why the following ended early (the file was truncated or replaced).
    std::string notice;
    bool following = false;
    // No more will come.
    bool done = false;
};

class RecordingLoader {
public:
    enum class Follow {
        // Follows a file modified within the last FreshSeconds when its end
        // is first reached.
        Auto,
        Never,
        Always,
    };
    static constexpr std::size_t ChunkRows = 65536;
    static constexpr std::size_t ReadBytes = 1 << 20;
    static constexpr std::chrono::milliseconds PollInterval{200};
    static constexpr int FreshSeconds = 5;

    // name names the file in messages (its file name, say).
    RecordingLoader(std::string path, std::string name, Follow follow = Follow::Auto);
    ~RecordingLoader();
    RecordingLoader(const RecordingLoader&) = delete;
    RecordingLoader& operator=(const RecordingLoader&) = delete;

    // Moves what was made since the last take into update (its chunks
    // replaced, the rest the latest state); false when nothing changed.
    bool take(LoaderUpdate& update);
    // Ends the thread (a wait for the file's growth ends at once).
    void stop();

private:
    void run();
    // Seals the rows gathered for every board into chunks; publishes them
    // and the parser's state.
    void publish(bool sealAll);
    bool waitPoll();

    struct Builder {
        int device = 0;
        std::vector<double> seconds;
        std::vector<Counts> counts;
        double last = 0;
    };

    std::string path_;
    std::string name_;
    Follow follow_;
    acquire::RecordingParser parser_;
    std::vector<Builder> builders_;
    std::int64_t firstTimestamp_ = 0;
    bool haveFirst_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool changed_ = false;
    LoaderUpdate shared_; // under mutex_
    // The thread's own view of the state, copied into shared_ when published.
    LoaderUpdate state_;
    std::thread thread_;
};

// The window's side of an opened recording: the loader, and each board's
// trace made of the chunks taken from it. Used on one thread.
class OpenedRecording {
public:
    OpenedRecording(const std::string& path, const std::string& name,
                    RecordingLoader::Follow follow = RecordingLoader::Follow::Auto);

    // Takes what the loader made since; true when anything changed.
    bool poll();
    // The latest state (its chunks already in the traces).
    const LoaderUpdate& state() const { return state_; }
    // The board's trace; nullptr before its first chunk.
    const RecordingTrace* trace(int device) const;
    const std::vector<std::unique_ptr<RecordingTrace>>& traces() const { return traces_; }
    // The bytes every board's rows and levels take.
    std::size_t bytes() const;
    void stop() { loader_.stop(); }

private:
    RecordingLoader loader_;
    LoaderUpdate state_;
    std::vector<std::unique_ptr<RecordingTrace>> traces_;
};

} // namespace monitor
