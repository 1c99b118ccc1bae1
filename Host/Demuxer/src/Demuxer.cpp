#include "DemuxerImpl.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

#include <sys/stat.h>

#include <glog/logging.h>

#include <AvGlue/AvGlue.h>
#include <AvGlue/Owned.h>
#include <BaseApi/Exception.h>
#include <DataApi/DataFF.h>
#include <DataApi/SampleClock.h>
#include <DataApi/TimeArithmetic.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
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

// How far back a seek retries when a stream's first packet lands after the
// target; it doubles on every attempt, so that a seek into a gap of the times
// (a transport stream's) still reaches the key frame before the gap.
constexpr std::int64_t SEEK_RETRY_STEP = 1'000'000;
constexpr int SEEK_ATTEMPTS = 8;

// A stream's times that run back by more than this, or leap forward by more
// than this (the ffmpeg tool's default dts_delta_threshold), where the format
// declares discontinuities, are a join of two timelines: what follows is
// moved to follow on. Jitter and a few swapped packets stay below the first.
constexpr std::int64_t JOIN_BACK = 500'000;
constexpr std::int64_t JOIN_LEAP = 10'000'000;
// A step forward of more than a packet's length and this is a leap over times.
constexpr std::int64_t LEAP_JITTER = 10'000;
// A join holds when its stream goes on from it for this long and for more than
// this many packets, or to the end of what is read after it, and no stream
// returns to the times before it; at most this many packets are read for it.
constexpr std::int64_t CONFIRMING_SPAN = 1'000'000;
constexpr int CONFIRMING_PACKETS = 3;
constexpr int FOLLOWERS_READ = 1024;
// The file is sampled this many times at most, at least this many bytes apart,
// to find its joins at opening; a join is then located by reading between
// the two samples around it.
constexpr std::int64_t JOIN_SAMPLES = 128;
constexpr std::int64_t JOIN_SAMPLE_SPACING = 16 << 10;
constexpr std::int64_t JOIN_SAMPLES_AT_LEAST = 16;
// Packets read after a byte position to find one of the timing stream.
constexpr int PACKETS_TO_A_TIME = 1024;
// The end of a joined file is read this far back from its last byte.
constexpr std::int64_t END_SCAN_BYTES = 4 << 20;
// A seek across joins halves the bytes down to this, then goes back from there.
constexpr std::int64_t SEEK_BYTE_PRECISION = 64 << 10;
constexpr std::int64_t SEEK_BYTE_RETRY_STEP = 64 << 10;
// How far the opening reads ahead to see where each stream's data start:
// this many packets of every video and audio stream, within these totals.
constexpr int START_PACKETS_PER_STREAM = 32;
constexpr std::size_t START_PACKETS_AT_MOST = 1024;
constexpr std::size_t START_BYTES_AT_MOST = 16 << 20;

// A reader can fail on one damaged packet and read the next ones: MP4 ends
// its reading at a chunk whose offset lies past the file's end, although the
// chunks after it can be read. Reading goes on after failed reads, and stops
// after this many in a row.
constexpr int FAILED_READS_IN_A_ROW = 256;

int ReadOnePacket(AVFormatContext* format, AVPacket* packet) {
    int result = av_read_frame(format, packet);
    while (result == AVERROR(EAGAIN)) result = av_read_frame(format, packet);
    return result;
}

int ReadFrame(AVFormatContext* format, AVPacket* packet) {
    int result = ReadOnePacket(format, packet);
    for (int failed = 1; result < 0 && failed < FAILED_READS_IN_A_ROW; ++failed) {
        result = ReadOnePacket(format, packet);
    }
    return result;
}

bool IsTimedContinuously(const AVStream* stream) {
    const AVMediaType type = stream->codecpar->codec_type;
    return (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) &&
           !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// What the packets after a suspected join show, stream by stream. Each
// stream's clock runs by its own packets' durations (else its small steps)
// from the suspect on, so that where the times before the join lead and
// where the join goes on are both predicted for every packet. A stream that
// comes back to the former after it showed the latter (the suspect's own at
// once) shows the suspect out of place; a stream's packets that still follow
// the old part before it showed the new one are its part's last ones.
class JoinFollowers {
public:
    enum class Verdict { UNDECIDED, HOLDS, OUT_OF_PLACE };

    JoinFollowers(std::size_t streams, unsigned suspect, std::int64_t suspectTime, std::int64_t suspectDuration,
                  std::int64_t change)
        : m_streams(streams), m_suspect(suspect), m_change(change) {
        Stream& first = m_streams[suspect];
        first.joined = true;
        first.last = suspectTime;
        first.elapsed = suspectDuration;
    }

    // A packet of a stream whose next packet was due at `due` before the join.
    Verdict Judge(unsigned index, std::int64_t time, std::int64_t due, std::int64_t duration) {
        Stream& stream = m_streams[index];
        const std::int64_t old = Proc::TimeAfter(due, stream.elapsed);
        const std::int64_t fromOld = std::abs(Proc::TimeDifference(time, old));
        const std::int64_t fromJoined = std::abs(Proc::TimeDifference(time, Proc::TimeAfter(old, -m_change)));
        if (fromOld < fromJoined && fromOld <= JOIN_BACK) {
            if (stream.joined) return Verdict::OUT_OF_PLACE;
        } else if (fromJoined <= JOIN_BACK) {
            if (!stream.joined) NoteFirstJoined(old, time);
            stream.joined = true;
            if (index == m_suspect) ++m_goingOn;
        } else if (index == m_suspect) {
            return Verdict::HOLDS;  // another break: the join held up to it
        }
        const std::int64_t step = Proc::TimeDifference(time, stream.last);
        const bool smallStep = step > 0 && step <= JOIN_BACK;
        stream.elapsed = Proc::TimeAfter(stream.elapsed, duration > 0 ? duration : smallStep ? step : 0);
        stream.last = time;
        const bool spanCovered = stream.elapsed >= CONFIRMING_SPAN && m_goingOn > CONFIRMING_PACKETS;
        return index == m_suspect && spanCovered ? Verdict::HOLDS : Verdict::UNDECIDED;
    }

    // How much further the join must move what follows so that no stream's
    // new part starts before its old part ended.
    std::int64_t Overlap() const { return m_overlap; }

    // Whether every stream whose packets were judged has shown its new part.
    bool EveryJudgedStreamJoined() const {
        for (const Stream& stream : m_streams) {
            if (stream.judged && !stream.joined) return false;
        }
        return true;
    }

    void NoteJudged(unsigned index) { m_streams[index].judged = true; }

private:
    struct Stream {
        std::int64_t elapsed = 0;
        std::int64_t last = INT64_MIN;
        bool joined = false;
        bool judged = false;
    };

    // A stream's first packet of its new part, at time before the join's
    // change, where its old part's next packet was due at old.
    void NoteFirstJoined(std::int64_t old, std::int64_t time) {
        m_overlap = std::max(m_overlap, Proc::TimeDifference(old, Proc::TimeAfter(time, m_change)));
    }

    std::vector<Stream> m_streams;
    const unsigned m_suspect;
    const std::int64_t m_change;
    int m_goingOn = 0;
    std::int64_t m_overlap = 0;
};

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

// The reader's options as the ffmpeg tool sets them: a transport stream is
// scanned for every program table before its streams count as known, so that
// a stream's codec is judged on enough of its data (MPEG audio layer II, which
// the stream type alone names MP3).
OwnedDictionary FormatOptions() {
    OwnedDictionary options = OpenOptions();
    AVDictionary* raw = options.release();
    av_dict_set(&raw, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    return OwnedDictionary(raw);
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
    return stream_to_global(1, av_inv_q(rate));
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
    StartPageClocks();
    FindDataStarts();
    FindJoins();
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
        const std::int64_t length = stream_to_global(stream->duration, stream->time_base);
        const bool statesLength = stream->duration != AV_NOPTS_VALUE && stream->duration > 0;
        info.duration = statesLength ? Proc::TimeAfter(StatedStart(i), length) : GetDuration();
        if (m_joinedEnds[i] != INT64_MIN) info.duration = m_joinedEnds[i];
        if (info.duration == INT64_MIN && info.stillImage) info.duration = StillImageDuration(stream);
        m_infos.push_back(info);
    }
    m_opened = true;
}

DemuxerImpl::~DemuxerImpl() = default;

void DemuxerImpl::OpenInput() {
    RefuseIfNotARegularFile();
    OpenedFile file = OpenFile();
    m_io = std::move(file.io);
    m_format = std::move(file.format);
}

DemuxerImpl::OpenedFile DemuxerImpl::OpenFile() const {
    OpenedFile file;
    // The "file:" prefix keeps a name such as "concat:a|b" or "http://x" a file name.
    const std::string url = "file:" + m_path;
    OwnedDictionary ioOptions = OpenOptions();
    AVIOContext* io = nullptr;
    AVDictionary* rawIoOptions = ioOptions.release();
    int result = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &rawIoOptions);
    ioOptions.reset(rawIoOptions);
    if (result < 0) ThrowForFile("Cannot open media file '" + m_path + "': " + ErrorText(result));
    file.io.reset(io);

    const AVInputFormat* inputFormat = nullptr;
    result = av_probe_input_buffer2(file.io.get(), &inputFormat, url.c_str(), nullptr, 0, 0);
    if (result < 0) {
        ThrowForFile("'" + m_path + "' is not a media file that FFmpeg can read: " + ErrorText(result));
    }
    if (RefersToOtherResources(inputFormat)) {
        ThrowForFile("'" + m_path + "' is a " + inputFormat->name +
                     " file, which refers to other files or URLs; only self-contained media files are opened");
    }

    AVFormatContext* format = avformat_alloc_context();
    if (!format) ThrowForFile("Cannot open media file '" + m_path + "': out of memory");
    format->pb = file.io.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    OwnedDictionary formatOptions = FormatOptions();
    AVDictionary* rawFormatOptions = formatOptions.release();
    // On failure avformat_open_input frees the context itself.
    result = avformat_open_input(&format, url.c_str(), inputFormat, &rawFormatOptions);
    formatOptions.reset(rawFormatOptions);
    if (result < 0) ThrowForFile("Cannot read media file '" + m_path + "': " + ErrorText(result));
    file.format.reset(format);

    result = avformat_find_stream_info(file.format.get(), nullptr);
    if (result < 0) {
        LOG(WARNING) << "Stream details of '" << m_path << "' are incomplete: " << ErrorText(result);
    }
    if (file.format->nb_streams == 0) ThrowForFile("'" + m_path + "' contains no media streams");
    return file;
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
    StreamInfo info = m_infos[index];
    info.duration = GetStreamDuration(index);
    return info;
}

