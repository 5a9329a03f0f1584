// An opened recording's storage: extremes through the levels against a scan
// of every row, over random spans of random data, for sizes around the
// levels' block boundaries and traces of several chunks.
#include "recording.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using monitor::Counts;
using monitor::RecordingChunk;
using monitor::RecordingTrace;

std::shared_ptr<const RecordingChunk> RandomChunk(std::mt19937& random, std::size_t n, double& t) {
    std::vector<double> seconds(n);
    std::vector<Counts> counts(n);
    std::uniform_int_distribution<int> count(0, 65535);
    for (std::size_t i = 0; i < n; ++i) {
        seconds[i] = t / 1000.0;
        t += 1;
        for (auto& c : counts[i]) {
            c = static_cast<std::uint16_t>(count(random));
        }
    }
    return std::make_shared<const RecordingChunk>(std::move(seconds), std::move(counts));
}

void Scan(const RecordingTrace& trace, std::size_t first, std::size_t last, Counts& low,
          Counts& high) {
    low.fill(65535);
    high.fill(0);
    for (std::size_t i = first; i < last; ++i) {
        for (std::size_t ch = 0; ch < low.size(); ++ch) {
            low[ch] = std::min(low[ch], trace.counts(i)[ch]);
            high[ch] = std::max(high[ch], trace.counts(i)[ch]);
        }
    }
}

TEST(Storage, ExtremesMatchAScanOfEveryRow) {
    std::mt19937 random(7);
    const std::size_t leaf = RecordingChunk::Leaf;
    const std::size_t block = leaf * RecordingChunk::Fanout;
    // Chunk sizes of each trace: single chunks around the blocks' edges, and
    // traces of many chunks (more than a group of chunks).
    const std::vector<std::vector<std::size_t>> layouts = {
        {1},
        {leaf - 1},
        {leaf},
        {leaf + 1},
        {block - 1},
        {block},
        {block + 1},
        {block * RecordingChunk::Fanout + 3},
        {leaf, 1, block + 1, 5},
        std::vector<std::size_t>(RecordingTrace::GroupChunks * 2 + 5, 7),
    };
    for (const auto& layout : layouts) {
        RecordingTrace trace(0);
        double t = 0;
        std::size_t total = 0;
        for (const std::size_t n : layout) {
            trace.append(RandomChunk(random, n, t));
            total += n;
        }
        ASSERT_EQ(trace.size(), total);
        SCOPED_TRACE("rows " + std::to_string(total));
        std::uniform_int_distribution<std::size_t> at(0, total - 1);
        for (int k = 0; k < 300; ++k) {
            std::size_t a = at(random);
            std::size_t b = at(random);
            if (a > b) {
                std::swap(a, b);
            }
            ++b;
            if (k == 0) {
                a = 0;
                b = total;
            }
            Counts low{}, high{}, wantLow{}, wantHigh{};
            trace.extremes(a, b, low, high);
            Scan(trace, a, b, wantLow, wantHigh);
            ASSERT_EQ(low, wantLow) << a << ".." << b;
            ASSERT_EQ(high, wantHigh) << a << ".." << b;
        }
        // The rows and seconds as they went in, and a search by time.
        EXPECT_DOUBLE_EQ(trace.seconds(total - 1), 0.001 * static_cast<double>(total - 1));
        EXPECT_EQ(trace.lowerBound(0.001 * static_cast<double>(total / 2) - 0.0005), total / 2);
    }
}

TEST(Storage, BytesPerRowAreTheRowsAndALittle) {
    std::mt19937 random(1);
    RecordingTrace trace(0);
    double t = 0;
    for (int i = 0; i < 8; ++i) {
        trace.append(RandomChunk(random, monitor::RecordingLoader::ChunkRows, t));
    }
    const double perRow = static_cast<double>(trace.bytes()) / static_cast<double>(trace.size());
    EXPECT_GE(perRow, 40.0);
    EXPECT_LT(perRow, 43.0);
}

} // namespace
