#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include <AvGlue/SafeTypes.h>
#include <Codecs/AvUnpack/decoder_ff.h>
#include <Codecs/CodecBase/DecoderInternal.h>
#include <StreamApi/Effects.h>

namespace Vexmor::Proc::Codec {

// Decodes one audio stream with libavcodec into chunks stamped from a sample
// clock of its own: packet times only start the clock and reveal gaps (filled
// with silence), jumps back (the packets from one on are placed behind
// the clock) and leaps too long to fill (the packets from one on follow the
// clock), once the packets after a jump confirm it. Samples past a stated
// end are kept. Every chunk passes the host's resampler.
class DecoderFFMPEGAudio : public virtual DecoderInternal<IDecoderAudio>, public virtual DecoderFFMPEG {
public:
    // A packet more than this early is out of sync: it and the early ones after it are dropped.
    static constexpr std::int64_t SYNC_LIMIT = 500000;
    // A packet later than its own length or the last decoded frame's (at least this, at most
    // SYNC_LIMIT) follows a gap, filled with silence.
    static constexpr std::int64_t JITTER_TOLERANCE = 2000;
    // A packet off the clock is believed once the packets that follow it, without a
    // return to the clock, make a run of at least this long, and at least this many follow it.
    static constexpr std::int64_t CONFIRMING_SPAN = 1000000;
    static constexpr std::size_t CONFIRMING_PACKETS = 3;
    // Packets of no known length confirm a jump at this many held.
    static constexpr std::size_t MAX_SUSPECTS = 256;
    // The longest gap filled with silence: times that leap further ahead (a
    // damaged stamp or time base) are not believed, and the samples from
    // there on follow the clock, as a player plays them, so that no stamp
    // makes the work unbounded.
    static constexpr std::int64_t MAX_SILENCE = 120000000;
    // The longest chunk handed out at once, in seconds.
    static constexpr int MAX_CHUNK_SECONDS = 10;

    explicit DecoderFFMPEGAudio(const boost::intrusive_ptr<IEffectFactory>& effectFactory);
    ~DecoderFFMPEGAudio() override;

    bool Open(const boost::intrusive_ptr<Conf::IFormatCodecAudio const>& formatCodec) override;
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecAudio>& formatCodec) const override;
    void Reset(std::int64_t position) override;
    std::int64_t SeekPreroll() const override;
    bool NeedsStreamStart() const override;
    // Times from the blocks' places cannot be late but by a reader's wrong byte rate.
    bool SeeksBackWhenLate() const override { return m_blocks.contiguous; }
    void LearnStreamStart(const IDataPacket& packet) override;
    bool ChangesFormat(const IDataPacket& packet) const override;
    bool LearnsStampsBefore(std::int64_t position) const override;
    std::int64_t ResumeLearningStamps() override;
    void Close() override;
    std::string GetImplId() const override;
    boost::intrusive_ptr<IDataAudio> Decode(const boost::intrusive_ptr<IDataPacket const>& packet) override;
    // Chunks cut from packets decoded ahead go out before the next packet comes in.
    bool WantsPacket() const override;
    boost::intrusive_ptr<IDataAudio> DecodeHeld() override;

protected:
    // Rebuilt contexts get the channel layout that Open completed, and frame
    // threads where DecodesOnFrameThreads says so.
    void PrepareContext(AVCodecContext& codec, SafeDictionary& options) override;
    // Where every packet decodes by itself and frame threads pay for their
    // handover; the timeline is the same either way.
    virtual bool DecodesOnFrameThreads(AVCodecID codec) const;

    int m_sampleRate = 0;
    int m_channels = 0;
    std::uint64_t m_channelLayout = 0;
    int m_planeSampleSize = 0;
    int m_sampleFormat = AV_SAMPLE_FMT_NONE;
    boost::intrusive_ptr<IResample> m_resample;
    bool m_syncError = false;
    // How long the codec's last frame lasted: the length a packet has, whatever its container claims.
    std::int64_t m_lastFrameLength = 0;
    std::int64_t m_outputBytes = 0;
    std::unique_ptr<PlaneFifoBank> m_fifos;
    std::string m_codecId;

