/*
 * Reads a recording on a background thread and keeps it in a form that gives the lowest and
 * highest counts of a long stretch quickly. The loader parses the file into per-board builders,
 * seals them into immutable chunks and publishes these under a mutex; OpenedRecording::poll takes
 * them over on the caller's side and appends them to one trace per board. Chunks carry a tree of
 * ranges and traces add groups of chunks, so a query touches few rows. The loader's builders and
 * working state belong to its thread, and only the shared copy needs the lock.
 */
#include "recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace monitor {

namespace {

constexpr std::size_t Channels = c2::ChannelCount;

void Widen(const Counts& c, Counts& low, Counts& high) {
    for (std::size_t ch = 0; ch < Channels; ++ch) {
        low[ch] = std::min(low[ch], c[ch]);
        high[ch] = std::max(high[ch], c[ch]);
    }
}

void WidenRange(const RecordingChunk::Range& r, Counts& low, Counts& high) {
    for (std::size_t ch = 0; ch < Channels; ++ch) {
        low[ch] = std::min(low[ch], r.low[ch]);
        high[ch] = std::max(high[ch], r.high[ch]);
    }
}

// The neutral start for widening: low at the top and high at the bottom, so the first row merged
// in sets both. A range still holding these values has seen no row.
RecordingChunk::Range Empty() {
    RecordingChunk::Range r;
    r.low.fill(65535);
    r.high.fill(0);
    return r;
}

} // namespace

// The two vectors must be of equal length, row for row. With Leaf and Fanout both 4, for example,
// 50 rows would give levels of 13, 4 and 1 entries. Without rows there are no levels, and whole_
// stays the neutral range.
RecordingChunk::RecordingChunk(std::vector<double> seconds, std::vector<Counts> counts)
    : seconds_(std::move(seconds)), counts_(std::move(counts)), whole_(Empty()) {
    // Level 0 over Leaf rows, each level above over Fanout entries of the
    // one below, up to a level of one entry.
    const std::size_t n = counts_.size();
    // Rounded up, so a last entry that covers fewer than Leaf rows still gets its place.
    std::vector<Range> level((n + Leaf - 1) / Leaf, Empty());
    for (std::size_t i = 0; i < n; ++i) {
        Widen(counts_[i], level[i / Leaf].low, level[i / Leaf].high);
    }
    while (level.size() > 1) {
        std::vector<Range> up((level.size() + Fanout - 1) / Fanout, Empty());
        for (std::size_t i = 0; i < level.size(); ++i) {
            WidenRange(level[i], up[i / Fanout].low, up[i / Fanout].high);
        }
        levels_.push_back(std::move(level));
        level = std::move(up);
    }
    if (!level.empty()) {
        whole_ = level[0];
        levels_.push_back(std::move(level));
    }
}

std::size_t RecordingChunk::bytes() const {
    // Counts capacity rather than size, which is what the vectors really hold.
    std::size_t b =
        sizeof *this + seconds_.capacity() * sizeof(double) + counts_.capacity() * sizeof(Counts);
    for (const auto& level : levels_) {
        b += level.capacity() * sizeof(Range);
    }
    return b;
}

// Splits the stretch into a middle of whole upper entries and two ragged ends. With a Leaf of 4,
// rows 3 to 13 become row 3, the entries 1 and 2 (rows 4 to 11), and rows 12 and 13. The ends
// contain no whole upper entry, so their calls go straight to the loops below and the recursion
// stops.
void RecordingChunk::widenLevel(int level, std::size_t first, std::size_t last, Counts& low,
                                Counts& high) const {
    // [first, last) in units of level (-1: rows). The whole entries of the
    // level above go there; only the ends are visited here.
    const std::size_t factor = level < 0 ? Leaf : Fanout;
    const auto next = static_cast<std::size_t>(level + 1);
    if (next < levels_.size()) {
        // The first is rounded up and the last down, so an upper entry is used only if all of it
        // lies inside the stretch; otherwise rows outside would widen the result.
        const std::size_t upFirst = (first + factor - 1) / factor;
        const std::size_t upLast = last / factor;
        if (upFirst < upLast) {
            widenLevel(level, first, upFirst * factor, low, high);
            widenLevel(level + 1, upFirst, upLast, low, high);
            widenLevel(level, upLast * factor, last, low, high);
            return;
        }
    }
    if (level < 0) {
        for (std::size_t i = first; i < last; ++i) {
            Widen(counts_[i], low, high);
        }
    } else {
        const auto& entries = levels_[static_cast<std::size_t>(level)];
        for (std::size_t i = first; i < last; ++i) {
            WidenRange(entries[i], low, high);
        }
    }
}