std::int64_t DemuxerImpl::GetStreamDuration(unsigned index) const {
    const std::int64_t opened = m_infos[index].duration;
    return opened == INT64_MIN ? opened : Proc::TimeAfter(opened, m_endShift.load());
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

// The stated duration runs from the stated start, which may lie after the file's.
std::int64_t DemuxerImpl::GetDuration() const {
    if (m_joinedEnd != INT64_MIN) return Proc::TimeAfter(m_joinedEnd, m_endShift.load());
    if (m_format->duration == AV_NOPTS_VALUE || m_format->duration <= 0) return INT64_MIN;
    const std::int64_t statedStart = m_format->start_time == AV_NOPTS_VALUE ? 0 : m_format->start_time;
    const std::int64_t opened = Proc::TimeAfter(m_format->duration, Proc::TimeDifference(statedStart, m_startTime));
    return Proc::TimeAfter(opened, m_endShift.load());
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
                        parameters->sample_rate, ChannelLayoutVexmorFromFFMPEG(LayoutMask(parameters->ch_layout)),
                        parameters->ch_layout.nb_channels);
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
    // The stated start is on the context's timeline, which may start later than ours.
    if (m_dataStarts[index] != INT64_MIN || m_format->streams[index]->start_time != AV_NOPTS_VALUE) {
        description->GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_STREAM_START, StreamStart(index));
    }
    return description;
}

// ---- reading ----

// A time that leaves the 64-bit range on the way (the rescale gives
// INT64_MIN on overflow) is no time, never a wrapped one.
std::int64_t DemuxerImpl::ToTimeline(std::int64_t timestamp, AVRational timeBase) const {
    if (timestamp == AV_NOPTS_VALUE) return INT64_MIN;
    const std::int64_t time = stream_to_global(timestamp, timeBase);
    return Proc::ExactDifference(time, m_startTime);
}

// Where a stream's data start on the timeline: the stated start, or the
// earlier time its first packets show.
std::int64_t DemuxerImpl::StreamStart(unsigned index) const {
    if (m_dataStarts[index] != INT64_MIN) return Proc::TimeDifference(m_dataStarts[index], m_startTime);
    return StatedStart(index);
}

std::int64_t DemuxerImpl::StatedStart(unsigned index) const {
    const AVStream* stream = m_format->streams[index];
    const std::int64_t start = ToTimeline(stream->start_time, StartTimeBase(index));
    return start == INT64_MIN ? 0 : start;
}

// Libavformat states a stream's start from its first packets. Where packets
// out of place come first (a damaged or badly written file), the stream
// starts earlier than stated: its first packets are read (a bounded
// look-ahead) for the earliest one, and the file's timeline starts where the
// earliest stream does, so that nothing the data hold lies before 0. Formats
// that declare time discontinuities are left out: a time that runs back there
// is a join of two timelines (see FollowContinuity), not an earlier start.
void DemuxerImpl::FindDataStarts() {
    m_dataStarts.assign(m_format->nb_streams, INT64_MIN);
    if (m_format->iformat->flags & AVFMT_TS_DISCONT) return;
    std::vector<int> seen(m_format->nb_streams, 0);
    auto waiting = [&] {
        for (unsigned i = 0; i < m_format->nb_streams; ++i) {
            if (IsTimedContinuously(m_format->streams[i]) && seen[i] < START_PACKETS_PER_STREAM) return true;
        }
        return false;
    };
    std::vector<std::int64_t> earliest(m_format->nb_streams, INT64_MIN);
    std::vector<std::int64_t> skipCarried(m_format->nb_streams, 0);
    std::size_t bytes = 0;
    while (waiting() && m_lookAhead.size() < START_PACKETS_AT_MOST && bytes < START_BYTES_AT_MOST) {
        OwnedPacket packet(av_packet_alloc());
        if (!packet) VEXMOR_HOST_THROW("Out of memory reading '" + m_path + "'");
        if (ReadAhead(packet.get()) < 0) break;
        const auto index = static_cast<unsigned>(packet->stream_index);
        bytes += static_cast<std::size_t>(std::max(packet->size, 0));
        if (index < m_format->nb_streams && IsTimedContinuously(m_format->streams[index]) &&
            seen[index]++ < START_PACKETS_PER_STREAM) {
            earliest[index] = Proc::EarlierTime(earliest[index], PacketStart(*packet, skipCarried[index]));
        }
        m_lookAhead.push_back(std::move(packet));
    }
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const AVStream* stream = m_format->streams[i];
        if (earliest[i] == INT64_MIN || stream->start_time == AV_NOPTS_VALUE) continue;
        if (earliest[i] >= stream_to_global(stream->start_time, stream->time_base)) continue;
        m_dataStarts[i] = earliest[i];
        m_startTime = std::min(m_startTime, earliest[i]);
    }
}

