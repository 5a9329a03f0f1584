#include "record.h"

#include "board_text.h"
#include "line_protocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace acquire {

void LineBuffer::put(std::string_view text) {
    // Text that does not fit is cut at the end of the buffer, so size_ stays within it.
    const std::size_t n = std::min(text.size(), sizeof data_ - size_);
    std::memcpy(data_ + size_, text.data(), n);
    size_ += n;
}

void LineBuffer::number(std::uint64_t value) {
    static constexpr char Pairs[] = "00010203040506070809101112131415161718192021222324"
                                    "25262728293031323334353637383940414243444546474849"
                                    "50515253545556575859606162636465666768697071727374"
                                    "75767778798081828384858687888990919293949596979899";
    // The largest 64-bit value, 18446744073709551615, has 20 digits.
    char digits[20];
    std::size_t i = sizeof digits;
    // Two digits per division, filled in from the right: 12345 gives 45, then 23, and leaves 1 for
    // the last step.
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
    // Digits above width are dropped: 1234567 at width 6 gives 234567. The width must not exceed
    // the 20 bytes of digits.
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    put({digits, static_cast<std::size_t>(width)});
}

void TimestampText::append(LineBuffer& line, std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    std::int64_t seconds = micros / 1000000;
    std::int64_t fraction = micros % 1000000;
    // Division truncates toward zero, so a time before the epoch leaves a negative fraction: -1
    // microsecond becomes second -1 with fraction 999999.
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    // The flag is needed besides the second, because the initial cachedSecond_ of 0 is also a real
    // time.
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

std::optional<Format> FormatOfFileName(std::string_view path) {
    // The extension of the last part of the path only: "logs.csv/run" has
    // none, nor has a name that only starts with a point (".csv").
    std::string extension = std::filesystem::path(path).filename().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    if (extension == ".csv") {
        return Format::Csv;
    }
    if (extension == ".json" || extension == ".jsonl") {
        return Format::Json;
    }
    if (extension == ".txt") {
        return Format::Text;
    }
    return std::nullopt;
}

std::string IsoTimestamp(std::chrono::system_clock::time_point time) {
    LineBuffer line;
    TimestampText text;
    text.append(line, time);
    return std::string(line.view());
}

void AppendSeconds(LineBuffer& line, std::chrono::microseconds elapsed) {
    std::int64_t micros = elapsed.count();
    // The sign is written on its own because the whole part can be 0 and would lose it: -500000
    // gives -0.500000.
    if (micros < 0) {
        line.put('-');
        micros = -micros;
    }
    line.number(static_cast<std::uint64_t>(micros / 1000000));
    line.put('.');
    line.fixed(static_cast<std::uint64_t>(micros % 1000000), 6);
}

void AppendShortestSeconds(LineBuffer& line, std::chrono::microseconds elapsed) {
    const std::int64_t micros = elapsed.count();
    // Up to 15 digits, the decimal micros / 10^6 is the shortest text of the
    // double nearest it (two texts of at most 15 digits are further apart
    // than a double's step), so the digits are those of micros without its
    // trailing zeros; what is left is to_chars' choice between the fixed and
    // the scientific form, whichever is shorter, fixed on a tie.
    if (micros <= 0 || micros >= 1'000'000'000'000'000) {
        char buffer[32];
        const auto r =
            std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(micros) / 1e6);
        line.put({buffer, static_cast<std::size_t>(r.ptr - buffer)});
        return;
    }
    char digits[20];
    const auto r =
        std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(micros));
    const int n = static_cast<int>(r.ptr - digits);
    int k = n; // significant digits
    while (digits[k - 1] == '0') {
        --k;
    }
    const int exponent = n - 1 - 6; // of the first digit
    const int absExponent = exponent < 0 ? -exponent : exponent;
    const int scientific = k + (k > 1 ? 1 : 0) + 2 + (absExponent >= 100 ? 3 : 2);
    const int fixed = exponent >= 0 ? exponent + 1 + (k > exponent + 1 ? 1 + k - exponent - 1 : 0)
                                    : 2 + (-exponent - 1) + k;
    const std::string_view all(digits, static_cast<std::size_t>(k));
    if (fixed <= scientific) {
        if (exponent >= 0) {
            const auto whole = static_cast<std::size_t>(exponent + 1);
            if (static_cast<std::size_t>(k) <= whole) {
                line.put(all);
                for (std::size_t i = static_cast<std::size_t>(k); i < whole; ++i) {
                    line.put('0');
                }
            } else {
                line.put(all.substr(0, whole));
                line.put('.');
                line.put(all.substr(whole));
            }
        } else {
            line.put("0.");
            for (int i = 0; i < -exponent - 1; ++i) {
                line.put('0');
            }
            line.put(all);
        }
        return;
    }
    line.put(digits[0]);
    if (k > 1) {
        line.put('.');
        line.put(all.substr(1));
    }
    line.put(exponent < 0 ? "e-" : "e+");
    if (absExponent < 10) {
        line.put('0');
    }
    line.number(static_cast<std::uint64_t>(absExponent));
}

// Texts made the first time a count is seen: a count has only 65536 values,
// and making them is most of the cost of a line, which is then copies. Each
// text starts with the separator that goes before it in a line (", " in csv
// and json, " | " in text), so a value is one copy; JSON's first value of a
// list leaves its comma out.
struct RecordWriter::Texts {
    // The longest volts text, ",-0.000152587890625", has 19 characters; the
    // longest label, " | 7FFF / -0.000152587890625", 28.
    // One byte more than a padded copy takes, for JSON's first value, copied
    // from its second byte.
    struct Entry {
        char text[LineBuffer::Padded + 1];
        std::uint8_t length = 0;
    };
    // The longest count, ",65535", has 6 characters.
    struct Short {
        char text[LineBuffer::ShortPadded + 1];
        std::uint8_t length = 0;
    };
    // Only the tables of the writer's format are made (text: the labels;
    // csv, json and influx: the counts and the volts), each zeroed once.
    std::unique_ptr<std::array<Entry, 65536>> volts;
    std::unique_ptr<std::array<Entry, 65536>> labels;
    std::unique_ptr<std::array<Short, 65536>> counts;

