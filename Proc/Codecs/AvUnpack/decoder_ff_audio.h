#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include <AvGlue/SafeTypes.h>
#include <Codecs/AvUnpack/decoder_ff.h>
#include <Codecs/CodecBase/DecoderInternal.h>
#include <StreamApi/Effects.h>

namespace Vexmor::Proc::Codec {

// Decodes one audio stream with libavcodec into chunks stamped from a sample
// clock of its own: packet times only start the clock and reveal gaps (filled
// with silence) and jumps back (dropped). Every chunk passes the host's resampler.
class DecoderFFMPEGAudio : public virtual DecoderInternal<IDecoderAudio>, public virtual DecoderFFMPEG {
public:
    // A packet this far from the clock is out of sync: later gets silence before it, earlier is dropped.
    static constexpr std::int64_t SYNC_LIMIT = 500000;
    // A packet later than this restarts the clock instead of getting silence.
    static constexpr std::int64_t MAX_SILENCE = 120000000;
    // The longest chunk handed out at once, in seconds.
    static constexpr int MAX_CHUNK_SECONDS = 10;
    // The end of the window is filled with silence in pieces of this length...
    static constexpr std::int64_t END_PIECE = 100000;
    // ...as long as at least this much is left.
    static constexpr std::int64_t END_PIECE_LIMIT = 200000;

    explicit DecoderFFMPEGAudio(const boost::intrusive_ptr<IEffectFactory>& effectFactory);
    ~DecoderFFMPEGAudio() override;

    bool Open(const boost::intrusive_ptr<Conf::IFormatCodecAudio const>& formatCodec) override;
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecAudio>& formatCodec) const override;
    void Reset(std::int64_t position) override;
    std::int64_t SeekPreroll() const override;
    void Close() override;
    std::string GetImplId() const override;
    boost::intrusive_ptr<IDataAudio> Decode(const boost::intrusive_ptr<IDataPacket const>& packet) override;

protected:
    // Rebuilt contexts get the channel layout that Open completed, and no frame threads.
    void PrepareContext(AVCodecContext& codec, SafeDictionary& options) override;

    int m_sampleRate = 0;
    int m_channels = 0;
    std::uint64_t m_channelLayout = 0;
    int m_planeSampleSize = 0;
    int m_sampleFormat = AV_SAMPLE_FMT_NONE;
    boost::intrusive_ptr<IResample> m_resample;
    bool m_syncError = false;
    std::int64_t m_outputBytes = 0;
    std::unique_ptr<PlaneFifoBank> m_fifos;
    std::string m_codecId;

private:
    // Gathers the packet's samples, and silence before them when it is late;
    // false when the timeline rules drop it.
    bool Gather(const IDataPacket& packet);
    void GatherFrame(AVFrame& frame);
    // Decodes what the codec still holds at the end of the input, once.
    void GatherDrained();
    bool AdmitPacket(std::int64_t time);
    // Starts the clock for a packet at start; false when the packet is dropped.
    bool StartClockAt(std::int64_t start, std::int64_t packetTime);
    void StartClock(std::int64_t time);
    // Moves the clock that packetTime started past samples that the codec dropped
    // at the front of the packet, as the packet's first frame shows.
    void StartClockAtFrame(const AVFrame& frame, const AVPacket& packet, std::int64_t packetTime);
    void AdoptFrameFormat(const AVFrame& frame);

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
    // A chunk handed out or queued: the clock never restarts before its end.
    void CommitChunk(const IDataAudio& chunk);
    // The oldest queued chunk, else one cut now.
    boost::intrusive_ptr<IDataAudio> NextChunk();
    void ClearChunks();
    boost::intrusive_ptr<IDataAudio> TakeChunk(int samples, int bytes);
    // Silence up to the end of the window, one piece per call.
    boost::intrusive_ptr<IDataAudio> EndOfStreamChunk();
    boost::intrusive_ptr<IDataAudio> Resampled(boost::intrusive_ptr<IDataAudio> chunk);

    SafeFrame m_frame;
    // Whether the codec gave samples since the clock started: until it does,
    // each packet restarts the clock, so that priming the codec discards
    // (a first packet that decodes to nothing) moves nothing.
    bool m_gathered = false;
    bool m_drained = false;
    // Where the last chunk handed out or queued since Open, Reset or Close ended; NO_TIME: none.
    std::int64_t m_handedOutEnd = NO_TIME;
    std::deque<boost::intrusive_ptr<IDataAudio>> m_queued;
};

}  // namespace Vexmor::Proc::Codec
