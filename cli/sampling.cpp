#include "sampling.h"

#include "board_text.h"
#include "cli.h"
#include "mqtt.h"
#include "printable.h"
#include "slot_wait.h"

#include <vordaq/vordaq.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#ifndef VORDAQ_VERSION
#define VORDAQ_VERSION "unknown"
#endif

namespace vcli {

using namespace std::chrono;

namespace {

// One board's read of one tick.
struct Snapshot {
    std::uint32_t result = 0;
    std::uint32_t received = 0;
    std::array<std::uint8_t, c2::R_AD.length> reply{};
    system_clock::time_point time{};
    steady_clock::time_point tick{};
};

void TakeSnapshot(std::int32_t device, Snapshot& s) {
    s.result = ReadC2(device, c2::R_AD, s.reply.data(), s.received);
    s.time = system_clock::now();
    s.tick = steady_clock::now();
}

// One thread per board, so that the boards of a tick are read at the same
// time and a slow board does not delay the others' reads. readAll() starts
// every board's read and returns when all have answered.
class BoardReaders {
public:
    explicit BoardReaders(const std::vector<std::int32_t>& devices) : snapshots_(devices.size()) {
        // The threads take no stop signal: it goes to the main thread, whose
        // wait between ticks it ends.
        sigset_t block;
        sigset_t old;
        sigemptyset(&block);
        for (const int signal : StopSignals::Caught) {
            sigaddset(&block, signal);
        }
        pthread_sigmask(SIG_BLOCK, &block, &old);
        for (std::size_t i = 0; i < devices.size(); ++i) {
            threads_.emplace_back([this, i, device = devices[i]] { work(i, device); });
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    ~BoardReaders() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        start_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    BoardReaders(const BoardReaders&) = delete;
    BoardReaders& operator=(const BoardReaders&) = delete;

    const std::vector<Snapshot>& readAll() {
        std::unique_lock lock(mutex_);
        pending_ = threads_.size();
        ++generation_;
        start_.notify_all();
        done_.wait(lock, [this] { return pending_ == 0; });
        return snapshots_;
    }

private:
    void work(std::size_t i, std::int32_t device) {
        std::uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        while (true) {
            start_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_) {
                return;
            }
            seen = generation_;
            lock.unlock();
            TakeSnapshot(device, snapshots_[i]);
            lock.lock();
            if (--pending_ == 0) {
                done_.notify_one();
            }
        }
    }

    std::vector<Snapshot> snapshots_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    std::uint64_t generation_ = 0;
    std::size_t pending_ = 0;
    bool quit_ = false;
};

std::string SecondsText(std::optional<nanoseconds> value) {
    if (!value) {
        return "null";
    }
    // The shortest text that reads back as the same number, without an
    // exponent: 0.0005, 3600.
    char buffer[64];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value->count()) / 1e9,
                      std::chars_format::fixed);
    return std::string(buffer, r.ptr);
}

// The one line that tells a paced run's skipped slots, so that a log short
// of lines says why; nothing when none were.
void ReportSkipped(Context& cx, std::uint64_t skipped) {
    if (skipped == 0) {
        return;
    }
    cx.message(std::to_string(skipped) + (skipped == 1 ? " slot skipped" : " slots skipped"));
}

void FillRecord(acquire::Record& record, const Snapshot& s, steady_clock::time_point first) {
    record.time = s.time;
    record.elapsed = duration_cast<microseconds>(s.tick - first);
    for (std::size_t i = 0; i < record.counts.size(); ++i) {
        record.counts[i] = board::CountAt(s.reply, i);
    }
}

} // namespace

std::vector<std::int32_t> DevicesOf(const Options& o) {
    return o.devices.empty() ? std::vector<std::int32_t>{o.device} : o.devices;
}

std::optional<int> CheckBoards(Context& cx, const std::vector<std::int32_t>& devices,
                               std::vector<BoardInfo>& boards) {
    boards.assign(devices.size(), BoardInfo{});
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (auto status = CheckBoard(cx, devices[i], boards[i], devices.size() > 1)) {
            return status;
        }
    }
    return std::nullopt;
}

acquire::Limits LimitsOf(const Options& o) {
    acquire::Limits limits;
    limits.interval = o.interval;
    limits.count = o.count;
    limits.duration = o.duration;
    return limits;
}

RunSetup::RunSetup(const Context& cx) : devices_(DevicesOf(cx.options)) {}

RunSetup::~RunSetup() = default;

std::optional<int> RunSetup::prepare(Context& cx) {
    if (auto status = CheckBoards(cx, devices_, boards_)) {
        return status;
    }
    file_.emplace(cx.options.output);
    if (auto status = UseOutputFile(cx, *file_)) {
        return status;
    }
    if (!cx.options.publish.empty()) {
        int status = ExitOk;
        publisher_ =
            Publisher::Start(cx, PublishSettingsOf(cx.options, devices_.size() > 1), status);
        if (!publisher_) {
            return status;
        }
        cx.publisher = publisher_.get();
        // Publishing, stdout stays quiet; a -o file is the local copy.
        cx.writesOut = !cx.options.output.empty();
    }
    stop_.emplace();
    cx.out.stopOn(stop_->wakeFd());
    // The lines of a tick may wait to go out with the next ones (Sink::hold);
    // RunSnapshots writes them before it waits for a slot and at its end.
    cx.out.hold();
    return std::nullopt;
}

