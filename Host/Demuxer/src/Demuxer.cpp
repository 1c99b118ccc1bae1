#include "DemuxerImpl.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sstream>

#include <sys/stat.h>

#include <glog/logging.h>

#include <AvGlue/AvGlue.h>
#include <AvGlue/Owned.h>
#include <BaseApi/Exception.h>
#include <DataApi/DataFF.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

namespace Vexmor::Host {

boost::intrusive_ptr<Proc::IStreamRaw> CreateDemuxerStream(const boost::intrusive_ptr<DemuxerImpl>& demuxer,
                                                          unsigned index);

std::string ErrorText(int error) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> buffer{};
    av_strerror(error, buffer.data(), buffer.size());
    return buffer.data();
}

namespace {

// A packet's place on the timeline: its presentation time, else its decoding time.
std::int64_t PlaceOf(const Proc::IDataPacket& packet) {
    return packet.GetTime() != INT64_MIN ? packet.GetTime() : packet.GetDecodeTime();
}

// How far back a seek retries when a stream's first packet lands after the target.
constexpr std::int64_t SEEK_RETRY_STEP = 1'000'000;
constexpr int SEEK_ATTEMPTS = 5;

// Formats whose files name other files or URLs to read: opening them would
// let a crafted file make us read elsewhere.
bool RefersToOtherResources(const AVInputFormat* format) {
    static const std::array<const char*, 11> names = {"hls",         "dash",       "concat", "imf",
                                                      "webm_dash_manifest", "avisynth", "vapoursynth",
                                                      "sdp",         "rtsp",       "rtp",    "sap"};
    const std::string name = format->name;
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    // Formats without a file of their own open resources by name; the image
    // reader is kept, as it reads the one named picture (pattern matching off).
    return (format->flags & AVFMT_NOFILE) && name != "image2";
}

OwnedDictionary OpenOptions() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // A path is a path: "%d" or "*" in a picture's name mean nothing special.
    av_dict_set(&options, "pattern_type", "none", 0);
    return OwnedDictionary(options);
}

[[noreturn]] void ThrowForFile(const std::string& message) { VEXMOR_HOST_THROW(message); }

MediaType MediaTypeOf(const AVCodecParameters* parameters) {
    switch (parameters->codec_type) {
    case AVMEDIA_TYPE_VIDEO: return MEDIA_TYPE_VIDEO;
    case AVMEDIA_TYPE_AUDIO: return MEDIA_TYPE_AUDIO;
    case AVMEDIA_TYPE_SUBTITLE: {
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters->codec_id);
        if (descriptor && (descriptor->props & AV_CODEC_PROP_BITMAP_SUB)) return MEDIA_TYPE_SUBTITLE_BITMAP;
        return MEDIA_TYPE_SUBTITLE_TEXT;
    }
    default: return MEDIA_TYPE_UNKNOWN;
    }
}

bool IsStillImage(const AVFormatContext* format, const AVStream* stream) {
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) return true;
    const std::string name = format->iformat->name;
    const std::string pipe = "_pipe";
    const bool imageReader = name == "image2" ||
                             (name.size() > pipe.size() && name.compare(name.size() - pipe.size(), pipe.size(), pipe) == 0 &&
                              name != "image2pipe");
    return imageReader && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

// An image file states no duration; its picture lasts one frame of the
// reader's nominal rate, so that it can be shown at all.
std::int64_t StillImageDuration(const AVStream* stream) {
    constexpr std::int64_t ONE_FRAME_AT_25_FPS = 40'000;
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return ONE_FRAME_AT_25_FPS;
    return av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q);
}

std::string LanguageOf(const AVStream* stream) {
    const AVDictionaryEntry* entry = av_dict_get(stream->metadata, "language", nullptr, 0);
    if (!entry || std::string(entry->value) == "und") return std::string();
    return entry->value;
}

std::uint64_t LayoutMask(const AVChannelLayout& layout) {
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) return layout.u.mask;
    AVChannelLayout fallback{};
    av_channel_layout_default(&fallback, layout.nb_channels);
    const std::uint64_t mask = fallback.order == AV_CHANNEL_ORDER_NATIVE ? fallback.u.mask : 0;
    av_channel_layout_uninit(&fallback);
    return mask;
}

