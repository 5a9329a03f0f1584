// The pieces of --publish that need no broker: the URL and the bounded
// queue's bookkeeping (what is dropped when it is full, what stays counted
// until the broker acknowledges it).
#include "mqtt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vcli::MessageQueue;
using vcli::MqttMessage;
using vcli::ParseMqttUrl;

// One URL that must parse and the parts it must split into. An empty user stands for a URL that
// names none, and port is the one in effect, so a row whose text has no port states the default of
// its scheme.
struct UrlCase {
    const char* text;
    bool tls;
    const char* user;
    const char* host;
    int port;
    const char* topic;
};

// Without a port, mqtt gives 1883 and mqtts 8883. The brackets around an IPv6 host are stripped,
// so [::1]:8884 becomes host ::1 and port 8884. The topic keeps its inner slashes and a trailing
// one, as in lab/.
TEST(MqttUrl, TakesSchemeUserHostPortAndTopic) {
    const UrlCase cases[] = {
        {"mqtt://broker/lab", false, "", "broker", 1883, "lab"},
        {"mqtts://broker/lab", true, "", "broker", 8883, "lab"},
        {"mqtt://127.0.0.1:18830/lab/station1", false, "", "127.0.0.1", 18830, "lab/station1"},
        {"mqtt://station1@broker.lab.example/lab", false, "station1", "broker.lab.example", 1883,
         "lab"},
        {"mqtts://station1@[::1]:8884/a/b/c", true, "station1", "::1", 8884, "a/b/c"},
        {"mqtt://[fe80::1]/lab", false, "", "fe80::1", 1883, "lab"},
        {"mqtt://h:65535/x", false, "", "h", 65535, "x"},
        {"mqtt://h:1/x", false, "", "h", 1, "x"},
        {"mqtt://h/lab/", false, "", "h", 1883, "lab/"},
    };
    for (const UrlCase& c : cases) {
        const auto parsed = ParseMqttUrl(c.text);
        // An ASSERT, because the lines below dereference the optional; a failed parse ends the
        // test here and shows the parser's own error.
        ASSERT_TRUE(parsed.url.has_value()) << c.text << ": " << parsed.error;
        EXPECT_EQ(parsed.url->tls, c.tls) << c.text;
        EXPECT_EQ(parsed.url->user, c.user) << c.text;
        EXPECT_EQ(parsed.url->host, c.host) << c.text;
        EXPECT_EQ(parsed.url->port, c.port) << c.text;
        EXPECT_EQ(parsed.url->topic, c.topic) << c.text;
    }
}

TEST(MqttUrl, RefusesWhatIsNotAUrlForPublishing) {
    // Each row pairs a refused text with a fragment of the error, so the wording around the
    // fragment may change. Ports are tried just outside both ends of the range (0 and 65536).
    const std::pair<const char*, const char*> cases[] = {
        {"http://broker/lab", "not an MQTT URL"},
        {"broker/lab", "not an MQTT URL"},
        {"MQTT://broker/lab", "not an MQTT URL"},
        {"mqtt://broker", "no topic"},
        {"mqtt://broker/", "no topic"},
        {"mqtt://broker:1883", "no topic"},
        {"mqtt:///lab", "not a host"},
        {"mqtt://bro ker/lab", "not a host"},
        {"mqtt://[::1/lab", "not a host"},
        {"mqtt://[::1]x/lab", "not a host"},
        {"mqtt://broker:/lab", "port is empty"},
        {"mqtt://broker:0/lab", "not a port"},
        {"mqtt://broker:65536/lab", "not a port"},
        {"mqtt://broker:-1/lab", "not a port"},
        {"mqtt://broker:0x50/lab", "not a port"},
        {"mqtt://broker/lab/+", "wildcard"},
        {"mqtt://broker/lab/#", "wildcard"},
        {"mqtt://broker/la+b", "wildcard"},
        {"mqtt://broker/lab\n", "not valid"},
        {"mqtt://@broker/lab", "user name is empty"},
        {"mqtt://station1:pw@broker/lab", "a password in the URL is refused"},
        {"mqtt://:pw@broker/lab", "a password in the URL is refused"},
    };
    for (const auto& [text, said] : cases) {
        const auto parsed = ParseMqttUrl(text);
        EXPECT_FALSE(parsed.url.has_value()) << text;
        EXPECT_NE(parsed.error.find(said), std::string::npos) << text << ": " << parsed.error;
    }
    // The password is never repeated.
    EXPECT_EQ(ParseMqttUrl("mqtt://u:hunter2@h/t").error.find("hunter2"), std::string::npos);
}

// The payload is the number as text, so the payloads alone tell which messages survived and in
// what order.
MqttMessage Message(int n) {
    return {"lab", std::to_string(n), false};
}

