/*
 * Publishes the client's output lines to an MQTT broker without holding up the run. publish() and
 * publishRetained() only queue messages under mutex_; a sender thread hands them on in order to
 * libmosquitto, whose own thread does the network and reports back through the callbacks.
 * MessageQueue keeps an entry for a message until it is acknowledged or, at QoS 0, handed over.
 * Start() comes first and finish() last: it waits for the acknowledgements, ends both threads and
 * turns lost messages into an exit status. The first part of the code checks the URL and the
 * options and makes the settings from them.
 */
#include "mqtt.h"

#include "cli.h"
#include "options.h"
#include "printable.h"

#include <CLI/CLI.hpp>
#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

namespace vcli {

using namespace std::chrono;

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// count as below 0x20. With it, bytes from 0x80 up pass.
bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Looks at the characters only, so names and IPv4 addresses pass alike; whether the host exists
// shows when connecting.
bool HostName(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

// Tests the characters, not the form of the address. The dot is there for an IPv4 part at the end.
bool Ipv6Address(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') ||
               c == ':' || c == '.';
    });
}

// The stop signals stay with the main thread: the network threads started
// while they are blocked never take one.
class SignalsBlocked {
public:
    // A new thread inherits the mask of the thread that creates it, so the signals must be blocked
    // before the creation. The old mask is kept and put back whole, so a signal that was blocked
    // before stays blocked.
    SignalsBlocked() {
        sigset_t block;
        sigemptyset(&block);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&block, signal);
        }
        pthread_sigmask(SIG_BLOCK, &block, &old_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t old_{};
};

// The most messages handed to libmosquitto before their PUBACK: enough to
// keep a loopback or LAN connection busy, few enough that a reconnection
// sends little again.
constexpr std::size_t InFlightWindow = 256;

// Seconds between the pings that keep an idle connection open.
constexpr int KeepAlive = 30;

std::string Count(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

MqttUrlParse ParseMqttUrl(std::string_view text) {
    MqttUrlParse result;
    MqttUrl url;
    const auto refuse = [&](std::string why) {
        result.error = std::move(why);
        return result;
    };
    if (text.starts_with("mqtt://")) {
        text.remove_prefix(7);
    } else if (text.starts_with("mqtts://")) {
        url.tls = true;
        text.remove_prefix(8);
    } else {
        return refuse("not an MQTT URL: mqtt://HOST[:PORT]/TOPIC or mqtts://HOST[:PORT]/TOPIC");
    }
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos || slash + 1 == text.size()) {
        return refuse("the URL names no topic: mqtt://HOST[:PORT]/TOPIC");
    }
    std::string_view authority = text.substr(0, slash);
    const std::string_view topic = text.substr(slash + 1);
    // The last @ is the separator, so an extra one lands in the user name and is refused there:
    // a@b@host gives the user a@b.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        if (user.find(':') != std::string_view::npos) {
            // Said without the word itself: it holds the password.
            return refuse("a password in the URL is refused (a command line shows in the process "
                          "list): name the user only (mqtt://USER@HOST/TOPIC) and set the "
                          "password in VORDAQ_MQTT_PASSWORD");
        }
        if (user.empty() || HasControl(user) || user.find('@') != std::string_view::npos) {
            return refuse("the URL's user name is empty or not valid");
        }
        url.user = user;
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    // An IPv6 address needs its brackets because its own colons would be taken for the port's.
    // close counts from the opening bracket, so close - 1 characters lie between the two. Behind
    // the closing one, only a colon and a port may follow.
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || !Ipv6Address(authority.substr(1, close - 1))) {
            return refuse("'" + board::Printable(authority) + "' is not a host");
        }
        url.host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return refuse("'" + board::Printable(authority) + "' is not a host");
            }
            port = after.substr(1);
            if (port.empty()) {
                return refuse("the URL's port is empty");
            }
        }
    } else {
        // Without a colon find() gives npos, and substr() takes the whole authority as the host.
        const std::size_t colon = authority.find(':');
        const std::string_view host = authority.substr(0, colon);
        if (!HostName(host)) {
            return refuse("'" + board::Printable(host) + "' is not a host name or address");
        }
        url.host = host;
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) {
                return refuse("the URL's port is empty");
            }
        }
    }
    // The scheme chooses the default; a port in the URL replaces it below.
    url.port = url.tls ? 8883 : 1883;
    if (!port.empty()) {
        const auto n = ParseDecimal(port, 65535);
        // The bound given to ParseDecimal() is the upper one only, so 0 needs its own test.
        if (!n || *n == 0) {
            return refuse("'" + board::Printable(port) +
                          "' is not a port from 1 to 65535 in decimal digits");
        }
        url.port = static_cast<int>(*n);
    }
    if (topic.find_first_of("+#") != std::string_view::npos) {
        return refuse("the topic '" + board::Printable(topic) +
                      "' holds a wildcard (+ or #), which only a subscription may");
    }
    // An MQTT topic can have at most 65535 bytes. The lower limit leaves room for what is appended
    // later, the board's index or "meta".
    if (HasControl(topic) || topic.size() > 65000) {
        return refuse("the topic '" + board::Printable(topic) + "' is not valid");
    }
    url.topic = topic;
    result.url = std::move(url);
    return result;
}

