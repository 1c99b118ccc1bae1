#include <Codecs/AvUnpack/decoder_ff_video.h>

#include <algorithm>
#include <new>
#include <utility>

#include <AvGlue/AvGlue.h>
#include <BaseApi/Exception.h>
#include <DataApi/DataFF.h>
#include <Exceptions.h>
#include <Timeline.h>
#include <glog/logging.h>

extern "C" {
#include <libavutil/cpu.h>
}

namespace Vexmor::Proc::Codec {
namespace {

// A first picture this close after the window start is moved onto it.
constexpr std::int64_t SNAP_TO_WINDOW_START = 250000;

const std::vector<AVPixelFormat> SUPPORTED_PIXEL_FORMATS = {
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24,   AV_PIX_FMT_BGR24,    AV_PIX_FMT_YUV422P,   AV_PIX_FMT_YUV444P,
    AV_PIX_FMT_NV12,    AV_PIX_FMT_NV21,    AV_PIX_FMT_ARGB,     AV_PIX_FMT_RGBA,      AV_PIX_FMT_ABGR,
    AV_PIX_FMT_BGRA,    AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUVA444P, AV_PIX_FMT_YUVA422P,
};

int Low32(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// Pictures so small convert faster than a thread is handed one.
constexpr int MIN_ROWS_PER_CONVERSION_THREAD = 64;
constexpr int MAX_CONVERSION_THREADS = 16;

// Conversion runs while the codec decodes the next pictures on its own
// threads: on half the processors the process may use (av_cpu_count follows
// the affinity mask), as whole pictures at once (a learned conversion) or in
// libswscale's slices. More only take processors that the codec needs.
int ConversionThreads(int height) {
    const int byRows = std::max(1, height / MIN_ROWS_PER_CONVERSION_THREAD);
    return std::min({std::max(1, av_cpu_count() / 2), byRows, MAX_CONVERSION_THREADS});
}

bool HasPlanes(const AVFrame& frame) {
    if (frame.format == AV_PIX_FMT_YUV420P) return frame.data[0] && frame.data[1] && frame.data[2];
    return frame.data[0] != nullptr;
}

// Gives the frame back to FFmpeg on every way out of a decoding call.
class FrameRelease {
public:
    explicit FrameRelease(AVFrame* frame) : m_frame(frame) {}
    ~FrameRelease() { av_frame_unref(m_frame); }
    FrameRelease(const FrameRelease&) = delete;
    FrameRelease& operator=(const FrameRelease&) = delete;

private:
    AVFrame* m_frame;
};

// The stream's nominal rate of pictures, {0, 1} when it states none.
AVRational NominalFrameRate(const AVStream& stream, const AVCodecContext& codec) {
    for (const AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate, codec.framerate}) {
        if (rate.num > 0 && rate.den > 0) return rate;
    }
    return AVRational{0, 1};
}

// How far a difference of two of the stream's times may lie from the
// duration it stands for: one tick of its time base, at least a microsecond.
std::int64_t StampTolerance(const AVStream& stream) {
    const AVRational tick = stream.time_base;
    if (tick.num <= 0 || tick.den <= 0) return 1;
    return std::max<std::int64_t>(1, av_rescale_rnd(1, std::int64_t{1000000} * tick.num, tick.den, AV_ROUND_UP));
}

// A picture whose conversion waits until it is handed out carries its source
// frame in opaque_ref, which lives and dies with the picture; the tag tells
// that reference from any other.
char DEFERRED_SOURCE_TAG;

void FreeDeferredSource(void* /*tag*/, std::uint8_t* data) {
    auto* frame = reinterpret_cast<AVFrame*>(data);
    av_frame_free(&frame);
}

void DeferConversion(AVFrame& picture, const AVFrame& source) {
    SafeFrame reference = MakeFrame();
    if (av_frame_ref(reference.get(), &source) < 0) throw std::bad_alloc();
    AVBufferRef* marker = av_buffer_create(reinterpret_cast<std::uint8_t*>(reference.get()), sizeof(AVFrame),
                                           &FreeDeferredSource, &DEFERRED_SOURCE_TAG, AV_BUFFER_FLAG_READONLY);
    if (!marker) throw std::bad_alloc();
    reference.release();
    av_buffer_unref(&picture.opaque_ref);
    picture.opaque_ref = marker;
}

const AVFrame* DeferredSource(const AVFrame& picture) {
    if (!picture.opaque_ref || av_buffer_get_opaque(picture.opaque_ref) != &DEFERRED_SOURCE_TAG) return nullptr;
    return reinterpret_cast<const AVFrame*>(picture.opaque_ref->data);
}

// Whether an H.264 packet holds a picture that is no IDR picture: as a key
// frame, a recovery point (an open group of pictures, intra refresh), after
// which pictures may refer to ones before it. Packets are length-prefixed
// when the codec's extradata is an avcC record, start-code delimited otherwise.
bool IsH264RecoveryPoint(const AVPacket& packet, const AVCodecContext& codec) {
    constexpr int NON_IDR_SLICE = 1, IDR_SLICE = 5;
    const bool lengthPrefixed = codec.extradata_size >= 5 && codec.extradata[0] == 1;
    const int lengthSize = lengthPrefixed ? (codec.extradata[4] & 3) + 1 : 0;
    const std::uint8_t* data = packet.data;
    const std::size_t size = packet.data ? static_cast<std::size_t>(packet.size) : 0;
    bool nonIdrSlice = false;
    auto see = [&](std::uint8_t header) {
        const int type = header & 0x1f;
        nonIdrSlice = nonIdrSlice || type == NON_IDR_SLICE;
        return type != IDR_SLICE;
    };
    if (lengthPrefixed) {
        for (std::size_t at = 0; at + static_cast<std::size_t>(lengthSize) < size;) {
            std::size_t length = 0;
            for (int i = 0; i < lengthSize; ++i) length = length << 8 | data[at + static_cast<std::size_t>(i)];
            at += static_cast<std::size_t>(lengthSize);
            if (length == 0 || length > size - at) break;
            if (!see(data[at])) return false;
            at += length;
        }
        return nonIdrSlice;
    }
    for (std::size_t at = 0; at + 3 < size; ++at) {
        if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1) continue;
        if (!see(data[at + 3])) return false;
        at += 2;
    }
    return nonIdrSlice;
}

}  // namespace