std::string LayoutText(const AVChannelLayout& layout) {
    if (layout.nb_channels <= 0) return std::string();
    std::array<char, 128> buffer{};
    if (av_channel_layout_describe(&layout, buffer.data(), buffer.size()) < 0) return std::string();
    return buffer.data();
}

}  // namespace

DemuxerImpl::DemuxerImpl(const std::string& path, const DemuxerOptions& options) : m_path(path), m_options(options) {
    OpenInput();
    m_startTime = m_format->start_time == AV_NOPTS_VALUE ? 0 : m_format->start_time;
    m_slots.resize(m_format->nb_streams);
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const AVStream* stream = m_format->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        StreamInfo info;
        info.index = i;
        info.type = MediaTypeOf(parameters);
        const char* kind = av_get_media_type_string(parameters->codec_type);
        info.kind = kind ? kind : "unknown";
        info.codec = avcodec_get_name(parameters->codec_id);
        info.width = parameters->width;
        info.height = parameters->height;
        info.language = LanguageOf(stream);
        info.stillImage = IsStillImage(m_format.get(), stream);
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            const char* pixelFormat = av_get_pix_fmt_name(static_cast<AVPixelFormat>(parameters->format));
            info.pixelFormat = pixelFormat ? pixelFormat : "";
        }
        if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
            info.sampleRate = parameters->sample_rate;
            info.channels = parameters->ch_layout.nb_channels;
            info.channelLayout = LayoutText(parameters->ch_layout);
            const char* sampleFormat = av_get_sample_fmt_name(static_cast<AVSampleFormat>(parameters->format));
            info.sampleFormat = sampleFormat ? sampleFormat : "";
        }
        // A stream's duration is where it ends on the file's timeline, so that
        // a stream that starts late is not cut short by its own length.
        info.duration = stream->duration != AV_NOPTS_VALUE && stream->duration > 0
                            ? StreamStart(i) + av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q)
                            : GetDuration();
        if (info.duration == INT64_MIN && info.stillImage) info.duration = StillImageDuration(stream);
        m_infos.push_back(info);
    }
}

DemuxerImpl::~DemuxerImpl() = default;

void DemuxerImpl::OpenInput() {
    RefuseIfNotARegularFile();
    // The "file:" prefix keeps a name such as "concat:a|b" or "http://x" a file name.
    const std::string url = "file:" + m_path;
    OwnedDictionary ioOptions = OpenOptions();
    AVIOContext* io = nullptr;
    AVDictionary* rawIoOptions = ioOptions.release();
    int result = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &rawIoOptions);
    ioOptions.reset(rawIoOptions);
    if (result < 0) ThrowForFile("Cannot open media file '" + m_path + "': " + ErrorText(result));
    m_io.reset(io);

    const AVInputFormat* inputFormat = nullptr;
    result = av_probe_input_buffer2(m_io.get(), &inputFormat, url.c_str(), nullptr, 0, 0);
    if (result < 0) {
        ThrowForFile("'" + m_path + "' is not a media file that FFmpeg can read: " + ErrorText(result));
    }
    if (RefersToOtherResources(inputFormat)) {
        ThrowForFile("'" + m_path + "' is a " + inputFormat->name +
                     " file, which refers to other files or URLs; only self-contained media files are opened");
    }

    AVFormatContext* format = avformat_alloc_context();
    if (!format) ThrowForFile("Cannot open media file '" + m_path + "': out of memory");
    format->pb = m_io.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    OwnedDictionary formatOptions = OpenOptions();
    AVDictionary* rawFormatOptions = formatOptions.release();
    // On failure avformat_open_input frees the context itself.
    result = avformat_open_input(&format, url.c_str(), inputFormat, &rawFormatOptions);
    formatOptions.reset(rawFormatOptions);
    if (result < 0) ThrowForFile("Cannot read media file '" + m_path + "': " + ErrorText(result));
    m_format.reset(format);

    result = avformat_find_stream_info(m_format.get(), nullptr);
    if (result < 0) {
        LOG(WARNING) << "Stream details of '" << m_path << "' are incomplete: " << ErrorText(result);
    }
    if (m_format->nb_streams == 0) ThrowForFile("'" + m_path + "' contains no media streams");
}