// A bare 0 is taken here, ahead of ParseDuration(), and means no waiting: finish() finds its
// deadline reached at the first look.
std::optional<std::chrono::nanoseconds> ParseFlushTimeout(std::string_view text) {
    if (text == "0") {
        return std::chrono::nanoseconds(0);
    }
    return ParseDuration(text);
}

// Call it only with --publish given and the command line accepted: the optionals are dereferenced
// untested, which relies on the validators of AddPublishOptions() having passed the same texts. An
// empty text means the option was not given, and the default in PublishSettings stays.
PublishSettings PublishSettingsOf(const Options& o, bool severalBoards) {
    PublishSettings s;
    s.url = *ParseMqttUrl(o.publish).url;
    s.cafile = o.cafile;
    if (!o.qosText.empty()) {
        s.qos = static_cast<int>(*ParseDecimal(o.qosText, 1));
    }
    if (!o.queueText.empty()) {
        s.queue = static_cast<std::size_t>(*ParseDecimal(o.queueText, MaxQueue));
    }
    if (!o.flushTimeoutText.empty()) {
        s.flushTimeout = *ParseFlushTimeout(o.flushTimeoutText);
    }
    s.severalBoards = severalBoards;
    return s;
}

const char* const PublishFooter =
    "\n"
    "--publish mqtt://[USER@]HOST[:PORT]/TOPIC sends every line written, without\n"
    "its line end, as one MQTT message on TOPIC (on TOPIC/DEVICE, DEVICE the\n"
    "board's index, when several boards are read); json is then the default\n"
    "format (unless -o FILE's extension names one). stdout stays quiet while\n"
    "publishing; -o FILE is written as well, the complete local copy whatever\n"
    "the broker does (-o /dev/stdout to see it).\n"
    "--meta publishes the meta object once, retained, on TOPIC/meta. mqtts://\n"
    "(port 8883 by default) is TLS: the broker's certificate is checked against\n"
    "--cafile (default: the system's CAs), and its name against HOST. A user name\n"
    "goes in the URL (mqtt://station1@host/lab), its password only in the\n"
    "environment variable VORDAQ_MQTT_PASSWORD: a password in the URL is refused\n"
    "(exit 2). The broker may be away at the start or go away during the run:\n"
    "messages wait in memory (at most --queue N, the oldest dropped when full)\n"
    "while the client connects again, and go out in order; the run itself is\n"
    "never held up. At the end the client waits up to --flush-timeout for the\n"
    "broker to acknowledge them (a second Ctrl-C ends the wait). A message lost\n"
    "(dropped, or not acknowledged in time) or a refused login: exit 1, with\n"
    "one line on stderr saying how many or why.";

