#include "record.h"

#include "board_text.h"
#include "line_protocol.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>

namespace acquire {

void LineBuffer::put(std::string_view text) {
    const std::size_t n = std::min(text.size(), sizeof data_ - size_);
    std::memcpy(data_ + size_, text.data(), n);
    size_ += n;
}

void LineBuffer::number(std::uint64_t value) {
    static constexpr char Pairs[] = "00010203040506070809101112131415161718192021222324"
                                    "25262728293031323334353637383940414243444546474849"
                                    "50515253545556575859606162636465666768697071727374"
                                    "75767778798081828384858687888990919293949596979899";
    char digits[20];
    std::size_t i = sizeof digits;
    while (value >= 100) {
        const auto pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        digits[--i] = Pairs[pair + 1];
        digits[--i] = Pairs[pair];
    }
    if (value >= 10) {
        const auto pair = static_cast<std::size_t>(value) * 2;
        digits[--i] = Pairs[pair + 1];
        digits[--i] = Pairs[pair];
    } else {
        digits[--i] = static_cast<char>('0' + value);
    }
    put({digits + i, sizeof digits - i});
}

void LineBuffer::fixed(std::uint64_t value, int width) {
    char digits[20];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    put({digits, static_cast<std::size_t>(width)});
}

void LineBuffer::putPadded(const char* text, std::size_t length) {
    if (size_ + Padded <= sizeof data_) {
        std::memcpy(data_ + size_, text, Padded);
        size_ += std::min(length, Padded);
    } else {
        put({text, length});
    }
}

void TimestampText::append(LineBuffer& line, std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    std::int64_t seconds = micros / 1000000;
    std::int64_t fraction = micros % 1000000;
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    if (!cached_ || seconds != cachedSecond_) {
        cached_ = true;
        cachedSecond_ = seconds;
        const auto t = static_cast<time_t>(seconds);
        tm parts{};
        gmtime_r(&t, &parts);
        prefixLength_ = std::strftime(prefix_, sizeof prefix_, "%Y-%m-%dT%H:%M:%S.", &parts);
    }
    line.put({prefix_, prefixLength_});
    line.fixed(static_cast<std::uint64_t>(fraction), 6);
    line.put('Z');
}

std::string IsoTimestamp(std::chrono::system_clock::time_point time) {
    LineBuffer line;
    TimestampText text;
    text.append(line, time);
    return std::string(line.view());
}

void AppendSeconds(LineBuffer& line, std::chrono::microseconds elapsed) {
    std::int64_t micros = elapsed.count();
    if (micros < 0) {
        line.put('-');
        micros = -micros;
    }
    line.number(static_cast<std::uint64_t>(micros / 1000000));
    line.put('.');
    line.fixed(static_cast<std::uint64_t>(micros % 1000000), 6);
}

namespace {

// The shortest text that reads back as the same double.
void AppendShortest(LineBuffer& line, double value) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    line.put({buffer, static_cast<std::size_t>(r.ptr - buffer)});
}

} // namespace

// Texts made the first time a count is seen: a count has only 65536 values,
// and making them is most of the cost of a line.
struct RecordWriter::Texts {
    // The longest volts text, "-0.000152587890625", has 18 characters; the
    // longest label, "7FFF / -0.000152587890625", 25.
    struct Entry {
        char text[LineBuffer::Padded];
        std::uint8_t length = 0;
    };
    std::array<Entry, 65536> volts{};
    std::array<Entry, 65536> labels{};

    void appendVolts(LineBuffer& line, std::uint16_t count) {
        Entry& e = volts[count];
        if (e.length == 0) {
            const auto r =
                std::to_chars(e.text, e.text + sizeof e.text, board::CountToVolts(count));
            e.length = static_cast<std::uint8_t>(r.ptr - e.text);
        }
        line.putPadded(e.text, e.length);
    }

    void appendLabel(LineBuffer& line, std::uint16_t count) {
        Entry& e = labels[count];
        if (e.length == 0) {
            board::CountHex(count, e.text);
            std::memcpy(e.text + 4, " / ", 3);
            const std::string text = board::VoltsText(board::CountToVolts(count), ".");
            const std::size_t n = std::min(text.size(), sizeof e.text - 7);
            std::memcpy(e.text + 7, text.data(), n);
            e.length = static_cast<std::uint8_t>(7 + n);
        }
        line.putPadded(e.text, e.length);
    }
};