// Only widens what low and high already hold, so several calls can be joined; the caller sets the
// neutral start.
void RecordingChunk::widen(std::size_t first, std::size_t last, Counts& low, Counts& high) const {
    if (first == 0 && last == size()) {
        WidenRange(whole_, low, high);
        return;
    }
    widenLevel(-1, first, last, low, high);
}

void RecordingTrace::append(std::shared_ptr<const RecordingChunk> chunk) {
    if (!chunk || chunk->size() == 0) {
        return;
    }
    // Each GroupChunks-th chunk opens a new group; until the next one opens, the last group goes
    // on widening.
    if (chunks_.size() % GroupChunks == 0) {
        groups_.push_back(Empty());
    }
    WidenRange(chunk->whole(), groups_.back().low, groups_.back().high);
    // The start is the size before this chunk is added: chunks of 100 and 50 rows start at 0 and
    // 100.
    starts_.push_back(size_);
    size_ += chunk->size();
    chunks_.push_back(std::move(chunk));
}

// The index must be below the trace's size. Although const, the method moves lastChunk_, which
// remembers where the last search ended.
std::size_t RecordingTrace::chunkOf(std::size_t i) const {
    // Sequential reads (a redraw's) stay in one chunk or move to the next.
    std::size_t c = lastChunk_;
    if (c < chunks_.size() && i >= starts_[c] && i < starts_[c] + chunks_[c]->size()) {
        return c;
    }
    if (c + 1 < chunks_.size() && i >= starts_[c + 1] &&
        i < starts_[c + 1] + chunks_[c + 1]->size()) {
        lastChunk_ = c + 1;
        return c + 1;
    }
    // The first start above i, less one, is the chunk that holds i: with starts 0, 100 and 150,
    // row 120 finds index 2 and so chunk 1. The first start is 0, so with any chunk present the
    // subtraction does not wrap.
    c = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) -
                                 starts_.begin()) -
        1;
    lastChunk_ = c;
    return c;
}

double RecordingTrace::seconds(std::size_t i) const {
    const std::size_t c = chunkOf(i);
    return chunks_[c]->seconds(i - starts_[c]);
}

const Counts& RecordingTrace::counts(std::size_t i) const {
    const std::size_t c = chunkOf(i);
    return chunks_[c]->counts(i - starts_[c]);
}

// Needs first < last and last within the trace: last - 1 would wrap for 0. Unlike widen(), it sets
// low and high afresh.
void RecordingTrace::extremes(std::size_t first, std::size_t last, Counts& low,
                              Counts& high) const {
    const RecordingChunk::Range empty = Empty();
    low = empty.low;
    high = empty.high;
    std::size_t a = chunkOf(first);
    const std::size_t b = chunkOf(last - 1);
    if (a == b) {
        chunks_[a]->widen(first - starts_[a], last - starts_[a], low, high);
        return;
    }
    chunks_[a]->widen(first - starts_[a], chunks_[a]->size(), low, high);
    chunks_[b]->widen(0, last - starts_[b], low, high);
    // The whole chunks between: by groups where a group lies inside.
    ++a;
    while (a < b) {
        // The group has to begin at a and end by b. With groups of 4, chunks 2 to 9 are read as
        // chunks 2 and 3, group 1, then chunks 8 and 9. A group still being filled is never used,
        // since chunk b comes after it.
        if (a % GroupChunks == 0 && a + GroupChunks <= b) {
            WidenRange(groups_[a / GroupChunks], low, high);
            a += GroupChunks;
        } else {
            WidenRange(chunks_[a]->whole(), low, high);
            ++a;
        }
    }
}

std::size_t RecordingTrace::bytes() const {
    std::size_t b = 0;
    for (const auto& c : chunks_) {
        b += c->bytes();
    }
    return b;
}

RecordingLoader::RecordingLoader(std::string path, std::string name, Follow follow)
    : path_(std::move(path)), name_(std::move(name)), follow_(follow), parser_(name_) {
    // Started in the body, when the members have been constructed, because run() uses them at
    // once.
    thread_ = std::thread([this] { run(); });
}

RecordingLoader::~RecordingLoader() {
    stop();
}

// The flag is set under the mutex, so waitPoll() cannot miss it between testing and going to
// sleep. The join waits for a read or parse in progress to end. A second call finds nothing to
// join, so the destructor may follow an explicit stop.
void RecordingLoader::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Gives false and leaves the update alone when nothing was published since the last call.
bool RecordingLoader::take(LoaderUpdate& update) {
    std::lock_guard lock(mutex_);
    if (!changed_) {
        return false;
    }
    changed_ = false;
    update.chunks.clear();
    // Swapped with an emptied vector, so each chunk is handed over once. The other fields are the
    // latest state, copied; chunks of several publishes pile up until they are taken.
    std::swap(update.chunks, shared_.chunks);
    update.format = shared_.format;
    update.meta = shared_.meta;
    update.devices = shared_.devices;
    update.firstTimestamps = shared_.firstTimestamps;
    update.hasCapture = shared_.hasCapture;
    update.bytesRead = shared_.bytesRead;
    update.fileSize = shared_.fileSize;
    update.rows = shared_.rows;
    update.error = shared_.error;
    update.errorLine = shared_.errorLine;
    update.lines = shared_.lines;
    update.notice = shared_.notice;
    update.following = shared_.following;
    update.done = shared_.done;
    return true;
}