    // Bytes of samples waiting to go out, in the FIFOs and in queued chunks; silence holds none.
    std::size_t HeldSampleBytes() const;

private:
    using PacketPtr = boost::intrusive_ptr<IDataPacket const>;
    // A packet and, once decoded (ahead of the timeline rules under frame
    // threads), the frames the codec made of it.
    struct PendingPacket {
        PacketPtr packet;
        std::int64_t serial = 0;
        bool decoded = false;
        std::vector<SafeFrame> frames;
    };
    // Block-coded audio (ADPCM) whose blocks lie back to back in a file of
    // one stream (WAV): a packet's place in the file counts its samples,
    // while a reader's times after a seek come from a rounded byte rate.
    struct BlockPlaces {
        std::int64_t blockBytes = 0;  // 0: the packets' times stand
        std::int64_t blockSamples = 0;
        int rate = 0;
        std::int64_t firstPos = -1;
        std::int64_t firstSize = 0;
        std::int64_t firstTime = INT64_MIN;
        // Whether the stream's second packet followed its first byte for byte.
        bool contiguous = false;
        bool learned = false;
    };
    void LearnBlockPlace(const IDataPacket& packet);
    // The first packets from the stream's start, decoded on a context of
    // their own: the first that gives samples is where the decode from the
    // start begins, the origin of its frame grid; the ones after it show how
    // far their stamps lie from the samples counted (mkvmerge stamps a
    // Vorbis stream's first page a quarter block late against the rest).
    struct GridOrigin {
        SafeCodecContext probe;
        bool firstTimed = true;
        std::int64_t time = INT64_MIN;
        bool learned = false;
        // The stamp of the packet after the first that gave samples, and the samples since.
        std::int64_t anchor = INT64_MIN;
        std::int64_t counted = 0;
        std::int64_t lastFrameLength = 0;
        // Each probed packet's stamp and where the count has it, less the stamp.
        std::vector<std::pair<std::int64_t, std::int64_t>> offsets;
        bool offsetsLearned = false;
        // A seek past the witnesses learns on: from a landing before the
        // last packet counted, those up to it are skipped.
        bool extendable = false;
        // Some witness lies further from its stamp than the stamps' rounding.
        bool contradicted = false;
        bool extending = false;
        bool skipping = false;
    };
    // How many samples the packet gives, decoded after the ones before it on the probe.
    std::int64_t ProbeSamples(const IDataPacket& packet);
    // Whether a flush leaves state that makes a seek's output depend on what
    // was decoded before it, and a fresh context can take its place.
    bool KeepsStateOverAFlush() const;
    static bool LearnsAcrossTheStream(const Conf::IFormatCodecAudio& formatCodec);
    void LearnGridOrigin(const IDataPacket& packet);
    void LearnStampOffset(const IDataPacket& packet);
    // How much later than its stamp the decode from the start has a packet
    // stamped at packetTime, where it follows the sample count there.
    std::int64_t StampOffsetAt(std::int64_t packetTime) const;
    // Where the frame grid of the decode from the start is counted from.
    bool StampsAreExactCuts() const;
    std::int64_t GridOriginTime() const;
    // Where the decode from the start has the packet, by its place among the blocks; else its own time.
    std::int64_t BlockPlaceTime(const IDataPacket& packet) const;
    // The packet, timed by its place among the blocks where that differs from its stamp.
    PacketPtr PlacedByItsBlocks(const PacketPtr& packet) const;
    PacketPtr Restamped(const PacketPtr& packet, std::int64_t time) const;
    // Gathers the packet's samples, and silence before them after a gap, or
    // holds the packet while its time is off the clock; false when the
    // timeline rules drop it.
    bool Gather(PendingPacket pending);
    // As Gather, for a packet already placed behind the clock.
    bool GatherPlaced(PendingPacket pending);
    // Restamps a packet after a confirmed jump back or leap by m_clockShift,
    // until the stream's own times reach the clock again.
    void PlaceByTheClockShift(PendingPacket& pending);
    bool IsJumpBack(const IDataPacket& packet) const;
    bool IsLeapTooLongToFill(const IDataPacket& packet) const;
    // The held run went back, or leapt too far ahead, for good: it and every
    // later packet move onto the clock; event names which in the report.
    void ShiftOntoTheClock(std::deque<PendingPacket>& suspects, const char* event);
    // Where the samples of a packet that (re)starts the clock would follow
    // on: the running clock, else what was handed out, else the window start.
    std::int64_t ContinuationTime() const;
    // A packet that (re)starts the clock more than MAX_SILENCE after that
    // is moved there, and the packets after it with it.
    void CloseLeapBeforeTheClockStarts(PendingPacket& pending);
    // The packet's samples after what is gathered, through the sync rules.
    bool GatherPacket(PendingPacket& pending);
    // The packet's samples after what is gathered, whatever its time says.
    void GatherOntoClock(PendingPacket& pending);
    SafePacket CodecPacketOf(const IDataPacket& packet) const;
    std::int64_t PlacedTime(const IDataPacket& packet) const;
    bool ClockReadyFor(std::int64_t time, const AVPacket& codecPacket);
    void DecodeSamples(const AVPacket& codecPacket, std::int64_t time, PendingPacket& pending);
    std::int64_t PacketLength(const IDataPacket& packet) const;
    std::int64_t JitterTolerance(const IDataPacket& packet) const;
    std::int64_t GapTolerance(const IDataPacket& packet) const;
    std::int64_t ClockDifference(const IDataPacket& packet) const;
    bool IsOffTheClock(const IDataPacket& packet) const;
    bool IsBackOnTheClock(const IDataPacket& packet) const;
    bool ContinuesSuspects(const IDataPacket& packet) const;
    bool ComesBackTowardsTheClock(const IDataPacket& packet) const;
    bool AreSuspectsConfirmed() const;
    // The held packets were stamped wrongly: their samples follow the clock.
    void TakeSuspectsOntoTheClock();
    // The held packets' jump is real: the sync rules act on it.
    void ConfirmSuspects();
    void GatherFrame(AVFrame& frame);
    // One step of the timeline rules on a packet, as one call with it would
    // make it: its chunk, if one is cut, waits in m_outbox.
    void StepDecoded(PendingPacket pending);
    // Under frame threads a packet's frame comes out some packets later:
    // packets go to the codec as they come, and their frames wait with them.
    bool DecodesAhead() const;
    void SendAhead(const PacketPtr& packet);
    // Files a frame under the packet it came from, the serial its pkt_pos carries.
    void FileFrame(AVFrame& frame);
    // Drops the packet's samples that its skip side data names, as the codec
    // would if it applied them to this packet's own frame.
    void SkipLikeTheCodec(AVFrame& frame, const AVPacket& own);
    // Steps the decoded packets at the front through the timeline rules.
    void StepAhead();
    // Frames of every packet sent, then the rules on all of them, one per call.
    boost::intrusive_ptr<IDataAudio> DrainAhead();
    // Decodes what the codec still holds at the end of the input, once.
    void GatherDrained();
    bool AdmitPacket(std::int64_t time, std::int64_t gapTolerance);
    // Starts the clock for a packet at start; false when the packet is dropped.
    bool StartClockAt(std::int64_t start, std::int64_t packetTime);
    void StartClock(std::int64_t time);
    // Moves the clock that packetTime started past samples that the codec dropped
    // at the front of the packet, as the packet's first frame shows.
    void StartClockAtFrame(const AVFrame& frame, const AVPacket& packet, std::int64_t packetTime);
    void AdoptFrameFormat(const AVFrame& frame);