// A FIFO without a writer would block forever, a directory or a device is no
// media file: only regular files (or links to them) are opened.
void DemuxerImpl::RefuseIfNotARegularFile() const {
    struct stat status {};
    if (::stat(m_path.c_str(), &status) != 0) {
        ThrowForFile("Cannot open media file '" + m_path + "': " + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        const char* what = S_ISDIR(status.st_mode)    ? "a directory"
                           : S_ISFIFO(status.st_mode) ? "a pipe"
                           : S_ISSOCK(status.st_mode) ? "a socket"
                                                      : "a device";
        ThrowForFile("Cannot open media file '" + m_path + "': it is " + what + ", not a regular file");
    }
}

unsigned DemuxerImpl::GetStreamCount() const { return static_cast<unsigned>(m_infos.size()); }

void DemuxerImpl::CheckIndex(unsigned index) const {
    if (index >= m_infos.size()) {
        ThrowForFile("'" + m_path + "' has no stream " + std::to_string(index) + " (it has " +
                     std::to_string(m_infos.size()) + ")");
    }
}

StreamInfo DemuxerImpl::GetStreamInfo(unsigned index) const {
    CheckIndex(index);
    return m_infos[index];
}

boost::intrusive_ptr<Proc::IStreamRaw> DemuxerImpl::GetStream(unsigned index) {
    CheckIndex(index);
    const StreamInfo& info = m_infos[index];
    const std::string name = "Stream " + std::to_string(index) + " of '" + m_path + "'";
    if (info.type == MEDIA_TYPE_UNKNOWN) {
        ThrowForFile(name + " cannot be read: it is " + info.kind + ", not video, audio or subtitles");
    }
    if (m_format->streams[index]->codecpar->codec_id == AV_CODEC_ID_NONE) {
        ThrowForFile(name + " cannot be read: FFmpeg does not know its codec");
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_slots[index].open) ThrowForFile(name + " is open already");
        m_slots[index].open = true;
    }
    try {
        return CreateDemuxerStream(this, index);
    } catch (...) {
        CloseStream(index);
        throw;
    }
}

int DemuxerImpl::FindFirstStream(MediaType type) const {
    for (const StreamInfo& info : m_infos) {
        if (info.type == type) return static_cast<int>(info.index);
    }
    return -1;
}

std::int64_t DemuxerImpl::GetDuration() const {
    return m_format->duration == AV_NOPTS_VALUE || m_format->duration <= 0 ? INT64_MIN : m_format->duration;
}

std::string DemuxerImpl::GetFormatName() const { return m_format->iformat->name; }

boost::intrusive_ptr<Conf::IFormatCodec> DemuxerImpl::MakeFormatCodec(unsigned index) const {
    const StreamInfo& info = m_infos[index];
    const AVCodecParameters* parameters = m_format->streams[index]->codecpar;
    boost::intrusive_ptr<Conf::IFormatCodec> description;
    if (info.type == MEDIA_TYPE_VIDEO) {
        auto video = Conf::CreateFormatCodecVideo(info.codec);
        video->GetProperties().SetChild(Conf::IFormatCodecVideo::TAG_WIDTH, static_cast<std::int64_t>(info.width));
        video->GetProperties().SetChild(Conf::IFormatCodecVideo::TAG_HEIGHT, static_cast<std::int64_t>(info.height));
        video->GetProperties().SetChild(Conf::IFormatCodecVideo::TAG_IMAGE_FLAG, info.stillImage);
        description = video;
    } else if (info.type == MEDIA_TYPE_AUDIO) {
        auto audio = Conf::CreateFormatCodecAudio(info.codec);
        Conf::SampleInfo sampleInfo;
        sampleInfo.Init(SampleFormatVexmorFromFFMPEG(static_cast<AVSampleFormat>(parameters->format)),
                        parameters->sample_rate, ChannelLayoutVexmorFromFFMPEG(LayoutMask(parameters->ch_layout)));
        audio->SetSampleInfo(sampleInfo);
        description = audio;
    } else {
        auto subtitle = Conf::CreateFormatCodecSubtitle(info.codec, info.type);
        Core::Property& properties = subtitle->GetProperties();
        if (!m_options.charsetEncoding.empty()) {
            properties.SetChild(Conf::IFormatCodecSubtitle::TAG_CHARSET_ENCODING, m_options.charsetEncoding);
        }
        if (parameters->codec_id == AV_CODEC_ID_DVB_SUBTITLE) {
            const bool asked = m_options.dvbWidth > 0 && m_options.dvbHeight > 0;
            const std::int64_t width = asked ? m_options.dvbWidth : parameters->width;
            const std::int64_t height = asked ? m_options.dvbHeight : parameters->height;
            if (width > 0 && height > 0) {
                properties.SetChild(Conf::IFormatCodecSubtitle::TAG_DVB_WIDTH, width);
                properties.SetChild(Conf::IFormatCodecSubtitle::TAG_DVB_HEIGHT, height);
            }
        }
        description = subtitle;
    }
    std::ostringstream address;
    address << static_cast<void*>(m_format.get());
    description->GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT, address.str());
    description->GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID, index);
    return description;
}