// The validators only check; the texts are stored as typed and parsed again in
// PublishSettingsOf(). CLI11 takes an empty string from a validator as acceptance, so the error of
// ParseMqttUrl() can be returned as it is. o is held by reference and must outlive the parsing.
void AddPublishOptions(CLI::App* sub, Options& o) {
    sub->add_option("--publish", o.publish,
                    "also publish each line to an MQTT broker at URL: "
                    "mqtt://[USER@]HOST[:PORT]/TOPIC or mqtts://...")
        ->type_name("URL")
        ->check(CLI::Validator([](std::string& value) { return ParseMqttUrl(value).error; }, "",
                               "mqtt-url"));
    sub->add_option("--cafile", o.cafile,
                    "mqtts: the CA certificate (PEM) the broker's certificate is checked "
                    "against (default: the system's CAs)")
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](std::string& value) {
                if (value.empty()) {
                    return std::string("an empty file name");
                }
                return std::string();
            },
            "", "file"));
    sub->add_option("--qos", o.qosText,
                    "the MQTT quality of service: 0 (at most once) or 1 (at least once, "
                    "each message kept until the broker acknowledges it) (default 1)")
        ->type_name("QOS")
        ->check(CLI::IsMember({"0", "1"}));
    sub->add_option("--queue", o.queueText,
                    "messages kept in memory while the broker does not take them, 1 to " +
                        std::to_string(MaxQueue) +
                        "; when full, the oldest is dropped "
                        "(default 100000)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& value) {
                // ParseDecimal() sees to the upper bound; a queue of 0, which could hold no
                // message, is refused here.
                const auto n = ParseDecimal(value, MaxQueue);
                return n && *n >= 1
                           ? std::string()
                           : "'" + board::Printable(value) + "' is not a number from 1 to " +
                                 std::to_string(MaxQueue) + " in decimal digits";
            },
            "", "queue"));
    sub->add_option("--flush-timeout", o.flushTimeoutText,
                    "how long the end of the run waits for the broker to acknowledge what is "
                    "queued, as --duration, or 0 (default 10s)")
        ->type_name("TIME")
        ->check(CLI::Validator(
            [](std::string& value) {
                return ParseFlushTimeout(value) ? std::string()
                                                : "'" + board::Printable(value) +
                                                      "' is not 0 or a duration in seconds, or "
                                                      "with a unit ms, s, min or h (10s)";
            },
            "", "flush-timeout"));
    // Runs when the subcommand's options have been read, so the checks hold in whatever order they
    // were typed. A CLI11 App keeps one such callback: setting another on sub would replace this
    // one.
    sub->parse_complete_callback([sub, &o] {
        for (const char* name : {"--cafile", "--qos", "--queue", "--flush-timeout"}) {
            if (o.publish.empty() && sub->count(name) > 0) {
                throw CLI::ValidationError(name, "only with --publish");
            }
        }
        if (!o.cafile.empty() && !o.publish.starts_with("mqtts://")) {
            throw CLI::ValidationError("--cafile", "only an mqtts:// URL takes a CA file");
        }
    });
}

// ---- MessageQueue ----

bool MessageQueue::push(MqttMessage message) {
    // The messages in flight stand first in entries_, the waiting ones after them, with inFlight_
    // as the border. A full queue gives up its oldest waiting message, since one in flight may
    // have reached the broker already. With a capacity of 3 holding A in flight and B and C
    // waiting, pushing D drops B and leaves A, C, D. A result of true means that a message was
    // lost, be it an old one or the new one.
    bool dropped = false;
    if (entries_.size() >= capacity_) {
        ++dropped_;
        if (waiting() == 0) {
            return true; // every message is in flight: the new one goes
        }
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(inFlight_));
        dropped = true;
    }
    Entry& entry = entries_.emplace_back();
    entry.seq = nextSeq_++;
    entry.message = std::move(message);
    return dropped;
}

// Moves the border on by one. The entry stays in the queue as in flight, but its message moves to
// the caller, who has to settle the number later with sentAs(), done(), reject() or giveBack().
std::optional<std::pair<std::uint64_t, MqttMessage>> MessageQueue::take() {
    if (waiting() == 0) {
        return std::nullopt;
    }
    Entry& entry = entries_[inFlight_++];
    return std::make_pair(entry.seq, std::move(entry.message));
}