// Where a packet's content begins in file time (us), as libavformat states a
// stream's start: its presentation time after the samples it says to skip;
// none for a packet to be discarded (before an edit list's start). The codec
// skips in decoding order, so a skip longer than its packet (an MP3 encoder's
// delay at a low rate) goes on into the packets after it: skipCarried is the
// stream's rest of it, updated here.
std::int64_t DemuxerImpl::PacketStart(const AVPacket& packet, std::int64_t& skipCarried) const {
    const AVStream* stream = Reader()->streams[packet.stream_index];
    const AVRational timeBase = PacketTimeBase(static_cast<unsigned>(packet.stream_index));
    const int rate = stream->codecpar->sample_rate;
    std::size_t size = 0;
    const std::uint8_t* side = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    const std::int64_t skipped = side && size >= 4 ? static_cast<std::int64_t>(AV_RL32(side)) : skipCarried;
    const std::int64_t length = packet.duration > 0 && rate > 0
                                    ? Proc::SamplesIn(stream_to_global(packet.duration, timeBase), rate)
                                    : skipped;
    skipCarried = std::max<std::int64_t>(skipped - length, 0);
    if (packet.flags & AV_PKT_FLAG_DISCARD) return INT64_MIN;
    const std::int64_t timestamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (timestamp == AV_NOPTS_VALUE) return INT64_MIN;
    if (skipped <= 0 || rate <= 0) return stream_to_global(timestamp, timeBase);
    // Summed in the stream's ticks, as libavformat sums its stated start.
    return stream_to_global(Proc::TimeAfter(timestamp, av_rescale_q(skipped, AVRational{1, rate}, timeBase)), timeBase);
}

boost::intrusive_ptr<Proc::IDataPacket> DemuxerImpl::ReadPacket(unsigned index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Slot& slot = m_slots[index];
    if (slot.open && slot.movedBy >= 0) {
        ThrowForFile("Stream " + std::to_string(index) + " of '" + m_path + "' cannot be read on: a seek of stream " +
                     std::to_string(slot.movedBy) + " moved the file's one read position to " +
                     std::to_string(m_lastSeek) +
                     " us; seek every open stream of a file to the same position before reading any of them");
    }
    while (slot.open && slot.queue.empty()) {
        if (m_end || !ReadNextPacket()) return nullptr;
    }
    if (!slot.open) return nullptr;
    boost::intrusive_ptr<Proc::IDataPacket> packet = std::move(slot.queue.front());
    slot.queue.pop_front();
    slot.counters.queuedPackets -= 1;
    slot.counters.queuedBytes -= static_cast<std::size_t>(packet->GetAVPacket()->size);
    slot.counters.delivered += 1;
    slot.fromLanding = false;
    slot.readSinceSeek = true;
    m_deliveredSinceSeek = true;
    return packet;
}

// One packet of the file into the queue of its stream; false at the end.
bool DemuxerImpl::ReadNextPacket() {
    OwnedPacket packet(av_packet_alloc());
    if (!packet) VEXMOR_HOST_THROW("Out of memory reading '" + m_path + "'");
    const int result = ReadFromReader(packet.get());
    if (result < 0) {
        m_end = true;
        if (result != AVERROR_EOF) LOG(WARNING) << "Reading '" << m_path << "' stopped: " << ErrorText(result);
        return false;
    }
    const unsigned index = static_cast<unsigned>(packet->stream_index);
    // Streams that appear while reading were not there to be opened.
    if (index >= m_slots.size()) return true;
    FollowContinuity(*packet);
    if (!m_slots[index].open) return true;
    Enqueue(m_slots[index], index, MakePacket(packet.get()));
    return true;
}

// The host's packet on the file's timeline; takes over packet's reference.
boost::intrusive_ptr<Proc::IDataPacket> DemuxerImpl::MakePacket(AVPacket* packet) const {
    const std::int64_t shift = packet->pos >= 0 ? ShiftAt(packet->pos) : m_readShift;
    const std::int64_t time = Proc::TimeAfter(ToTimeline(packet->pts, PacketTimeBase(static_cast<unsigned>(packet->stream_index))), shift);
    const std::int64_t decodeTime = Proc::TimeAfter(ToTimeline(packet->dts, PacketTimeBase(static_cast<unsigned>(packet->stream_index))), shift);
    const std::int64_t duration = PacketDuration(*packet);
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
    slot.movedBy = -1;
    slot.soughtAt = INT64_MIN;
    slot.readSinceSeek = false;
    slot.fromLanding = false;
    slot.waitKeyFrame = false;
    slot.dropToKeyFrame = false;
    slot.repeatedThrough = INT64_MIN;
}

StreamCounters DemuxerImpl::GetCounters(unsigned index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    StreamCounters counters = m_slots[index].counters;
    counters.joins = m_joins.size();
    counters.joinShift = m_joins.empty() ? 0 : m_joins.back().shift;
    return counters;
}

// ---- seeking ----

void DemuxerImpl::Seek(unsigned index, std::int64_t position) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Slot& slot = m_slots[index];
    slot.soughtAt = std::max<std::int64_t>(position, 0);
    slot.readSinceSeek = false;
    const std::int64_t target = EarliestUnreadSeek(slot.soughtAt);
    // Some streams seek from before the position (a decoder's pre-roll): until
    // a packet is read, the earliest landing serves them all, as each stream
    // drops what comes before its own window.
    const bool noReadSinceSeek = m_lastSeek != INT64_MIN && !m_deliveredSinceSeek;
    if (noReadSinceSeek && target >= m_lastSeek) {
        slot.movedBy = -1;
        return;
    }
    // Every stream of a file passes the host's seek on; one seek serves them
    // all while a stream's queue still holds what followed the landing.
    if (target == m_lastSeek && slot.fromLanding && slot.counters.dropped == slot.droppedAtSeek) {
        slot.movedBy = -1;
        return;
    }
    HeldPackets held = ReadSubtitlesBefore(target);
    if (target == 0) {
        // Readers resume at a start of their own (past a priming packet, a
        // cluster late): the start is read as at first, from a fresh reader.
        RestartReading();
    } else if (SeeksAcrossJoins()) {
        SeekAcrossJoins(target);
    } else {
        SeekByTime(target);
    }
    QueueHeldSubtitles(std::move(held));
    m_lastSeek = target;
    m_deliveredSinceSeek = false;
    for (unsigned i = 0; i < m_slots.size(); ++i) {
        Slot& other = m_slots[i];
        other.fromLanding = other.open;
        other.droppedAtSeek = other.counters.dropped;
        // The others are read from the landing too: each must seek there
        // before it reads on, unless it sought since the last read (this
        // earlier landing serves it).
        const bool sought = (noReadSinceSeek && other.movedBy < 0) || IsServedByLanding(other, target);
        other.movedBy = other.open && i != index && !sought ? static_cast<int>(index) : -1;
    }
}

// A stream that sought and has read nothing since is served by a later seek
// of another stream to no later a position (a video decoding from further
// back while completing its seek): it drops what comes before its window.
bool DemuxerImpl::IsServedByLanding(const Slot& slot, std::int64_t target) {
    return slot.open && slot.movedBy < 0 && !slot.readSinceSeek && slot.soughtAt != INT64_MIN &&
           target <= slot.soughtAt;
}

