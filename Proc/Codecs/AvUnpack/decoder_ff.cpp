/*
 * Feeds the packets of one container stream to an FFmpeg codec and hands out its frames. Open
 * finds the stream through the format's properties, builds a context and opens it; the decoding
 * calls then go through DecodeStep, which keeps packets the codec does not take yet, waits a
 * limited time for a busy codec and counts what is lost. After each step the counts go to the
 * report, if one is set. Reset flushes the codec for a new position, while Close frees it and
 * ReopenIfClosed builds it again from the options saved by Open.
 */
#include <Codecs/AvUnpack/decoder_ff.h>

#include <new>
#include <thread>

#include <boost/property_tree/ptree.hpp>
#include <glog/logging.h>

#include <AvGlue/AvGlue.h>
#include <Exceptions.h>
#include <Timeline.h>

namespace Vexmor::Proc::Codec {
namespace {

constexpr AVRational MICROSECONDS{1, 1000000};

// A value of 0/1, which libavcodec uses for an unset time base, is refused, as is a zero
// denominator.
bool IsUsableTimeBase(AVRational timeBase) { return timeBase.num != 0 && timeBase.den != 0; }

// Keeps a lack of memory apart from bad input: other errors return to the caller, which counts or
// skips them.
void ThrowIfOutOfMemory(int result) {
    if (result == AVERROR(ENOMEM)) throw std::bad_alloc();
}

std::string ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// Paces the retries while a codec's own threads work: it neither takes input
// nor gives output meanwhile, and says so at once instead of blocking.
class BusyCodecWait {
public:
    explicit BusyCodecWait(std::chrono::milliseconds budget) : m_budget(budget) {}

