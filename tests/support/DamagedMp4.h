#pragma once

// MP4 files with a damaged sample table, patched in code from a fixture.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace Vexmor::Test {

inline std::uint32_t BigEndianAt(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The bytes of an MP4 whose audio track has its middle chunk moved 8 MiB past
// the file's end (one chunk offset damaged).
inline std::string WithAudioChunkPastTheEnd(const std::string& source) {
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t handler = bytes.find("soun");
    const std::size_t stco = handler == std::string::npos ? handler : bytes.find("stco", handler);
    if (stco == std::string::npos || stco + 16 > bytes.size()) {
        throw std::runtime_error(source + " has no audio chunk offsets");
    }
    const std::size_t entry = stco + 12 + 4 * (BigEndianAt(bytes, stco + 8) / 2);
    const std::uint32_t pastTheEnd = static_cast<std::uint32_t>(bytes.size()) + (8u << 20);
    for (std::size_t i = 0; i < 4; ++i) bytes[entry + i] = static_cast<char>(pastTheEnd >> (24 - 8 * i));
    return bytes;
}

}  // namespace Vexmor::Test