// Where a seek to target lands so that it serves every stream that sought
// and has read nothing since: no later than any of their positions. Only
// positions a little before target are served so (a pre-roll, the seeks
// back of a video); a stream that sought far earlier and never read on
// must seek again.
std::int64_t DemuxerImpl::EarliestUnreadSeek(std::int64_t target) const {
    constexpr std::int64_t SERVED_SPAN = 10'000'000;
    std::int64_t landing = target;
    for (const Slot& other : m_slots) {
        if (!other.open || other.movedBy >= 0 || other.readSinceSeek || other.soughtAt == INT64_MIN) continue;
        if (Proc::TimeDifference(target, other.soughtAt) <= SERVED_SPAN) landing = std::min(landing, other.soughtAt);
    }
    return landing;
}

void DemuxerImpl::SeekByTime(std::int64_t target) {
    // Libavformat seeks by one reference stream and places the others after
    // it; when one of them then starts after the target, seek again by that
    // stream, and failing that, from further back.
    // A stream that cannot be sought by is left to the default stream, which
    // lands further back instead: reading from the start would cost the file.
    int reference = -1;
    int unindexed = -1;
    std::int64_t back = 0;
    for (int attempt = 0; attempt < SEEK_ATTEMPTS; ++attempt) {
        const std::int64_t at = std::max<std::int64_t>(Proc::TimeDifference(target, back), 0);
        if (reference < 0) {
            SeekFileTo(at, reference);
        } else if (!SeekFileByStream(at, reference)) {
            unindexed = reference;
            reference = -1;
            back = back == 0 ? SEEK_RETRY_STEP : back * 2;
            continue;
        }
        const int late = FirstStreamStartingAfter(target);
        if (late < 0) break;
        if (late != reference && late != unindexed) {
            reference = late;
        } else if (at == 0) {
            // Time stamps do not lead back to the start: read from the first packets.
            RewindToFirstPackets();
            break;
        } else {
            back = back == 0 ? SEEK_RETRY_STEP : back * 2;
        }
    }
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
        SeekFileTo(std::max<std::int64_t>(Proc::TimeDifference(position, m_options.subtitleLookback), 0), -1);
    }
    // Streams are interleaved by time only roughly: read a little past the position.
    constexpr std::int64_t INTERLEAVING_SLACK = 1'000'000;
    const std::int64_t stopAfter = Proc::TimeAfter(position, INTERLEAVING_SLACK);
    OwnedPacket packet(av_packet_alloc());
    if (!packet) VEXMOR_HOST_THROW("Out of memory reading '" + m_path + "'");
    for (;;) {
        if (ReadFromReader(packet.get()) < 0) break;
        const unsigned index = static_cast<unsigned>(packet->stream_index);
        if (index >= m_slots.size()) {
            av_packet_unref(packet.get());
            continue;
        }
        const std::int64_t time = PlaceOnTimeline(*packet);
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

void DemuxerImpl::SeekFileTo(std::int64_t position, int referenceStream) {
    // Raw times repeat across joins: a time names no single place in the file.
    if (SeeksAcrossJoins()) {
        if (!SeekToByte(ByteBefore(position))) RewindToStart();
        return;
    }
    if (m_reopensToSeek) {
        RewindToStart();
        return;
    }
    const int result = SeekReaderByTime(position, referenceStream);
    if (result >= 0) return;
    // A format that cannot seek by time (a single image, an elementary
    // stream) is read from its start; the decoder skips to the position.
    LOG(INFO) << "'" << m_path << "' cannot seek to " << position << " us (" << ErrorText(result)
              << "): reading from the start";
    RewindToStart();
}

// Seeks the reader by time, by referenceStream's index or (-1) the file's
// default stream; libavformat's error where it cannot.
int DemuxerImpl::SeekReaderByTime(std::int64_t position, int referenceStream) {
    if (StampsBadlyAfterReadingOn()) ReopenReader();
    std::int64_t timestamp = Proc::TimeAfter(position, m_startTime);
    if (referenceStream >= 0) {
        timestamp = global_to_stream(timestamp, Reader()->streams[referenceStream]->time_base);
    }
    int result = avformat_seek_file(Reader(), referenceStream, INT64_MIN, timestamp, timestamp, 0);
    if (result < 0) result = av_seek_frame(Reader(), referenceStream, timestamp, AVSEEK_FLAG_BACKWARD);
    if (result < 0) return result;
    ClearQueues();
    m_end = false;
    return 0;
}

// Seeks by a stream that came late after a landing; false where libavformat
// cannot seek by that stream (a Matroska track without cues of its own).
bool DemuxerImpl::SeekFileByStream(std::int64_t position, int stream) {
    if (m_reopensToSeek) {
        SeekFileTo(position, stream);
        return true;
    }
    return SeekReaderByTime(position, stream) >= 0;
}

bool DemuxerImpl::SeekToByte(std::int64_t byte) {
    if (av_seek_frame(Reader(), -1, byte, AVSEEK_FLAG_BYTE) < 0) return false;
    ClearQueues();
    m_end = false;
    return true;
}

void DemuxerImpl::RewindToStart() {
    if (m_reopensToSeek) {
        RestartReading();
        return;
    }
    int result = avformat_seek_file(Reader(), -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE);
    // Readers that refuse byte seeks (MP4) go back by time to the first packet.
    if (result < 0) result = av_seek_frame(Reader(), -1, m_startTime, AVSEEK_FLAG_BACKWARD);
    if (result < 0) result = av_seek_frame(Reader(), -1, m_startTime, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    // Formats held in memory (subtitle files) go to their first packet wherever it lies.
    if (result < 0) result = avformat_seek_file(Reader(), -1, INT64_MIN, m_startTime, INT64_MAX, 0);
    // A reader that can seek nowhere (a damaged file without an index) is opened again.
    if (result < 0) ReopenReader();
    ClearQueues();
    m_end = false;
}

// A rewind that a seek relies on: where the reader did not resume at the
// streams' first packets, the file is read from a fresh reader, which gives
// what the decode from the start gives.
void DemuxerImpl::RewindToFirstPackets() {
    RewindToStart();
    if (m_reopensToSeek || FirstStreamAfterItsStart() < 0) return;
    RestartReading();
}

void DemuxerImpl::RestartReading() {
    ReopenReader();
    ClearQueues();
    m_end = false;
}

void DemuxerImpl::ClearQueues() {
    // The reader moved: what it read ahead lies elsewhere.
    m_lookAhead.clear();
    // Continuity is judged on packets read in a row, never across a seek.
    for (Continuity& continuity : m_continuity) continuity = Continuity{};
    for (SpeexPageClock& clock : m_pageClocks) clock.Restart();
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
    return FirstLateStream([position](unsigned) { return position; });
}

// After a rewind: the first open video or audio stream whose first packet is
// not the stream's first (a reader that resumed at a later cluster, or whose
// packet counter ran on), or -1.
int DemuxerImpl::FirstStreamAfterItsStart() {
    return FirstLateStream([this](unsigned i) { return StreamStart(i); });
}

int DemuxerImpl::FirstLateStream(const std::function<std::int64_t(unsigned)>& positionOf) {
    auto relevant = [&](unsigned i) {
        const MediaType type = m_infos[i].type;
        return m_slots[i].open && (type == MEDIA_TYPE_VIDEO || type == MEDIA_TYPE_AUDIO) && StreamStart(i) <= positionOf(i);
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
        if (time != INT64_MIN && time > positionOf(i)) return static_cast<int>(i);
    }
    return -1;
}

// ---- joins ----

// Files whose format declares time discontinuities (transport and program
// streams) are sampled at opening, so that their duration covers every part
// and a seek finds the part it is meant for: where the timing stream's times
// run back or leap between two samples, the packets between them are read to
// locate the join; so are two whose times advance too little for their
// bytes (see HasSuspectedJoin). The file's last timing packet is the last
// sample, so that a last part too short to hold one is seen. A join whose
// break the samples do not show is learned only while reading through it.
void DemuxerImpl::FindJoins() {
    m_continuity.assign(m_format->nb_streams, Continuity{});
    m_joinedEnds.assign(m_format->nb_streams, INT64_MIN);
    if (!IsSampledForJoins()) {
        FindChainedLinks();
        return;
    }
    for (int pass = 0; pass < 2 && m_timingStream < 0; ++pass) {
        const AVMediaType wanted = pass == 0 ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
        for (unsigned i = 0; i < m_format->nb_streams; ++i) {
            const AVStream* stream = m_format->streams[i];
            if (stream->codecpar->codec_type == wanted && IsTimedContinuously(stream)) {
                m_timingStream = static_cast<int>(i);
                break;
            }
        }
    }
    m_fileSize = avio_size(m_io.get());
    if (m_timingStream < 0 || m_fileSize <= 0) return;
    const std::int64_t count = std::clamp<std::int64_t>(m_fileSize / JOIN_SAMPLE_SPACING, JOIN_SAMPLES_AT_LEAST, JOIN_SAMPLES);
    std::vector<Landing> samples;
    for (std::int64_t i = 0; i < count; ++i) {
        const Landing landing = TimingPacketAt(m_fileSize / count * i);
        if (landing.time == INT64_MIN) continue;
        if (samples.empty() || landing.position > samples.back().position) samples.push_back(landing);
    }
    // A last part shorter than the samples' spacing holds none of them.
    const Landing last = LastTimingPacket(samples.empty() ? 0 : samples.back().position);
    if (last.time != INT64_MIN && (samples.empty() || last.position > samples.back().position)) samples.push_back(last);
    std::vector<std::int64_t> spans;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        const std::int64_t span = Proc::TimeDifference(samples[i + 1].time, samples[i].time);
        if (span >= 0) spans.push_back(span);
    }
    std::int64_t usualSpan = 0;
    if (!spans.empty()) {
        std::nth_element(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(spans.size() / 2), spans.end());
        usualSpan = spans[spans.size() / 2];
    }
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        if (!HasSuspectedJoin(samples, i, usualSpan)) continue;
        // Read from the sample before, so that a leap forward just before a run back is seen.
        LearnJoinsBetween(samples[i > 0 ? i - 1 : 0].position, samples[i].position, samples[i + 1].position);
    }
    if (!m_joins.empty()) FindJoinedEnds();
    RewindToStart();
    m_readShift = 0;
}