int RunSetup::finish(Context& cx, int status) {
    if (!publisher_) {
        return status;
    }
    status = publisher_->finish(cx, status, stop_ ? stop_->wakeFd() : -1);
    cx.publisher = nullptr;
    publisher_.reset();
    return status;
}

std::optional<int> RunSetup::publishMeta(Context& cx, system_clock::time_point started,
                                         std::optional<system_clock::time_point> triggered) {
    if (!publisher_) {
        return std::nullopt;
    }
    std::string payload = JsonLine(MetaObjectOf(cx, boards_, started, triggered));
    payload.pop_back();
    return publisher_->publishRetained(cx, "meta", std::move(payload));
}

OutputFile::OutputFile(const std::string& path)
    : fd_(path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::optional<int> UseOutputFile(Context& cx, const OutputFile& file) {
    const std::string& path = cx.options.output;
    if (path.empty()) {
        return std::nullopt;
    }
    if (file.fd() < 0) {
        cx.message("cannot open '" + board::Printable(path) + "': " + std::strerror(errno));
        return ExitFailure;
    }
    cx.out = Sink(file.fd());
    cx.outputName = path;
    return std::nullopt;
}

JsonValue MetaObject(const std::vector<BoardInfo>& boards, system_clock::time_point started,
                     std::optional<nanoseconds> interval, std::optional<std::uint64_t> count,
                     std::optional<nanoseconds> duration) {
    const auto device = [](const BoardInfo& b) {
        return b.index >= 0 ? JsonValue(b.index) : JsonValue(nullptr);
    };
    JsonValue meta = JsonValue::object();
    const auto board = [&](JsonValue& to, const BoardInfo& b) {
        to["device"] = device(b);
        to["product_id"] = Hex4(b.productId);
        to["name"] = b.name;
        to["compatible"] = b.compatible;
    };
    if (boards.size() == 1) {
        board(meta, boards.front());
    } else {
        JsonValue list = JsonValue::array();
        for (const BoardInfo& b : boards) {
            JsonValue entry = JsonValue::object();
            board(entry, b);
            list.push_back(entry);
        }
        meta["boards"] = list;
    }
    meta["vordaq"] = VORDAQ_VERSION;
    meta["started"] = acquire::IsoTimestamp(started);
    meta["interval_s"] =
        interval ? JsonValue(static_cast<double>(interval->count()) / 1e9) : JsonValue(nullptr);
    meta["count"] = count ? JsonValue(*count) : JsonValue(nullptr);
    meta["duration_s"] =
        duration ? JsonValue(static_cast<double>(duration->count()) / 1e9) : JsonValue(nullptr);
    return meta;
}

std::uint64_t PreOf(const Options& o) {
    return o.preText.empty() ? 0 : *ParseDecimal(o.preText, UINT64_MAX);
}

namespace {

// A triggered read's keys: its trigger as given, the snapshots kept before
// it and the trigger snapshot's time.
void AddTriggerKeys(JsonValue& meta, const Options& o,
                    std::optional<system_clock::time_point> triggered) {
    if (o.triggerText.empty()) {
        return;
    }
    meta["trigger"] = o.triggerText;
    meta["pre"] = PreOf(o);
    meta["triggered"] =
        triggered ? JsonValue(acquire::IsoTimestamp(*triggered)) : JsonValue(nullptr);
}

} // namespace

JsonValue MetaObjectOf(const Context& cx, const std::vector<BoardInfo>& boards,
                       system_clock::time_point started,
                       std::optional<system_clock::time_point> triggered) {
    const Options& o = cx.options;
    const std::optional<nanoseconds> interval =
        o.paced ? std::optional<nanoseconds>(o.interval) : std::nullopt;
    JsonValue meta = MetaObject(boards, started, interval, o.count, o.duration);
    AddTriggerKeys(meta, o, triggered);
    if (!o.label.empty()) {
        meta["label"] = o.label;
    }
    return meta;
}

std::string MetaLines(const Context& cx, const std::vector<BoardInfo>& boards,
                      system_clock::time_point started,
                      std::optional<system_clock::time_point> triggered) {
    if (cx.format() == acquire::Format::Influx) {
        return {}; // line protocol has no comment lines
    }
    if (cx.format() == acquire::Format::Json) {
        return JsonLine(JsonValue{{"meta", MetaObjectOf(cx, boards, started, triggered)}});
    }
    const Options& o = cx.options;
    const char* eol = cx.format() == acquire::Format::Csv ? "\r\n" : "\n";
    std::string text;
    const auto line = [&](const char* key, const std::string& value) {
        text += "# ";
        text += key;
        text += ": ";
        text += value;
        text += eol;
    };
    for (const BoardInfo& b : boards) {
        line("device", b.index >= 0 ? std::to_string(b.index) : "null");
        line("product_id", Hex4(b.productId));
        line("name", board::Printable(b.name));
        line("compatible", TrueFalse(b.compatible));
    }
    line("vordaq", VORDAQ_VERSION);
    line("started", acquire::IsoTimestamp(started));
    line("interval_s", o.paced ? SecondsText(o.interval) : "null");
    line("count", o.count ? std::to_string(*o.count) : "null");
    line("duration_s", SecondsText(o.duration));
    if (!o.triggerText.empty()) {
        line("trigger", board::Printable(o.triggerText));
        line("pre", std::to_string(PreOf(o)));
        line("triggered", triggered ? acquire::IsoTimestamp(*triggered) : "null");
    }
    if (!o.label.empty()) {
        line("label", board::Printable(o.label));
    }
    return text;
}

int RunSnapshots(Context& cx, const std::vector<std::int32_t>& devices,
                 const acquire::Limits& limits, const StopSignals& stop,
                 const TickHandler& onTick) {
    acquire::Pacer pacer(limits);
    // This thread waits for the slots: woken within a microsecond of each.
    const acquire::FineTimerSlack slack;
    const bool several = devices.size() > 1;
    // A run over by its count, its duration or a stop signal (one that
    // came while the output could take nothing included) reports its
    // skipped slots; one ended by a failure, or by its reader going away,
    // does not.
    // The lines held back go out first, however the run ends (a write that
    // fails then ends it as any write does).
    const auto finish = [&](int status) {
        if (auto written = cx.flush()) {
            return *written;
        }
        if (status == ExitOk || (StopSignalNumber() != 0 && status == 128 + StopSignalNumber())) {
            ReportSkipped(cx, pacer.skipped());
        }
        return status;
    };
    // A run that ends by a board's failure: the lines before it, then its line.
    const auto failed = [&](auto report) {
        if (auto written = cx.flush()) {
            return *written;
        }
        return report();
    };

    std::optional<BoardReaders> readers;
    if (several) {
        readers.emplace(devices);
    }
    // The tick's records, one per board read; capacity kept from tick to tick.
    std::vector<acquire::Record> records;
    records.reserve(devices.size());
    Snapshot single;
    steady_clock::time_point first{};
    const auto start = steady_clock::now();
    while (true) {
        const auto slot = pacer.next(steady_clock::now() - start);
        if (!slot) {
            break;
        }
        // A paced run waits for its slot with nothing held back, so each
        // line goes out when it is taken.
        if (pacer.taken() > 1 && limits.interval.count() > 0) {
            if (auto written = cx.flush()) {
                return *written;
            }
        }
        if (pacer.taken() > 1 && !stop.SleepUntil(start + pacer.dueAt(*slot))) {
            break;
        }
        if (StopSignalNumber() != 0) {
            break;
        }
        if (!several) {
            TakeSnapshot(devices.front(), single);
            if (single.result != 0) {
                if (single.result == VORDAQ_ERR_INTERRUPTED && StopSignalNumber() != 0) {
                    break; // the signal that ends the run cut the transfer short
                }
                return failed([&] { return cx.fail(single.result); });
            }
            if (single.received < single.reply.size()) {
                return failed([&] { return cx.shortReply(single.received, c2::R_AD.length); });
            }
            if (pacer.taken() == 1) {
                first = single.tick;
            }
            records.resize(1);
            records.front().device = devices.front();
            FillRecord(records.front(), single, first);
            if (auto status = onTick(records)) {
                return finish(*status);
            }
            continue;
        }

        const std::vector<Snapshot>& snapshots = readers->readAll();
        if (pacer.taken() == 1) {
            first = snapshots.front().tick;
            for (const Snapshot& s : snapshots) {
                first = std::min(first, s.tick);
            }
        }
        records.clear();
        bool anyFailed = false;
        for (std::size_t i = 0; i < snapshots.size(); ++i) {
            const Snapshot& s = snapshots[i];
            if (s.result != 0 || s.received < s.reply.size()) {
                anyFailed = true;
                continue;
            }
            acquire::Record& record = records.emplace_back();
            record.device = devices[i];
            FillRecord(record, s, first);
        }
        if (!records.empty()) {
            if (auto status = onTick(records)) {
                return finish(*status);
            }
        }
        if (anyFailed) {
            if (auto written = cx.flush()) {
                return *written;
            }
            for (std::size_t i = 0; i < snapshots.size(); ++i) {
                const Snapshot& s = snapshots[i];
                const std::string board = BoardPrefix(devices[i]);
                if (s.result != 0) {
                    cx.message(board + ErrorDescription(s.result));
                } else if (s.received < s.reply.size()) {
                    cx.message(board + "the board sent " + std::to_string(s.received) + " of " +
                               std::to_string(c2::R_AD.length) + " bytes");
                }
            }
            return ExitFailure;
        }
    }
    return finish(StopSignalNumber() != 0 ? 128 + StopSignalNumber() : ExitOk);
}

} // namespace vcli
