#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include <AvGlue/SafeTypes.h>
#include <Codecs/AvUnpack/conversion_worker.h>
#include <Codecs/AvUnpack/decoder_ff.h>
#include <Codecs/CodecBase/DecoderInternal.h>
#include <StreamApi/Effects.h>

namespace Vexmor::Proc::Codec {

// Holds each picture back until the next one tells its duration, and lays the
// pictures gaplessly over the decoding window.
class DecoderInternalVideo : public virtual DecoderInternal<IDecoderVideo> {
public:
    ~DecoderInternalVideo() override = default;

    // One packet (empty: end of input) in, at most one picture with its start time out.
    virtual boost::intrusive_ptr<IDataVideo> DecodeInternal(const boost::intrusive_ptr<IDataPacket const>& packet) = 0;

    // The picture of input given before, without new input; empty: none.
    virtual boost::intrusive_ptr<IDataVideo> DecodeHeldInternal() { return {}; }

    boost::intrusive_ptr<IDataVideo> Decode(const boost::intrusive_ptr<IDataPacket const>& packet) override;
    boost::intrusive_ptr<IDataVideo> DecodeHeld() override;
    void Reset(std::int64_t position) override;
    void Close() override;
    std::int64_t DataEndSeen() const override { return m_dataEndSeen; }

    // Pictures held after a jump: an excursion of up to this many is put back
    // in place; a longer run confirms the jump.
    static constexpr std::size_t MAX_HELD_AFTER_JUMP = 8;
    // A first picture far after the window start is out of time once this
    // many pictures after it come back before it, one after the other.
    static constexpr std::size_t RETURN_CONFIRMING_PICTURES = 3;
    // Laid-out pictures that may wait while the first is being made: each
    // one more lets the codec run a picture further ahead, which costs its
    // memory (1080p 10-bit: one waiting 145 MiB peak, four 172 MiB) and
    // gained no time in measurements.
    static constexpr std::size_t MAX_READY_WHILE_MADE = 1;

protected:
    // A picture leaves the decoder: whatever its pixels still wait for is done.
    virtual void Complete(IDataVideo& /*picture*/) {}
    // Whether Complete would wait for work in flight on the picture's pixels.
    virtual bool IsBeingMade(IDataVideo& /*picture*/) { return false; }

    boost::intrusive_ptr<IDataVideo> m_pendingData;
    // The last picture is being repeated up to the window end.
    bool m_repeating = false;
    // Pictures from one whose time jumped far ahead of m_pendingData on,
    // held until the pictures after them tell a gap from an excursion.
    std::deque<boost::intrusive_ptr<IDataVideo>> m_afterJump;
    // While m_afterJump holds the first picture alone (nothing pending): the
    // pictures after it that came back before it.
    std::deque<boost::intrusive_ptr<IDataVideo>> m_returned;
    // Pictures laid out and not yet handed out (a few after an excursion).
    std::deque<boost::intrusive_ptr<IDataVideo>> m_ready;
    // What moves the pictures of a run that came back far behind the clock onto it; 0: none.
    std::int64_t m_behindShift = 0;
    // The latest end of a picture since the reset, by its own duration (a
    // stream without a stated end ends there).
    std::int64_t m_dataEndSeen = NO_TIME;

private:
    // Lays one picture from DecodeInternal on the window; what it completes goes to m_ready.
    void Accept(const boost::intrusive_ptr<IDataVideo>& item, bool mayHoldAfterJump);
    // The first laid-out picture, completed; empty when none is laid out.
    boost::intrusive_ptr<IDataVideo> HandOutReady();
    // As HandOutReady, but empty while the first one is still being made and
    // few are laid out: more input goes to the codec meanwhile.
    boost::intrusive_ptr<IDataVideo> HandOutReadyOnceMade();
    void NoteDataEnd(std::int64_t time, std::int64_t duration);
    bool IsBeforeTheWindowToo(std::int64_t time);
    bool IsJump(std::int64_t time);
    void PlaceBehindTheClock(IDataVideo& picture);
    bool IsFarAfterTheWindowStart(const IDataVideo& picture) const;
    bool ReturnsBeforeTheFirst(const IDataVideo& picture) const;
    bool HoldsAsReturn(const boost::intrusive_ptr<IDataVideo>& picture);
    void PlaceBeforeTheReturn(IDataVideo& next);
    bool ContinuesRunAfterJump(std::int64_t time) const;
    void ResolveJump(const IDataVideo& next);
    void ConfirmJump();
    void TakeHeldAsTheyCame();
    // The pending picture ended by the next picture at time; empty when it is dropped instead.
    boost::intrusive_ptr<IDataVideo> HandOutBefore(const boost::intrusive_ptr<IDataVideo>& item, std::int64_t time);
    boost::intrusive_ptr<IDataVideo> RepeatUntilWindowEnd();
    // The pending picture for its own duration, as the last of the stream.
    boost::intrusive_ptr<IDataVideo> HandOutWithOwnDuration();
    void DropPending();
    // The duration a picture came with from DecodeInternal, else one nominal repeat.
    static std::int64_t OwnDuration(const IDataVideo& picture);
    // A pending picture without a time stands at the window start.
    std::int64_t PendingTime();
    void TrimToWindowStart(IDataVideo& picture, std::int64_t time) const;
};

// The output formats a decoder can deliver, best first.
const std::vector<AVPixelFormat>& SupportedPixelFormats();

// The output format for pictures that the codec delivers in format.
AVPixelFormat ChoosePixelFormat(AVPixelFormat format);

// Counts the pictures that share the codec's frames. The codec's frame pool
// keeps every buffer it ever made until the codec is freed: only a few
// pictures share them, and a host that holds on to more gets copies, whose
// memory goes back when it lets them go.
class CodecFrameShares {
public:
    static constexpr int MAX_SHARED = 8;