MessageQueue::Entry* MessageQueue::inFlightEntry(std::uint64_t seq) {
    if (entries_.empty() || seq < entries_.front().seq) {
        return nullptr;
    }
    const std::uint64_t at = seq - entries_.front().seq;
    return at < inFlight_ ? &entries_[static_cast<std::size_t>(at)] : nullptr;
}

// The PUBACK can arrive on the network thread before the sender gets here with the ID.
// acknowledged() has then left the ID in early_, and the entry is settled at once without entering
// byMid_.
void MessageQueue::sentAs(std::uint64_t seq, int mid) {
    Entry* entry = inFlightEntry(seq);
    if (entry == nullptr) {
        return;
    }
    entry->mid = mid;
    const auto early = std::find(early_.begin(), early_.end(), mid);
    if (early != early_.end()) {
        early_.erase(early);
        entry->acked = true;
        popAcknowledged();
        return;
    }
    byMid_[mid] = seq;
}

// An ID that byMid_ does not know yet is kept for sentAs(); if it were thrown away, the message
// would wait for a PUBACK that has already come.
void MessageQueue::acknowledged(int mid) {
    const auto found = byMid_.find(mid);
    if (found == byMid_.end()) {
        early_.push_back(mid);
        return;
    }
    Entry* entry = inFlightEntry(found->second);
    // Message IDs have 16 bits and are used again in a long run, so a settled one must not keep
    // pointing at its old message.
    byMid_.erase(found);
    if (entry != nullptr) {
        entry->acked = true;
        popAcknowledged();
    }
}

// For QoS 0, where no PUBACK follows and handing the message over is the end of it.
void MessageQueue::done(std::uint64_t seq) {
    if (Entry* entry = inFlightEntry(seq)) {
        entry->acked = true;
        popAcknowledged();
    }
}

// Settled like an acknowledged message, so that nothing waits for it, but counted in dropped_,
// which finish() reports as a loss.
void MessageQueue::reject(std::uint64_t seq) {
    if (Entry* entry = inFlightEntry(seq)) {
        entry->acked = true;
        ++dropped_;
        popAcknowledged();
    }
}

// Undoes a take(). Only the last entry in flight can go back, because the border moves by one, so
// several must be returned latest first; any other number is ignored.
void MessageQueue::giveBack(std::uint64_t seq, MqttMessage message) {
    Entry* entry = inFlightEntry(seq);
    if (entry == nullptr || entry != &entries_[inFlight_ - 1]) {
        return;
    }
    entry->message = std::move(message);
    --inFlight_;
}

// Removes from the front only. With three in flight, a PUBACK for the second removes nothing, and
// one for the first then removes both. Until that happens the second still counts toward the
// window and the capacity.
void MessageQueue::popAcknowledged() {
    while (inFlight_ > 0 && entries_.front().acked) {
        entries_.pop_front();
        --inFlight_;
    }
}

// ---- Publisher ----

Publisher::Publisher(const PublishSettings& settings)
    : settings_(settings), window_(std::min<std::size_t>(settings.queue, InFlightWindow)),
      queue_(settings.queue) {}