// ---- reading ----

// A time that leaves the 64-bit range on the way (av_rescale_q gives
// INT64_MIN on overflow) is no time, never a wrapped one.
std::int64_t DemuxerImpl::ToTimeline(std::int64_t timestamp, AVRational timeBase) const {
    if (timestamp == AV_NOPTS_VALUE) return INT64_MIN;
    const std::int64_t time = av_rescale_q(timestamp, timeBase, AV_TIME_BASE_Q);
    if (time == INT64_MIN) return INT64_MIN;
    std::int64_t result = 0;
    if (__builtin_sub_overflow(time, m_startTime, &result) || result == INT64_MIN) return INT64_MIN;
    return result;
}

std::int64_t DemuxerImpl::StreamStart(unsigned index) const {
    const AVStream* stream = m_format->streams[index];
    const std::int64_t start = ToTimeline(stream->start_time, stream->time_base);
    return start == INT64_MIN ? 0 : start;
}

boost::intrusive_ptr<Proc::IDataPacket> DemuxerImpl::ReadPacket(unsigned index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Slot& slot = m_slots[index];
    while (slot.open && slot.queue.empty()) {
        if (m_end || !ReadNextPacket()) return nullptr;
    }
    if (!slot.open) return nullptr;
    boost::intrusive_ptr<Proc::IDataPacket> packet = std::move(slot.queue.front());
    slot.queue.pop_front();
    slot.counters.queuedPackets -= 1;
    slot.counters.queuedBytes -= static_cast<std::size_t>(packet->GetAVPacket()->size);
    slot.counters.delivered += 1;
    m_deliveredSinceSeek = true;
    return packet;
}

// One packet of the file into the queue of its stream; false at the end.
bool DemuxerImpl::ReadNextPacket() {
    OwnedPacket packet(av_packet_alloc());
    if (!packet) VEXMOR_HOST_THROW("Out of memory reading '" + m_path + "'");
    int result = av_read_frame(m_format.get(), packet.get());
    while (result == AVERROR(EAGAIN)) result = av_read_frame(m_format.get(), packet.get());
    if (result < 0) {
        m_end = true;
        if (result != AVERROR_EOF) LOG(WARNING) << "Reading '" << m_path << "' stopped: " << ErrorText(result);
        return false;
    }
    const unsigned index = static_cast<unsigned>(packet->stream_index);
    // Streams that appear while reading were not there to be opened.
    if (index >= m_slots.size() || !m_slots[index].open) return true;
    Enqueue(m_slots[index], index, MakePacket(packet.get()));
    return true;
}

