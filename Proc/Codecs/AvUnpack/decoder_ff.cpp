// Reading the run-time properties through boost::optional trips a false
// maybe-uninitialized warning in sanitizer builds.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <Codecs/AvUnpack/decoder_ff.h>

#include <new>

#include <boost/property_tree/ptree.hpp>

#include <Exceptions.h>

namespace Vexmor::Proc::Codec {
namespace {

constexpr AVRational MICROSECONDS{1, 1000000};

bool IsUsableTimeBase(AVRational timeBase) { return timeBase.num != 0 && timeBase.den != 0; }

}  // namespace

AVStream* DecoderFFMPEG::FindStream(const Conf::IFormatCodec& formatCodec) {
    const boost::property_tree::ptree& internal = formatCodec.GetInternalProperties();
    auto* format = static_cast<AVFormatContext*>(
        internal.get<void*>(boost::property_tree::ptree::path_type(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT, '.')));
    const auto index = internal.get<unsigned int>(
        boost::property_tree::ptree::path_type(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID, '.'));
    if (!format || index >= format->nb_streams) return nullptr;
    return format->streams[index];
}

bool DecoderFFMPEG::Open(const boost::intrusive_ptr<Conf::IFormatCodec const>& formatCodec) {
    m_closed = false;
    AVStream* stream = FindStream(*formatCodec);
    if (!stream) {
        THROW_EXCEPTION(DecoderException()
                        << TagDescription("Can't create decoder: format of input stream is not supported."));
    }
    m_stream = stream;
    m_options.reset();
    BuildContext();
    m_baseTime = 0;
    m_waitFirstTime = true;

    const AVCodec* decoder = avcodec_find_decoder(m_codec->codec_id);
    if (!decoder) return false;
    if (!m_options.Has("threads")) m_options.Set("threads", "auto");
    switch (m_codec->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
    case AVMEDIA_TYPE_AUDIO:
        // Unknown to current libavcodec (frames are always counted); it stays in m_options.
        m_options.Set("refcounted_frames", "1");
        break;
    case AVMEDIA_TYPE_SUBTITLE: {
        auto subtitle = boost::dynamic_pointer_cast<Conf::IFormatCodecSubtitle const>(formatCodec);
        const std::string encoding = subtitle ? subtitle->GetCharsetEncoding() : std::string();
        if (!encoding.empty() && encoding != Conf::IFormatCodecSubtitle::NATIVE_CHARSET_ENCODING) {
            m_options.Set(Conf::IFormatCodecSubtitle::TAG_CHARSET_ENCODING.c_str(), encoding.c_str());
        }
        break;
    }
    default:
        break;
    }
    if (avcodec_open2(m_codec.get(), decoder, m_options.Address()) < 0) return false;
    if (!IsUsableTimeBase(m_codec->time_base) && m_codec->codec_type != AVMEDIA_TYPE_SUBTITLE) return false;
    Reset(0);
    return true;
}

DecoderFFMPEG::DecoderFFMPEG(PacketTimes packetTimes) : m_packetTimes(packetTimes) {}

DecoderFFMPEG::~DecoderFFMPEG() {
    Close();
    m_codec.reset();
}

void DecoderFFMPEG::BuildContext() {
    m_step.Clear();
    m_codec = MakeCodecContext();
    if (avcodec_parameters_to_context(m_codec.get(), m_stream->codecpar) < 0) throw std::bad_alloc();
    // Decoders no longer fill the time base, and Open judges the stream by it.
    m_codec->time_base = m_stream->time_base;
    m_codec->pkt_timebase = m_packetTimes == PacketTimes::Microseconds ? MICROSECONDS : m_stream->time_base;
    m_codec->workaround_bugs = FF_BUG_AUTODETECT;
    m_codec->lowres = 0;
    m_codec->idct_algo = FF_IDCT_AUTO;
}

bool DecoderFFMPEG::CreateAndOpenContext() {
    BuildContext();
    const AVCodec* decoder = avcodec_find_decoder(m_codec->codec_id);
    return decoder && avcodec_open2(m_codec.get(), decoder, m_options.Address()) >= 0;
}

bool DecoderFFMPEG::IsCodecOpen() const { return m_codec && avcodec_is_open(m_codec.get()); }

void DecoderFFMPEG::Reset(std::int64_t /*position*/) {
    if (IsCodecOpen()) avcodec_flush_buffers(m_codec.get());
    m_step.Clear();
    m_waitFirstTime = true;
    m_baseTime = INT64_MIN;
}

void DecoderFFMPEG::Close() {
    m_waitFirstTime = true;
    if (!IsCodecOpen()) return;
    m_step.Clear();
    m_codec.reset();
    m_closed = true;
}

void DecoderFFMPEG::ReopenIfClosed() {
    if (!m_closed) return;
    // A failed reopen stays silent: the next decoding call simply yields nothing.
    if (m_stream) CreateAndOpenContext();
    m_closed = false;
}

bool DecoderFFMPEG::DecodeFrame(SafePacket packet, AVFrame* frame) {
    if (!IsCodecOpen()) return false;
    return m_step.Next(m_codec.get(), std::move(packet), frame);
}

// --- DecodeStep ---

void DecodeStep::Clear() {
    m_kept.clear();
    m_draining = false;
    m_flushSent = false;
}

void DecodeStep::StopDrainingForNewInput(AVCodecContext* codec) {
    // A drained codec takes no packets until it is flushed.
    if (!m_draining) return;
    avcodec_flush_buffers(codec);
    Clear();
}

bool DecodeStep::SendKept(AVCodecContext* codec) {
    bool sent = false;
    while (!m_kept.empty()) {
        const int result = avcodec_send_packet(codec, m_kept.front().get());
        if (result == AVERROR(EAGAIN)) return sent;
        // Sent, or refused as undecodable: either way this packet is done.
        m_kept.pop_front();
        sent = true;
    }
    if (m_draining && !m_flushSent) {
        m_flushSent = true;
        avcodec_send_packet(codec, nullptr);
        sent = true;
    }
    return sent;
}

bool DecodeStep::Next(AVCodecContext* codec, SafePacket packet, AVFrame* frame) {
    if (packet) {
        StopDrainingForNewInput(codec);
        m_kept.push_back(std::move(packet));
    } else {
        m_draining = true;
    }
    // Input goes in before a frame is taken out, so that a codec decoding with
    // frame threads always has every packet it can hold; it refuses input
    // (the packet is kept) only while it has frames to hand out.
    SendKept(codec);
    constexpr int MAX_FAILED_FRAMES = 64;
    int failed = 0;
    for (;;) {
        const int result = avcodec_receive_frame(codec, frame);
        if (result == 0) return true;
        if (result == AVERROR_EOF) return false;
        if (result != AVERROR(EAGAIN)) {
            if (++failed < MAX_FAILED_FRAMES) continue;
            return false;
        }
        if (!SendKept(codec)) return false;
    }
}

}  // namespace Vexmor::Proc::Codec