    // False once the codec has been waited for the budget.
    bool Pause() {
        const auto now = std::chrono::steady_clock::now();
        // The clock starts at the first pause, not at construction, and that pause always
        // succeeds. A budget of 0 therefore still allows one retry after a yield; the second call
        // finds the deadline reached and returns false.
        if (!m_started) {
            m_started = true;
            m_deadline = now + m_budget;
            std::this_thread::yield();
            return true;
        }
        if (now >= m_deadline) return false;
        std::this_thread::sleep_for(PAUSE);
        return true;
    }

private:
    static constexpr std::chrono::microseconds PAUSE{200};
    const std::chrono::milliseconds m_budget;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_deadline;
};

}  // namespace

// The context is only borrowed from the format codec and is not freed here. Reading without a
// default throws when the entry is absent, so a null result means that a null pointer was stored.
AVFormatContext* DecoderFFMPEG::FormatOf(const Conf::IFormatCodec& formatCodec) {
    const boost::property_tree::ptree& internal = formatCodec.GetInternalProperties();
    using Path = boost::property_tree::ptree::path_type;
// Reading through boost::optional trips a false warning in sanitizer builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    return static_cast<AVFormatContext*>(internal.get<void*>(Path(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT, '.')));
#pragma GCC diagnostic pop
}

AVStream* DecoderFFMPEG::FindStream(const Conf::IFormatCodec& formatCodec) {
    const boost::property_tree::ptree& internal = formatCodec.GetInternalProperties();
    using Path = boost::property_tree::ptree::path_type;
    AVFormatContext* format = FormatOf(formatCodec);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    const auto index = internal.get<unsigned int>(Path(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID, '.'));
#pragma GCC diagnostic pop
    // With 3 streams the indices 0 to 2 pass. The index is unsigned, so one comparison covers the
    // whole range.
    if (!format || index >= format->nb_streams) return nullptr;
    return format->streams[index];
}

// The host's own word first: its timeline may start before the stated start
// where a stream's first packets are not its earliest.
std::int64_t DecoderFFMPEG::StreamStartOf(const Conf::IFormatCodec& formatCodec) {
    using Path = boost::property_tree::ptree::path_type;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    const auto told = formatCodec.GetInternalProperties().get_optional<std::int64_t>(
        Path(Conf::IFormatCodec::TAG_RUNTIME_STREAM_START, '.'));
    if (told) return *told;
#pragma GCC diagnostic pop
    const AVFormatContext* format = FormatOf(formatCodec);
    const AVStream* stream = FindStream(formatCodec);
    if (!format || !stream || stream->start_time == AV_NOPTS_VALUE) return NO_TIME;
    // An unknown file start counts as 0, while an unknown stream start has already given NO_TIME.
    // libavformat states the file's start in microseconds: with 1500000 there and a stream start
    // that converts to 2000000, the result is 500000.
    const std::int64_t fileStart = format->start_time == AV_NOPTS_VALUE ? 0 : format->start_time;
    return ExactDifference(stream_to_global(stream->start_time, stream->time_base), fileStart);
}

bool DecoderFFMPEG::Open(const boost::intrusive_ptr<Conf::IFormatCodec const>& formatCodec) {
    m_closed = false;
    AVStream* stream = FindStream(*formatCodec);
    // No usable stream throws, whereas a codec without a decoder or one that fails to open makes
    // Open return false.
    if (!stream) {
        THROW_EXCEPTION(DecoderException()
                        << TagDescription("Can't create decoder: format of input stream is not supported."));
    }
    m_stream = stream;
    m_streamStart = StreamStartOf(*formatCodec);
    const AVFormatContext* format = FormatOf(*formatCodec);
    m_streamsInFile = format ? format->nb_streams : 0;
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
        // A format codec of another kind gives a null pointer here and so an empty encoding, which
        // leaves the option unset, as the native encoding does.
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
    // Saved before avcodec_open2, which removes the entries it uses from the dictionary. A reopen
    // from m_options itself would lose them. PrepareContext's changes are left out of the copy
    // because it runs again on each reopen.
    m_openOptions.CopyFrom(m_options);
    PrepareContext(*m_codec, m_options);
    if (avcodec_open2(m_codec.get(), decoder, m_options.Address()) < 0) return false;
    if (!IsUsableTimeBase(m_codec->time_base) && m_codec->codec_type != AVMEDIA_TYPE_SUBTITLE) return false;
    Reset(0);
    return true;
}

DecoderFFMPEG::DecoderFFMPEG(PacketTimes packetTimes) : m_packetTimes(packetTimes) {}

// Close returns early for a context that was built but never opened, so the reset below releases
// that one.
DecoderFFMPEG::~DecoderFFMPEG() {
    Close();
    m_codec.reset();
}

// The unit of the timestamps given to the codec. Half a second is 500000 in microseconds and 45000
// in a stream time base of 1/90000. Without a stream it falls back to microseconds.
AVRational DecoderFFMPEG::PacketTimeBase() const {
    if (m_packetTimes == PacketTimes::Microseconds || !m_stream) return MICROSECONDS;
    return m_stream->time_base;
}

// Does nothing by default. It is called right before avcodec_open2, on Open and on each reopen,
// while changes to the context and the options still take effect.
void DecoderFFMPEG::PrepareContext(AVCodecContext& /*codec*/, SafeDictionary& /*options*/) {}

// Needs m_stream to be set. Assigning the new context frees the old one, and the packets kept for
// that one are dropped with it.
void DecoderFFMPEG::BuildContext() {
    m_step.Clear();
    m_codec = MakeCodecContext();
    if (avcodec_parameters_to_context(m_codec.get(), m_stream->codecpar) < 0) throw std::bad_alloc();
    // Decoders no longer fill the time base, and Open judges the stream by it.
    m_codec->time_base = m_stream->time_base;
    // Must be the unit in which MakeCodecPacket writes its timestamps, or the codec would misread
    // them.
    m_codec->pkt_timebase = PacketTimeBase();
    m_codec->workaround_bugs = FF_BUG_AUTODETECT;
    m_codec->lowres = 0;
    m_codec->idct_algo = FF_IDCT_AUTO;
}

// On failure m_codec is left unopened, so IsCodecOpen turns later decoding calls into a plain
// false.
bool DecoderFFMPEG::CreateAndOpenContext() {
    BuildContext();
    const AVCodec* decoder = avcodec_find_decoder(m_codec->codec_id);
    if (!decoder) return false;
    m_options.CopyFrom(m_openOptions);
    PrepareContext(*m_codec, m_options);
    return avcodec_open2(m_codec.get(), decoder, m_options.Address()) >= 0;
}

bool DecoderFFMPEG::IsCodecOpen() const { return m_codec && avcodec_is_open(m_codec.get()); }

// The flush drops the codec's buffered frames and lets a drained codec take packets again. The
// step is cleared along with it, since its record of a sent end of input no longer holds. The
// position itself is not used here.
void DecoderFFMPEG::Reset(std::int64_t /*position*/) {
    if (IsCodecOpen()) avcodec_flush_buffers(m_codec.get());
    m_step.Clear();
    m_waitFirstTime = true;
    m_baseTime = INT64_MIN;
}

void DecoderFFMPEG::Close() {
    m_waitFirstTime = true;
    // m_closed is set only when an open codec is really closed, so ReopenIfClosed does not open
    // one that never was. A second Close leaves the flag as it is.
    if (!IsCodecOpen()) return;
    m_step.Clear();
    m_codec.reset();
    m_closed = true;
}

void DecoderFFMPEG::ReopenIfClosed() {
    if (!m_closed) return;
    // A failed reopen stays silent: the next decoding call simply yields nothing.
    if (m_stream) CreateAndOpenContext();
    // Cleared even when the reopen failed, so that one Close leads to at most one attempt.
    m_closed = false;
}

// Replaces an open context by a new one instead of flushing it. Frames still inside the old codec
// and packets not yet sent are lost.
void DecoderFFMPEG::ReopenFresh() {
    if (!IsCodecOpen() || !m_stream) return;
    m_step.Clear();
    CreateAndOpenContext();
}

// The new packet shares the data of the given one but has its own timestamps, so rewriting them
// leaves the host's packet unchanged.
SafePacket DecoderFFMPEG::MakeCodecPacket(const IDataPacket& packet) const {
    SafePacket codecPacket = MakePacket();
    if (av_packet_ref(codecPacket.get(), packet.GetAVPacket()) < 0) throw std::bad_alloc();
    const AVRational timeBase = PacketTimeBase();
    codecPacket->pts = global_to_stream(packet.GetTime(), timeBase);
    codecPacket->dts = global_to_stream(packet.GetDecodeTime(), timeBase);
    // An unknown duration becomes 0, which is how libavcodec marks it.
    codecPacket->duration = packet.GetDuration() == NO_TIME ? 0 : global_to_stream(packet.GetDuration(), timeBase);
    return codecPacket;
}

// A null packet means the end of input and starts draining. False says only that no frame came out
// of this call; the packet may be kept for the next one.
bool DecoderFFMPEG::DecodeFrame(SafePacket packet, AVFrame* frame) {
    if (!IsCodecOpen()) return false;
    const bool decoded = m_step.Next(m_codec.get(), std::move(packet), frame);
    CountStepLosses();
    return decoded;
}

bool DecoderFFMPEG::ContinueFrame(AVFrame* frame) {
    if (!IsCodecOpen()) return false;
    const bool decoded = m_step.Continue(m_codec.get(), frame);
    CountStepLosses();
    return decoded;
}

bool DecoderFFMPEG::HoldsUntakenPacket() const { return m_step.KeptPackets() > 0; }

// The report is held by address, so it must outlive the decoding calls that follow.
void DecoderFFMPEG::CountLossesIn(TimelineReport& report, const char* undecodableEvent) {
    m_lossReport = &report;
    m_undecodableEvent = undecodableEvent;
}

// Runs after each step and makes one Count call per loss: two undecodable and one untaken packet
// make three calls.
void DecoderFFMPEG::CountStepLosses() {
    const std::size_t undecodable = m_step.TakeUndecodable();
    const std::size_t lost = m_step.TakeLostPackets();
    if (!m_lossReport) return;
    for (std::size_t i = 0; i < undecodable; ++i) m_lossReport->Count(m_undecodableEvent);
    for (std::size_t i = 0; i < lost; ++i) m_lossReport->Count(TimelineEvent::PACKETS_NOT_TAKEN);
}

bool DecoderFFMPEG::DecodeEvery(const AVPacket* packet, AVFrame* frame,
                                const std::function<void(AVFrame&)>& onFrame) {
    if (!IsCodecOpen()) return false;
    const bool decodable = m_step.DecodeEvery(m_codec.get(), packet, frame, onFrame);
    CountStepLosses();
    return decodable;
}

// --- DecodeStep ---

void DecodeStep::Clear() {
    // Packets dropped here are not counted as lost; the loss counters keep their values.
    m_kept.clear();
    m_draining = false;
    m_flushSent = false;
    m_stalled = false;
    m_drainGivenUp = false;
}

void DecodeStep::StopDrainingForNewInput(AVCodecContext* codec) {
    // A drained codec takes no packets until it is flushed.
    if (!m_draining) return;
    // Clear also drops packets kept from before the end of input, so new input may be queued only
    // after this call, as Next does.
    avcodec_flush_buffers(codec);
    Clear();
}

// Busy means the codec did not take the packet and it must be sent again. Dropped means it is done
// with, whether it was bad or the codec was already at its end; only the first of these can count
// as undecodable.
DecodeStep::Sent DecodeStep::Send(AVCodecContext* codec, const AVPacket* packet) {
    const int result = avcodec_send_packet(codec, packet);
    if (result >= 0) return Sent::Taken;
    if (result == AVERROR(EAGAIN)) return Sent::Busy;
    ThrowIfOutOfMemory(result);
    if (result != AVERROR_EOF) {
        // Frame threads report a packet's failure some packets later, at the end of input too.
        if (packet || (codec->active_thread_type & FF_THREAD_FRAME)) ++m_undecodable;
        VLOG(1) << "Decoder dropped an undecodable packet"
                << (packet ? " at pts " + std::to_string(packet->pts) : std::string(" (end of input)")) << ": "
                << ErrorText(result);
    }
    return Sent::Dropped;
}

// Failed concerns one frame only, so callers may ask again; they limit how often, in case the
// codec never stops failing.
DecodeStep::Received DecodeStep::Receive(AVCodecContext* codec, AVFrame* frame) {
    const int result = avcodec_receive_frame(codec, frame);
    if (result == 0) return Received::Frame;
    if (result == AVERROR(EAGAIN)) return Received::NeedsInput;
    if (result == AVERROR_EOF) return Received::End;
    ThrowIfOutOfMemory(result);
    ++m_undecodable;
    VLOG(1) << "Decoder dropped a frame that failed to decode: " << ErrorText(result);
    return Received::Failed;
}

void DecodeStep::Lose(const AVPacket* packet) {
    LOG(WARNING) << "Decoder lost a packet that the codec did not take for "
                 << std::chrono::duration_cast<std::chrono::milliseconds>(MAX_BUSY_WAIT).count() << " ms"
                 << (packet ? " (pts " + std::to_string(packet->pts) + ")" : std::string(" (end of input)"));
    ++m_lost;
}

// Tells a codec worth waiting for from one that simply needs the next packet: either a packet is
// still unsent or a drain is not finished.
bool DecodeStep::IsCodecWorking() const { return !m_kept.empty() || (m_draining && !m_drainGivenUp); }

// After one wait has run out, the budget is 0 until the codec takes input or gives a frame. A
// stuck codec thus costs the full wait once, not once for each packet.
std::chrono::milliseconds DecodeStep::WaitBudget() const {
    return m_stalled ? std::chrono::milliseconds(0) : MAX_BUSY_WAIT;
}

// Gives up one thing at a time. With 5 packets kept, the oldest is lost and 4 stay for later
// calls; with none kept it was the drain that stalled, and later calls no longer wait for it.
void DecodeStep::GiveUpWaiting() {
    m_stalled = true;
    if (m_kept.empty()) {
        m_drainGivenUp = true;
        return;
    }
    Lose(m_kept.front().get());
    m_kept.pop_front();
}

// Sends in order and stops at the first packet the codec is too busy for. If it takes 2 of 3, the
// result is true and one stays kept.
bool DecodeStep::SendKept(AVCodecContext* codec) {
    bool sent = false;
    while (!m_kept.empty()) {
        if (Send(codec, m_kept.front().get()) == Sent::Busy) return sent;
        // Sent, or refused as undecodable: either way this packet is done.
        m_kept.pop_front();
        sent = true;
    }
    return sent;
}

bool DecodeStep::SendEndOfInput(AVCodecContext* codec) {
    // The end of input goes in once, and not before the last kept packet. A refusal other than
    // busy also counts as sent, so it is not repeated.
    if (!m_draining || m_flushSent || !m_kept.empty()) return false;
    if (Send(codec, nullptr) == Sent::Busy) return false;
    m_flushSent = true;
    return true;
}

bool DecodeStep::Next(AVCodecContext* codec, SafePacket packet, AVFrame* frame) {
    if (packet) {
        StopDrainingForNewInput(codec);
        m_kept.push_back(std::move(packet));
    } else {
        m_draining = true;
    }
    return Continue(codec, frame);
}

bool DecodeStep::Continue(AVCodecContext* codec, AVFrame* frame) {
    // Input goes in before a frame is taken out, so that a codec decoding with
    // frame threads always has every packet it can hold; it refuses input
    // (the packet is kept) only while it has frames to hand out.
    if (SendKept(codec)) m_stalled = false;
    // One wait serves the whole call, so progress in between does not extend the deadline once it
    // is set.
    BusyCodecWait wait(WaitBudget());
    int failed = 0;
    for (;;) {
        switch (Receive(codec, frame)) {
        case Received::Frame:
            m_stalled = false;
            return true;
        case Received::End: return false;
        case Received::Failed:
            // This continue goes on with the outer loop and asks for the next frame.
            if (++failed < MAX_FAILED_FRAMES) continue;
            return false;
        case Received::NeedsInput:
            // The end of input goes in only once the codec has taken all the
            // rest: some (libdav1d) lose the input they still hold when it
            // comes while they are busy.
            if (SendKept(codec) || SendEndOfInput(codec)) {
                m_stalled = false;
                // Leaves only the switch: the loop asks for a frame again now that the codec has
                // new input.
                break;
            }
            // Nothing is pending, so the codec can only go on with a packet from the caller, and
            // waiting would gain nothing.
            if (!IsCodecWorking()) return false;
            if (wait.Pause()) break;
            GiveUpWaiting();
            return false;
        }
    }
}

// The packet is only borrowed and never kept: by the return it has been taken, refused or counted
// as lost. False stands for the last two, though onFrame may have received frames of earlier input
// even then.
bool DecodeStep::DecodeEvery(AVCodecContext* codec, const AVPacket* packet, AVFrame* frame,
                             const std::function<void(AVFrame&)>& onFrame) {
    if (packet) {
        StopDrainingForNewInput(codec);
    } else {
        m_draining = true;
    }
    // Every frame the codec has now; a failing one is skipped, not the rest.
    auto takeAll = [&] {
        bool took = false;
        int failed = 0;
        for (;;) {
            const Received received = Receive(codec, frame);
            if (received == Received::Frame) {
                took = true;
                // Starting over at each good frame makes the limit apply to failures in a row,
                // unlike in Continue, where a frame ends the call.
                failed = 0;
                onFrame(*frame);
                // Releases the buffers before the next frame, so onFrame has to move or reference
                // whatever it wants to keep.
                av_frame_unref(frame);
            } else if (received != Received::Failed || ++failed >= MAX_FAILED_FRAMES) {
                return took;
            }
        }
    };
    bool dropped = false;
    // A drained codec is only emptied: the end of input is sent once.
    if (packet || !m_flushSent) {
        BusyCodecWait wait(WaitBudget());
        for (;;) {
            const Sent sent = Send(codec, packet);
            if (sent != Sent::Busy) {
                dropped = sent == Sent::Dropped;
                break;
            }
            // The codec holds frames of earlier input: take them, then send again.
            if (takeAll()) {
                m_stalled = false;
                continue;
            }
            if (wait.Pause()) continue;
            // The next call gets no waiting time unless the codec moves on. When the end of input
            // was refused, m_flushSent stays false and the next null packet tries again.
            m_stalled = true;
            Lose(packet);
            return false;
        }
        m_stalled = false;
        if (!packet) m_flushSent = true;
    }
    // Runs after a refused packet too, so that frames of earlier input are still handed out before
    // false is returned.
    takeAll();
    return !dropped;
}

}  // namespace Vexmor::Proc::Codec