// Returns null when the set-up fails, with the message written and status set; on success status
// is left alone. A broker that cannot be reached yet is no failure. The early returns leave the
// cleaning up to the destructor, which copes with a null mosq_ and with threads that were never
// started.
std::unique_ptr<Publisher> Publisher::Start(Context& cx, const PublishSettings& settings,
                                            int& status) {
    // Paired with mosquitto_lib_cleanup() in the destructor, which also runs on the failing
    // returns below.
    mosquitto_lib_init();
    std::unique_ptr<Publisher> p(new Publisher(settings));
    const MqttUrl& url = settings.url;
    const auto fail = [&](const std::string& why) {
        cx.message(why);
        status = ExitFailure;
        return nullptr;
    };
    // With a null client ID libmosquitto makes one up, which it allows only with a clean session
    // (true). The last argument comes back to the callbacks as self.
    p->mosq_ = mosquitto_new(nullptr, true, p.get());
    if (p->mosq_ == nullptr) {
        return fail(std::string("cannot set up the MQTT client: ") + std::strerror(errno));
    }
    mosquitto_connect_callback_set(p->mosq_, OnConnect);
    mosquitto_disconnect_callback_set(p->mosq_, OnDisconnect);
    mosquitto_publish_callback_set(p->mosq_, OnPublish);
    mosquitto_log_callback_set(p->mosq_, OnLog);
    // At most this many messages are in flight at once, all counted in the
    // queue until the broker acknowledges them.
    mosquitto_int_option(p->mosq_, MOSQ_OPT_SEND_MAXIMUM, static_cast<int>(p->window_));
    // Each message goes out at once, not held back for the broker's ACK.
    mosquitto_int_option(p->mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    // After a lost connection: 1 s, then a second longer each time, at most 10 s.
    mosquitto_reconnect_delay_set(p->mosq_, 1, 10, false);
    if (!url.user.empty()) {
        // The password only from the environment, never from the command line.
        const char* password = std::getenv("VORDAQ_MQTT_PASSWORD");
        // password is null when the variable is not set; the user name then goes out without one.
        mosquitto_username_pw_set(p->mosq_, url.user.c_str(), password);
    }
    if (url.tls) {
        int rc = MOSQ_ERR_SUCCESS;
        if (!settings.cafile.empty()) {
            // Tried beforehand so that the message can name the file and the system's reason.
            if (access(settings.cafile.c_str(), R_OK) != 0) {
                return fail("cannot read the CA file '" + board::Printable(settings.cafile) +
                            "': " + std::strerror(errno));
            }
            rc = mosquitto_tls_set(p->mosq_, settings.cafile.c_str(), nullptr, nullptr, nullptr,
                                   nullptr);
        } else {
            rc = mosquitto_int_option(p->mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        }
        // The broker's certificate and its name are both checked.
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_tls_insecure_set(p->mosq_, false);
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            return fail(std::string("cannot set up TLS: ") + mosquitto_strerror(rc));
        }
    }
    // Does not wait for the broker's answer, which comes to OnConnect(). The options, login and
    // TLS settings above have to be in place before it.
    const int rc = mosquitto_connect_async(p->mosq_, url.host.c_str(), url.port, KeepAlive);
    if (rc == MOSQ_ERR_EAI || rc == MOSQ_ERR_INVAL) {
        return fail("cannot find the broker's host '" + board::Printable(url.host) +
                    "': " + mosquitto_strerror(rc));
    }
    // Covers the network thread and the sender thread, both created below. If the sender has to
    // start the network thread later, that one inherits the sender's mask and so stays clear of
    // the signals too. Returning restores the caller's mask.
    const SignalsBlocked blocked;
    if (rc == MOSQ_ERR_SUCCESS) {
        if (mosquitto_loop_start(p->mosq_) != MOSQ_ERR_SUCCESS) {
            return fail("cannot start the MQTT client's thread");
        }
        p->loopStarted_ = true;
    }
    // Otherwise (nobody listening yet) the sender thread tries again: the run
    // goes on, queueing.
    p->sender_ = std::thread([raw = p.get()] { raw->send(); });
    return p;
}

// The order matters: the sender is joined first, as it calls into mosq_ and may still set
// loopStarted_; then the network thread is stopped, and only then is mosq_ destroyed. After
// finish() both threads are gone and just the last step is left.
Publisher::~Publisher() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    if (sender_.joinable()) {
        sender_.join();
    }
    if (mosq_ != nullptr) {
        if (loopStarted_) {
            // A run that ended before its end (a board that failed to
            // answer its first check) sends nothing more.
            mosquitto_disconnect(mosq_);
            mosquitto_loop_stop(mosq_, true);
        }
        mosquitto_destroy(mosq_);
    }
    mosquitto_lib_cleanup();
}

// With the topic lab, board 2 publishes on lab/2 when several boards are read, and on lab
// otherwise.
std::string Publisher::topicOf(std::optional<std::int32_t> board) const {
    if (board && settings_.severalBoards) {
        return settings_.url.topic + "/" + std::to_string(*board);
    }
    return settings_.url.topic;
}