// Sampling seeks by bytes; readers that cannot resume at any byte (Ogg,
// which takes a chained link found there for a new stream) learn their joins
// only while reading, and seek by time.
bool DemuxerImpl::IsSampledForJoins() const {
    const int flags = m_format->iformat->flags;
    return (flags & AVFMT_TS_DISCONT) && !(flags & AVFMT_NOBINSEARCH);
}

bool DemuxerImpl::SeeksAcrossJoins() const { return !m_joins.empty() && IsSampledForJoins(); }

// A leap, or times that advance less than those of the samples around by
// more than a run back that makes a join: a part too short to hold a sample
// pair of its own ends between these two (the times after it restart), and
// what it took of the bytes is missing from their span. The tolerance grows
// with the span, as the byte rate varies.
bool DemuxerImpl::HasSuspectedJoin(const std::vector<Landing>& samples, std::size_t at, std::int64_t usualSpan) const {
    const std::int64_t span = Proc::TimeDifference(samples[at + 1].time, samples[at].time);
    if (span > Proc::TimeAfter(JOIN_LEAP, 2 * usualSpan)) return true;
    const std::int64_t around = SpanAround(samples, at);
    return span < Proc::TimeAfter(around, -std::max(JOIN_BACK, around / 2));
}

// What the times of the sample pairs next to one advance (the middle of their
// in-order spans), for as many bytes as the pair spans: the pair that ends at
// the file's last packet spans fewer. 0 when none.
std::int64_t DemuxerImpl::SpanAround(const std::vector<Landing>& samples, std::size_t at) {
    constexpr std::size_t NEIGHBOURS = 2;
    std::vector<std::int64_t> spans;
    std::vector<std::int64_t> bytes;
    const std::size_t from = at >= NEIGHBOURS ? at - NEIGHBOURS : 0;
    for (std::size_t i = from; i <= at + NEIGHBOURS && i + 1 < samples.size(); ++i) {
        const std::int64_t span = Proc::TimeDifference(samples[i + 1].time, samples[i].time);
        if (i == at || span < 0) continue;
        spans.push_back(span);
        bytes.push_back(samples[i + 1].position - samples[i].position);
    }
    if (spans.empty()) return 0;
    std::sort(spans.begin(), spans.end());
    std::sort(bytes.begin(), bytes.end());
    const std::int64_t span = spans[spans.size() / 2];
    const std::int64_t usualBytes = bytes[bytes.size() / 2];
    const std::int64_t pairBytes = samples[at + 1].position - samples[at].position;
    if (usualBytes <= 0 || pairBytes >= usualBytes) return span;
    return av_rescale(span, pairBytes, usualBytes);
}

// Reads the packets from one byte to another, learning the joins there; then
// aligns every stream at each of them. The reading starts at readFrom.
void DemuxerImpl::LearnJoinsBetween(std::int64_t readFrom, std::int64_t from, std::int64_t to) {
    if (!SeekToByte(readFrom)) return;
    OwnedPacket packet(av_packet_alloc());
    if (!packet) VEXMOR_HOST_THROW("Out of memory reading '" + m_path + "'");
    // A sample's time may be a packet's presentation time, its decoding time
    // leaping a packet later: a few packets past the second sample are read too.
    constexpr int PACKETS_PAST = 8;
    constexpr std::int64_t BYTES_PAST = 4 << 20;
    for (int past = 0; past < PACKETS_PAST && ReadFromReader(packet.get()) >= 0;) {
        if (packet->pos > to + BYTES_PAST) past = PACKETS_PAST;
        if (packet->stream_index == m_timingStream) {
            if (packet->pos > to) ++past;
            FollowContinuity(*packet);
        }
        av_packet_unref(packet.get());
    }
    std::vector<std::int64_t> found;
    for (const Join& join : m_joins) {
        if (join.position >= from) found.push_back(join.position);
    }
    for (const std::int64_t join : found) {
        for (std::int64_t back = SEEK_BYTE_RETRY_STEP, attempt = 0; attempt < 4; back *= 4, ++attempt) {
            if (AlignStreamsAt(join, std::max<std::int64_t>(join - back, 0)) || join - back <= 0) break;
        }
    }
}

// Reads every stream across a join, from a byte before it, so that the join
// moves what follows far enough for all of them; false when a stream showed
// no packet before the join (read from further back).
bool DemuxerImpl::AlignStreamsAt(std::int64_t join, std::int64_t from) {
    if (!SeekToByte(from)) return true;
    OwnedPacket packet(av_packet_alloc());
    if (!packet) VEXMOR_HOST_THROW("Out of memory reading '" + m_path + "'");
    std::vector<bool> before(m_continuity.size(), false);
    for (int after = 0; after < PACKETS_TO_A_TIME && ReadFromReader(packet.get()) >= 0;) {
        const unsigned index = static_cast<unsigned>(packet->stream_index);
        if (index < before.size() && packet->pos >= 0 && packet->pos < join) before[index] = true;
        FollowContinuity(*packet);
        const bool past = packet->pos >= join;
        av_packet_unref(packet.get());
        if (!past) continue;
        if (EveryStreamFollowsJoin(join)) break;
        ++after;
    }
    for (unsigned i = 0; i < before.size(); ++i) {
        if (IsTimedContinuously(m_format->streams[i]) && !before[i]) return false;
    }
    return true;
}