// Called on the loader's thread. Chunks are built, ranges included, before the lock is taken, so
// take() waits only for the short copy.
void RecordingLoader::publish(bool sealAll) {
    std::vector<std::pair<int, std::shared_ptr<const RecordingChunk>>> sealed;
    for (Builder& b : builders_) {
        // A builder short of ChunkRows is left to grow unless sealAll is set; an empty one is
        // passed over, so no chunk without rows arises.
        if (b.seconds.empty() || (!sealAll && b.seconds.size() < ChunkRows)) {
            continue;
        }
        b.seconds.shrink_to_fit();
        b.counts.shrink_to_fit();
        sealed.emplace_back(b.device, std::make_shared<const RecordingChunk>(std::move(b.seconds),
                                                                             std::move(b.counts)));
        // A moved-from vector has no promised content; run() tests for empty to reserve anew.
        b.seconds = {};
        b.counts = {};
    }
    state_.format = parser_.format();
    state_.hasCapture = parser_.hasCapture();
    state_.bytesRead = parser_.consumed();
    state_.rows = parser_.rows();
    state_.lines = parser_.lines();
    // The first error stays; a later one does not replace it.
    if (parser_.failed() && state_.error.empty()) {
        state_.error = parser_.error();
        state_.errorLine = parser_.errorLine();
    }
    {
        std::lock_guard lock(mutex_);
        for (auto& s : sealed) {
            shared_.chunks.push_back(std::move(s));
        }
        // The meta and the boards only grow at the file's start: copied
        // while they still change.
        if (shared_.meta.size() != parser_.meta().size()) {
            shared_.meta = parser_.meta();
        }
        if (shared_.devices.size() != parser_.devices().size()) {
            shared_.devices = parser_.devices();
        }
        if (shared_.firstTimestamps.size() != state_.firstTimestamps.size()) {
            shared_.firstTimestamps = state_.firstTimestamps;
        }
        shared_.format = state_.format;
        shared_.hasCapture = state_.hasCapture;
        shared_.bytesRead = state_.bytesRead;
        shared_.fileSize = state_.fileSize;
        shared_.rows = state_.rows;
        shared_.error = state_.error;
        shared_.errorLine = state_.errorLine;
        shared_.lines = state_.lines;
        shared_.notice = state_.notice;
        shared_.following = state_.following;
        shared_.done = state_.done;
        changed_ = true;
    }
}

// True when the interval ran out, false when stop() was called.
bool RecordingLoader::waitPoll() {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, PollInterval, [this] { return stop_; });
}