// --- DecoderInternalVideo ---

boost::intrusive_ptr<IDataVideo> DecoderInternalVideo::Decode(const boost::intrusive_ptr<IDataPacket const>& packet) {
    boost::intrusive_ptr<IDataVideo> item = DecodeInternal(packet);
    // Draining: a dropped picture must not end the input early.
    while (item) {
        Accept(item, true);
        if (packet || !m_ready.empty()) break;
        item = DecodeInternal(packet);
    }
    if (!packet && m_ready.empty() && !m_afterJump.empty()) ConfirmJump();
    if (packet) return HandOutReadyOnceMade();
    if (!m_ready.empty()) return HandOutReady();
    boost::intrusive_ptr<IDataVideo> picture = RepeatUntilWindowEnd();
    if (picture) Complete(*picture);
    return picture;
}

boost::intrusive_ptr<IDataVideo> DecoderInternalVideo::DecodeHeld() {
    if (boost::intrusive_ptr<IDataVideo> item = DecodeHeldInternal()) Accept(item, true);
    return HandOutReadyOnceMade();
}

boost::intrusive_ptr<IDataVideo> DecoderInternalVideo::HandOutReadyOnceMade() {
    if (!m_ready.empty() && m_ready.size() <= MAX_READY_WHILE_MADE && IsBeingMade(*m_ready.front())) return {};
    return HandOutReady();
}

boost::intrusive_ptr<IDataVideo> DecoderInternalVideo::HandOutReady() {
    if (m_ready.empty()) return {};
    boost::intrusive_ptr<IDataVideo> picture = std::move(m_ready.front());
    m_ready.pop_front();
    Complete(*picture);
    return picture;
}

void DecoderInternalVideo::Accept(const boost::intrusive_ptr<IDataVideo>& item, bool mayHoldAfterJump) {
    if (!m_afterJump.empty() && !m_pendingData) {
        if (mayHoldAfterJump && HoldsAsReturn(item)) return;
        TakeHeldAsTheyCame();
    }
    if (!m_afterJump.empty()) {
        if (mayHoldAfterJump && ContinuesRunAfterJump(item->GetTime())) {
            m_afterJump.push_back(item);
            return;
        }
        ResolveJump(*item);
    }
    PlaceBehindTheClock(*item);
    const std::int64_t time = item->GetTime();
    // Before the window end follows: a time far beyond the stated end that
    // the stream comes back from must not move the end there, nor the first
    // picture's time the pictures after it.
    if (mayHoldAfterJump && m_pendingData && !IsBeforeTheWindowToo(time) && IsJump(time)) {
        m_afterJump.push_back(item);
        return;
    }
    if (mayHoldAfterJump && !m_pendingData && IsFarAfterTheWindowStart(*item)) {
        m_afterJump.push_back(item);
        return;
    }
    NoteDataEnd(time, OwnDuration(*item));
    if (time != NO_TIME) ExtendWindowEndTo(TimeAfter(time, OwnDuration(*item)));
    if (m_pendingData && !IsBeforeTheWindowToo(time)) {
        if (auto picture = HandOutBefore(item, time)) m_ready.push_back(std::move(picture));
        return;
    }
    if (m_pendingData) m_timeline.Count(TimelineEvent::DROPPED_BEFORE_WINDOW);
    m_pendingData = item;
}

void DecoderInternalVideo::NoteDataEnd(std::int64_t time, std::int64_t duration) {
    if (time != NO_TIME) m_dataEndSeen = std::max(m_dataEndSeen, TimeAfter(time, duration));
}

// Pictures before the window replace each other until one reaches into it;
// once the pending picture is in the window, an earlier time (or none) is a
// step back, never a new start.
bool DecoderInternalVideo::IsBeforeTheWindowToo(std::int64_t time) {
    const std::int64_t pendingTime = m_pendingData->GetTime();
    return time <= m_windowStart && (pendingTime == NO_TIME || pendingTime < m_windowStart);
}

// A time far after the pending picture's (more than two of its own
// durations) is either a gap or an excursion; the pictures after it tell.
bool DecoderInternalVideo::IsJump(std::int64_t time) {
    const std::int64_t pendingTime = PendingTime();
    if (time <= pendingTime) return false;
    return TimeDifference(time, pendingTime) / 2 > OwnDuration(*m_pendingData);
}

// A picture far behind the pending one (more than two of its durations)
// returns from a run that went ahead, or its stream's times went back: the
// pictures are data either way. It and the pictures after it go onto the clock
// after the pending picture, keeping their spacing, until the stream's own
// times are ahead of the clock again. A small step back is still dropped.
void DecoderInternalVideo::PlaceBehindTheClock(IDataVideo& picture) {
    const std::int64_t time = picture.GetTime();
    if (!m_pendingData || time == NO_TIME) return;
    const std::int64_t pendingTime = PendingTime();
    if (time > pendingTime) {
        m_behindShift = 0;
        return;
    }
    if (IsBeforeTheWindowToo(time)) return;
    if (m_behindShift != 0 && TimeAfter(time, m_behindShift) > pendingTime) {
        picture.SetTime(TimeAfter(time, m_behindShift));
        return;
    }
    const std::int64_t ownDuration = OwnDuration(*m_pendingData);
    if (TimeDifference(pendingTime, time) / 2 <= ownDuration) return;
    const std::int64_t shift = TimeDifference(TimeAfter(pendingTime, ownDuration), time);
    m_behindShift = shift;
    picture.SetTime(TimeAfter(time, shift));
    m_timeline.Count(TimelineEvent::PLACED_BETWEEN_NEIGHBOURS, shift);
}

// A first picture far after the window start (more than two of its own
// durations) starts the stream late, or it is out of time and the pictures
// after it come back: they tell.
bool DecoderInternalVideo::IsFarAfterTheWindowStart(const IDataVideo& picture) const {
    const std::int64_t time = picture.GetTime();
    if (time == NO_TIME || time <= m_windowStart) return false;
    return TimeDifference(time, m_windowStart) / 2 > OwnDuration(picture);
}