// Takes every waiting message, as the sender thread does: their payloads.
std::vector<std::string> TakeAll(MessageQueue& q, std::vector<std::uint64_t>* seqs = nullptr) {
    std::vector<std::string> taken;
    // take() returns nothing once no message waits, which ends the loop. What it handed over stays
    // in flight and still counts in size().
    while (auto t = q.take()) {
        taken.push_back(t->second.payload);
        if (seqs != nullptr) {
            seqs->push_back(t->first);
        }
    }
    return taken;
}

TEST(MessageQueue, AFullQueueDropsTheOldestWaiting) {
    struct Case {
        std::size_t capacity;
        int pushed;
        std::size_t inFlightFirst; // taken (handed over) before the rest is pushed
        std::vector<std::string> waitingAfter;
        std::uint64_t dropped;
    };
    // The row {5, 8, 2} traced: 0 and 1 are in flight, and 2, 3 and 4 fill the other three places.
    // Pushing 5, 6 and 7 then drops 2, 3 and 4 in turn, which leaves 5, 6 and 7 waiting and three
    // dropped.
    const Case cases[] = {
        {5, 3, 0, {"0", "1", "2"}, 0},
        {5, 5, 0, {"0", "1", "2", "3", "4"}, 0},
        {5, 8, 0, {"3", "4", "5", "6", "7"}, 3},
        {1, 4, 0, {"3"}, 3},
        // Two in flight: the oldest waiting ones go, the ones in flight stay.
        {5, 8, 2, {"5", "6", "7"}, 3},
        // Every message in flight: the new ones are the ones dropped.
        {3, 6, 3, {}, 3},
    };
    for (const Case& c : cases) {
        MessageQueue q(c.capacity);
        int n = 0;
        // n carries on into the second push loop, so pushed counts both loops together and the
        // payloads are numbered without a gap.
        for (; n < static_cast<int>(c.inFlightFirst); ++n) {
            q.push(Message(n));
        }
        for (std::size_t i = 0; i < c.inFlightFirst; ++i) {
            ASSERT_TRUE(q.take().has_value());
        }
        for (; n < c.pushed; ++n) {
            q.push(Message(n));
        }
        EXPECT_EQ(q.dropped(), c.dropped) << c.capacity << " " << c.pushed;
        EXPECT_LE(q.size(), c.capacity);
        // Read before TakeAll, which would put the waiting messages in flight as well.
        EXPECT_EQ(q.inFlight(), c.inFlightFirst);
        EXPECT_EQ(TakeAll(q), c.waitingAfter) << c.capacity << " " << c.pushed;
    }
}

TEST(MessageQueue, AMessageStaysCountedUntilItsAcknowledgement) {
    MessageQueue q(10);
    for (int n = 0; n < 4; ++n) {
        q.push(Message(n));
    }
    // Sequence numbers come from take(). sentAs ties each to a second number, and acknowledged()
    // goes by that second one.
    std::vector<std::uint64_t> seqs;
    EXPECT_EQ(TakeAll(q, &seqs), (std::vector<std::string>{"0", "1", "2", "3"}));
    q.sentAs(seqs[0], 10);
    q.sentAs(seqs[1], 11);
    q.acknowledged(12); // before its sentAs: kept for it
    q.sentAs(seqs[2], 12);
    EXPECT_EQ(q.size(), 4U); // nothing acknowledged at the front yet
    q.acknowledged(11);
    EXPECT_EQ(q.size(), 4U); // out of order: the oldest still counts
    q.acknowledged(10);
    EXPECT_EQ(q.size(), 1U); // 10, 11 and 12 leave together
    q.acknowledged(99);      // not one of ours: changes nothing
    EXPECT_EQ(q.size(), 1U);
    // The fourth message had no sentAs, so it is finished by its sequence number, and it leaves
    // without counting as dropped.
    q.done(seqs[3]);
    EXPECT_EQ(q.size(), 0U);
    EXPECT_EQ(q.dropped(), 0U);
}

TEST(MessageQueue, AMessageGivenBackIsSentFirstAndARejectedOneCountsAsDropped) {
    MessageQueue q(10);
    for (int n = 0; n < 3; ++n) {
        q.push(Message(n));
    }
    auto first = q.take();
    // The message goes back under its own sequence number and ahead of 1 and 2, so the next take()
    // yields 0 again.
    q.giveBack(first->first, std::move(first->second));
    EXPECT_EQ(q.inFlight(), 0U);
    auto again = q.take();
    EXPECT_EQ(again->second.payload, "0");
    // A rejected message is gone for good: it is counted in dropped() and does not turn up in the
    // TakeAll below.
    q.reject(again->first);
    EXPECT_EQ(q.dropped(), 1U);
    EXPECT_EQ(TakeAll(q), (std::vector<std::string>{"1", "2"}));
}

} // namespace
