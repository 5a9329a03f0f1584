// Publishing a command's output to an MQTT broker (--publish): every line the
// command writes becomes one message, queued in memory and sent by
// libmosquitto's own network thread, so that a broker that goes away or is
// slow never stops or slows the run. The protocol is libmosquitto's; this is
// the URL, the bounded queue and the bookkeeping of what the broker has
// acknowledged.
#pragma once

#include "options.h"
#include "output.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

struct mosquitto;

namespace CLI {
class App;
}

namespace vcli {

// --publish and its options, on a command that takes snapshots over time
// (read, stats); json becomes the default format when --publish is given.
void AddPublishOptions(CLI::App* sub, Options& o);

// What --help says of publishing, after the command's own text.
extern const char* const PublishFooter;

// mqtt://[USER@]HOST[:PORT]/TOPIC or mqtts://... (TLS). HOST is a name, an
// IPv4 address or an IPv6 address in brackets; PORT 1 to 65535 (default 1883,
// 8883 for mqtts); TOPIC the rest of the URL, slashes included, without the
// wildcards + and #.
struct MqttUrl {
    bool tls = false;
    std::string user; // empty: none
    std::string host;
    int port = 0;
    std::string topic;
};

// The URL, or why it is refused (never with a password in it: one written in
// the URL is refused without being repeated).
struct MqttUrlParse {
    std::optional<MqttUrl> url;
    std::string error;
};
MqttUrlParse ParseMqttUrl(std::string_view text);

// One message to publish.
struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retain = false;
};

// The messages not yet acknowledged, oldest first, at most capacity of them:
// the first ones are in flight (handed to the network thread), the rest wait.
// A message stays counted until the broker acknowledged it. When the queue is
// full a new message drops the oldest waiting one (the ones in flight are the
// network thread's already); when every message is in flight, it drops the new
// one. Not thread-safe: the Publisher holds its lock around each call.
class MessageQueue {
public:
    explicit MessageQueue(std::size_t capacity) : capacity_(capacity) {}

    // Adds a message at the end; true when a message was dropped for it.
    bool push(MqttMessage message);
    // The oldest waiting message, now in flight: its sequence number and its
    // content (moved out: the queue keeps only its place). None when nothing waits.
    std::optional<std::pair<std::uint64_t, MqttMessage>> take();
    // The in-flight message seq got the id mid from the network thread.
    void sentAs(std::uint64_t seq, int mid);
    // The broker acknowledged mid (it may come before sentAs).
    void acknowledged(int mid);
    // seq needs no acknowledgement (QoS 0, once handed over).
    void done(std::uint64_t seq);
    // seq was refused by the network thread for good: counted as dropped.
    void reject(std::uint64_t seq);
    // The latest message taken could not be handed over: it waits again,
    // first in line, with its content.
    void giveBack(std::uint64_t seq, MqttMessage message);

    std::size_t size() const { return entries_.size(); }
    std::size_t inFlight() const { return inFlight_; }
    std::size_t waiting() const { return entries_.size() - inFlight_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    struct Entry {
        std::uint64_t seq = 0;
        MqttMessage message;
        int mid = -1;
        bool acked = false;
    };
    void popAcknowledged();
    Entry* inFlightEntry(std::uint64_t seq);

    std::size_t capacity_;
    std::deque<Entry> entries_;
    std::size_t inFlight_ = 0;
    std::uint64_t nextSeq_ = 0;
    std::uint64_t dropped_ = 0;
    std::unordered_map<int, std::uint64_t> byMid_; // in flight: mid to seq
    std::vector<int> early_;                       // acknowledgements that came before their sentAs
};

// What --publish and its options ask for.
struct PublishSettings {
    MqttUrl url;
    std::string cafile; // mqtts: the CA the broker's certificate is checked against
    int qos = 1;
    std::size_t queue = 100000;
    std::chrono::nanoseconds flushTimeout = std::chrono::seconds(10);
    bool severalBoards = false; // each board's lines on TOPIC/DEVICE
};

// --queue N: at most this many messages.
inline constexpr std::uint64_t MaxQueue = 100'000'000;
// --flush-timeout TIME: as --duration, or 0 (no wait).
std::optional<std::chrono::nanoseconds> ParseFlushTimeout(std::string_view text);

// The settings the command line gives (each word was checked while parsing).
PublishSettings PublishSettingsOf(const Options& o, bool severalBoards);

// A connection to the broker for one run, with its queue. publish() is what
// the run calls: it only takes the queue's lock for the push, never waits on
// the network. The connection is made in the background (a broker that cannot
// be reached yet is not an error: the run goes on, queueing), and made again
// with backoff whenever it is lost.
class Publisher {
public:
    // The publisher, or the exit status (and the line saying why on stderr)
    // when it cannot even start (a CA file that cannot be read, a host name
    // that does not resolve).
    static std::unique_ptr<Publisher> Start(Context& cx, const PublishSettings& settings,
                                            int& status);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Each whole line of lines (without its line end) as one message, on
    // TOPIC, or on TOPIC/DEVICE for board's lines when several boards are read.
    // ExitFailure once the broker refused the connection (said once on stderr).
    std::optional<int> publish(Context& cx, std::string_view lines,
                               std::optional<std::int32_t> board);
    // One message on TOPIC/SUFFIX, retained by the broker.
    std::optional<int> publishRetained(Context& cx, std::string_view suffix, std::string payload);

    // The end of the run: waits up to the flush timeout for the queue to be
    // acknowledged (a stop signal besides the one that ended the run, if any,
    // cuts the wait short), disconnects, and tells what was lost. status is
    // the run's; the result is ExitFailure instead of ExitOk when a message
    // was lost or the broker refused the connection.
    int finish(Context& cx, int status, int stopFd);

private:
    explicit Publisher(const PublishSettings& settings);
    void send();
    std::optional<int> refusal(Context& cx);
    std::string topicOf(std::optional<std::int32_t> board) const;

    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    PublishSettings settings_;
    std::size_t window_; // the most messages in flight at once
    mosquitto* mosq_ = nullptr;
    bool loopStarted_ = false;
    std::thread sender_;

    std::mutex mutex_;
    std::condition_variable changed_;
    MessageQueue queue_;
    bool connected_ = false;
    bool everConnected_ = false;
    // After a reconnection, libmosquitto sends the messages in flight again;
    // new ones wait until those are acknowledged, so the order holds.
    bool resending_ = false;
    bool quit_ = false;
    bool senderWaits_ = false; // the sender thread waits for a change
    bool flushing_ = false;    // finish() waits for the queue to empty
    int refused_ = 0;          // the broker's reason code when it refused the connection
    bool refusalSaid_ = false;
    std::string lastError_;
};

} // namespace vcli