// Whether a picture after the held first one comes back far before it.
bool DecoderInternalVideo::ReturnsBeforeTheFirst(const IDataVideo& picture) const {
    const std::int64_t time = picture.GetTime();
    const std::int64_t firstTime = m_afterJump.front()->GetTime();
    return time != NO_TIME && time < firstTime && TimeDifference(firstTime, time) / 2 > OwnDuration(picture);
}

// While the first picture is held, the pictures that come back far before
// it, one after the other, are held too, until enough of them confirm the
// first as out of time; true when the picture was taken.
bool DecoderInternalVideo::HoldsAsReturn(const boost::intrusive_ptr<IDataVideo>& picture) {
    if (!ReturnsBeforeTheFirst(*picture)) return false;
    if (!m_returned.empty()) {
        const IDataVideo& last = *m_returned.back();
        const std::int64_t time = picture->GetTime();
        if (time <= last.GetTime() || TimeDifference(time, last.GetTime()) / 2 > OwnDuration(last)) return false;
    }
    m_returned.push_back(picture);
    if (m_returned.size() >= RETURN_CONFIRMING_PICTURES) ConfirmJump();
    return true;
}

// The run of the first pictures goes before next: between the window start
// and next, or, where next starts the window, into next's own showing,
// which it then begins later, so that no picture after it moves. A run
// before the window start is dropped as any picture there is.
void DecoderInternalVideo::PlaceBeforeTheReturn(IDataVideo& next) {
    const std::int64_t nextTime = next.GetTime();
    if (nextTime < m_windowStart) {
        for (std::size_t i = 0; i < m_afterJump.size(); ++i) m_timeline.Count(TimelineEvent::DROPPED_BEFORE_WINDOW);
        m_afterJump.clear();
        return;
    }
    const auto held = static_cast<std::int64_t>(m_afterJump.size());
    const bool room = nextTime > m_windowStart;
    const std::int64_t span = room ? TimeDifference(nextTime, m_windowStart) : OwnDuration(next);
    const std::int64_t slots = room ? held : held + 1;
    for (std::int64_t i = 0; i < held; ++i) {
        m_afterJump[static_cast<std::size_t>(i)]->SetTime(TimeAfter(m_windowStart, av_rescale(span, i, slots)));
        m_timeline.Count(TimelineEvent::PLACED_BETWEEN_NEIGHBOURS, span / slots);
    }
    if (!room) {
        const std::int64_t shown = TimeDifference(span, av_rescale(span, held, slots));
        next.SetTime(TimeAfter(m_windowStart, av_rescale(span, held, slots)));
        next.SetDuration(shown);
    }
}

// Another picture that follows the last one held after a jump, without a
// jump of its own, while the run is short enough to be an excursion.
bool DecoderInternalVideo::ContinuesRunAfterJump(std::int64_t time) const {
    if (m_afterJump.size() >= MAX_HELD_AFTER_JUMP || time == NO_TIME) return false;
    const IDataVideo& last = *m_afterJump.back();
    const std::int64_t lastTime = last.GetTime();
    return time > lastTime && TimeDifference(time, lastTime) / 2 <= OwnDuration(last);
}

// The run after a jump is followed by next: when next comes back before the
// run (but after the picture before the jump), the run was an excursion. Its
// pictures are spread in their order between their neighbours, instead of
// stretching the picture before them and making every later one look late.
void DecoderInternalVideo::ResolveJump(const IDataVideo& next) {
    const std::int64_t pendingTime = PendingTime();
    const std::int64_t nextTime = next.GetTime();
    if (nextTime != NO_TIME && nextTime > pendingTime && nextTime < m_afterJump.front()->GetTime()) {
        const std::int64_t gap = TimeDifference(nextTime, pendingTime);
        const auto slots = static_cast<std::int64_t>(m_afterJump.size()) + 1;
        for (std::size_t i = 0; i < m_afterJump.size(); ++i) {
            m_afterJump[i]->SetTime(TimeAfter(pendingTime, av_rescale(gap, static_cast<std::int64_t>(i) + 1, slots)));
            m_timeline.Count(TimelineEvent::PLACED_BETWEEN_NEIGHBOURS, gap / slots);
        }
    }
    ConfirmJump();
}

// The first picture starts the stream late after all (the pictures after it
// do not come back before it, or not for long): every held picture goes on
// at its own time.
void DecoderInternalVideo::TakeHeldAsTheyCame() {
    m_afterJump.insert(m_afterJump.end(), m_returned.begin(), m_returned.end());
    m_returned.clear();
    ConfirmJump();
}

// The held pictures go on as the pictures after them (or the end of the
// input) told: a first picture that the stream came back from before it,
// and a run after a jump ahead that turned out to be no excursion.
void DecoderInternalVideo::ConfirmJump() {
    std::deque<boost::intrusive_ptr<IDataVideo>> returned;
    returned.swap(m_returned);
    if (!returned.empty()) PlaceBeforeTheReturn(*returned.front());
    std::deque<boost::intrusive_ptr<IDataVideo>> run;
    run.swap(m_afterJump);
    run.insert(run.end(), returned.begin(), returned.end());
    if (run.empty()) return;
    if (m_pendingData && IsJump(run.front()->GetTime())) {
        const std::int64_t shown = TimeDifference(run.front()->GetTime(), PendingTime());
        m_timeline.Count(TimelineEvent::HELD_OVER_GAPS, TimeDifference(shown, OwnDuration(*m_pendingData)));
    }
    for (const auto& item : run) Accept(item, false);
}

std::int64_t DecoderInternalVideo::PendingTime() {
    if (m_pendingData->GetTime() == NO_TIME) m_pendingData->SetTime(m_windowStart);
    return m_pendingData->GetTime();
}

std::int64_t DecoderInternalVideo::OwnDuration(const IDataVideo& picture) {
    const std::int64_t duration = picture.GetDuration();
    return duration != NO_TIME && duration > 0 ? duration : MAX_REPEAT_DURATION;
}

void DecoderInternalVideo::TrimToWindowStart(IDataVideo& picture, std::int64_t time) const {
    if (time < m_windowStart) picture.CutBegin(TimeDifference(m_windowStart, time));
}