// Empty as long as no refusal stands. After one, each call gives ExitFailure but only the first
// writes the reason, and it does so with the lock released, so that a slow stderr does not hold up
// the callbacks.
std::optional<int> Publisher::refusal(Context& cx) {
    std::string said;
    {
        const std::lock_guard lock(mutex_);
        if (refused_ == 0) {
            return std::nullopt;
        }
        if (!refusalSaid_) {
            refusalSaid_ = true;
            said = mosquitto_connack_string(refused_);
        }
    }
    if (!said.empty()) {
        cx.message("the broker refused the connection: " + board::Printable(said));
    }
    return ExitFailure;
}

// Splits at each LF, takes off the CR of a CSV line end and queues the pieces without waiting for
// the broker: "a\r\n\r\nb" gives the messages a and b. A status comes back only for a refused
// login; messages dropped from a full queue are counted there and reported by finish().
std::optional<int> Publisher::publish(Context& cx, std::string_view lines,
                                      std::optional<std::int32_t> board) {
    if (auto status = refusal(cx)) {
        return status;
    }
    const std::string topic = topicOf(board);
    // The messages are made before the lock is taken: it is held for the
    // pushes only.
    std::vector<MqttMessage> messages;
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
        // When no LF is left, the rest is one last line, and emptying lines ends the loop.
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!line.empty()) { // a text table's blank line carries nothing
            messages.push_back({topic, std::string(line), false});
        }
    }
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        for (MqttMessage& m : messages) {
            queue_.push(std::move(m));
        }
        // Read under the same lock as the pushes. A sender that is not waiting now will test the
        // queue before it waits again, so leaving out the wake-up loses nothing.
        wake = senderWaits_;
    }
    // A wake-up only for a sender that waits: most pushes need none.
    if (wake) {
        changed_.notify_all();
    }
    return std::nullopt;
}

// The broker keeps a retained message for those who subscribe later. The payload goes out whole,
// not split into lines.
std::optional<int> Publisher::publishRetained(Context& cx, std::string_view suffix,
                                              std::string payload) {
    if (auto status = refusal(cx)) {
        return status;
    }
    {
        const std::lock_guard lock(mutex_);
        queue_.push({settings_.url.topic + "/" + std::string(suffix), std::move(payload), true});
    }
    changed_.notify_one();
    return std::nullopt;
}

