#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include <FormatApi/FormatCodec.h>
#include <Codecs/CodecBase/TimelineReport.h>
#include <MediaKinds.h>
#include <StreamApi/Data.h>
#include <StreamApi/Decoder.h>
#include <Timeline.h>

namespace Vexmor::Proc::Codec {

// A pre-roll that reaches back before any position: the decode of a seek
// starts at the stream's start.
constexpr std::int64_t PREROLL_FROM_STREAM_START = INT64_MAX;

// What a stream decoder needs of any decoder, whatever it produces.
template <class FormatCodec>
class DecoderInternalBase {
public:
    virtual ~DecoderInternalBase() = default;

    virtual bool Open(const boost::intrusive_ptr<FormatCodec const>& formatCodec) = 0;
    // Writes the properties of the output into a fresh copy of the input's description.
    virtual void UpdateFormatCodec(const boost::intrusive_ptr<FormatCodec>& formatCodec) const = 0;
    virtual void Reset(std::int64_t position) { m_windowStart = position; }
    // How long before a sought position decoding starts, so that what the
    // codec gives there equals the decode from the start (its state has
    // converged); the output is still cut at the position.
    // PREROLL_FROM_STREAM_START: from the stream's start.
    virtual std::int64_t SeekPreroll() const { return 0; }
    // Whether a first item after a seek that starts after the position means
    // that the parent landed too late, not that the data have a gap there:
    // the parent is then sought further back, as for every picture.
    virtual bool SeeksBackWhenLate() const { return false; }
    virtual void Close() = 0;
    virtual std::string GetImplId() const = 0;
    // Where decoding began since the last Reset when what follows may refer
    // to data before it (a key frame that opens no closed group of pictures),
    // so that a seek decodes from further back; NO_TIME when the start is clean.
    virtual std::int64_t OpenStartTime() const { return NO_TIME; }
    // The end of the latest item the decoder saw since the last Reset, the
    // ones it dropped before the window included; NO_TIME when none.
    virtual std::int64_t DataEndSeen() const { return NO_TIME; }
    // Whether the decoder lacks what only the stream's first packets carry
    // (a palette), which a seek skips.
    virtual bool NeedsStreamStart() const { return false; }
    // Keeps what a seek needs from a packet of the stream's start, without decoding it.
    virtual void LearnStreamStart(const IDataPacket& /*packet*/) {}
    // Whether the packet changes the stream's format (a chained link's
    // headers): the packets after it cannot be decoded without it.
    virtual bool ChangesFormat(const IDataPacket& /*packet*/) const { return false; }
    // Whether a seek to position needs more packets learned of (what the
    // decode from the start counts up to it).
    virtual bool LearnsStampsBefore(std::int64_t /*position*/) const { return false; }
    // Where the parent is sought to learn on: the packets from there go to
    // LearnStreamStart while LearnsStampsBefore holds.
    virtual std::int64_t ResumeLearningStamps() { return NO_TIME; }

    // A stated end is where the container thinks the stream stops, often an
    // estimate (a bitrate's guess, the last packet's start): data decoded past
    // it are the stream's, and the end moves to theirs. The report counts the
    // move once, lasting every extension.
    void ExtendWindowEndTo(std::int64_t end) {
        if (end != NO_TIME) m_itemsEnd = std::max(m_itemsEnd, end);
        if (m_windowEnd == NO_TIME || end <= m_windowEnd) return;
        if (!m_windowEndExtended) m_timeline.Count(TimelineEvent::STATED_END_EXTENDED);
        m_timeline.Lengthen(TimelineEvent::STATED_END_EXTENDED, TimeDifference(end, m_windowEnd));
        m_windowEndExtended = true;
        m_windowEnd = end;
    }

    // What the parent states as the end once its packets are out: one that
    // learns while reading where the data lie (a join that moves what
    // follows) states another end than at the start. Items decoded past it
    // keep the end theirs.
    void FollowStatedEnd(std::int64_t end) {
        if (m_windowEnd == NO_TIME || end == NO_TIME) return;
        m_windowEnd = m_itemsEnd == NO_TIME ? end : std::max(end, m_itemsEnd);
    }

    // The decoding window: output starts at m_windowStart and ends at
    // m_windowEnd (NO_TIME: no end). The owning stream sets the end, and
    // takes the parent's again at the end of its packets (FollowStatedEnd);
    // only ExtendWindowEndTo moves it on the way.
    std::int64_t m_windowStart = 0;
    std::int64_t m_windowEnd = NO_TIME;
    // What the decoder and its stream did to the timeline, over the stream's life.
    TimelineReport m_timeline;

private:
    bool m_windowEndExtended = false;
    // The latest end of an item on the window's way; NO_TIME: none yet.
    std::int64_t m_itemsEnd = NO_TIME;
};

template <class Decoder>
class DecoderInternal : public virtual DecoderInternalBase<typename MediaKind<Decoder>::FormatCodec> {
public:
    using FormatCodec = typename MediaKind<Decoder>::FormatCodec;
    using Data = typename MediaKind<Decoder>::Data;

    // One packet in (empty: end of input, drain), at most one item out (empty: none ready).
    virtual boost::intrusive_ptr<Data> Decode(const boost::intrusive_ptr<IDataPacket const>& packet) = 0;
    // False while the decoder holds input that its codec has not taken yet:
    // the stream then reads no packet and calls DecodeHeld, so that input
    // waits instead of piling up.
    virtual bool WantsPacket() const { return true; }
    // At most one item from input given before, without new input (empty: none ready).
    virtual boost::intrusive_ptr<Data> DecodeHeld() { return {}; }
};

// How a factory hands a decoder to a stream decoder, which takes it out.
template <class Decoder>
using UniquePtr = std::unique_ptr<DecoderInternal<Decoder>>;

}  // namespace Vexmor::Proc::Codec