bool DemuxerImpl::EveryStreamFollowsJoin(std::int64_t join) const {
    for (unsigned i = 0; i < m_continuity.size(); ++i) {
        if (IsTimedContinuously(m_format->streams[i]) && m_continuity[i].position >= 0 &&
            m_continuity[i].position < join) {
            return false;
        }
    }
    return true;
}

// Where each stream ends on the joined timeline, from the packets at the end of the file.
void DemuxerImpl::FindJoinedEnds() {
    if (!SeekToByte(std::max<std::int64_t>(m_fileSize - END_SCAN_BYTES, 0))) return;
    OwnedPacket packet(av_packet_alloc());
    if (!packet) VEXMOR_HOST_THROW("Out of memory reading '" + m_path + "'");
    while (ReadFromReader(packet.get()) >= 0) {
        if (packet->pos >= 0) m_readShift = ShiftAt(packet->pos);
        NoteEnd(*packet);
        av_packet_unref(packet.get());
    }
}

void DemuxerImpl::NoteEnd(const AVPacket& packet) {
    const unsigned index = static_cast<unsigned>(packet.stream_index);
    if (index >= m_joinedEnds.size()) return;
    const std::int64_t time = PlaceOnTimeline(packet);
    if (time == INT64_MIN) return;
    const std::int64_t duration = PacketDuration(packet);
    const std::int64_t end = Proc::TimeAfter(time, duration == INT64_MIN ? 0 : duration);
    m_joinedEnds[index] = std::max(m_joinedEnds[index], end);
    m_joinedEnd = std::max(m_joinedEnd, end);
}

// A chained Ogg file (links joined with cat) cannot be resumed at a byte or
// a time by libavformat: after any seek it takes a later link for a new
// stream or loses it. Its joins and ends are learned by reading it through
// once, on a reader of its own, and every later seek reads it from a fresh
// reader from the start (the decoder skips to the position).
void DemuxerImpl::FindChainedLinks() {
    if (!HasChainedLinks()) return;
    m_chainedLinks = true;
    ReopenReader();
    StartWhereTheFirstLinksStart();
    OwnedPacket packet(av_packet_alloc());
    if (!packet) VEXMOR_HOST_THROW("Out of memory reading '" + m_path + "'");
    while (ReadFromReader(packet.get()) >= 0) {
        FollowContinuity(*packet);
        NoteEnd(*packet);
        av_packet_unref(packet.get());
    }
    m_reader.reset();
    m_readerIo.reset();
    m_linkTimeBases.assign(m_format->nb_streams, AVRational{0, 1});
    StartLinkClocks();
    m_reopensToSeek = true;
    if (m_joins.empty()) {
        // Links whose times run on need no move; the ends still cover them all.
        m_joinedEnds.assign(m_joinedEnds.size(), INT64_MIN);
        m_joinedEnd = INT64_MIN;
    }
    ClearQueues();
    m_readShift = 0;
}

// Whether an Ogg file begins a stream again after data pages: a page that
// begins a logical stream after pages that carried data.
bool DemuxerImpl::HasChainedLinks() const {
    if (std::string(m_format->iformat->name) != "ogg") return false;
    std::FILE* file = std::fopen(m_path.c_str(), "rb");
    if (!file) return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> owner(file, std::fclose);
    constexpr std::size_t BLOCK = 1 << 20;
    constexpr std::size_t HEADER = 6;  // "OggS", version, header type
    std::vector<char> buffer(BLOCK + HEADER);
    std::size_t kept = 0;
    bool dataSeen = false;
    for (;;) {
        const std::size_t read = std::fread(buffer.data() + kept, 1, BLOCK, file);
        const std::size_t size = kept + read;
        std::size_t at = 0;
        for (; at + HEADER <= size; ++at) {
            if (std::memcmp(buffer.data() + at, "OggS", 4) != 0 || buffer[at + 4] != 0) continue;
            const bool beginsStream = (buffer[at + 5] & 0x02) != 0;
            if (beginsStream && dataSeen) return true;
            if (!beginsStream) dataSeen = true;
        }
        if (read == 0) return false;
        kept = std::min<std::size_t>(size, HEADER - 1);
        std::memmove(buffer.data(), buffer.data() + size - kept, kept);
    }
}

// A later link of a chained Ogg file counts its times in its own samples;
// libavformat keeps the first link's time base for them.
AVRational DemuxerImpl::PacketTimeBase(unsigned index) const {
    if (index < m_linkTimeBases.size() && m_linkTimeBases[index].num > 0) return m_linkTimeBases[index];
    return Reader()->streams[index]->time_base;
}

std::int64_t DemuxerImpl::PacketDuration(const AVPacket& packet) const {
    if (packet.duration <= 0) return INT64_MIN;
    return stream_to_global(packet.duration, PacketTimeBase(static_cast<unsigned>(packet.stream_index)));
}

// The time base of a stream's first packets: a chained Vorbis stream's are
// counted in the rate of the headers that measure them.
AVRational DemuxerImpl::StartTimeBase(unsigned index) const {
    if (index < m_linkClocks.size() && m_linkClocks[index].StartRate() > 0) {
        return AVRational{1, m_linkClocks[index].StartRate()};
    }
    return m_format->streams[index]->time_base;
}

// libavformat's start of the file counts a stream's first packets in its
// time base; where a damaged link gave the stream another rate than its first
// packets have, the file starts where the earliest stream's first packet lies.
void DemuxerImpl::StartWhereTheFirstLinksStart() {
    std::int64_t earliest = INT64_MAX;
    bool recounted = false;
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const AVStream* stream = m_format->streams[i];
        if (stream->start_time == AV_NOPTS_VALUE) continue;
        const AVRational timeBase = StartTimeBase(i);
        recounted = recounted || av_cmp_q(timeBase, stream->time_base) != 0;
        earliest = std::min(earliest, stream_to_global(stream->start_time, timeBase));
    }
    if (recounted && earliest != INT64_MAX) m_startTime = earliest;
}

// A Vorbis identification header inside the stream starts a link with its own rate.
void DemuxerImpl::FollowLinkHeader(const AVPacket& packet) {
    const unsigned index = static_cast<unsigned>(packet.stream_index);
    if (index >= m_linkTimeBases.size() || Reader()->streams[index]->codecpar->codec_id != AV_CODEC_ID_VORBIS) return;
    const int sampleRate = VorbisIdentificationRate(packet.data, packet.size);
    if (sampleRate > 0) m_linkTimeBases[index] = AVRational{1, sampleRate};
}

// The next packet, what was read ahead first; a later link of a chained
// Vorbis stream timed by its own headers, Ogg Speex by its pages.
int DemuxerImpl::ReadFromReader(AVPacket* packet) {
    if (!m_lookAhead.empty()) {
        av_packet_move_ref(packet, m_lookAhead.front().get());
        m_lookAhead.pop_front();
        return 0;
    }
    return ReadAhead(packet);
}