    // Where a packet that starts the clock begins on the sample clock of the
    // decode from the start, when its stamp lies within its precision of it.
    // frameSamples: the length of the packet's first decoded frame, 0 before decoding.
    std::int64_t OnTheSequentialClock(std::int64_t packetTime, int frameSamples = 0) const;
    // The time at which the next sample handed out begins.
    std::int64_t ExpectedTime() const;
    std::int64_t HeldDuration() const;
    int PlaneCount() const;
    bool IsFormatKnown() const;
    Conf::SampleInfo OutputSampleInfo() const;

    // One chunk of the gathered samples, cut to the window; empty when none.
    boost::intrusive_ptr<IDataAudio> CutChunk();
    // Cuts everything gathered on the running clock into chunks that wait
    // for the next calls, before the clock restarts or the format changes.
    void QueueGathered();
    bool QueueFrontSilence();
    // A chunk handed out or queued: the clock never restarts before its end.
    void CommitChunk(const IDataAudio& chunk);
    // The oldest queued chunk, else one cut now.
    boost::intrusive_ptr<IDataAudio> NextChunk();
    void ClearChunks();
    boost::intrusive_ptr<IDataAudio> TakeChunk(int samples, int bytes);
    boost::intrusive_ptr<IDataAudio> SilentChunk(int samples) const;
    // How many of the samples (or silence) at the front of the FIFOs the next chunk takes.
    std::int64_t ChunkSamples(std::int64_t frontSamples, bool silent) const;
    // Silence up to the end of the window, one piece per call.
    boost::intrusive_ptr<IDataAudio> EndOfStreamChunk();
    boost::intrusive_ptr<IDataAudio> Resampled(boost::intrusive_ptr<IDataAudio> chunk);

