#include <Codecs/AvUnpack/decoder_ff_video.h>

#include <algorithm>

#include <AvGlue/AvGlue.h>
#include <BaseApi/Exception.h>
#include <DataApi/DataFF.h>
#include <Exceptions.h>

extern "C" {
#include <libavutil/cpu.h>
}

namespace Vexmor::Proc::Codec {
namespace {

// The longest piece in which the last picture is repeated up to the window end.
constexpr std::int64_t MAX_REPEAT_DURATION = 40000;
// A first picture this close after the window start is moved onto it.
constexpr std::int64_t SNAP_TO_WINDOW_START = 250000;

const std::vector<AVPixelFormat> SUPPORTED_PIXEL_FORMATS = {
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24,   AV_PIX_FMT_BGR24,    AV_PIX_FMT_YUV422P,   AV_PIX_FMT_YUV444P,
    AV_PIX_FMT_NV12,    AV_PIX_FMT_NV21,    AV_PIX_FMT_ARGB,     AV_PIX_FMT_RGBA,      AV_PIX_FMT_ABGR,
    AV_PIX_FMT_BGRA,    AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUVA444P, AV_PIX_FMT_YUVA422P,
};

int Low32(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// Slices much shorter than this cost more to hand to a thread than they save.
constexpr int MIN_ROWS_PER_CONVERSION_THREAD = 64;
constexpr int MAX_CONVERSION_THREADS = 16;

// Conversion runs in slices while the codec decodes the next picture on its
// own threads: half the processors the process may use (av_cpu_count follows
// the affinity mask) convert. More slices only wait for processors that the
// codec holds; measured on 8 and on 2 processors, half is the fastest.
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

}  // namespace

// --- DecoderInternalVideo ---

boost::intrusive_ptr<IDataVideo> DecoderInternalVideo::Decode(const boost::intrusive_ptr<IDataPacket const>& packet) {
    const std::int64_t windowStart = m_windowStart;
    const std::int64_t windowEnd = m_windowEnd;
    boost::intrusive_ptr<IDataVideo> item = DecodeInternal(packet);
    while (item) {
        const std::int64_t time = item->GetTime();
        if (windowEnd != NO_TIME && time >= windowEnd) return EndAtWindowEnd();
        if (m_pendingData && time > windowStart) {
            if (auto picture = HandOutBefore(item, time)) return picture;
        } else {
            m_pendingData = item;
        }
        if (packet) return {};
        // Draining: a dropped picture must not end the input early.
        item = DecodeInternal(packet);
    }
    if (packet) return {};
    return RepeatUntilWindowEnd();
}

std::int64_t DecoderInternalVideo::PendingTime() {
    if (m_pendingData->GetTime() == NO_TIME) m_pendingData->SetTime(m_windowStart);
    return m_pendingData->GetTime();
}

void DecoderInternalVideo::TrimToWindowStart(IDataVideo& picture, std::int64_t time) const {
    if (time < m_windowStart) picture.CutBegin(m_windowStart - time);
}

boost::intrusive_ptr<IDataVideo> DecoderInternalVideo::HandOutBefore(const boost::intrusive_ptr<IDataVideo>& item,
                                                                    std::int64_t time) {
    const std::int64_t pendingTime = PendingTime();
    const std::int64_t duration = time - pendingTime;
    if (duration <= 0) return {};
    boost::intrusive_ptr<IDataVideo> picture = std::move(m_pendingData);
    picture->SetDuration(duration);
    TrimToWindowStart(*picture, pendingTime);
    m_pendingData = item;
    return picture;
}

boost::intrusive_ptr<IDataVideo> DecoderInternalVideo::EndAtWindowEnd() {
    if (!m_pendingData) return {};
    const std::int64_t pendingTime = PendingTime();
    boost::intrusive_ptr<IDataVideo> picture = std::move(m_pendingData);
    if (pendingTime >= m_windowEnd) return {};
    picture->SetDuration(m_windowEnd - pendingTime);
    TrimToWindowStart(*picture, pendingTime);
    return picture;
}

boost::intrusive_ptr<IDataVideo> DecoderInternalVideo::RepeatUntilWindowEnd() {
    if (!m_pendingData) return {};
    // Without a known end the last picture has no duration to show.
    if (m_windowEnd == NO_TIME) {
        m_pendingData.reset();
        return {};
    }
    std::int64_t time = m_pendingData->GetTime();
    if (time == NO_TIME || time < m_windowStart) {
        m_pendingData->SetTime(m_windowStart);
        time = m_windowStart;
    }
    if (time >= m_windowEnd) {
        m_pendingData.reset();
        return {};
    }
    boost::intrusive_ptr<IDataVideo> copy = m_pendingData->Clone(false);
    const std::int64_t duration = std::min(m_windowEnd - time, MAX_REPEAT_DURATION);
    copy->SetDuration(duration);
    m_pendingData->SetTime(time + duration);
    return copy;
}

void DecoderInternalVideo::Reset(std::int64_t position) {
    m_pendingData.reset();
    DecoderInternalBase::Reset(position);
}

void DecoderInternalVideo::Close() { m_pendingData.reset(); }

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

// --- DecoderFFMPEGVideo ---

DecoderFFMPEGVideo::DecoderFFMPEGVideo(const boost::intrusive_ptr<IEffectFactory>& /*effectFactory*/)
    : DecoderFFMPEG(PacketTimes::Microseconds), m_frame(MakeFrame()) {}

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
}

void DecoderFFMPEGVideo::Reset(std::int64_t position) {
    ResetTiming();
    DecoderInternalVideo::Reset(position);
    DecoderFFMPEG::Reset(position);
}

void DecoderFFMPEGVideo::Close() {
    DecoderInternalVideo::Close();
    DropScaler();
    DecoderFFMPEG::Close();
}

std::string DecoderFFMPEGVideo::GetImplId() const {
    return Core::ExtractClassName("Vexmor::Proc::Codec::DecoderFFMPEGVideo::GetImplId") + " " + m_codecId;
}

void DecoderFFMPEGVideo::PrepareContext(AVCodecContext& codec, SafeDictionary& /*options*/) {
    // Pictures share the decoded frames' buffers (MakePicture): those come from
    // the pictures' own recycler, so that a host holding pictures holds their
    // buffers only, and releasing them gives the memory back.
    codec.get_buffer2 = &DataVideoFF::GetCodecBuffer;
}

SafePacket DecoderFFMPEGVideo::MakeVideoPacket(const IDataPacket& packet) {
    // The codec works in microseconds (its packet time base), so the picture
    // times it returns are microseconds too.
    SafePacket codecPacket = MakeCodecPacket(packet);
    if (packet.IsKeyFrame() && m_waitFirstTime) {
        m_ptsFromDts = codecPacket->pts == NO_TIME && codecPacket->dts != NO_TIME;
        m_waitFirstTime = false;
    }
    if (m_ptsFromDts) codecPacket->pts = codecPacket->dts;
    return codecPacket;
}

bool DecoderFFMPEGVideo::DecodeFrameOfPacket(SafePacket packet, AVFrame* frame) {
    const bool hadPacket = packet != nullptr;
    if (DecodeFrame(std::move(packet), frame)) return true;
    // A still image is one packet and one picture: a codec that delays its
    // output (frame threads) is drained at once. The codec is reopened for
    // the next packet anyway.
    return hadPacket && m_imageFlag && DecodeFrame(nullptr, frame);
}

std::int64_t DecoderFFMPEGVideo::StampTime(std::int64_t bestEffort, std::int64_t ownDuration) {
    const std::int64_t base = m_baseTime;
    if (bestEffort > base) {
        // Without a previous time there is no step to learn.
        m_timeStep = m_firstFrame || base == NO_TIME ? 0 : bestEffort - base;
        m_baseTime = bestEffort;
    } else if (m_firstFrame) {
        m_timeStep = 0;
        m_baseTime = bestEffort;
    } else if (bestEffort == NO_TIME && m_timeStep == 0 && ownDuration > 0) {
        // Nothing to learn a step from (a stream without times, such as a raw
        // elementary stream): pictures follow each other by their own
        // duration, the first one standing at the window start.
        m_timeStep = ownDuration;
        m_baseTime = (base == NO_TIME ? m_windowStart : base) + ownDuration;
    } else if (base != NO_TIME) {
        m_baseTime = base + m_timeStep;
    }
    if (m_firstFrame) {
        if (m_baseTime != NO_TIME && m_windowStart <= m_baseTime && m_baseTime < m_windowStart + SNAP_TO_WINDOW_START) {
            m_baseTime = m_windowStart;
        }
        m_firstFrame = false;
    }
    return m_baseTime;
}

bool DecoderFFMPEGVideo::IsDirect(const AVFrame& frame) const {
    return frame.width == m_width && frame.height == m_height &&
           PixelFormatFFMPEGFromVexmor(m_pixelFormat) == frame.format;
}

void DecoderFFMPEGVideo::UpdateScaler(const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    if (m_sws && m_swsWidth == frame.width && m_swsHeight == frame.height && m_swsFormat == format) return;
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

boost::intrusive_ptr<IDataVideo> DecoderFFMPEGVideo::ConvertPicture(const AVFrame& frame) {
    // The scaler may be replaced below: the conversion in flight must be done.
    m_conversion.Wait();
    UpdateScaler(frame);
    boost::intrusive_ptr<IDataVideo> picture =
        DataVideoFF::Create(m_pixelFormat, m_width, m_height, m_aspectNum, m_aspectDen);
    // The hold-back keeps the picture until the next one comes: its pixels
    // are made meanwhile, and Decode waits for them before handing it out.
    m_conversion.Start(m_sws, frame, *picture->GetAVFrame());
    return picture;
}

boost::intrusive_ptr<IDataVideo> DecoderFFMPEGVideo::MakePicture(const AVFrame& frame) {
    if (!IsDirect(frame)) return ConvertPicture(frame);
    if (frame.linesize[0] < 0) {
        boost::intrusive_ptr<IDataVideo> picture =
            DataVideoFF::Create(m_pixelFormat, m_width, m_height, m_aspectNum, m_aspectDen);
        AVFrame_Flip(picture->GetAVFrame(), &frame);
        return picture;
    }
    // The codec's buffers are reference counted and never written once handed
    // out: the picture shares them instead of copying every byte.
    return DataVideoFF::CreateReferencing(&frame, m_pixelFormat);
}

boost::intrusive_ptr<IDataVideo> DecoderFFMPEGVideo::Decode(const boost::intrusive_ptr<IDataPacket const>& packet) {
    boost::intrusive_ptr<IDataVideo> picture = DecoderInternalVideo::Decode(packet);
    if (picture) m_conversion.WaitFor(picture->GetAVFrame()->data[0]);
    return picture;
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
    if (!DecodeFrameOfPacket(std::move(codecPacket), frame)) return {};
    if (frame->width == 0 || frame->height == 0) return {};
    if (frame->top_field_first) frame->interlaced_frame = 1;
    if (!HasPlanes(*frame)) return {};
    frame->sample_aspect_ratio = AVRational{m_aspectNum, m_aspectDen};

    const std::int64_t time = StampTime(frame->best_effort_timestamp, frame->pkt_duration);
    boost::intrusive_ptr<IDataVideo> picture = MakePicture(*frame);
    AVFrame* pictureFrame = picture->GetAVFrame();
    pictureFrame->interlaced_frame = frame->interlaced_frame;
    pictureFrame->top_field_first = frame->top_field_first;
    picture->SetTime(time);
    if (m_imageFlag) {
        // Every picture of a still image is decoded by a freshly opened codec.
        DropScaler();
        DecoderFFMPEG::Close();
    }
    return picture;
}

}  // namespace Vexmor::Proc::Codec