boost::intrusive_ptr<IDataVideo> DecoderInternalVideo::HandOutBefore(const boost::intrusive_ptr<IDataVideo>& item,
                                                                    std::int64_t time) {
    const std::int64_t pendingTime = PendingTime();
    if (time <= pendingTime) {
        m_timeline.Count(TimelineEvent::DROPPED_WITHOUT_DURATION);
        return {};
    }
    boost::intrusive_ptr<IDataVideo> picture = std::move(m_pendingData);
    picture->SetDuration(TimeDifference(time, pendingTime));
    TrimToWindowStart(*picture, pendingTime);
    m_pendingData = item;
    return picture;
}

boost::intrusive_ptr<IDataVideo> DecoderInternalVideo::HandOutWithOwnDuration() {
    boost::intrusive_ptr<IDataVideo> picture = std::move(m_pendingData);
    const std::int64_t time = picture->GetTime() == NO_TIME ? m_windowStart : picture->GetTime();
    const std::int64_t end = TimeAfter(time, OwnDuration(*picture));
    if (end == NO_TIME || end <= m_windowStart) return {};
    picture->SetTime(time);
    picture->SetDuration(TimeDifference(end, time));
    TrimToWindowStart(*picture, time);
    return picture;
}

boost::intrusive_ptr<IDataVideo> DecoderInternalVideo::RepeatUntilWindowEnd() {
    if (!m_pendingData) return {};
    // Without a known end the last picture lasts its own duration.
    if (m_windowEnd == NO_TIME) return HandOutWithOwnDuration();
    std::int64_t time = m_pendingData->GetTime();
    if (time == NO_TIME || time < m_windowStart) {
        m_pendingData->SetTime(m_windowStart);
        time = m_windowStart;
    }
    if (time >= m_windowEnd) {
        m_pendingData.reset();
        return {};
    }
    const std::int64_t left = TimeDifference(m_windowEnd, time);
    if (!m_repeating && IsClaimFarBeyondData(m_windowEnd, time)) {
        // Not hours of repeats: the last picture shows once, for its own
        // duration within the stated end; an end beyond that is not believed.
        if (OwnDuration(*m_pendingData) < left) {
            LOG(WARNING) << "The video's stated end " << m_windowEnd << " us lies far beyond its last picture at "
                         << time << " us; the stream ends with the data";
        }
        m_pendingData->SetDuration(std::min(OwnDuration(*m_pendingData), left));
        return HandOutWithOwnDuration();
    }
    // The first piece is the last picture's own showing.
    if (m_repeating) m_timeline.Count(TimelineEvent::REPEATED_AT_END, std::min(left, MAX_REPEAT_DURATION));
    m_repeating = true;
    // A repeat is a new item on the same planes, never a copy of the bytes.
    Complete(*m_pendingData);
    boost::intrusive_ptr<IDataVideo> copy = m_pendingData->Clone(true);
    const std::int64_t duration = std::min(left, MAX_REPEAT_DURATION);
    copy->SetDuration(duration);
    m_pendingData->SetTime(TimeAfter(time, duration));
    return copy;
}

void DecoderInternalVideo::Reset(std::int64_t position) {
    DropPending();
    DecoderInternalBase::Reset(position);
}

void DecoderInternalVideo::Close() { DropPending(); }

void DecoderInternalVideo::DropPending() {
    m_pendingData.reset();
    m_afterJump.clear();
    m_returned.clear();
    m_ready.clear();
    m_repeating = false;
    m_behindShift = 0;
    m_dataEndSeen = NO_TIME;
}

// --- pixel formats ---

const std::vector<AVPixelFormat>& SupportedPixelFormats() { return SUPPORTED_PIXEL_FORMATS; }

AVPixelFormat ChoosePixelFormat(AVPixelFormat format) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    default: break;
    }
    const auto& list = SupportedPixelFormats();
    if (std::find(list.begin(), list.end(), format) != list.end()) return format;
    int loss = 0;
    const AVPixelFormat best = FindBestPixelFormatOfList(list, format, 1, &loss);
    return best == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : best;
}

// --- CodecFrameShares ---

CodecFrameShares::CodecFrameShares() : m_token(av_buffer_alloc(1)) {
    if (!m_token) throw std::bad_alloc();
}

bool CodecFrameShares::HasRoom() const { return av_buffer_get_ref_count(m_token.get()) - 1 < MAX_SHARED; }

// Each shared picture holds a reference to the token in its frame's
// opaque_ref, which clones and FFmpeg's own frame references carry along.
void CodecFrameShares::Add(AVFrame& picture) const {
    AVBufferRef* share = av_buffer_ref(m_token.get());
    if (!share) throw std::bad_alloc();
    av_buffer_unref(&picture.opaque_ref);
    picture.opaque_ref = share;
}

// --- DecoderFFMPEGVideo ---

DecoderFFMPEGVideo::DecoderFFMPEGVideo(const boost::intrusive_ptr<IEffectFactory>& /*effectFactory*/)
    : DecoderFFMPEG(PacketTimes::Microseconds), m_frame(MakeFrame()) {
    CountLossesIn(m_timeline, TimelineEvent::UNDECODABLE_VIDEO_PACKETS);
}

DecoderFFMPEGVideo::~DecoderFFMPEGVideo() {
    ResetTiming();
    DecoderInternalVideo::Reset(0);
    DecoderFFMPEG::Reset(0);
}

bool DecoderFFMPEGVideo::Open(const boost::intrusive_ptr<Conf::IFormatCodecVideo const>& formatCodec) {
    m_codecId = formatCodec->GetCodecID();
    const Core::Property& properties = formatCodec->GetProperties();
    m_width = Low32(properties[Conf::IFormatCodecVideo::TAG_WIDTH].GetInt64());
    m_height = Low32(properties[Conf::IFormatCodecVideo::TAG_HEIGHT].GetInt64());
    m_imageFlag = properties[Conf::IFormatCodecVideo::TAG_IMAGE_FLAG].GetBool() ? 1 : 0;
    if (!DecoderFFMPEG::Open(formatCodec)) return false;
    m_firstFrame = true;
    m_ptsFromDts = false;
    m_pixelFormat = PixelFormatVexmorFromFFMPEGSafe(ChoosePixelFormat(m_codec->pix_fmt));
    std::int64_t aspectNum = 0;
    std::int64_t aspectDen = 0;
    GetStreamAspect(m_stream, aspectNum, aspectDen);
    m_aspectNum = Low32(aspectNum);
    m_aspectDen = Low32(aspectDen);
    m_frameRate = NominalFrameRate(*m_stream, *m_codec);
    m_nominalDuration = m_frameRate.num > 0 ? stream_to_global(1, av_inv_q(m_frameRate)) : 0;
    m_stampTolerance = StampTolerance(*m_stream);
    m_sawTime = false;
    DropScaler();
    return true;
}

