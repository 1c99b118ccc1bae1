#pragma once

// Damaged copies of the test media, made at test time: bytes patched in code,
// or streams muxed together with the ffmpeg tool.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "ProgramRun.h"
#include "support/TestMedia.h"

namespace Vexmor::Test {

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The files a test process made, removed when it ends.
class TempFiles {
public:
    ~TempFiles() {
        for (const std::string& path : m_paths) {
            std::error_code error;
            std::filesystem::remove_all(path, error);
        }
    }
    void Add(const std::string& path) { m_paths.insert(path); }

private:
    std::set<std::string> m_paths;
};

// A path of its own for each test process: ctest runs tests side by side.
inline std::string TempPath(const std::string& name) {
    static TempFiles made;
    const std::string path = ::testing::TempDir() + "avunpack_" + std::to_string(::getpid()) + "_" + name;
    made.Add(path.substr(0, path.find('/', ::testing::TempDir().size())));
    return path;
}

inline std::string WriteTemp(const std::string& name, const std::string& bytes) {
    const std::string path = TempPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Every occurrence of from (in a media file of the fixture) replaced by to, of the same length.
inline std::string PatchedCopy(const std::string& media, const std::string& from, const std::string& to,
                               const std::string& name) {
    std::string bytes = ReadBytes(MediaPath(media));
    for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
        bytes.replace(at, from.size(), to);
    }
    return WriteTemp(name, bytes);
}

// The first pictures of this copy (all, unless told) lack their frame header
// and their scan: the container is sound, the video is not.
inline std::string MjpegWithoutPictures(std::size_t pictures = std::string::npos) {
    std::string bytes = ReadBytes(MediaPath("mjpeg.avi"));
    for (const char* marker : {"\xFF\xC0", "\xFF\xDA"}) {
        std::size_t broken = 0;
        for (std::size_t at = bytes.find(marker); at != std::string::npos && broken < pictures;
             at = bytes.find(marker, at), ++broken) {
            bytes[at] = bytes[at + 1] = '\0';
        }
    }
    return WriteTemp("mjpeg_without_pictures_" + std::to_string(pictures) + ".avi", bytes);
}

// mp3.mp3 in Matroska, the headers of five of its frames zeroed: the codec
// refuses those packets and decodes the others.
inline std::string Mp3WithBrokenFrames() {
    const std::string copy = TempPath("mp3_copy.mka");
    OutputOf("ffmpeg -nostdin -v error -y -i " + Quoted(MediaPath("mp3.mp3")) + " -c copy " + Quoted(copy));
    std::string bytes = ReadBytes(copy);
    std::size_t frame = 0;
    for (std::size_t at = bytes.find("\xFF\xFB"); at != std::string::npos && frame < 15; at = bytes.find("\xFF\xFB", at + 2)) {
        if (frame++ >= 10) bytes.replace(at, 4, std::string(4, '\0'));
    }
    std::remove(copy.c_str());
    return WriteTemp("mp3_broken_frames.mka", bytes);
}

// Matroska with H.264 video, AAC audio and, as stream 2, an MJPEG video
// stream that gives no picture.
inline std::string UndecodableSecondVideo() {
    const std::string path = TempPath("undecodable_second_video.mkv");
    OutputOf("ffmpeg -nostdin -v error -y -i " + Quoted(MediaPath("h264_bframes.mp4")) + " -i " +
             Quoted(MjpegWithoutPictures()) + " -map 0 -map 1:v -c copy " + Quoted(path));
    return path;
}

// The first DVB region composition of dvbsub.ts made 32768x32768 (2^30
// pixels): more than the plug-in lets libavcodec's DVB decoder take.
inline std::string DvbWithAHugeRegion() {
    std::string bytes = ReadBytes(MediaPath("dvbsub.ts"));
    const std::size_t region = bytes.find(std::string("\x0f\x11", 2));
    if (region != std::string::npos) bytes.replace(region + 8, 4, std::string("\x80\x00\x80\x00", 4));
    return WriteTemp("dvb_huge_region.ts", bytes);
}

// H.264 video with, from 2 s on, subtitles in Windows-1251 that the plug-in
// warns about: a warning in the middle of the decoding.
inline std::string VideoWithSubtitlesInAnotherEncoding() {
    const std::string path = TempPath("video_cp1251_subtitles.mkv");
    OutputOf("ffmpeg -nostdin -v error -y -i " + Quoted(MediaPath("h264_bframes.mp4")) + " -itsoffset 2 -i " +
             Quoted(MediaPath("srt_cp1251.srt")) + " -map 0:v -map 1 -c copy " + Quoted(path));
    return path;
}

// H.264 video with MP3 audio whose channel count changes in the middle: a
// WAV file of the decoder's own format cannot hold it.
inline std::string VideoWithAChannelChange() {
    const std::string path = TempPath("video_channel_change.mkv");
    OutputOf("ffmpeg -nostdin -v error -y -i " + Quoted(MediaPath("h264_bframes.mp4")) + " -i " +
             Quoted(MediaPath("channel_change.mp3")) + " -map 0:v -map 1:a -c copy " + Quoted(path));
    return path;
}

// avs.mkv with the video's codec ID replaced (Matroska strings may end in
// zero bytes): one FFmpeg does not know, or AVS2, which it knows and this
// build cannot decode.
inline std::string VideoOfCodecId(const std::string& codecId, const std::string& name) {
    std::string padded = codecId;
    padded.resize(15, '\0');
    return PatchedCopy("avs.mkv", "V_MPEG4/ISO/AVC", padded, name);
}

// A page of an Ogg file: which link (counted by the pages that begin a
// stream) and which of the link's pages, counted from 0.
struct OggPagePlace {
    int link = -1;
    int page = 0;
};

// A copy of an Ogg fixture whose chosen pages fail their checksum (their last
// byte changed): the reader skips them, as it skips a damaged page.
inline std::string OggWithBrokenPages(const std::string& media, const std::function<bool(const OggPagePlace&)>& broken,
                                      const std::string& name) {
    std::string bytes = ReadBytes(MediaPath(media));
    constexpr std::size_t HEADER = 27;
    OggPagePlace place;
    for (std::size_t at = bytes.find("OggS"); at != std::string::npos && at + HEADER <= bytes.size();) {
        const std::size_t segments = static_cast<std::uint8_t>(bytes[at + 26]);
        std::size_t end = at + HEADER + segments;
        for (std::size_t i = 0; i < segments && at + HEADER + i < bytes.size(); ++i) {
            end += static_cast<std::uint8_t>(bytes[at + HEADER + i]);
        }
        if (end > bytes.size()) break;
        if (bytes[at + 5] & 0x02) place = OggPagePlace{place.link + 1, 0};
        if (broken(place)) bytes[end - 1] = static_cast<char>(bytes[end - 1] ^ 0x55);
        ++place.page;
        at = bytes.find("OggS", end);
    }
    return WriteTemp(name, bytes);
}

// A chained Ogg fixture whose first link lost its audio pages (the link's
// pages after its two of headers) and whose second link lost the page of its
// comment and setup headers.
inline std::string ChainedOggWithoutFirstAudioAndSecondSetup(const std::string& media) {
    return OggWithBrokenPages(
        media, [](const OggPagePlace& at) { return (at.link == 0 && at.page >= 2) || (at.link == 1 && at.page == 1); },
        "lost_pages_" + media);
}

}  // namespace Vexmor::Test
