#pragma once

// The WAV files avunpack and the ffmpeg tool write, read back for comparison.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace Vexmor::Test {

struct Wav {
    int format = 0;  // 1 PCM, 3 float (the extensible tag is resolved)
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::vector<std::uint8_t> data;

    std::size_t FrameBytes() const { return static_cast<std::size_t>(channels * bits / 8); }
    std::size_t Samples() const { return FrameBytes() == 0 ? 0 : data.size() / FrameBytes(); }
    // Value number i of the interleaved data, full scale 1.
    double Value(std::size_t i) const {
        const std::uint8_t* at = data.data() + i * static_cast<std::size_t>(bits / 8);
        if (format == 3 && bits == 32) return ReadAs<float>(at);
        if (format == 3) return ReadAs<double>(at);
        switch (bits) {
        case 8: return (at[0] - 128) / 128.0;
        case 16: return ReadAs<std::int16_t>(at) / 32768.0;
        default: return ReadAs<std::int32_t>(at) / 2147483648.0;
        }
    }

private:
    template <class T>
    static T ReadAs(const std::uint8_t* at) {
        T value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
};

inline std::uint32_t LE(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

inline Wav ReadWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        throw std::runtime_error(path + " is no WAV file");
    }
    Wav wav;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::size_t size = LE(bytes, at + 4, 4);
        if (id == "fmt ") {
            wav.format = static_cast<int>(LE(bytes, at + 8, 2));
            wav.channels = static_cast<int>(LE(bytes, at + 10, 2));
            wav.rate = static_cast<int>(LE(bytes, at + 12, 4));
            wav.bits = static_cast<int>(LE(bytes, at + 22, 2));
            if (wav.format == 0xFFFE) wav.format = static_cast<int>(LE(bytes, at + 32, 2));
        } else if (id == "data") {
            const std::size_t end = std::min(bytes.size(), at + 8 + size);
            wav.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                            bytes.begin() + static_cast<std::ptrdiff_t>(end));
        }
        at += 8 + size + (size % 2);
    }
    return wav;
}

inline std::string PcmCodecOf(const Wav& wav) {
    if (wav.format == 3) return wav.bits == 64 ? "pcm_f64le" : "pcm_f32le";
    switch (wav.bits) {
    case 8: return "pcm_u8";
    case 16: return "pcm_s16le";
    default: return "pcm_s32le";
    }
}

// The fixtures whose first audio stream the conformance tests compare.
inline const std::vector<const char*>& AudioConformanceFixtures() {
    static const std::vector<const char*> fixtures = {
        "flac.flac", "flac_24.flac", "pcm_s16.wav", "pcm_f32p.wav", "mono.wav", "pcm_9ch.wav", "pcm_24ch.wav",
        "pcm_64ch.wav", "opus_24ch.ogg", "alac.m4a", "aac.m4a", "audio_44100.m4a", "mp3.mp3", "opus.webm",
        "vorbis.ogg", "ac3_51.ac3", "gst_vorbis.ogg", "gst_flac.mka", "h264_bframes.mp4", "mpeg2.ts",
        "opus_sweep.ogg", "opus_sweep.webm", "gst_opus.ogg", "gst_opus.webm", "gst_mp2.ts",
        // Claims that lie: durations short of the data or far beyond it, one late tag, a
        // first packet that is not the earliest.
        "vbr_noxing.mp3", "aac_22k.ts", "mp3.flv", "flac_negative.mka", "oggenc_100.ogg", "late_audio_tag.flv",
        "swapped_audio_tags.flv", "swapped_audio_tags.mka",
        // An encoder delay longer than the first packet.
        "lame_16k.mp3",
        "flac_claimed.mka", "lame_joined.mp3",
        // Container packet durations the codec's frames contradict.
        "oggenc_51.ogg",
        // Millisecond stamps 16 samples off the short-block grid from the
        // stream's start: the first sample lies where the second packet's stamp says.
        "vorbis_tool.webm",
        // Superframes that decode to nothing first, then a millisecond stamp
        // off the frame grid from the stream's start: the first sample lies at that stamp.
        "gst_wma.wma",
        // Transport streams joined with cat, their times restarting.
        "ts_restart.ts", "gst_ts_restart.ts", "ts_three_parts.ts",
        // A last part shorter than the opening's sample spacing: its join is
        // found from the file's last packet.
        "ts_short_last_part.ts",
        // An inserted part of 0.2 s between the opening's samples, whose joins
        // are learned only while reading.
        "ts_inserted_part.ts"};
    return fixtures;
}

// A fixture name as a test name.
inline std::string FixtureTestName(std::string name) {
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

}  // namespace Vexmor::Test