void DecoderFFMPEGVideo::UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecVideo>& formatCodec) const {
    formatCodec->SetPixelFormat(m_pixelFormat);
    const Core::Property& properties = formatCodec->GetProperties();
    if (Low32(properties[Conf::IFormatCodecVideo::TAG_WIDTH].GetInt64()) != m_width ||
        Low32(properties[Conf::IFormatCodecVideo::TAG_HEIGHT].GetInt64()) != m_height) {
        THROW_EXCEPTION(DecoderException() << TagDescription("Incompatible width & height values in FormatCodec"));
    }
}

void DecoderFFMPEGVideo::ResetTiming() {
    m_firstFrame = true;
    m_ptsFromDts = false;
    m_timeStep = 0;
    m_lastTime = NO_TIME;
    m_lastDecodeTime = NO_TIME;
    m_lastDecodeStep = NO_TIME;
    m_drained = 0;
    m_timedByDecodeTimes = false;
    m_countOrigin = NO_TIME;
    m_counted = 0;
    m_openStart = NO_TIME;
    m_numberDecodeTimes = false;
    m_numberedTime = NO_TIME;
}

void DecoderFFMPEGVideo::Reset(std::int64_t position) {
    ResetTiming();
    m_paletteDue = true;
    DecoderInternalVideo::Reset(position);
    DecoderFFMPEG::Reset(position);
}

void DecoderFFMPEGVideo::Close() {
    m_paletteDue = true;
    DecoderInternalVideo::Close();
    DropScaler();
    DecoderFFMPEG::Close();
}

std::string DecoderFFMPEGVideo::GetImplId() const {
    return Core::ExtractClassName("Vexmor::Proc::Codec::DecoderFFMPEGVideo::GetImplId") + " " + m_codecId;
}

SafePacket DecoderFFMPEGVideo::MakeVideoPacket(const IDataPacket& packet) {
    // The codec works in microseconds (its packet time base), so the picture
    // times it returns are microseconds too.
    SafePacket codecPacket = MakeCodecPacket(packet);
    KeepPalette(*codecPacket, EarlierTime(packet.GetTime(), packet.GetDecodeTime()));
    if (packet.IsKeyFrame() && m_waitFirstTime) {
        m_numberDecodeTimes = codecPacket->pts == NO_TIME && codecPacket->dts == NO_TIME && codecPacket->duration > 0;
        if (m_numberDecodeTimes) m_numberedTime = FirstNumberedTime();
        m_ptsFromDts = m_numberDecodeTimes || (codecPacket->pts == NO_TIME && codecPacket->dts != NO_TIME);
        m_waitFirstTime = false;
        m_openStart = OpensNoClosedGroup(*codecPacket) ? EarlierTime(codecPacket->pts, codecPacket->dts) : NO_TIME;
    }
    if (m_numberDecodeTimes) NumberDecodeTime(*codecPacket);
    if (m_ptsFromDts) codecPacket->pts = codecPacket->dts;
    if (codecPacket->dts != NO_TIME) {
        m_lastDecodeTime = codecPacket->dts;
        m_lastDecodeStep = FrameStep(codecPacket->duration);
        m_drained = 0;
    }
    return codecPacket;
}


// Palettised pictures whose palette came as side data: the demuxer gives it
// with the stream's first packet (and where it changes), never after a seek.
bool DecoderFFMPEGVideo::NeedsStreamStart() const {
    return m_palettes.empty() && m_codec && m_codec->pix_fmt == AV_PIX_FMT_PAL8;
}

void DecoderFFMPEGVideo::LearnStreamStart(const IDataPacket& packet) {
    const std::uint8_t* palette = PaletteOf(*packet.GetAVPacket());
    if (palette) RememberPalette(EarlierTime(packet.GetTime(), packet.GetDecodeTime()), palette);
}

const std::uint8_t* DecoderFFMPEGVideo::PaletteOf(const AVPacket& packet) {
    std::size_t size = 0;
    const std::uint8_t* palette = av_packet_get_side_data(&packet, AV_PKT_DATA_PALETTE, &size);
    return size == AVPALETTE_SIZE ? palette : nullptr;
}

void DecoderFFMPEGVideo::KeepPalette(AVPacket& packet, std::int64_t time) {
    const bool due = std::exchange(m_paletteDue, false);
    if (const std::uint8_t* palette = PaletteOf(packet)) {
        RememberPalette(time, palette);
    } else if (due && !m_palettes.empty()) {
        GivePalette(packet, time);
    }
}

// In time order, once per time (a packet read again after a seek brings it
// again); one without a time only as the first.
void DecoderFFMPEGVideo::RememberPalette(std::int64_t time, const std::uint8_t* palette) {
    constexpr std::size_t MAX_PALETTES = 256;
    if (m_palettes.size() >= MAX_PALETTES || (time == NO_TIME && !m_palettes.empty())) return;
    const auto at = std::lower_bound(m_palettes.begin(), m_palettes.end(), time,
                                     [](const auto& entry, std::int64_t t) { return entry.first < t; });
    if (at != m_palettes.end() && at->first == time) return;
    m_palettes.emplace(at, time, std::vector<std::uint8_t>(palette, palette + AVPALETTE_SIZE));
}