void RecordingLoader::run() {
    // The one way to end with a result: marks the state done, then seals and publishes whatever
    // rows are left. An empty text means that there is no error, or that publish() fetches it from
    // the parser.
    const auto finishWith = [this](std::string error) {
        if (!error.empty() && state_.error.empty()) {
            state_.error = std::move(error);
        }
        state_.following = false;
        state_.done = true;
        publish(true);
    };
    // Without waiting for a writer, should the path be a FIFO: only regular
    // files are read.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        finishWith(name_ + ": " + std::strerror(errno));
        return;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        finishWith(name_ + ": not a regular file");
        return;
    }
    state_.fileSize = static_cast<std::uint64_t>(opened.st_size);
    std::vector<char> buffer(ReadBytes);
    std::vector<acquire::RecordingRow> rows;
    rows.reserve(ReadBytes / 200);
    std::uint64_t offset = 0;
    std::uint64_t reads = 0;
    bool following = false;
    const auto stopped = [this] {
        std::lock_guard lock(mutex_);
        return stop_;
    };
    while (!stopped()) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            finishWith(name_ + ": " + std::strerror(errno));
            break;
        }
        if (n > 0) {
            offset += static_cast<std::uint64_t>(n);
            // The file may have grown since fstat(), so the size shown must not fall behind what
            // was read.
            state_.fileSize = std::max(state_.fileSize, offset);
            rows.clear();
            parser_.feed({buffer.data(), static_cast<std::size_t>(n)}, rows);
            for (const acquire::RecordingRow& r : rows) {
                // One zero for all boards, so that the traces of a capture with several boards
                // stay aligned.
                if (!haveFirst_) {
                    haveFirst_ = true;
                    firstTimestamp_ = r.timestampMicros;
                }
                auto b = std::find_if(builders_.begin(), builders_.end(),
                                      [&](const Builder& x) { return x.device == r.device; });
                if (b == builders_.end()) {
                    // The very low last time lets the first row of a board pass the clamp below
                    // unchanged. The iterator is taken again, as push_back may move the elements.
                    builders_.push_back(Builder{r.device, {}, {}, -1e300});
                    b = builders_.end() - 1;
                    state_.firstTimestamps.emplace_back(r.device, r.timestampMicros);
                }
                if (b->seconds.empty()) {
                    b->seconds.reserve(ChunkRows);
                    b->counts.reserve(ChunkRows);
                }
                // A capture's seconds come from the timestamps: 250000 microseconds after the
                // first row is 0.25.
                double s = parser_.hasCapture()
                               ? static_cast<double>(r.timestampMicros - firstTimestamp_) / 1e6
                               : r.elapsed;
                // Keeps each board's times from running backwards: 1.0, 1.5, 1.4 is stored as 1.0,
                // 1.5, 1.5. The last time outlives sealing, so the order holds across chunks too.
                s = std::max(s, b->last);
                b->last = s;
                b->seconds.push_back(s);
                b->counts.push_back(r.counts);
                // Sealing here keeps chunks at ChunkRows rows even when one read brings more.
                // publish() empties the builder but does not move it, so b stays valid.
                if (b->seconds.size() >= ChunkRows) {
                    publish(false);
                }
            }
            if (parser_.failed()) {
                finishWith({});
                break;
            }
            // The progress, every few reads while the rest is read.
            if (++reads % 4 == 0) {
                publish(false);
            }
            continue;
        }
        // The end of what is there: the rows so far go to the window.
        if (!following) {
            // Decided once, at the first end of file. Auto follows only if the file was modified
            // within the last FreshSeconds.
            following = follow_ == Follow::Always;
            if (follow_ == Follow::Auto) {
                struct stat now {};
                ::fstat(fd, &now);
                following = std::time(nullptr) - now.st_mtime <= FreshSeconds;
            }
            if (!following) {
                rows.clear();
                parser_.finish(rows);
                finishWith({});
                break;
            }
        }
        state_.following = true;
        // Seals part-filled builders, so new rows show without waiting for a full chunk. Followed
        // recordings thus have chunks of unequal size, which is why a trace looks rows up by their
        // starts.
        publish(true);
        if (!waitPoll()) {
            break;
        }
        struct stat now {};
        struct stat named {};
        // The descriptor keeps pointing at the file first opened, so the path is looked up again
        // and its inode and device compared.
        if (::fstat(fd, &now) != 0 || ::stat(path_.c_str(), &named) != 0 ||
            named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
            state_.notice = name_ + " was replaced or removed: no longer followed";
            finishWith({});
            break;
        }
        // Reading on from beyond the new end would only ever find the end of the file.
        if (static_cast<std::uint64_t>(now.st_size) < offset) {
            state_.notice = name_ + " was truncated: no longer followed";
            finishWith({});
            break;
        }
        state_.fileSize = static_cast<std::uint64_t>(now.st_size);
    }
    ::close(fd);
    // Reached undone only when stop() ended the loop or the wait; the rows read so far are still
    // handed over.
    if (!state_.done) {
        // Stopped from outside.
        state_.following = false;
        state_.done = true;
        publish(true);
    }
}

} // namespace monitor

namespace monitor {

OpenedRecording::OpenedRecording(const std::string& path, const std::string& name,
                                 RecordingLoader::Follow follow)
    : loader_(path, name, follow) {}

// Called repeatedly by the owner; true means that something changed. A board's trace is made when
// its first chunk arrives, which also sets the order of the traces.
bool OpenedRecording::poll() {
    if (!loader_.take(state_)) {
        return false;
    }
    for (auto& [device, chunk] : state_.chunks) {
        auto t = std::find_if(traces_.begin(), traces_.end(),
                              [&](const auto& x) { return x->device() == device; });
        if (t == traces_.end()) {
            traces_.push_back(std::make_unique<RecordingTrace>(device));
            t = traces_.end() - 1;
        }
        (*t)->append(std::move(chunk));
    }
    state_.chunks.clear();
    return true;
}

// Null until a chunk of that board has been polled. The traces are held by unique_ptr, so a
// pointer given out stays valid when another board is added.
const RecordingTrace* OpenedRecording::trace(int device) const {
    for (const auto& t : traces_) {
        if (t->device() == device) {
            return t.get();
        }
    }
    return nullptr;
}

std::size_t OpenedRecording::bytes() const {
    std::size_t b = 0;
    for (const auto& t : traces_) {
        b += t->bytes();
    }
    return b;
}

} // namespace monitor
