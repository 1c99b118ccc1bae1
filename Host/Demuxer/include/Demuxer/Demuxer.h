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
//
// Inputs are opened as the ffmpeg tool opens them (a transport stream is
// scanned for all its program tables). In formats that declare time
// discontinuities (transport and program streams) the times of a file made
// by joining recordings restart, or leap by more than 10 s: the demuxer keeps
// one timeline, moving every stream of each later part alike so that it
// follows the part before (no stream's parts overlap), and the duration covers
// all parts. Such joins are found at opening by sampling the file and reading
// around each break; a seek in a file with joins goes by bytes to the place
// whose time on the joined timeline is at or before the target. A break is
// a join only when the packets after it go on from it (for 1 s, or up to the
// next break or the end) and no stream returns to the times before it: a
// packet or a few out of place (a damaged file) keep their own times, for the
// decoder to place. Two samples whose times advance less than the samples
// around them by more than a join's run back (a short part between them,
// whose times restart) are read through at opening too. A join between two
// samples whose times still look in order within that tolerance (half the
// samples' usual span, at least 0.5 s) is only learned when reading through
// it; a seek beyond it before that lands by the times the file had without
// it. A chained Ogg file (links joined with cat) is read
// through once at opening on a reader of its own, for its links' joins and
// ends; libavformat cannot resume such a file at a byte or a time, so each
// seek in it reads it again from the start on a fresh reader (the decoder
// skips to the position). Each link keeps its own format: a Vorbis link's
// own header in the stream names its rate, which times its packets.
//
// A file has one read position. A seek of any of its streams moves it for
// every open stream of the file: each of them is read from the landing on,
// its queued packets dropped. A host seeks every open stream of a file to the
// same position before it reads any of them again (it may complete one
// stream's seek and read it before it seeks the next to the same position):
// a later seek of the same position by a stream that has read nothing since
// costs nothing. A stream that reads on without that seek would get packets
// from the landing as if they followed its last one: its read is refused with
// an error that names the stream whose seek moved the file.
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
    // Microseconds; INT64_MIN when unknown. A join of a transport stream
    // learned while reading moves it, and each stream's, by what it moves the
    // packets after it.
    virtual std::int64_t GetDuration() const = 0;

    virtual const std::string& GetPath() const = 0;
    // FFmpeg's name of the container format, "mov,mp4,m4a,3gp,3g2,mj2".
    virtual std::string GetFormatName() const = 0;
    // Throws on a bad index.
    virtual StreamInfo GetStreamInfo(unsigned index) const = 0;
};

}  // namespace Vexmor::Host