// The reader's next packet itself, past what was read ahead.
int DemuxerImpl::ReadAhead(AVPacket* packet) {
    const int result = ReadFrame(Reader(), packet);
    if (result >= 0) m_readerHasRead = true;
    const unsigned index = static_cast<unsigned>(packet->stream_index);
    if (result >= 0 && index < m_linkClocks.size() && Reader()->streams[index]->codecpar->codec_id == AV_CODEC_ID_VORBIS) {
        m_linkClocks[index].Restamp(*packet, m_path);
    }
    if (result >= 0 && index < m_pageClocks.size() && !m_chainedLinks) m_pageClocks[index].Restamp(*packet, m_path);
    return result;
}

// Speex streams of an Ogg file counted in their samples, as libavformat times them.
void DemuxerImpl::StartPageClocks() {
    m_pageClocks.clear();
    if (std::string(m_format->iformat->name) != "ogg") return;
    m_pageClocks.resize(m_format->nb_streams);
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const AVStream* stream = m_format->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        if (parameters->codec_id != AV_CODEC_ID_SPEEX || parameters->sample_rate <= 0) continue;
        if (stream->time_base.num != 1 || stream->time_base.den != parameters->sample_rate) continue;
        m_pageClocks[i].StartWithHeader(parameters->extradata, parameters->extradata_size);
    }
}

// Only chained Ogg files: other readers stamp by their own containers.
void DemuxerImpl::StartLinkClocks() {
    m_linkClocks.clear();
    if (!m_chainedLinks) return;
    m_linkClocks.resize(m_format->nb_streams);
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const AVCodecParameters* parameters = m_format->streams[i]->codecpar;
        if (parameters->codec_id == AV_CODEC_ID_VORBIS) {
            m_linkClocks[i].StartWithHeaders(parameters->extradata, parameters->extradata_size);
            // A damaged file may give the stream the rate of a later link whose
            // setup header was lost: the headers that decode and measure the
            // first packets count them in their own samples.
            if (const int rate = m_linkClocks[i].StartRate(); rate > 0) m_linkTimeBases[i] = AVRational{1, rate};
        }
    }
}

void DemuxerImpl::ReopenReader() {
    m_lookAhead.clear();
    m_linkTimeBases.assign(m_format->nb_streams, AVRational{0, 1});
    StartLinkClocks();
    OpenedFile file = OpenFile();
    m_reader.reset();
    m_readerIo.reset();
    m_readerIo = std::move(file.io);
    m_reader = std::move(file.format);
    m_readerHasRead = false;
}

// Libavformat's Ogg reader, sought by time after it has read on, stamps the
// first packets after the landing by whole packets off (64 ms in oggenc's
// Vorbis after 60 packets); a fresh reader's seek is exact. A chained file
// keeps its reader: its links' clocks follow the reading.
bool DemuxerImpl::StampsBadlyAfterReadingOn() const {
    return m_readerHasRead && !m_chainedLinks && std::string(m_format->iformat->name) == "ogg";
}

// The first packet of the timing stream at or after a byte: its byte and its
// time on the timeline before any join's shift.
DemuxerImpl::Landing DemuxerImpl::TimingPacketAt(std::int64_t byte) {
    Landing landing;
    if (!SeekToByte(byte)) return landing;
    OwnedPacket packet(av_packet_alloc());
    if (!packet) VEXMOR_HOST_THROW("Out of memory reading '" + m_path + "'");
    for (int i = 0; i < PACKETS_TO_A_TIME && ReadFromReader(packet.get()) >= 0; ++i) {
        const AVStream* stream = Reader()->streams[packet->stream_index];
        const std::int64_t timestamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        const std::int64_t time = ToTimeline(timestamp, stream->time_base);
        const bool found = packet->stream_index == m_timingStream && time != INT64_MIN && packet->pos >= 0;
        if (found) landing = Landing{packet->pos, time};
        av_packet_unref(packet.get());
        if (found) break;
    }
    return landing;
}

// The file's last packet of the timing stream after a byte, read from the
// end back, in steps that double up to a bound.
DemuxerImpl::Landing DemuxerImpl::LastTimingPacket(std::int64_t after) {
    Landing last;
    OwnedPacket packet(av_packet_alloc());
    if (!packet) VEXMOR_HOST_THROW("Out of memory reading '" + m_path + "'");
    for (std::int64_t back = JOIN_SAMPLE_SPACING; last.time == INT64_MIN; back *= 2) {
        const std::int64_t from = std::max(m_fileSize - back, after);
        if (!SeekToByte(from)) return last;
        while (ReadFromReader(packet.get()) >= 0) {
            const AVStream* stream = Reader()->streams[packet->stream_index];
            const std::int64_t timestamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            const std::int64_t time = ToTimeline(timestamp, stream->time_base);
            if (packet->stream_index == m_timingStream && time != INT64_MIN && packet->pos >= 0) {
                last = Landing{packet->pos, time};
            }
            av_packet_unref(packet.get());
        }
        if (from == after || back >= END_SCAN_BYTES) break;
    }
    return last;
}

// Where the last join at or before a byte begins; -1 when none.
std::int64_t DemuxerImpl::JoinBefore(std::int64_t position) const {
    auto after = std::upper_bound(m_joins.begin(), m_joins.end(), position,
                                  [](std::int64_t at, const Join& join) { return at < join.position; });
    return after == m_joins.begin() ? -1 : std::prev(after)->position;
}

std::int64_t DemuxerImpl::ShiftAt(std::int64_t position) const {
    auto after = std::upper_bound(m_joins.begin(), m_joins.end(), position,
                                  [](std::int64_t at, const Join& join) { return at < join.position; });
    return after == m_joins.begin() ? 0 : std::prev(after)->shift;
}

// A packet's presentation time (else its decoding time) on the joined timeline.
std::int64_t DemuxerImpl::PlaceOnTimeline(const AVPacket& packet) const {
    const std::int64_t timestamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    const std::int64_t shift = packet.pos >= 0 ? ShiftAt(packet.pos) : m_readShift;
    return Proc::TimeAfter(ToTimeline(timestamp, PacketTimeBase(static_cast<unsigned>(packet.stream_index))), shift);
}

// The ffmpeg tool's rule for formats with discontinuities: a video or audio
// packet whose decoding time runs back, or leaps, against its stream's last
// one starts a join; it and what follows are moved to where the stream's
// next packet was due. Every stream is moved alike, and so far that none of
// them starts its new part before its old part ended: nothing overlaps, so
// nothing is lost, and a stream that ended earlier gets a short gap.
void DemuxerImpl::FollowContinuity(const AVPacket& packet) {
    FollowLinkHeader(packet);
    const unsigned index = static_cast<unsigned>(packet.stream_index);
    if (packet.pos >= 0) m_readShift = ShiftAt(packet.pos);
    if (!(m_format->iformat->flags & AVFMT_TS_DISCONT) || index >= m_continuity.size()) return;
    const AVStream* stream = Reader()->streams[index];
    if (!IsTimedContinuously(stream)) return;
    const std::int64_t timestamp = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    const std::int64_t raw = ToTimeline(timestamp, PacketTimeBase(static_cast<unsigned>(packet.stream_index)));
    if (raw == INT64_MIN) return;
    std::int64_t time = Proc::TimeAfter(raw, m_readShift);
    Continuity& continuity = m_continuity[index];
    if (continuity.last != INT64_MIN && packet.pos >= 0) {
        const std::int64_t back = Proc::TimeDifference(continuity.last, time);
        const std::int64_t leap = Proc::TimeDifference(time, continuity.next);
        const std::int64_t join = JoinBefore(packet.pos);
        const bool firstAfterJoin = join > continuity.position;
        std::int64_t change = 0;
        if ((back > JOIN_BACK && !ReturnsIntoSkipped(continuity, time)) || leap > JOIN_LEAP) {
            change = FollowersConfirmJoin(packet, Proc::TimeDifference(continuity.next, time));
            // An outlier leaves the stream where it was, for the stream layer to place.
            if (change == INT64_MIN) return;
            AddJoin(packet.pos, change);
        } else if (firstAfterJoin && continuity.next != INT64_MIN && time < continuity.next) {
            change = Proc::TimeDifference(continuity.next, time);
            AddJoin(join, change);
        }
        if (change != 0) {
            m_readShift = ShiftAt(packet.pos);
            time = Proc::TimeAfter(raw, m_readShift);
        } else if (leap != INT64_MIN && leap > std::max(continuity.duration, LEAP_JITTER)) {
            continuity.skippedFrom = continuity.next;
            continuity.skippedTo = time;
        }
    }
    const std::int64_t stated = PacketDuration(packet);
    const std::int64_t duration = stated == INT64_MIN ? 0 : stated;
    continuity.duration = duration;
    continuity.last = time;
    continuity.next = Proc::TimeAfter(time, duration);
    // Packets a parser split from one of the container's have no byte of their own.
    if (packet.pos >= 0) continuity.position = packet.pos;
}

