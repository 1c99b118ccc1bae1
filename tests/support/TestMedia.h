#pragma once

#include <string>
#include <vector>

#include <FormatApi/Types.h>

namespace Vexmor::Test {

// One stream of a test media file, as FFmpeg decodes it.
struct MediaStream {
    std::string file;
    unsigned index = 0;
    // MEDIA_TYPE_UNKNOWN for streams that carry no media (attachments).
    MediaType kind = MEDIA_TYPE_UNKNOWN;
    std::string codec;        // FFmpeg's codec name, "h264"
    int width = 0;            // video, and subtitles with a known size
    int height = 0;
    std::string pixelFormat;  // FFmpeg's name, "yuv420p"; empty when none
    int sampleRate = 0;
    int channels = 0;
    std::string sampleFormat; // FFmpeg's name, "fltp"; empty when none
};

// The directory the test_media fixture fills.
std::string MediaDirectory();
// Absolute path of a file of the manifest; fails the test loudly (throws) when
// the manifest does not list it.
std::string MediaPath(const std::string& fileName);
// Every stream of every file, in manifest order.
const std::vector<MediaStream>& MediaManifest();
// The streams of one file, by index; throws when the file is not listed.
std::vector<MediaStream> MediaStreams(const std::string& fileName);
// Every file of the manifest, once, in manifest order.
std::vector<std::string> MediaFiles();

}  // namespace Vexmor::Test