// The sender thread: hands the waiting messages to libmosquitto, in order,
// while the connection is up and the window of messages in flight has room.
// libmosquitto's own thread does the network.
void Publisher::send() {
    const std::size_t window = window_;
    std::unique_lock lock(mutex_);
    // A broker that could not be reached at the start: libmosquitto's thread
    // takes over once a first connection is under way, and makes the later
    // ones itself.
    for (auto delay = 250ms; !loopStarted_; delay = std::min<milliseconds>(delay * 2, 10s)) {
        // Only quit_ cuts the delay short; messages pushed meanwhile do not. The delays are 250
        // ms, 500 ms, 1 s, 2 s, 4 s and 8 s, then 10 s each time.
        if (changed_.wait_for(lock, delay, [&] { return quit_; })) {
            return;
        }
        // Released for the library calls: they can take long, while publish() and the callbacks
        // need the mutex.
        lock.unlock();
        const int rc = mosquitto_connect_async(mosq_, settings_.url.host.c_str(),
                                               settings_.url.port, KeepAlive);
        const bool started =
            rc == MOSQ_ERR_SUCCESS && mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
        lock.lock();
        loopStarted_ = started;
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_NO_CONN) {
            lastError_ = mosquitto_strerror(rc);
        } else if (rc == MOSQ_ERR_ERRNO) {
            lastError_ = std::strerror(errno);
        }
    }
    // The messages taken at once, handed over without the lock; capacity
    // kept from batch to batch.
    std::vector<std::pair<std::uint64_t, MqttMessage>> batch;
    std::vector<int> mids;
    while (true) {
        // A full window is handed over again once half of it is
        // acknowledged: fewer, larger batches.
        senderWaits_ = true;
        // All of it must hold at once: connected, nothing being sent again, a message waiting, and
        // no more than half the window in flight. With a window of 256, a sender that filled it
        // goes on at 128 in flight and can then take 128 more.
        changed_.wait(lock, [&] {
            return quit_ || (connected_ && !resending_ && queue_.waiting() > 0 &&
                             queue_.inFlight() <= window / 2);
        });
        senderWaits_ = false;
        if (quit_) {
            return;
        }
        batch.clear();
        // The messages leave the queue while the lock is held, since push() may change entries_ as
        // soon as it is released. The batch carries their numbers, by which the results are
        // entered afterwards.
        while (queue_.inFlight() < window) {
            auto taken = queue_.take();
            if (!taken) {
                break;
            }
            batch.push_back(std::move(*taken));
        }
        lock.unlock();
        mids.assign(batch.size(), 0);
        std::size_t handed = 0;
        int rc = MOSQ_ERR_SUCCESS;
        // Ends with handed as the count of messages handed over; if that is less than the batch,
        // batch[handed] is the one that failed, with its reason in rc.
        for (; handed < batch.size(); ++handed) {
            const MqttMessage& m = batch[handed].second;
            rc = mosquitto_publish(mosq_, &mids[handed], m.topic.c_str(),
                                   static_cast<int>(m.payload.size()), m.payload.data(),
                                   settings_.qos, m.retain);
            // At QoS 1 libmosquitto keeps a message until its PUBACK, and
            // sends it again after a reconnection, even one that came
            // between the check and the call: handed over all the same.
            if (rc != MOSQ_ERR_SUCCESS && !(rc == MOSQ_ERR_NO_CONN && settings_.qos > 0)) {
                break;
            }
        }
        lock.lock();
        for (std::size_t i = 0; i < handed; ++i) {
            // At QoS 0 the entry is finished once handed over; at QoS 1 its message ID is noted,
            // and it stays until the PUBACK.
            if (settings_.qos == 0) {
                queue_.done(batch[i].first);
            } else {
                queue_.sentAs(batch[i].first, mids[i]);
            }
        }
        if (handed < batch.size() && rc != MOSQ_ERR_NO_CONN) {
            // A message libmosquitto refuses for good (one too large for the
            // broker): lost, counted with the dropped ones.
            lastError_ = mosquitto_strerror(rc);
            queue_.reject(batch[handed].first);
            ++handed;
        }
        // The rest waits again, first in line, in its order (latest first
        // back); at QoS 0 a lost connection's callback follows.
        for (std::size_t i = batch.size(); i > handed; --i) {
            queue_.giveBack(batch[i - 1].first, std::move(batch[i - 1].second));
        }
        if (handed < batch.size()) {
            connected_ = false;
        }
        // finish() may be waiting for the queue to empty, and done() or reject() can have emptied
        // it here with no callback to follow.
        if (flushing_) {
            changed_.notify_all();
        }
    }
}

// The broker's answer to a connection, 0 being acceptance. If QoS 1 messages are still
// unacknowledged, libmosquitto sends them again, and resending_ holds new ones back until none is
// in flight. A refusal is only noted here, for refusal() to report on the caller's thread; a later
// acceptance clears it.
void Publisher::OnConnect(mosquitto*, void* self, int rc) {
    auto* p = static_cast<Publisher*>(self);
    {
        const std::lock_guard lock(p->mutex_);
        if (rc == 0) {
            p->connected_ = true;
            p->everConnected_ = true;
            p->refused_ = 0;
            p->resending_ = p->settings_.qos > 0 && p->queue_.inFlight() > 0;
        } else {
            p->refused_ = rc;
        }
    }
    p->changed_.notify_all();
}

// Only the state changes: the queue keeps its messages, and after a lost connection libmosquitto
// connects again by itself.
void Publisher::OnDisconnect(mosquitto*, void* self, int) {
    auto* p = static_cast<Publisher*>(self);
    {
        const std::lock_guard lock(p->mutex_);
        p->connected_ = false;
    }
    p->changed_.notify_all();
}

// At QoS 1 this is the PUBACK. At QoS 0 it says only that the message was sent, and the sender
// settles that one with done().
void Publisher::OnPublish(mosquitto*, void* self, int mid) {
    auto* p = static_cast<Publisher*>(self);
    bool wake = false;
    {
        const std::lock_guard lock(p->mutex_);
        if (p->settings_.qos > 0) {
            p->queue_.acknowledged(mid);
        }
        if (p->queue_.inFlight() == 0) {
            p->resending_ = false;
        }
        // The sender is woken only when its half-window test can pass, not for each PUBACK.
        // finish() wants to see each change, as it waits for the last message.
        wake = p->flushing_ || (p->senderWaits_ && p->queue_.inFlight() <= p->window_ / 2);
    }
    if (wake) {
        p->changed_.notify_all();
    }
}

