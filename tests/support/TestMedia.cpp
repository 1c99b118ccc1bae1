/*
 * Reads a text manifest of test media streams and answers lookups by file name from it. The
 * manifest is parsed on the first lookup and kept for the rest of the process, so later edits to
 * it go unseen. Listing files and streams needs only the manifest; resolving a path also needs the
 * media file on disk.
 */
#include "support/TestMedia.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Vexmor::Test {
namespace {

MediaType KindFromText(const std::string& text) {
    if (text == "video") return MEDIA_TYPE_VIDEO;
    if (text == "audio") return MEDIA_TYPE_AUDIO;
    if (text == "subtitle_text") return MEDIA_TYPE_SUBTITLE_TEXT;
    if (text == "subtitle_bitmap") return MEDIA_TYPE_SUBTITLE_BITMAP;
    return MEDIA_TYPE_UNKNOWN;
}

// A dash holds the place of an absent value, since an empty column would shift the later fields.
std::string NoneIfDash(const std::string& text) { return text == "-" ? std::string() : text; }

std::vector<MediaStream> LoadManifest() {
    // The manifest is a source file, so that tests can be listed before the media exists.
    const std::string path = VEXMOR_TEST_MEDIA_MANIFEST;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("The test media manifest " + path + " is missing");
    std::vector<MediaStream> streams;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        MediaStream stream;
        std::string kind, pixelFormat, sampleFormat;
        // Fields are split at whitespace, so a file name cannot contain spaces; text after the
        // tenth field is ignored.
        if (!(fields >> stream.file >> stream.index >> kind >> stream.codec >> stream.width >> stream.height >>
              pixelFormat >> stream.sampleRate >> stream.channels >> sampleFormat)) {
            throw std::runtime_error("Bad line in " + path + ": " + line);
        }
        stream.kind = KindFromText(kind);
        stream.pixelFormat = NoneIfDash(pixelFormat);
        stream.sampleFormat = NoneIfDash(sampleFormat);
        streams.push_back(stream);
    }
    return streams;
}

}  // namespace

std::string MediaDirectory() { return VEXMOR_TEST_MEDIA_DIR; }

const std::vector<MediaStream>& MediaManifest() {
    // Initialised once, even with concurrent callers; if loading throws, the next call tries
    // again.
    static const std::vector<MediaStream> manifest = LoadManifest();
    return manifest;
}

std::vector<MediaStream> MediaStreams(const std::string& fileName) {
    std::vector<MediaStream> streams;
    for (const MediaStream& stream : MediaManifest()) {
        if (stream.file == fileName) streams.push_back(stream);
    }
    if (streams.empty()) throw std::runtime_error("The test media manifest does not list " + fileName);
    return streams;
}

std::string MediaPath(const std::string& fileName) {
    // Called only for its exception on an unlisted name; the result is dropped.
    MediaStreams(fileName);
    const std::string path = MediaDirectory() + "/" + fileName;
    if (!std::ifstream(path)) {
        throw std::runtime_error("Test media file " + path +
                                 " is missing: run the make_test_media test (ctest fixture test_media) first");
    }
    return path;
}

std::vector<std::string> MediaFiles() {
    std::vector<std::string> files;
    for (const MediaStream& stream : MediaManifest()) {
        // Compares with the last name only, so a file's lines must be adjacent: a, a, b gives a,
        // b.
        if (files.empty() || files.back() != stream.file) files.push_back(stream.file);
    }
    return files;
}

}  // namespace Vexmor::Test
