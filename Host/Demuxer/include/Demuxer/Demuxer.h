#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include <BaseApi/RefCount.h>
#include <FormatApi/Types.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Host {

struct DemuxerOptions {
    // Character encoding of text subtitles; empty: the subtitle's own (native).
    std::string charsetEncoding;
    // Display size DVB subtitles are to be scaled to; 0: the stream's own.
    std::int64_t dvbWidth = 0, dvbHeight = 0;
    // After a seek, an open subtitle stream is read from this far (microseconds)
    // before the position, so that the subtitle still showing there is decoded
    // even where the other streams resume after its packet.
    std::int64_t subtitleLookback = 10'000'000;
    // One reading loop feeds every open stream of a file, so a stream that is
    // read later than another collects packets meanwhile. Past either limit
    // the oldest packets of that stream are dropped (up to its next key frame).
    std::size_t queueLimitPackets = 4096;
    std::size_t queueLimitBytes = 64u << 20;
};

// What a stream of the file holds, as the container and its codec parameters say.
struct StreamInfo {
    unsigned index = 0;
    MediaType type = MEDIA_TYPE_UNKNOWN;
    std::string kind;          // "video", "audio", "subtitle", "attachment", "data"
    std::string codec;         // FFmpeg's codec name, "h264"; "none" when unknown
    int width = 0, height = 0; // video, and subtitles that state a size
    std::string pixelFormat;   // FFmpeg's name; empty when unknown
    bool stillImage = false;
    int sampleRate = 0;
    int channels = 0;
    std::string channelLayout; // FFmpeg's description, "stereo"
    std::string sampleFormat;
    std::int64_t duration = INT64_MIN;  // microseconds
    std::string language;               // empty when unknown
};

// A local media file opened with libavformat; one IStreamRaw per stream.
// Only the named file is read: no other protocol, and no playlist or
// reference format that would make FFmpeg open other files or URLs.
class Demuxer : public virtual Vexmor::IRefCountable {
public:
    // Throws Vexmor::Core::CoreException naming the path and FFmpeg's error.
    static boost::intrusive_ptr<Demuxer> Open(const std::string& path, const DemuxerOptions& options = {});

    virtual unsigned GetStreamCount() const = 0;
    // Opens the stream for reading: from now on the reading loop queues its
    // packets. Throws on a bad index, on a stream that carries no media, and
    // on a stream that is open already. The stream keeps the demuxer alive.
    virtual boost::intrusive_ptr<Proc::IStreamRaw> GetStream(unsigned index) = 0;
    // Index of the first stream of that type; -1 when none.
    virtual int FindFirstStream(MediaType type) const = 0;
    // Microseconds; INT64_MIN when unknown.
    virtual std::int64_t GetDuration() const = 0;

    virtual const std::string& GetPath() const = 0;
    // FFmpeg's name of the container format, "mov,mp4,m4a,3gp,3g2,mj2".
    virtual std::string GetFormatName() const = 0;
    // Throws on a bad index.
    virtual StreamInfo GetStreamInfo(unsigned index) const = 0;
};

}  // namespace Vexmor::Host
