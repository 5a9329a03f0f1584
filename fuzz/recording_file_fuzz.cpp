// The recordings' parser on any bytes, fed in pieces whose sizes the first
// byte chooses: it must never crash or hang, every piece's rows must be the
// same whatever the pieces, and a stop must name its line.
#include "recording_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Result {
    std::vector<acquire::RecordingRow> rows;
    std::string error;
};

Result Parse(std::string_view text, std::size_t step) {
    acquire::RecordingParser parser("fuzz.csv");
    Result r;
    for (std::size_t i = 0; i < text.size(); i += step) {
        parser.feed(text.substr(i, step), r.rows);
    }
    parser.finish(r.rows);
    if (parser.rows() != r.rows.size() || parser.failed() != (parser.errorLine() > 0) ||
        parser.consumed() > text.size()) {
        std::abort();
    }
    r.error = parser.error();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t step = 1 + data[0] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Result whole = Parse(text, text.size() + 1);
    const Result pieces = Parse(text, step);
    if (whole.error != pieces.error || whole.rows.size() != pieces.rows.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < whole.rows.size(); ++i) {
        if (whole.rows[i].counts != pieces.rows[i].counts ||
            whole.rows[i].timestampMicros != pieces.rows[i].timestampMicros ||
            whole.rows[i].device != pieces.rows[i].device) {
            std::abort();
        }
    }
    return 0;
}