    SafeFrame m_frame;
    BlockPlaces m_blocks;
    GridOrigin m_origin;
    // Whether a seek came since Open: the packets then no longer start at the stream's start.
    bool m_sought = false;
    // Whether the codec gave samples since the clock started: until it does,
    // each packet restarts the clock, so that priming the codec discards
    // (a first packet that decodes to nothing) moves nothing.
    bool m_gathered = false;
    bool m_drained = false;
    // Where the last chunk handed out or queued since Open, Reset or Close ended; NO_TIME: none.
    std::int64_t m_handedOutEnd = NO_TIME;
    // A chunk cut before the clock restarted or the format changed, or silence
    // waiting as a count (chunk empty) in info's format: from sample
    // silenceStart to silenceEnd of the clock that started at base.
    struct Queued {
        boost::intrusive_ptr<IDataAudio> chunk;
        Conf::SampleInfo info;
        std::int64_t base = NO_TIME;
        std::int64_t silenceStart = 0;
        std::int64_t silenceEnd = 0;
    };
    std::deque<Queued> m_queued;
    // Packets off the clock, and those after them, until they show whether the jump is real.
    std::deque<PendingPacket> m_suspects;
    // How much later than their stamps packets are placed since the stream's
    // times went back for good (earlier, below 0, since they leapt too far
    // ahead); 0: none.
    std::int64_t m_clockShift = 0;
    // Packets sent ahead whose frames the timeline rules have not taken yet.
    std::deque<PendingPacket> m_ahead;
    std::int64_t m_nextSerial = 0;
    // Chunks the rules cut while stepping packets decoded ahead, handed out in order.
    std::deque<boost::intrusive_ptr<IDataAudio>> m_outbox;
    // Samples still to skip that a packet's side data named, beyond its own frame.
    std::int64_t m_skipLeft = 0;
    // Whether silence up to the end has begun, after which the end is filled to the last piece.
    bool m_fillingEnd = false;
    // Whether an end too far beyond the data was refused (reported once).
    bool m_claimRefused = false;
};

}  // namespace Vexmor::Proc::Codec
