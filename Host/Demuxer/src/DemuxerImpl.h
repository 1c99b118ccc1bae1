#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include <AvGlue/Owned.h>
#include <Demuxer/Demuxer.h>
#include <FormatApi/FormatCodec.h>
#include <StreamApi/Data.h>

#include "SpeexPageClock.h"
#include "VorbisLinkClock.h"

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
    // Where the file's times restart or leap: how many joins, and how far
    // the times after the last one are moved.
    std::size_t joins = 0;
    std::int64_t joinShift = 0;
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
    // Where the stream ends, as the joins learned so far place its last packets.
    std::int64_t GetStreamDuration(unsigned index) const;

    // For the streams.
    boost::intrusive_ptr<Proc::IDataPacket> ReadPacket(unsigned index);
    // The seek of one stream, which moves the file for all (see Demuxer.h).
    void Seek(unsigned index, std::int64_t position);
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
        // The queue holds the stream's packets from the last seek's landing on.
        bool fromLanding = false;
        std::uint64_t droppedAtSeek = 0;
        // The stream whose seek moved the file since this one last sought; -1 when none.
        int movedBy = -1;
        // Where this stream last sought (INT64_MIN: never), and whether it read since.
        std::int64_t soughtAt = INT64_MIN;
        bool readSinceSeek = false;
        std::deque<boost::intrusive_ptr<Proc::IDataPacket>> queue;
        StreamCounters counters;
    };

    // Where the file's times restart or leap (formats that declare such
    // discontinuities): packets from this byte on are moved by shift
    // (microseconds), so that the file keeps one continuous timeline.
    struct Join {
        std::int64_t position = 0;
        std::int64_t shift = 0;
    };
    // The last decoding time of a stream on the timeline, and where its next packet is due.
    struct Continuity {
        std::int64_t last = INT64_MIN;
        std::int64_t next = INT64_MIN;
        std::int64_t position = -1;  // byte of the last packet that has one
        std::int64_t duration = 0;   // of the last packet; 0: unknown
        // The times that the stream's last leap forward skipped: from where its
        // next packet was due to where the leap landed.
        std::int64_t skippedFrom = INT64_MIN;
        std::int64_t skippedTo = INT64_MIN;
    };
    struct Landing {
        std::int64_t position = -1;  // byte of the packet
        std::int64_t time = INT64_MIN;
    };

    struct OpenedFile {
        SafeIoContext io;
        SafeFormatContext format;  // borrows io: goes first
    };

    void OpenInput();
    OpenedFile OpenFile() const;
    void FindDataStarts();
    std::int64_t PacketStart(const AVPacket& packet, std::int64_t& skipCarried) const;
    void FindChainedLinks();
    bool HasChainedLinks() const;
    void ReopenReader();
    bool StampsBadlyAfterReadingOn() const;
    AVRational PacketTimeBase(unsigned index) const;
    // The packet's duration in microseconds; INT64_MIN when it states none.
    std::int64_t PacketDuration(const AVPacket& packet) const;
    AVRational StartTimeBase(unsigned index) const;
    void StartWhereTheFirstLinksStart();
    void FollowLinkHeader(const AVPacket& packet);
    void NoteEnd(const AVPacket& packet);
    // What packets are read from: the file's own context, or after a reopening a fresh one.
    AVFormatContext* Reader() const { return m_reader ? m_reader.get() : m_format.get(); }
    int ReadFromReader(AVPacket* packet);
    int ReadAhead(AVPacket* packet);
    void StartLinkClocks();
    void FindJoins();
    bool IsSampledForJoins() const;
    bool SeeksAcrossJoins() const;
    bool HasSuspectedJoin(const std::vector<Landing>& samples, std::size_t at, std::int64_t usualSpan) const;
    static std::int64_t SpanAround(const std::vector<Landing>& samples, std::size_t at);
    void LearnJoinsBetween(std::int64_t readFrom, std::int64_t from, std::int64_t to);
    void FindJoinedEnds();
    Landing TimingPacketAt(std::int64_t byte);
    Landing LastTimingPacket(std::int64_t after);
    bool SeekToByte(std::int64_t byte);
    std::int64_t ShiftAt(std::int64_t position) const;
    std::int64_t JoinBefore(std::int64_t position) const;
    bool EveryStreamFollowsJoin(std::int64_t join) const;
    bool AlignStreamsAt(std::int64_t join, std::int64_t from);
    std::int64_t PlaceOnTimeline(const AVPacket& packet) const;
    void FollowContinuity(const AVPacket& packet);
    static bool ReturnsIntoSkipped(const Continuity& continuity, std::int64_t time);
    std::int64_t FollowersConfirmJoin(const AVPacket& suspect, std::int64_t change);
    AVFormatContext* FollowersReader();
    void AddJoin(std::int64_t position, std::int64_t change);
    void SeekAcrossJoins(std::int64_t target);
    std::int64_t ByteBefore(std::int64_t target);
    void RefuseIfNotARegularFile() const;
    void CheckIndex(unsigned index) const;
    std::int64_t ToTimeline(std::int64_t timestamp, AVRational timeBase) const;
    std::int64_t StreamStart(unsigned index) const;
    std::int64_t StatedStart(unsigned index) const;
    bool ReadNextPacket();
    boost::intrusive_ptr<Proc::IDataPacket> MakePacket(AVPacket* packet) const;
    bool IsOpenSubtitle(unsigned index) const;
    using HeldPackets = std::vector<std::deque<boost::intrusive_ptr<Proc::IDataPacket>>>;
    HeldPackets ReadSubtitlesBefore(std::int64_t position);
    void QueueHeldSubtitles(HeldPackets held);
    void Enqueue(Slot& slot, unsigned index, boost::intrusive_ptr<Proc::IDataPacket> packet);
    void DropOverflow(Slot& slot, unsigned index);
    void SeekByTime(std::int64_t target);
    static bool IsServedByLanding(const Slot& slot, std::int64_t target);
    std::int64_t EarliestUnreadSeek(std::int64_t target) const;
    void SeekFileTo(std::int64_t position, int referenceStream);
    int SeekReaderByTime(std::int64_t position, int referenceStream);
    bool SeekFileByStream(std::int64_t position, int stream);
    void ClearQueues();
    void StartPageClocks();
    int FirstStreamStartingAfter(std::int64_t position);
    int FirstStreamAfterItsStart();
    int FirstLateStream(const std::function<std::int64_t(unsigned)>& positionOf);
    void RewindToFirstPackets();
    void RestartReading();
    void RewindToStart();

    const std::string m_path;
    const DemuxerOptions m_options;
    // The file is read through m_io; m_format only borrows it and must go first.
    SafeIoContext m_io;
    SafeFormatContext m_format;
    // A reader of the same file for formats that cannot seek (chained Ogg);
    // m_format stays, as the decoders hold its streams.
    SafeIoContext m_readerIo;
    SafeFormatContext m_reader;
    // A reader of the same file that reads on past a suspected join to judge it.
    OpenedFile m_followersFile;
    bool m_followersFileFailed = false;
    bool m_reopensToSeek = false;
    bool m_chainedLinks = false;
    // Whether the reader gave a packet since it was opened.
    bool m_readerHasRead = false;
    // Per stream: the time base of the chained link being read; none (0) for the stream's own.
    std::vector<AVRational> m_linkTimeBases;
    std::vector<VorbisLinkClock> m_linkClocks;
    // Per stream: Ogg Speex is timed by its pages; none for other streams.
    std::vector<SpeexPageClock> m_pageClocks;
    // The file's start, where the timeline's 0 lies: the earliest of the
    // stated start and the streams' data starts.
    std::int64_t m_startTime = 0;
    // Per stream, the earliest start its first packets show (file time, us),
    // where that lies before its stated start; INT64_MIN otherwise.
    std::vector<std::int64_t> m_dataStarts;
    // Packets read at opening to learn the data starts, served first until
    // the reader moves.
    std::deque<OwnedPacket> m_lookAhead;
    std::vector<StreamInfo> m_infos;
    std::vector<Join> m_joins;  // by position
    std::vector<Continuity> m_continuity;
    int m_timingStream = -1;
    // The shift of the last packet read, for packets that do not say where they lie.
    std::int64_t m_readShift = 0;
    std::int64_t m_fileSize = -1;
    // Where each stream, and the file, end on the joined timeline; INT64_MIN without joins.
    std::vector<std::int64_t> m_joinedEnds;
    std::int64_t m_joinedEnd = INT64_MIN;
    // How far the joins learned after the opening moved the file's last packets.
    std::atomic<std::int64_t> m_endShift{0};
    bool m_opened = false;

    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;
    bool m_end = false;
    std::int64_t m_lastSeek = INT64_MIN;
    // Whether a packet went out since the last seek moved the file.
    bool m_deliveredSinceSeek = true;
};

}  // namespace Vexmor::Host