    explicit Texts(Format format) {
        if (format == Format::Text) {
            labels = std::make_unique<std::array<Entry, 65536>>();
        } else {
            volts = std::make_unique<std::array<Entry, 65536>>();
            counts = std::make_unique<std::array<Short, 65536>>();
        }
    }

    // ",-2.5": the separator, then the volts as the shortest text that
    // reads back to the same double.
    const Entry& voltsOf(std::uint16_t count) {
        Entry& e = (*volts)[count];
        if (e.length == 0) {
            e.text[0] = ',';
            const auto r =
                std::to_chars(e.text + 1, e.text + sizeof e.text, board::CountToVolts(count));
            e.length = static_cast<std::uint8_t>(r.ptr - e.text);
        }
        return e;
    }

    // ",32768": the separator, then the count in decimal.
    const Short& countOf(std::uint16_t count) {
        Short& e = (*counts)[count];
        if (e.length == 0) {
            e.text[0] = ',';
            const auto r = std::to_chars(e.text + 1, e.text + sizeof e.text, count);
            e.length = static_cast<std::uint8_t>(r.ptr - e.text);
        }
        return e;
    }

    // " | 8000 / 0": the separator, then the bar label.
    const Entry& labelOf(std::uint16_t count) {
        Entry& e = (*labels)[count];
        if (e.length == 0) {
            std::memcpy(e.text, " | ", 3);
            board::CountHex(count, e.text + 3);
            std::memcpy(e.text + 7, " / ", 3);
            const std::string text = board::VoltsText(board::CountToVolts(count), ".");
            const std::size_t n = std::min(text.size(), sizeof e.text - 10);
            std::memcpy(e.text + 10, text.data(), n);
            e.length = static_cast<std::uint8_t>(10 + n);
        }
        return e;
    }
};

RecordWriter::RecordWriter(Format format, bool withDevice, bool withCapture)
    : format_(format), withDevice_(withDevice), withCapture_(withCapture),
      texts_(std::make_unique<Texts>(format)) {}

// Defined here because unique_ptr needs the complete Texts type to delete it, and the header only
// declares that type.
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
    std::string header = withCapture_ ? "capture," : "";
    header += withDevice_ ? "device,timestamp,elapsed_s" : "timestamp,elapsed_s";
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
        if (withCapture_) {
            line.number(capture_);
            line.put(' ');
        }
        if (withDevice_) {
            line.put('[');
            line.number(device);
            line.put("] ");
        }
        timestamps_.append(line, record.time);
        line.put(' ');
        AppendSeconds(line, record.elapsed);
        for (const std::uint16_t c : record.counts) {
            const Texts::Entry& e = texts_->labelOf(c);
            line.putPadded(e.text, e.length);
        }
        line.put('\n');
        break;
    case Format::Csv:
        if (withCapture_) {
            line.number(capture_);
            line.put(',');
        }
        if (withDevice_) {
            line.number(device);
            line.put(',');
        }
        timestamps_.append(line, record.time);
        line.put(',');
        AppendSeconds(line, record.elapsed);
        for (const std::uint16_t c : record.counts) {
            const Texts::Short& e = texts_->countOf(c);
            line.putShortPadded(e.text, e.length);
        }
        for (const std::uint16_t c : record.counts) {
            const Texts::Entry& e = texts_->voltsOf(c);
            line.putPadded(e.text, e.length);
        }
        line.put("\r\n");
        break;
    case Format::Json: {
        line.put('{');
        if (withCapture_) {
            line.put("\"capture\":");
            line.number(capture_);
            line.put(',');
        }
        if (withDevice_) {
            line.put("\"device\":");
            line.number(device);
            line.put(',');
        }
        line.put("\"timestamp\":\"");
        timestamps_.append(line, record.time);
        line.put("\",\"elapsed_s\":");
        AppendShortestSeconds(line, record.elapsed);
        line.put(",\"counts\":[");
        for (std::size_t i = 0; i < record.counts.size(); ++i) {
            const Texts::Short& e = texts_->countOf(record.counts[i]);
            const std::size_t skip = i == 0 ? 1 : 0; // no comma before the first
            line.putShortPadded(e.text + skip, e.length - skip);
        }
        line.put("],\"volts\":[");
        for (std::size_t i = 0; i < record.counts.size(); ++i) {
            const Texts::Entry& e = texts_->voltsOf(record.counts[i]);
            const std::size_t skip = i == 0 ? 1 : 0;
            line.putPadded(e.text + skip, e.length - skip);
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
        // The count and volts texts without the separator they start with.
        for (std::size_t i = 0; i < record.counts.size(); ++i) {
            line.put(CountKeys[i]);
            const Texts::Short& e = texts_->countOf(record.counts[i]);
            line.putShortPadded(e.text + 1, e.length - 1u);
            line.put('i');
        }
        for (std::size_t i = 0; i < record.counts.size(); ++i) {
            line.put(VoltsKeys[i]);
            const Texts::Entry& e = texts_->voltsOf(record.counts[i]);
            line.putPadded(e.text + 1, e.length - 1u);
        }
        if (withCapture_) {
            line.put(",capture=");
            line.number(capture_);
            line.put('i');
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