// The host's packet on the file's timeline; takes over packet's reference.
boost::intrusive_ptr<Proc::IDataPacket> DemuxerImpl::MakePacket(AVPacket* packet) const {
    const AVStream* stream = m_format->streams[packet->stream_index];
    const std::int64_t time = ToTimeline(packet->pts, stream->time_base);
    const std::int64_t decodeTime = ToTimeline(packet->dts, stream->time_base);
    const std::int64_t duration =
        packet->duration > 0 ? av_rescale_q(packet->duration, stream->time_base, AV_TIME_BASE_Q) : INT64_MIN;
    const bool keyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    return Proc::DataPacketFF::Create(packet, time, decodeTime, duration, keyFrame);
}

void DemuxerImpl::Enqueue(Slot& slot, unsigned index, boost::intrusive_ptr<Proc::IDataPacket> packet) {
    if (slot.repeatedThrough != INT64_MIN && PlaceOf(*packet) != INT64_MIN) {
        if (PlaceOf(*packet) <= slot.repeatedThrough) return;
        slot.repeatedThrough = INT64_MIN;
    }
    if (slot.waitKeyFrame || slot.dropToKeyFrame) {
        if (!packet->IsKeyFrame()) {
            if (slot.dropToKeyFrame) slot.counters.dropped += 1;
            return;
        }
        slot.waitKeyFrame = false;
        slot.dropToKeyFrame = false;
    }
    slot.counters.queuedPackets += 1;
    slot.counters.queuedBytes += static_cast<std::size_t>(packet->GetAVPacket()->size);
    slot.queue.push_back(std::move(packet));
    DropOverflow(slot, index);
}

// Keeps a queue within its limits by dropping its oldest packets; what remains
// starts at a key frame, so that its reader can decode again at once.
void DemuxerImpl::DropOverflow(Slot& slot, unsigned index) {
    auto overLimit = [&] {
        return slot.counters.queuedPackets > m_options.queueLimitPackets ||
               slot.counters.queuedBytes > m_options.queueLimitBytes;
    };
    if (!overLimit()) return;
    auto dropFront = [&] {
        slot.counters.queuedPackets -= 1;
        slot.counters.queuedBytes -= static_cast<std::size_t>(slot.queue.front()->GetAVPacket()->size);
        slot.counters.dropped += 1;
        slot.queue.pop_front();
    };
    // The newest packet stays, even when it alone is larger than the limit:
    // the limit bounds what waits, and a single frame of that size (a huge
    // picture) is still to be delivered.
    while (overLimit() && slot.queue.size() > 1) dropFront();
    while (slot.queue.size() > 1 && !slot.queue.front()->IsKeyFrame()) dropFront();
    slot.dropToKeyFrame = slot.queue.empty();
    if (!slot.warnedFull) {
        slot.warnedFull = true;
        LOG(WARNING) << "Stream " << index << " of '" << m_path << "' is read too late: its queue reached "
                     << m_options.queueLimitPackets << " packets or " << m_options.queueLimitBytes
                     << " bytes, so its oldest packets are dropped";
    }
}

void DemuxerImpl::CloseStream(unsigned index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Slot& slot = m_slots[index];
    slot.queue.clear();
    slot.counters.queuedPackets = 0;
    slot.counters.queuedBytes = 0;
    slot.open = false;
    slot.waitKeyFrame = false;
    slot.dropToKeyFrame = false;
    slot.repeatedThrough = INT64_MIN;
}

StreamCounters DemuxerImpl::GetCounters(unsigned index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots[index].counters;
}

// ---- seeking ----

void DemuxerImpl::Seek(std::int64_t position) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::int64_t target = std::max<std::int64_t>(position, 0);
    // Every stream of a file passes the host's seek on, some from before the
    // position (a decoder's pre-roll): until a packet is read, the earliest
    // serves them all, as each stream drops what comes before its own.
    if (m_lastSeek != INT64_MIN && position >= m_lastSeek && !m_deliveredSinceSeek) return;
    // A pre-roll may reach before the start, to packets that prime the codec.
    const std::int64_t from = std::max(position, -SEEK_RETRY_STEP);
    HeldPackets held = ReadSubtitlesBefore(target);
    // Libavformat seeks by one reference stream and places the others after
    // it; when one of them then starts after the target, seek again by that
    // stream, and failing that, from further back.
    int reference = -1;
    std::int64_t back = 0;
    for (int attempt = 0; attempt < SEEK_ATTEMPTS; ++attempt) {
        const std::int64_t at = back == 0 ? from : std::max<std::int64_t>(target - back, 0);
        SeekFileOrRewind(at, reference);
        const int late = FirstStreamStartingAfter(target);
        if (late < 0) break;
        if (late != reference) {
            reference = late;
        } else if (at <= 0) {
            // Time stamps do not lead back to the start: read from the first byte.
            RewindToStart();
            break;
        } else {
            back = back == 0 ? SEEK_RETRY_STEP : back * 2;
        }
    }
    QueueHeldSubtitles(std::move(held));
    m_lastSeek = from;
    m_deliveredSinceSeek = false;
}

