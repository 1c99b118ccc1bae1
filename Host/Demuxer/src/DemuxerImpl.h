#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include <Demuxer/Demuxer.h>
#include <FormatApi/FormatCodec.h>
#include <StreamApi/Data.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Vexmor::Host {

struct FormatContextDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct IoContextDeleter {
    void operator()(AVIOContext* io) const { avio_closep(&io); }
};
using SafeFormatContext = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using SafeIoContext = std::unique_ptr<AVIOContext, IoContextDeleter>;

// FFmpeg's text for an error code.
std::string ErrorText(int error);

// Counters of one stream, as its statistics show them.
struct StreamCounters {
    std::uint64_t delivered = 0;
    std::uint64_t dropped = 0;
    std::size_t queuedPackets = 0;
    std::size_t queuedBytes = 0;
};

class DemuxerImpl final : public Demuxer {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    DemuxerImpl(const std::string& path, const DemuxerOptions& options);
    ~DemuxerImpl() override;

    unsigned GetStreamCount() const override;
    boost::intrusive_ptr<Proc::IStreamRaw> GetStream(unsigned index) override;
    int FindFirstStream(MediaType type) const override;
    std::int64_t GetDuration() const override;
    const std::string& GetPath() const override { return m_path; }
    std::string GetFormatName() const override;
    StreamInfo GetStreamInfo(unsigned index) const override;

    // For the streams.
    boost::intrusive_ptr<Proc::IDataPacket> ReadPacket(unsigned index);
    void Seek(std::int64_t position);
    void CloseStream(unsigned index);
    StreamCounters GetCounters(unsigned index) const;
    boost::intrusive_ptr<Conf::IFormatCodec> MakeFormatCodec(unsigned index) const;

private:
    struct Slot {
        bool open = false;
        // After a seek a video stream restarts at a key frame.
        bool waitKeyFrame = false;
        // A queue that overflowed down to nothing takes packets again from a key frame.
        bool dropToKeyFrame = false;
        bool warnedFull = false;
        // Subtitle packets up to this time were read before the seek's landing
        // and are queued already; the file repeats them after the landing.
        std::int64_t repeatedThrough = INT64_MIN;
        std::deque<boost::intrusive_ptr<Proc::IDataPacket>> queue;
        StreamCounters counters;
    };

    void OpenInput();
    void RefuseIfNotARegularFile() const;
    void CheckIndex(unsigned index) const;
    std::int64_t ToTimeline(std::int64_t timestamp, AVRational timeBase) const;
    std::int64_t StreamStart(unsigned index) const;
    bool ReadNextPacket();
    boost::intrusive_ptr<Proc::IDataPacket> MakePacket(AVPacket* packet) const;
    bool IsOpenSubtitle(unsigned index) const;
    using HeldPackets = std::vector<std::deque<boost::intrusive_ptr<Proc::IDataPacket>>>;
    HeldPackets ReadSubtitlesBefore(std::int64_t position);
    void QueueHeldSubtitles(HeldPackets held);
    void Enqueue(Slot& slot, unsigned index, boost::intrusive_ptr<Proc::IDataPacket> packet);
    void DropOverflow(Slot& slot, unsigned index);
    void SeekFileOrRewind(std::int64_t position, int referenceStream);
    void SeekFileTo(std::int64_t position, int referenceStream);
    void ClearQueues();
    int FirstStreamStartingAfter(std::int64_t position);
    void RewindToStart();

    const std::string m_path;
    const DemuxerOptions m_options;
    // The file is read through m_io; m_format only borrows it and must go first.
    SafeIoContext m_io;
    SafeFormatContext m_format;
    std::int64_t m_startTime = 0;
    std::vector<StreamInfo> m_infos;

    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;
    bool m_end = false;
    std::int64_t m_lastSeek = INT64_MIN;
    bool m_deliveredSinceSeek = true;
};

}  // namespace Vexmor::Host