// A stream that runs back into the times its last leap forward skipped
// returns from an excursion (packets out of place, as a damaged file has
// them); a restart of its timeline lands before them.
bool DemuxerImpl::ReturnsIntoSkipped(const Continuity& continuity, std::int64_t time) {
    return continuity.skippedFrom != INT64_MIN && time >= continuity.skippedFrom && time < continuity.skippedTo;
}

// Whether the packets after a suspected join, read on a reader of their own
// so that the file's reading goes on undisturbed, go on from it: INT64_MIN
// when a stream comes back to the times before it (one packet, or a few, out
// of place). Else the change that joins them on, moved further where another
// stream's new part would start before its old part ended: the packets of
// every stream after the join are moved alike from the first of them on,
// also where the join is learned while reading. Readers that cannot resume
// at a byte are not judged.
std::int64_t DemuxerImpl::FollowersConfirmJoin(const AVPacket& suspect, std::int64_t change) {
    if (!IsSampledForJoins() || suspect.pos < 0) return change;
    AVFormatContext* reader = FollowersReader();
    if (!reader || av_seek_frame(reader, -1, suspect.pos, AVSEEK_FLAG_BYTE) < 0) return change;
    const unsigned suspectIndex = static_cast<unsigned>(suspect.stream_index);
    const std::int64_t suspectDuration =
        suspect.duration > 0 ? stream_to_global(suspect.duration, reader->streams[suspectIndex]->time_base) : 0;
    JoinFollowers followers(m_continuity.size(), suspectIndex,
                            Proc::TimeAfter(m_continuity[suspectIndex].next, -change), suspectDuration, change);
    OwnedPacket packet(av_packet_alloc());
    if (!packet) VEXMOR_HOST_THROW("Out of memory reading '" + m_path + "'");
    bool passed = false;  // the reading is past the suspect
    bool holds = false;
    std::int64_t shift = m_readShift;
    for (int read = 0; read < FOLLOWERS_READ && ReadFrame(reader, packet.get()) >= 0; ++read) {
        const unsigned index = static_cast<unsigned>(packet->stream_index);
        const std::int64_t timestamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        const std::int64_t position = packet->pos;
        const std::int64_t duration = packet->duration;
        av_packet_unref(packet.get());
        if (position >= 0) shift = ShiftAt(position);
        if (position == suspect.pos && index == suspectIndex) {
            passed = true;
            continue;
        }
        if (position >= 0) passed = position >= suspect.pos;
        if (!passed || index >= m_continuity.size() || !IsTimedContinuously(reader->streams[index])) continue;
        const AVRational timeBase = reader->streams[index]->time_base;
        const std::int64_t time = Proc::TimeAfter(ToTimeline(timestamp, timeBase), shift);
        if (time == INT64_MIN || m_continuity[index].next == INT64_MIN) continue;
        followers.NoteJudged(index);
        const auto verdict = followers.Judge(index, time, m_continuity[index].next,
                                             duration > 0 ? stream_to_global(duration, timeBase) : 0);
        if (!holds && verdict == JoinFollowers::Verdict::OUT_OF_PLACE) return INT64_MIN;
        holds = holds || verdict == JoinFollowers::Verdict::HOLDS;
        // Read on until every stream shows where its new part starts.
        if (holds && followers.EveryJudgedStreamJoined()) break;
    }
    return Proc::TimeAfter(change, followers.Overlap());
}

// Opened when a join is first suspected and kept for the next; a reader that
// does not see the file's streams as the first did cannot judge.
AVFormatContext* DemuxerImpl::FollowersReader() {
    if (m_followersFile.format || m_followersFileFailed) return m_followersFile.format.get();
    try {
        m_followersFile = OpenFile();
    } catch (const std::exception& error) {
        LOG(WARNING) << "Joins in '" << m_path << "' are taken unconfirmed: " << error.what();
    }
    if (m_followersFile.format && m_followersFile.format->nb_streams != m_continuity.size()) m_followersFile = OpenedFile{};
    m_followersFileFailed = !m_followersFile.format;
    return m_followersFile.format.get();
}

// Moves the packets from position on by change, joins found later included.
void DemuxerImpl::AddJoin(std::int64_t position, std::int64_t change) {
    auto at = std::lower_bound(m_joins.begin(), m_joins.end(), position,
                               [](const Join& join, std::int64_t value) { return join.position < value; });
    if (at == m_joins.end() || at->position != position) at = m_joins.insert(at, Join{position, ShiftAt(position)});
    for (; at != m_joins.end(); ++at) at->shift = Proc::TimeAfter(at->shift, change);
    // The opening placed the file's end by the joins it knew; the last packets lie after this one.
    if (m_opened) m_endShift.store(Proc::TimeAfter(m_endShift.load(), change));
    VLOG(1) << "The times of '" << m_path << "' are joined at byte " << position << ": what follows is moved by "
            << change << " us to continue the timeline";
}

// The last of a halving of the file's bytes whose timing packet starts at or
// before the target on the joined timeline.
std::int64_t DemuxerImpl::ByteBefore(std::int64_t target) {
    std::int64_t low = 0;
    std::int64_t high = m_fileSize;
    while (high - low > SEEK_BYTE_PRECISION) {
        const std::int64_t middle = low + (high - low) / 2;
        const Landing landing = TimingPacketAt(middle);
        const std::int64_t time =
            landing.time == INT64_MIN ? INT64_MIN : Proc::TimeAfter(landing.time, ShiftAt(landing.position));
        if (time != INT64_MIN && time <= target) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return low;
}

// Seeks by bytes, as the times repeat across joins; backs off while a stream
// starts after the target, and reads from the start at the latest.
void DemuxerImpl::SeekAcrossJoins(std::int64_t target) {
    std::int64_t byte = ByteBefore(target);
    std::int64_t step = SEEK_BYTE_RETRY_STEP;
    for (int attempt = 0; attempt < SEEK_ATTEMPTS && byte > 0; ++attempt) {
        if (!SeekToByte(byte)) break;
        if (FirstStreamStartingAfter(target) < 0) return;
        byte = std::max<std::int64_t>(byte - step, 0);
        step *= 2;
    }
    RewindToFirstPackets();
}

boost::intrusive_ptr<Demuxer> Demuxer::Open(const std::string& path, const DemuxerOptions& options) {
    return new DemuxerImpl(path, options);
}

}  // namespace Vexmor::Host