bool DemuxerImpl::IsOpenSubtitle(unsigned index) const {
    const MediaType type = m_infos[index].type;
    return m_slots[index].open && (type == MEDIA_TYPE_SUBTITLE_TEXT || type == MEDIA_TYPE_SUBTITLE_BITMAP);
}

// A subtitle may have begun long before the key frame the other streams
// resume at. The open subtitle streams' packets from the lookback up to the
// position are read first, in a pass of their own that keeps nothing else.
DemuxerImpl::HeldPackets DemuxerImpl::ReadSubtitlesBefore(std::int64_t position) {
    HeldPackets held(m_slots.size());
    bool any = false;
    for (unsigned i = 0; i < m_slots.size(); ++i) any = any || IsOpenSubtitle(i);
    if (!any || position <= 0 || m_options.subtitleLookback <= 0) return held;
    // FFmpeg's generic index lands on the last packet of a time, inside a group
    // of packets that share it (a PGS display set); from the start, the first
    // byte is exact.
    const bool genericIndex = (m_format->iformat->flags & AVFMT_GENERIC_INDEX) != 0;
    if (position <= m_options.subtitleLookback && genericIndex) {
        RewindToStart();
    } else {
        SeekFileTo(std::max<std::int64_t>(position - m_options.subtitleLookback, 0), -1);
    }
    // Streams are interleaved by time only roughly: read a little past the position.
    constexpr std::int64_t INTERLEAVING_SLACK = 1'000'000;
    const std::int64_t stopAfter = position + INTERLEAVING_SLACK;
    OwnedPacket packet(av_packet_alloc());
    if (!packet) VEXMOR_HOST_THROW("Out of memory reading '" + m_path + "'");
    for (;;) {
        int result = av_read_frame(m_format.get(), packet.get());
        while (result == AVERROR(EAGAIN)) result = av_read_frame(m_format.get(), packet.get());
        if (result < 0) break;
        const unsigned index = static_cast<unsigned>(packet->stream_index);
        if (index >= m_slots.size()) {
            av_packet_unref(packet.get());
            continue;
        }
        const AVStream* stream = m_format->streams[index];
        const std::int64_t time = ToTimeline(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts, stream->time_base);
        if (IsOpenSubtitle(index) && time != INT64_MIN && time <= position) {
            held[index].push_back(MakePacket(packet.get()));
            continue;
        }
        av_packet_unref(packet.get());
        if (time != INT64_MIN && time > stopAfter) break;
    }
    return held;
}

// The held packets go first; what the file repeats of them after the landing
// is left out.
void DemuxerImpl::QueueHeldSubtitles(HeldPackets held) {
    for (unsigned i = 0; i < held.size(); ++i) {
        if (held[i].empty()) continue;
        Slot& slot = m_slots[i];
        std::int64_t through = INT64_MIN;
        for (const auto& packet : held[i]) through = std::max(through, PlaceOf(*packet));
        for (auto& packet : slot.queue) {
            if (PlaceOf(*packet) != INT64_MIN && PlaceOf(*packet) <= through) continue;
            held[i].push_back(std::move(packet));
        }
        slot.queue = std::move(held[i]);
        slot.counters.queuedPackets = slot.queue.size();
        slot.counters.queuedBytes = 0;
        for (const auto& packet : slot.queue) slot.counters.queuedBytes += static_cast<std::size_t>(packet->GetAVPacket()->size);
        slot.repeatedThrough = through;
    }
}