// The last palette that took effect at or before the packet, else the stream's first.
void DecoderFFMPEGVideo::GivePalette(AVPacket& packet, std::int64_t time) const {
    auto after = std::upper_bound(m_palettes.begin(), m_palettes.end(), time,
                                  [](std::int64_t t, const auto& entry) { return t < entry.first; });
    const auto& chosen = after == m_palettes.begin() ? m_palettes.front() : *std::prev(after);
    std::uint8_t* side = av_packet_new_side_data(&packet, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
    if (!side) throw std::bad_alloc();
    std::copy(chosen.second.begin(), chosen.second.end(), side);
}

// How long count pictures at the stream's average rate last, cut to the
// microsecond as the ffmpeg tool cuts it; 0 when the rate is unknown.
std::int64_t DecoderFFMPEGVideo::NominalFrames(std::int64_t count) const {
    const AVRational rate = m_stream ? m_stream->avg_frame_rate : AVRational{0, 1};
    if (rate.num <= 0 || rate.den <= 0) return 0;
    return av_rescale_rnd(count, std::int64_t{1000000} * rate.den, rate.num, AV_ROUND_ZERO);
}

// As the ffmpeg tool numbers them: the first packet decodes as many
// pictures before 0 as the codec delays its output, so that the first
// picture shows near 0.
std::int64_t DecoderFFMPEGVideo::FirstNumberedTime() const {
    return -NominalFrames(std::max(0, m_stream->codecpar->video_delay));
}

// Packets without times (a raw elementary stream) follow each other by their
// durations, which the parser knows from each picture's fields (soft pulldown
// repeats some of them).
void DecoderFFMPEGVideo::NumberDecodeTime(AVPacket& packet) {
    if (packet.dts == NO_TIME) packet.dts = m_numberedTime;
    m_numberedTime = TimeAfter(packet.dts, FrameStep(packet.duration));
}

bool DecoderFFMPEGVideo::OpensNoClosedGroup(const AVPacket& keyPacket) const {
    return m_codec->codec_id == AV_CODEC_ID_H264 && IsH264RecoveryPoint(keyPacket, *m_codec);
}

bool DecoderFFMPEGVideo::DecodeFrameOfPacket(SafePacket packet, AVFrame* frame) {
    const bool hadPacket = packet != nullptr;
    if (DecodeFrame(std::move(packet), frame)) return true;
    // A still image is one packet and one picture: a codec that delays its
    // output (frame threads) is drained at once. The codec is reopened for
    // the next packet anyway.
    return hadPacket && m_imageFlag && DecodeFrame(nullptr, frame);
}

// A stream with decoding times only: the packets' pts are their dts, which
// for a codec that reorders are not the pictures' own. The decoding time of
// the packet that let a picture out runs in display order; none while draining.
// A picture drained at the end, which no packet let out, takes the time of
// the packet that would have come next, counted on from the last one sent:
// at the nominal rate where that packet lasts one picture at it, else the
// first by that packet's duration and the others at the nominal rate as the
// ffmpeg tool cuts it (the picture's own duration is no packet's).
//
// Where libavcodec found the presentation times faulty and timed the pictures
// by decoding times (a muxer that wrote each packet's dts as its pts), the
// pictures drained at the end have no decoding time and would fall back to
// those faulty times, behind the pictures before them: they go on from the
// decoding times instead.
std::int64_t DecoderFFMPEGVideo::PictureTime(const AVFrame& frame) {
    if (!m_ptsFromDts) {
        if (frame.pkt_dts != NO_TIME) m_timedByDecodeTimes = IsTimedByDecodeTime(frame);
        if (frame.pkt_dts == NO_TIME && m_timedByDecodeTimes) return NextDrainedTime(frame.pkt_duration);
        return frame.best_effort_timestamp;
    }
    if (frame.pkt_dts != NO_TIME) return frame.pkt_dts;
    return NextDrainedTime(frame.pkt_duration);
}

bool DecoderFFMPEGVideo::IsTimedByDecodeTime(const AVFrame& frame) {
    return frame.pts != NO_TIME && frame.pts != frame.pkt_dts && frame.best_effort_timestamp == frame.pkt_dts;
}

std::int64_t DecoderFFMPEGVideo::NextDrainedTime(std::int64_t frameDuration) {
    if (m_lastDecodeTime == NO_TIME || m_lastDecodeStep == NO_TIME) return NO_TIME;
    const std::int64_t count = ++m_drained;
    const std::int64_t next = TimeAfter(m_lastDecodeTime, m_lastDecodeStep);
    if (m_numberDecodeTimes) {
        // Numbered times go on as they were numbered, in whole microseconds.
        const std::int64_t whole = NominalFrames(1);
        std::int64_t span = 0;
        if (__builtin_mul_overflow(count - 1, whole > 0 ? whole : m_lastDecodeStep, &span)) return NO_TIME;
        return TimeAfter(next, span);
    }
    if (IsOnePictureAtTheRate(m_lastDecodeStep)) return TimeAfter(next, PicturesSpan(count - 1, m_lastDecodeStep));
    const std::int64_t nominal = NominalFrames(count - 1);
    return TimeAfter(next, nominal > 0 ? nominal : PicturesSpan(count - 1, FrameStep(frameDuration)));
}

// Whether step, a duration that the stream's times tell, is one picture at
// the stream's nominal rate within the rounding of those times.
bool DecoderFFMPEGVideo::IsOnePictureAtTheRate(std::int64_t step) const {
    if (m_frameRate.num <= 0 || step == NO_TIME || step <= 0) return false;
    return TimeDistance(step, PicturesDuration(1, m_frameRate.num, m_frameRate.den)) <= m_stampTolerance;
}

// How long count pictures of about step each last: at the nominal rate,
// rounded once, where step is one picture at it (or unknown), else count steps.
std::int64_t DecoderFFMPEGVideo::PicturesSpan(std::int64_t count, std::int64_t step) const {
    const bool unknown = step == NO_TIME || step <= 0;
    if (m_frameRate.num > 0 && (unknown || IsOnePictureAtTheRate(step))) {
        return PicturesDuration(count, m_frameRate.num, m_frameRate.den);
    }
    if (unknown) return 0;
    std::int64_t span = 0;
    return __builtin_mul_overflow(count, step, &span) ? INT64_MAX : span;
}

std::int64_t DecoderFFMPEGVideo::FrameStep(std::int64_t packetDuration) const {
    if (packetDuration > 0) return packetDuration;
    return m_nominalDuration > 0 ? m_nominalDuration : NO_TIME;
}

std::int64_t DecoderFFMPEGVideo::StampTime(std::int64_t bestEffort, std::int64_t frameDuration) {
    const std::int64_t base = m_baseTime;
    bool counted = false;
    if (bestEffort != NO_TIME && bestEffort > base) {
        // Without a previous time there is no step to learn. A jump (a gap,
        // an outlier) is no step: the step is at most one picture long.
        m_timeStep =
            m_firstFrame || base == NO_TIME ? 0 : std::min(TimeDifference(bestEffort, base), StepLimit(frameDuration));
        m_baseTime = bestEffort;
    } else if (m_firstFrame) {
        m_timeStep = 0;
        m_baseTime = bestEffort;
    } else if (bestEffort == NO_TIME && (base != NO_TIME || frameDuration > 0)) {
        m_baseTime = CountOn(base, frameDuration);
        counted = true;
    } else if (bestEffort != NO_TIME && m_lastTime != NO_TIME && bestEffort < m_lastTime) {
        // The stream's time went back (a splice, or the picture before was an
        // outlier): it is taken as it is; the hold-back sorts out the outlier.
        m_baseTime = bestEffort;
    } else if (base != NO_TIME) {
        m_baseTime = NextAfter(base, bestEffort);
    }
    if (bestEffort != NO_TIME) {
        m_lastTime = bestEffort;
        m_sawTime = true;
    }
    if (m_firstFrame) {
        if (m_windowStart <= 0 && m_baseTime != NO_TIME && m_baseTime >= m_windowStart &&
            StartsWithin(m_baseTime, m_windowStart, SNAP_TO_WINDOW_START - 1)) {
            m_baseTime = m_windowStart;
        }
        m_firstFrame = false;
    }
    if (!counted) {
        m_countOrigin = m_baseTime;
        m_counted = 0;
    }
    return m_baseTime;
}

// A picture without a time is counted on from the last picture stamped
// otherwise: the decode from the start and one after a seek count from the
// same picture, and rounding never adds up. Without a step learned, pictures
// follow each other by their own duration; in a stream without any time (a
// raw elementary stream, read from its start after every seek) they are
// numbered from the stream's start, so that the window cut skips to the position.
std::int64_t DecoderFFMPEGVideo::CountOn(std::int64_t base, std::int64_t frameDuration) {
    if (base == NO_TIME || m_countOrigin == NO_TIME) {
        m_countOrigin = base != NO_TIME ? base : m_sawTime ? m_windowStart : 0;
        m_counted = 0;
    }
    if (m_timeStep == 0 && frameDuration > 0) m_timeStep = frameDuration;
    const std::int64_t count = ++m_counted;
    const std::int64_t inTicks = CountInTicks(m_countOrigin, count, frameDuration > 0 ? frameDuration : m_timeStep);
    if (inTicks != NO_TIME) return inTicks;
    return TimeAfter(m_countOrigin, PicturesSpan(count, m_timeStep));
}

// Where the origin and the step are whole ticks of the stream's time base,
// the count goes on in ticks as the muxer's own times do (a 90 kHz stream at
// 24000/1001 steps 3753 ticks, not a 1001/24 ms picture), rounded once.
std::int64_t DecoderFFMPEGVideo::CountInTicks(std::int64_t origin, std::int64_t count, std::int64_t step) const {
    if (!m_stream || origin == NO_TIME || step <= 0) return NO_TIME;
    const AVRational tick = m_stream->time_base;
    if (tick.num <= 0 || tick.den <= 0) return NO_TIME;
    const AVRational micro{1, 1000000};
    const std::int64_t originTicks = av_rescale_q(origin, micro, tick);
    const std::int64_t stepTicks = av_rescale_q(step, micro, tick);
    if (stepTicks <= 0 || TimeDistance(av_rescale_q(originTicks, tick, micro), origin) > 1 ||
        TimeDistance(av_rescale_q(stepTicks, tick, micro), step) > 1) {
        return NO_TIME;
    }
    std::int64_t span = 0;
    if (__builtin_mul_overflow(count, stepTicks, &span) || __builtin_add_overflow(originTicks, span, &span)) return NO_TIME;
    return av_rescale_q(span, tick, micro);
}

std::int64_t DecoderFFMPEGVideo::StepLimit(std::int64_t frameDuration) const {
    if (frameDuration > 0) return frameDuration;
    return m_nominalDuration > 0 ? m_nominalDuration : INT64_MAX;
}

// A picture whose time is missing or not after the stamped one follows one
// step later. Once the times advance again but still lie behind the stamps
// (after a splice whose times step back), the pictures follow by half their
// own spacing, so that the stamps come back to the stream's times instead of
// running ahead of them to the end.
std::int64_t DecoderFFMPEGVideo::NextAfter(std::int64_t base, std::int64_t bestEffort) const {
    std::int64_t step = m_timeStep;
    if (bestEffort != NO_TIME && m_lastTime != NO_TIME && bestEffort > m_lastTime) {
        step = std::max<std::int64_t>(1, std::min(TimeDifference(bestEffort, m_lastTime), step) / 2);
    }
    return TimeAfter(base, step);
}

// The duration a picture shows for when nothing follows it: its packet's,
// else the learned step, else one picture at the stream's nominal rate.
std::int64_t DecoderFFMPEGVideo::OwnDuration(std::int64_t packetDuration) const {
    if (packetDuration > 0) return packetDuration;
    if (m_timeStep > 0) return m_timeStep;
    return m_nominalDuration > 0 ? m_nominalDuration : NO_TIME;
}

bool DecoderFFMPEGVideo::IsDirect(const AVFrame& frame) const {
    return frame.width == m_width && frame.height == m_height &&
           PixelFormatFFMPEGFromVexmor(m_pixelFormat) == frame.format;
}

bool DecoderFFMPEGVideo::ScalerFits(const AVFrame& frame) const {
    return m_sws && m_swsWidth == frame.width && m_swsHeight == frame.height && m_swsFormat == frame.format;
}

void DecoderFFMPEGVideo::UpdateScaler(const AVFrame& frame) {
    if (ScalerFits(frame)) return;
    // The conversions in flight use the scaler that is replaced here.
    m_conversion.Wait();
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const bool sameSize = frame.width == m_width && frame.height == m_height;
    SafeSwsContext scaler(frame.width, frame.height, format, m_width, m_height,
                          PixelFormatFFMPEGFromVexmor(m_pixelFormat), sameSize ? SWS_POINT : SWS_FAST_BILINEAR,
                          nullptr, nullptr, nullptr, ConversionThreads(m_height));
    m_sws.swap(scaler);
    m_swsWidth = frame.width;
    m_swsHeight = frame.height;
    m_swsFormat = format;
}

void DecoderFFMPEGVideo::DropScaler() {
    m_conversion.Wait();
    m_sws.reset();
}

// A picture the window would drop is converted only if it is handed out after all.
bool DecoderFFMPEGVideo::IsOutsideTheWindow(std::int64_t time) const {
    if (time == NO_TIME) return false;
    return time < m_windowStart;
}

void DecoderFFMPEGVideo::StartConversion(const AVFrame& source, AVFrame& target) {
    UpdateScaler(source);
    m_conversion.Start(m_sws, source, target);
    ++m_converted;
}

boost::intrusive_ptr<IDataVideo> DecoderFFMPEGVideo::ConvertPicture(const AVFrame& frame, std::int64_t time) {
    boost::intrusive_ptr<IDataVideo> picture =
        DataVideoFF::Create(m_pixelFormat, m_width, m_height, m_aspectNum, m_aspectDen);
    if (IsOutsideTheWindow(time)) {
        DeferConversion(*picture->GetAVFrame(), frame);
        return picture;
    }
    // The hold-back keeps the picture until the next one comes: its pixels
    // are made meanwhile, and Complete waits for them before handing it out.
    StartConversion(frame, *picture->GetAVFrame());
    return picture;
}

bool DecoderFFMPEGVideo::IsBeingMade(IDataVideo& picture) {
    return m_conversion.IsConverting(picture.GetAVFrame()->data[0]);
}

void DecoderFFMPEGVideo::Complete(IDataVideo& picture) {
    AVFrame& target = *picture.GetAVFrame();
    const AVFrame* source = DeferredSource(target);
    if (!source) {
        m_conversion.WaitFor(target.data[0]);
        return;
    }
    StartConversion(*source, target);
    m_conversion.WaitFor(target.data[0]);
    av_buffer_unref(&target.opaque_ref);
}

boost::intrusive_ptr<IDataVideo> DecoderFFMPEGVideo::MakePicture(const AVFrame& frame, std::int64_t time) {
    if (!IsDirect(frame)) return ConvertPicture(frame, time);
    if (frame.linesize[0] < 0) {
        boost::intrusive_ptr<IDataVideo> picture =
            DataVideoFF::Create(m_pixelFormat, m_width, m_height, m_aspectNum, m_aspectDen);
        AVFrame_Flip(picture->GetAVFrame(), &frame);
        return picture;
    }
    if (!m_shares.HasRoom()) return CopyPicture(frame);
    return SharePicture(frame);
}

// The codec's buffers are reference counted and never written once handed
// out: the picture shares them instead of copying every byte.
boost::intrusive_ptr<IDataVideo> DecoderFFMPEGVideo::SharePicture(const AVFrame& frame) {
    boost::intrusive_ptr<IDataVideo> picture = DataVideoFF::CreateReferencing(&frame, m_pixelFormat);
    m_shares.Add(*picture->GetAVFrame());
    return picture;
}

boost::intrusive_ptr<IDataVideo> DecoderFFMPEGVideo::CopyPicture(const AVFrame& frame) const {
    return DataVideoFF::Create(m_pixelFormat, m_width, m_height, m_aspectNum, m_aspectDen, frame.data,
                               frame.linesize);
}

boost::intrusive_ptr<IDataVideo> DecoderFFMPEGVideo::DecodeInternal(const boost::intrusive_ptr<IDataPacket const>& packet) {
    // Draining: once the codec is empty the hold-back copies the last picture.
    if (!packet) m_conversion.Wait();
    ReopenIfClosed();
    SafePacket codecPacket;
    if (packet) codecPacket = MakeVideoPacket(*packet);

    AVFrame* frame = m_frame.get();
    av_frame_unref(frame);
    FrameRelease release(frame);
    const bool decoded = DecodeFrameOfPacket(std::move(codecPacket), frame);
    if (!decoded) return {};
    return PictureOf(*frame);
}

bool DecoderFFMPEGVideo::WantsPacket() const { return !HoldsUntakenPacket(); }

boost::intrusive_ptr<IDataVideo> DecoderFFMPEGVideo::DecodeHeldInternal() {
    AVFrame* frame = m_frame.get();
    av_frame_unref(frame);
    FrameRelease release(frame);
    const bool decoded = ContinueFrame(frame);
    if (!decoded) return {};
    return PictureOf(*frame);
}

boost::intrusive_ptr<IDataVideo> DecoderFFMPEGVideo::PictureOf(AVFrame& frame) {
    if (frame.width == 0 || frame.height == 0) return {};
    if (frame.top_field_first) frame.interlaced_frame = 1;
    if (!HasPlanes(frame)) return {};
    frame.sample_aspect_ratio = AVRational{m_aspectNum, m_aspectDen};

    const std::int64_t time = StampTime(PictureTime(frame), frame.pkt_duration);
    const std::int64_t ownDuration = OwnDuration(frame.pkt_duration);
    boost::intrusive_ptr<IDataVideo> picture = MakePicture(frame, time);
    AVFrame* pictureFrame = picture->GetAVFrame();
    pictureFrame->interlaced_frame = frame.interlaced_frame;
    pictureFrame->top_field_first = frame.top_field_first;
    picture->SetTime(time);
    // Provisional: the hold-back replaces it by the distance to the next picture.
    picture->SetDuration(ownDuration);
    if (m_imageFlag) {
        // Every picture of a still image is decoded by a freshly opened codec.
        DropScaler();
        DecoderFFMPEG::Close();
    }
    return picture;
}

}  // namespace Vexmor::Proc::Codec