    CodecFrameShares();
    bool HasRoom() const;
    // Counts the picture until it and every clone of it are released.
    void Add(AVFrame& picture) const;

private:
    SafeBufferRef m_token;
};

// Decodes one video stream with libavcodec into pictures of the described
// size in one pixel format chosen at Open.
class DecoderFFMPEGVideo : public virtual DecoderInternalVideo,
                           public virtual DecoderInternal<IDecoderVideo>,
                           public virtual DecoderFFMPEG {
public:
    explicit DecoderFFMPEGVideo(const boost::intrusive_ptr<IEffectFactory>& effectFactory);
    ~DecoderFFMPEGVideo() override;

    bool Open(const boost::intrusive_ptr<Conf::IFormatCodecVideo const>& formatCodec) override;
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecVideo>& formatCodec) const override;
    void Reset(std::int64_t position) override;
    void Close() override;
    std::string GetImplId() const override;
    std::int64_t OpenStartTime() const override { return m_openStart; }
    bool NeedsStreamStart() const override;
    void LearnStreamStart(const IDataPacket& packet) override;
    boost::intrusive_ptr<IDataVideo> DecodeInternal(const boost::intrusive_ptr<IDataPacket const>& packet) override;
    boost::intrusive_ptr<IDataVideo> DecodeHeldInternal() override;
    bool WantsPacket() const override;