RecordWriter::RecordWriter(Format format, bool withDevice)
    : format_(format), withDevice_(withDevice), texts_(std::make_unique<Texts>()) {}

RecordWriter::~RecordWriter() = default;

void RecordWriter::setSeriesKey(std::int32_t device, std::string key) {
    for (auto& [d, k] : seriesKeys_) {
        if (d == device) {
            k = std::move(key);
            return;
        }
    }
    seriesKeys_.emplace_back(device, std::move(key));
}

std::string RecordWriter::header() const {
    if (format_ != Format::Csv) {
        return {};
    }
    std::string header = withDevice_ ? "device,timestamp,elapsed_s" : "timestamp,elapsed_s";
    for (int i = 0; i < c2::ChannelCount; ++i) {
        header += ",count_" + std::to_string(i);
    }
    for (int i = 0; i < c2::ChannelCount; ++i) {
        header += ",volts_" + std::to_string(i);
    }
    return header + "\r\n";
}

std::string_view RecordWriter::line(const Record& record) {
    LineBuffer& line = line_;
    line.clear();
    const auto device = static_cast<std::uint64_t>(record.device);
    switch (format_) {
    case Format::Text:
        if (withDevice_) {
            line.put('[');
            line.number(device);
            line.put("] ");
        }
        timestamps_.append(line, record.time);
        line.put(' ');
        AppendSeconds(line, record.elapsed);
        for (const std::uint16_t c : record.counts) {
            line.put(" | ");
            texts_->appendLabel(line, c);
        }
        line.put('\n');
        break;
    case Format::Csv:
        if (withDevice_) {
            line.number(device);
            line.put(',');
        }
        timestamps_.append(line, record.time);
        line.put(',');
        AppendSeconds(line, record.elapsed);
        for (const std::uint16_t c : record.counts) {
            line.put(',');
            line.number(c);
        }
        for (const std::uint16_t c : record.counts) {
            line.put(',');
            texts_->appendVolts(line, c);
        }
        line.put("\r\n");
        break;
    case Format::Json: {
        line.put('{');
        if (withDevice_) {
            line.put("\"device\":");
            line.number(device);
            line.put(',');
        }
        line.put("\"timestamp\":\"");
        timestamps_.append(line, record.time);
        line.put("\",\"elapsed_s\":");
        AppendShortest(line, static_cast<double>(record.elapsed.count()) / 1e6);
        line.put(",\"counts\":[");
        for (std::size_t i = 0; i < record.counts.size(); ++i) {
            if (i > 0) {
                line.put(',');
            }
            line.number(record.counts[i]);
        }
        line.put("],\"volts\":[");
        for (std::size_t i = 0; i < record.counts.size(); ++i) {
            if (i > 0) {
                line.put(',');
            }
            texts_->appendVolts(line, record.counts[i]);
        }
        line.put("]}\n");
        break;
    }
    case Format::Influx: {
        // The key of the record's board (a few boards at most), then every
        // count as an integer and every volts as a float, then the time.
        for (const auto& [d, key] : seriesKeys_) {
            if (d == record.device) {
                line.put(key);
                break;
            }
        }
        static constexpr std::string_view CountKeys[] = {
            " count_0=",  ",count_1=",  ",count_2=",  ",count_3=", ",count_4=",  ",count_5=",
            ",count_6=",  ",count_7=",  ",count_8=",  ",count_9=", ",count_10=", ",count_11=",
            ",count_12=", ",count_13=", ",count_14=", ",count_15="};
        static constexpr std::string_view VoltsKeys[] = {
            ",volts_0=",  ",volts_1=",  ",volts_2=",  ",volts_3=", ",volts_4=",  ",volts_5=",
            ",volts_6=",  ",volts_7=",  ",volts_8=",  ",volts_9=", ",volts_10=", ",volts_11=",
            ",volts_12=", ",volts_13=", ",volts_14=", ",volts_15="};
        static_assert(std::size(CountKeys) == c2::ChannelCount);
        for (std::size_t i = 0; i < record.counts.size(); ++i) {
            line.put(CountKeys[i]);
            line.number(record.counts[i]);
            line.put('i');
        }
        for (std::size_t i = 0; i < record.counts.size(); ++i) {
            line.put(VoltsKeys[i]);
            texts_->appendVolts(line, record.counts[i]);
        }
        line.put(' ');
        AppendNanoseconds(line, record.time);
        line.put('\n');
        break;
    }
    }
    return line.view();
}

} // namespace acquire
