#pragma once

// Damaged copies of fixture files, their bytes patched in code.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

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

inline void PutLittleEndianAt(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The bytes of an AVI whose headers count two thirds of its pictures (main
// header and the video stream's length), as a damaged or badly written file does.
inline std::string AviStatingTwoThirdsOfItsPictures(const std::string& source) {
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t avih = bytes.find("avih");
    const std::size_t strh = bytes.find("strh");
    if (avih == std::string::npos || strh == std::string::npos || bytes.compare(strh + 8, 4, "vids") != 0) {
        throw std::runtime_error(source + " is no AVI starting with its video stream");
    }
    auto twoThirds = [&](std::size_t at) {
        std::uint32_t count = 0;
        for (std::size_t i = 0; i < 4; ++i) count |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
        PutLittleEndianAt(bytes, at, count * 2 / 3);
    };
    twoThirds(avih + 8 + 16);
    twoThirds(strh + 8 + 32);
    return bytes;
}

// The bytes of an FLV whose first video tag that holds a picture (not the
// codec's configuration) is stamped milliseconds later, its 24-bit time and
// 8-bit extension, as a broken writer leaves it: the first picture far
// beyond the others, which follow at their own times.
inline std::string FlvWithFirstPictureLate(const std::string& source, std::uint32_t milliseconds) {
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr int VIDEO_TAG = 9, AVC = 7;
    auto byte = [&](std::size_t at) { return std::uint32_t{static_cast<unsigned char>(bytes.at(at))}; };
    if (bytes.compare(0, 3, "FLV") != 0) throw std::runtime_error(source + " is no FLV file");
    for (std::size_t at = byte(5) << 24 | byte(6) << 16 | byte(7) << 8 | byte(8); at + 4 + 11 < bytes.size();) {
        const std::size_t tag = at + 4;
        const std::size_t size = byte(tag + 1) << 16 | byte(tag + 2) << 8 | byte(tag + 3);
        const bool configuration = (byte(tag + 11) & 0x0f) == AVC && byte(tag + 12) == 0;
        if ((byte(tag) & 0x1f) == VIDEO_TAG && !configuration) {
            const std::uint32_t time =
                (byte(tag + 4) << 16 | byte(tag + 5) << 8 | byte(tag + 6) | byte(tag + 7) << 24) + milliseconds;
            for (std::size_t i = 0; i < 3; ++i) bytes[tag + 4 + i] = static_cast<char>(time >> (16 - 8 * i));
            bytes[tag + 7] = static_cast<char>(time >> 24);
            return bytes;
        }
        at = tag + 11 + size;
    }
    throw std::runtime_error(source + " has no video picture");
}

inline std::string BytesOf(const std::string& source) {
    std::ifstream in(source, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes of an FLV whose tags from the middle on are stamped leap
// milliseconds later (their 32-bit times), as a damaged or badly joined file has them.
inline std::string FlvWithTimesLeapingAtTheMiddle(const std::string& source, std::uint32_t leap) {
    std::string bytes = BytesOf(source);
    if (bytes.compare(0, 3, "FLV") != 0 || bytes.size() < 13) throw std::runtime_error(source + " is no FLV");
    std::vector<std::size_t> tags;
    for (std::size_t at = 13; at + 11 <= bytes.size();) {
        tags.push_back(at);
        const std::uint32_t size = BigEndianAt(bytes, at) & 0xFFFFFF;
        at += 11 + size + 4;
    }
    for (std::size_t i = tags.size() / 2; i < tags.size(); ++i) {
        const std::size_t at = tags[i] + 4;
        const auto byte = [&](std::size_t k) { return std::uint32_t{static_cast<unsigned char>(bytes[at + k])}; };
        const std::uint32_t time = (byte(0) << 16 | byte(1) << 8 | byte(2) | byte(3) << 24) + leap;
        bytes[at] = static_cast<char>(time >> 16);
        bytes[at + 1] = static_cast<char>(time >> 8);
        bytes[at + 2] = static_cast<char>(time);
        bytes[at + 3] = static_cast<char>(time >> 24);
    }
    return bytes;
}

// The bytes of an AVI whose first stream header has its time scale made
// 2^31 - 1 times its rate's unit: every packet of that stream lies weeks after
// the one before, and the stated duration is as far off.
inline std::string AviWithAHugeTimeScale(const std::string& source) {
    std::string bytes = BytesOf(source);
    const std::size_t strh = bytes.find("strh");
    if (strh == std::string::npos) throw std::runtime_error(source + " is no AVI");
    PutLittleEndianAt(bytes, strh + 8 + 20, 0x7FFFFFFF);
    return bytes;
}

// The bytes of an Ogg file of one stream whose audio pages but the last
// were hit by damage: the first one's body is noise (its checksum fails),
// the ones after it are gone, so that only the last page's packets are read.
inline std::string OggWithOnlyItsLastAudioPageWhole(const std::string& source) {
    std::string bytes = BytesOf(source);
    std::vector<std::size_t> pages;
    for (std::size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
        pages.push_back(at);
        const std::size_t segments = static_cast<unsigned char>(bytes[at + 26]);
        std::size_t size = 27 + segments;
        for (std::size_t i = 0; i < segments; ++i) size += static_cast<unsigned char>(bytes[at + 27 + i]);
        at += size;
    }
    // The first page that ends a packet of audio: the headers' pages have granule 0.
    std::size_t first = 0;
    while (first < pages.size() && BigEndianAt(bytes, pages[first] + 6) == 0 && BigEndianAt(bytes, pages[first] + 10) == 0) {
        ++first;
    }
    if (first + 2 >= pages.size()) throw std::runtime_error(source + " has fewer than three audio pages");
    const std::size_t body = pages[first] + 27 + static_cast<unsigned char>(bytes[pages[first] + 26]);
    for (std::size_t at = body; at < pages[first + 1]; ++at) bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    bytes.erase(pages[first + 1], pages.back() - pages[first + 1]);
    return bytes;
}

}  // namespace Vexmor::Test