    // Pictures converted so far; one the window drops is never converted.
    std::uint64_t GetConvertedCount() const { return m_converted; }

protected:
    void Complete(IDataVideo& picture) override;
    bool IsBeingMade(IDataVideo& picture) override;

private:
    SafePacket MakeVideoPacket(const IDataPacket& packet);
    // Remembers a packet's palette; gives the first packet after a reset the one in effect there.
    void KeepPalette(AVPacket& packet, std::int64_t time);
    static const std::uint8_t* PaletteOf(const AVPacket& packet);
    void RememberPalette(std::int64_t time, const std::uint8_t* palette);
    void GivePalette(AVPacket& packet, std::int64_t time) const;
    std::int64_t NominalFrames(std::int64_t count) const;
    std::int64_t NextDrainedTime(std::int64_t frameDuration);
    static bool IsTimedByDecodeTime(const AVFrame& frame);
    std::int64_t FirstNumberedTime() const;
    void NumberDecodeTime(AVPacket& packet);
    // Whether decoding that starts at this key packet may miss references of later pictures.
    bool OpensNoClosedGroup(const AVPacket& keyPacket) const;
    bool DecodeFrameOfPacket(SafePacket packet, AVFrame* frame);
    // The picture of a frame the codec gave; empty when it has no picture.
    boost::intrusive_ptr<IDataVideo> PictureOf(AVFrame& frame);
    // The time a picture brings: its best-effort time, or in a stream with
    // decoding times only the one that runs in display order.
    std::int64_t PictureTime(const AVFrame& frame);
    // One picture: the packet's duration, else the nominal one; NO_TIME when unknown.
    std::int64_t FrameStep(std::int64_t packetDuration) const;
    // frameDuration: the picture's duration as its packet tells, 0 when unknown.
    std::int64_t StampTime(std::int64_t bestEffort, std::int64_t frameDuration);
    std::int64_t StepLimit(std::int64_t frameDuration) const;
    std::int64_t NextAfter(std::int64_t base, std::int64_t bestEffort) const;
    std::int64_t CountOn(std::int64_t base, std::int64_t frameDuration);
    std::int64_t CountInTicks(std::int64_t origin, std::int64_t count, std::int64_t step) const;
    bool IsOnePictureAtTheRate(std::int64_t step) const;
    std::int64_t PicturesSpan(std::int64_t count, std::int64_t step) const;
    std::int64_t OwnDuration(std::int64_t packetDuration) const;
    bool IsDirect(const AVFrame& frame) const;
    boost::intrusive_ptr<IDataVideo> MakePicture(const AVFrame& frame, std::int64_t time);
    bool IsOutsideTheWindow(std::int64_t time) const;
    boost::intrusive_ptr<IDataVideo> SharePicture(const AVFrame& frame);
    boost::intrusive_ptr<IDataVideo> CopyPicture(const AVFrame& frame) const;
    boost::intrusive_ptr<IDataVideo> ConvertPicture(const AVFrame& frame, std::int64_t time);
    void StartConversion(const AVFrame& source, AVFrame& target);
    bool ScalerFits(const AVFrame& frame) const;
    void UpdateScaler(const AVFrame& frame);
    // Empties m_sws once no conversion uses it.
    void DropScaler();
    void ResetTiming();

    int m_aspectNum = 1;
    int m_aspectDen = 1;
    int m_width = 0;
    int m_height = 0;
    std::int64_t m_imageFlag = 0;
    bool m_firstFrame = false;
    bool m_ptsFromDts = false;
    std::int64_t m_timeStep = 0;
    // The last time a picture brought, before stamping; NO_TIME: none since the reset.
    std::int64_t m_lastTime = NO_TIME;
    // Decoding times: the decoding time and duration of the last packet
    // sent, and how many pictures were drained since; a picture drained at
    // the end takes the time of a packet that would have come next.
    std::int64_t m_lastDecodeTime = NO_TIME;
    std::int64_t m_lastDecodeStep = NO_TIME;
    std::int64_t m_drained = 0;
    // The last picture with a decoding time was timed by it, not by its own pts.
    bool m_timedByDecodeTimes = false;
    // Pictures without a time: the time they are counted on from (the last
    // picture stamped otherwise) and how many were counted since.
    std::int64_t m_countOrigin = NO_TIME;
    std::int64_t m_counted = 0;
    // Packets come without times: their decoding times are numbered by their
    // durations, m_numberedTime the next one's.
    bool m_numberDecodeTimes = false;
    std::int64_t m_numberedTime = NO_TIME;
    // Palettes that packets brought (side data a seek skips), by the time
    // they took effect, in time order.
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> m_palettes;
    // The codec has been flushed or reopened: the next packet brings it the palette.
    bool m_paletteDue = false;
    // The first key packet since the reset, when it opens no closed group.
    std::int64_t m_openStart = NO_TIME;
    // Whether any picture since Open brought a time.
    bool m_sawTime = false;
    // The stream's nominal rate of pictures ({0, 1}: unknown), one picture at it (0: unknown).
    AVRational m_frameRate{0, 1};
    std::int64_t m_nominalDuration = 0;
    // How far a difference of the stream's times may lie from what it stands for.
    std::int64_t m_stampTolerance = 1;
    SafeSwsContext m_sws;
    // What m_sws was made for; a frame of any other shape needs a new scaler.
    int m_swsWidth = 0;
    int m_swsHeight = 0;
    AVPixelFormat m_swsFormat = AV_PIX_FMT_NONE;
    PixFmt m_pixelFormat = PIX_FMT_NONE;
    std::string m_codecId;
    SafeFrame m_frame;
    CodecFrameShares m_shares;
    // Converts with m_sws while the codec decodes the next picture; declared
    // after m_sws, so that it stops before the scaler goes.
    ConversionWorker m_conversion;
    std::uint64_t m_converted = 0;
};

}  // namespace Vexmor::Proc::Codec