// Keeps the latest error text, which finish() adds to its message when no connection ever came
// about. Other levels return before the lock is taken.
void Publisher::OnLog(mosquitto*, void* self, int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr) {
        return;
    }
    auto* p = static_cast<Publisher*>(self);
    const std::lock_guard lock(p->mutex_);
    p->lastError_ = text;
}

// The end of a run: waits for the queue to empty, reports what was lost and stops both threads.
// status is the run's own result, and a loss changes it only from ExitOk: a 3 or a 130 is returned
// as it came.
int Publisher::finish(Context& cx, int status, int stopFd) {
    // The signal that ended the run, if one did, is in the pipe already.
    char drain[64];
    // Emptied first, so that the earlier signal does not end the wait below at once. stopFd must
    // be non-blocking, or reading the empty pipe would hang here; a negative one means there is
    // nothing to watch.
    while (stopFd >= 0 && read(stopFd, drain, sizeof drain) > 0) {
    }
    const auto deadline = steady_clock::now() + settings_.flushTimeout;
    std::unique_lock lock(mutex_);
    flushing_ = true;
    // Ends at the first of four things: an empty queue, a refused login, the deadline or another
    // stop signal.
    while (queue_.size() > 0 && refused_ == 0) {
        const auto now = steady_clock::now();
        if (now >= deadline) {
            break;
        }
        // Slices, so that another stop signal is seen soon.
        changed_.wait_for(lock, std::min<steady_clock::duration>(deadline - now, 100ms));
        if (stopFd >= 0 && read(stopFd, drain, sizeof drain) > 0) {
            break;
        }
    }
    // Copied under the lock, as the network thread goes on changing these, and the messages below
    // should describe one moment. The lock must be released before refusal(), which takes it
    // itself.
    const std::uint64_t dropped = queue_.dropped();
    const std::uint64_t left = queue_.size();
    const bool ever = everConnected_;
    const std::string lastError = lastError_;
    const bool refused = refused_ != 0;
    const bool connected = connected_;
    lock.unlock();

    bool lost = false;
    if (refused) {
        (void)refusal(cx);
        lost = true;
    }
    if (dropped > 0) {
        cx.message(Count(dropped, "message", "messages") + " dropped (the queue of " +
                   std::to_string(settings_.queue) +
                   " was full while the broker did not take them)");
        lost = true;
    }
    if (left > 0 && !refused) { // a refusal says why already
        std::string line = Count(left, "message", "messages") +
                           " not delivered (not acknowledged by the broker within the flush "
                           "timeout)";
        if (!ever) {
            line += "; never connected to " + board::Printable(settings_.url.host) + ":" +
                    std::to_string(settings_.url.port);
            if (!lastError.empty()) {
                line += ": " + board::Printable(lastError);
            }
        }
        cx.message(line);
        lost = true;
    }
    // Disconnect now: what is in flight is counted lost already.
    {
        // Set under the lock, so that the sender cannot miss it between its test and its wait.
        const std::lock_guard guard(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    // The sender goes before the network thread: until it is joined it may still publish or start
    // the loop, and only afterwards can loopStarted_ be read without the lock.
    if (sender_.joinable()) {
        sender_.join();
    }
    if (loopStarted_) {
        // Has to come before the loop is stopped: an unforced stop waits for the thread to end,
        // which it does after a disconnect. That is the way taken when the connection is up and
        // nothing is left over.
        mosquitto_disconnect(mosq_);
        // A thread waiting to reconnect is stopped outright.
        mosquitto_loop_stop(mosq_, !connected || left > 0);
        // Tells the destructor that the network thread has been stopped already.
        loopStarted_ = false;
    }
    return lost && status == ExitOk ? ExitFailure : status;
}

} // namespace vcli
