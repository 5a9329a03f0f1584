// SHA-256 (FIPS 180-4), for the identity of a file a report names: a test
// plan's bytes as they were read. Small and dependency-free; the build has
// no cryptographic library, and this needs none of its other parts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace acquire {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    // Adds bytes to the message; may be called any number of times.
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view text);
    // The digest of everything added. The object is spent afterwards: make
    // a new one for another message.
    Digest finish();

private:
    void block(const std::uint8_t* data);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0; // bytes added
};

// The digest of text as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view text);

} // namespace acquire