// FFmpeg's generic index lands on the last packet of a time, inside a group
// of packets that share it (a PGS display set): the start is read from the first byte.
void DemuxerImpl::SeekFileOrRewind(std::int64_t position, int referenceStream) {
    if (position <= 0 && (m_format->iformat->flags & AVFMT_GENERIC_INDEX) != 0) {
        RewindToStart();
        return;
    }
    SeekFileTo(position, referenceStream);
}

void DemuxerImpl::SeekFileTo(std::int64_t position, int referenceStream) {
    std::int64_t timestamp = position + m_startTime;
    if (referenceStream >= 0) {
        timestamp = av_rescale_q(timestamp, AV_TIME_BASE_Q, m_format->streams[referenceStream]->time_base);
    }
    int result = avformat_seek_file(m_format.get(), referenceStream, INT64_MIN, timestamp, timestamp, 0);
    if (result < 0) result = av_seek_frame(m_format.get(), referenceStream, timestamp, AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
        // A format that cannot seek by time (a single image, an elementary
        // stream) is read from its start; the decoder skips to the position.
        LOG(INFO) << "'" << m_path << "' cannot seek to " << position << " us (" << ErrorText(result)
                  << "): reading from the start";
        RewindToStart();
        return;
    }
    ClearQueues();
    m_end = false;
}

void DemuxerImpl::RewindToStart() {
    int result = avformat_seek_file(m_format.get(), -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE);
    // Readers that refuse byte seeks (MP4) go back by time to the first packet.
    if (result < 0) result = av_seek_frame(m_format.get(), -1, m_startTime, AVSEEK_FLAG_BACKWARD);
    if (result < 0) result = av_seek_frame(m_format.get(), -1, m_startTime, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    // Formats held in memory (subtitle files) go to their first packet wherever it lies.
    if (result < 0) result = avformat_seek_file(m_format.get(), -1, INT64_MIN, m_startTime, INT64_MAX, 0);
    if (result < 0) {
        VEXMOR_HOST_THROW("Cannot read '" + m_path + "' from its start again: " + ErrorText(result));
    }
    ClearQueues();
    m_end = false;
}

void DemuxerImpl::ClearQueues() {
    for (unsigned i = 0; i < m_slots.size(); ++i) {
        Slot& slot = m_slots[i];
        slot.queue.clear();
        slot.counters.queuedPackets = 0;
        slot.counters.queuedBytes = 0;
        slot.waitKeyFrame = slot.open && m_infos[i].type == MEDIA_TYPE_VIDEO;
        slot.dropToKeyFrame = false;
        slot.repeatedThrough = INT64_MIN;
    }
}

// Reads ahead until every open video and audio stream that has begun by the
// position shows its first packet; the first of them that starts after the
// position or gets no packet at all, or -1.
int DemuxerImpl::FirstStreamStartingAfter(std::int64_t position) {
    auto relevant = [&](unsigned i) {
        const MediaType type = m_infos[i].type;
        return m_slots[i].open && (type == MEDIA_TYPE_VIDEO || type == MEDIA_TYPE_AUDIO) && StreamStart(i) <= position;
    };
    auto waiting = [&] {
        for (unsigned i = 0; i < m_slots.size(); ++i) {
            if (relevant(i) && m_slots[i].queue.empty()) return true;
        }
        return false;
    };
    while (waiting() && !m_end) ReadNextPacket();
    for (unsigned i = 0; i < m_slots.size(); ++i) {
        if (!relevant(i)) continue;
        // Landing after a stream's last key frame leaves it nothing to decode.
        if (m_slots[i].queue.empty()) return static_cast<int>(i);
        const Proc::IDataPacket& first = *m_slots[i].queue.front();
        const std::int64_t time = first.GetTime() != INT64_MIN ? first.GetTime() : first.GetDecodeTime();
        if (time != INT64_MIN && time > position) return static_cast<int>(i);
    }
    return -1;
}

boost::intrusive_ptr<Demuxer> Demuxer::Open(const std::string& path, const DemuxerOptions& options) {
    return new DemuxerImpl(path, options);
}

}  // namespace Vexmor::Host
