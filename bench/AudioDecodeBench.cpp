// Chunks per second of the plug-in decoding 60 s AAC and FLAC clips through
// StreamDecoderAudio, against a plain libavcodec send/receive loop over the
// same packets that hands every frame to the same resampler (to interleaved
// 16-bit). Both run in the same process, alternately, over several rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <boost/intrusive_ptr.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <AvGlue/AvGlue.h>
#include <AvGlue/Owned.h>
#include <Codecs/AvUnpack/decoder_ff_audio.h>
#include <Codecs/CodecBase/StreamDecoderAudio.h>
#include <DataApi/DataFF.h>
#include <Demuxer/Demuxer.h>
#include <Effects/EffectFactory.h>
#include <NamesApi/ImplNames.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace Vexmor;

Conf::SampleInfo Target() {
    Conf::SampleInfo target;
    target.format = SAMPLE_FMT_S16;
    return target;
}

// Serves packets read once into memory, so that both contenders decode the very
// same packets and no file reading is timed; the description (and with it the
// FFmpeg stream) is the demuxer's.
class ReplayStream final : public Proc::IStreamRaw {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    ReplayStream(boost::intrusive_ptr<Proc::IStreamRaw> source,
                 std::vector<boost::intrusive_ptr<const Proc::IDataPacket>> packets)
        : m_source(std::move(source)), m_packets(std::move(packets)) {}

    void Rewind() { m_next = 0; }

    boost::intrusive_ptr<const Proc::IDataPacket> ReadPacket() override {
        return m_next < m_packets.size() ? m_packets[m_next++] : nullptr;
    }
    MediaType GetMediaType() const override { return m_source->GetMediaType(); }
    void SetProperties(const Core::Property&) override {}
    Core::Property GetProperties() const override { return Core::Property(); }
    std::int64_t GetDuration() const override { return m_source->GetDuration(); }
    std::int64_t GetPosition() override { return INT64_MIN; }
    boost::intrusive_ptr<Proc::IData> Read() override { return nullptr; }
    void Seek(std::int64_t, boost::intrusive_ptr<Proc::IStream>) override { m_next = 0; }
    Core::Property ParentQuery(const Core::Property& query) override { return query; }
    bool CompleteSeek() override { return true; }
    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodecBase() override { return m_source->GetFormatCodecBase(); }
    Core::Property GetStatistic() override { return Core::Property("ReplayStream"); }
    void Stop() override {}
    bool IsStopped() const override { return false; }
    void Close() override {}

private:
    boost::intrusive_ptr<Proc::IStreamRaw> m_source;
    std::vector<boost::intrusive_ptr<const Proc::IDataPacket>> m_packets;
    std::size_t m_next = 0;
};

// Processor time of the whole process (every decoding thread), in seconds.
double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Run {
    double seconds;
    long chunks;
    double processorSeconds = 0;
};

// Times one decoding run, wall clock and processor time.
template <class Decode>
Run Timed(Decode decode) {
    const double processorStart = ProcessorSeconds();
    const auto start = Clock::now();
    const long chunks = decode();
    return {std::chrono::duration<double>(Clock::now() - start).count(), chunks, ProcessorSeconds() - processorStart};
}

long DecodeThroughPlugin(const boost::intrusive_ptr<ReplayStream>& parent) {
    parent->Rewind();
    Proc::Codec::UniquePtr<Proc::IDecoderAudio> decoder(
        new Proc::Codec::DecoderFFMPEGAudio(Proc::CreateEffectFactory(Target())));
    auto stream = Proc::Codec::StreamDecoderAudio::Create(parent, decoder);
    long chunks = 0;
    while (auto chunk = stream->ReadAudio()) ++chunks;
    return chunks;
}

long DecodeWithPlainLoop(const AVStream* stream, const std::vector<boost::intrusive_ptr<const Proc::IDataPacket>>& packets) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    OwnedCodecContext context(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(context.get(), stream->codecpar);
    context->pkt_timebase = stream->time_base;
    avcodec_open2(context.get(), codec, nullptr);
    auto resample = boost::dynamic_pointer_cast<Proc::IResample>(
        Proc::CreateEffectFactory(Target())->CreateAudioEffect(Proc::IResample::CLASS_ID, Proc::ImplNames::DEFAULT));

    OwnedFrame frame(av_frame_alloc());
    long chunks = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            Conf::SampleInfo info;
            info.Init(SampleFormatVexmorFromFFMPEG(static_cast<AVSampleFormat>(frame->format)), frame->sample_rate,
                      ChannelLayoutVexmorFromFFMPEG(frame->ch_layout.u.mask), frame->ch_layout.nb_channels);
            boost::intrusive_ptr<Proc::IDataAudio> chunk = Proc::DataAudioFF::CreateBySampleCount(info, frame->nb_samples);
            const Proc::AudioBuffer buffer = chunk->GetBuffer();
            const int bytes = frame->nb_samples * info.BytesPerPlaneSample();
            for (int plane = 0; plane < info.PlaneCount(); ++plane) std::memcpy(buffer.data[plane], frame->extended_data[plane], bytes);
            chunk->SetTime(frame->best_effort_timestamp);
            resample->Process(chunk);
            av_frame_unref(frame.get());
            if (chunk) ++chunks;
        }
    };
    for (const auto& packet : packets) {
        avcodec_send_packet(context.get(), packet->GetAVPacket());
        drain();
    }
    avcodec_send_packet(context.get(), nullptr);
    drain();
    return chunks;
}

std::string MakeClip(const std::filesystem::path& directory, const std::string& name, const std::string& codec) {
    const auto clip = directory / name;
    if (std::filesystem::exists(clip)) return clip.string();
    std::filesystem::create_directories(directory);
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
        "-i 'aevalsrc=sin(440*2*PI*t)|0.5*sin(660*2*PI*t)+0.1*random(0):s=48000:d=60:c=stereo' " + codec + " '" +
        clip.string() + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not make the benchmark clip with: %s\n", command.c_str());
        std::exit(2);
    }
    return clip.string();
}

void Compare(const std::string& clip, int rounds) {
    auto demuxer = Host::Demuxer::Open(clip);
    const int index = demuxer->FindFirstStream(MEDIA_TYPE_AUDIO);
    auto source = demuxer->GetStream(static_cast<unsigned>(index));
    std::vector<boost::intrusive_ptr<const Proc::IDataPacket>> packets;
    while (auto packet = source->ReadPacket()) packets.push_back(packet);

    const auto& properties = source->GetFormatCodecBase()->GetInternalProperties();
    auto* format = static_cast<AVFormatContext*>(properties.get<void*>(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT));
    const AVStream* stream = format->streams[properties.get<unsigned>(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID)];

    boost::intrusive_ptr<ReplayStream> parent(new ReplayStream(source, packets));
    Run bestPlugin{1e30, 0}, bestPlain{1e30, 0};
    std::vector<double> roundRatios;
    for (int round = 0; round < rounds; ++round) {
        // Alternate who goes first, so that neither profits from the other's warm caches.
        Run plugin{}, plain{};
        if (round % 2 == 0) {
            plugin = Timed([&] { return DecodeThroughPlugin(parent); });
            plain = Timed([&] { return DecodeWithPlainLoop(stream, packets); });
        } else {
            plain = Timed([&] { return DecodeWithPlainLoop(stream, packets); });
            plugin = Timed([&] { return DecodeThroughPlugin(parent); });
        }
        roundRatios.push_back((plugin.chunks / plugin.seconds) / (plain.chunks / plain.seconds));
        if (plugin.seconds < bestPlugin.seconds) bestPlugin = plugin;
        if (plain.seconds < bestPlain.seconds) bestPlain = plain;
    }
    const double pluginRate = bestPlugin.chunks / bestPlugin.seconds;
    const double plainRate = bestPlain.chunks / bestPlain.seconds;
    std::printf("clip: %s, %zu packets, best of %d rounds\n", clip.c_str(), packets.size(), rounds);
    std::printf("  plug-in:    %8.1f chunks/s (%ld chunks, %.3f s, %.3f s of processor)\n", pluginRate,
                bestPlugin.chunks, bestPlugin.seconds, bestPlugin.processorSeconds);
    std::printf("  plain loop: %8.1f chunks/s (%ld chunks, %.3f s, %.3f s of processor)\n", plainRate,
                bestPlain.chunks, bestPlain.seconds, bestPlain.processorSeconds);
    std::sort(roundRatios.begin(), roundRatios.end());
    std::printf("  ratio plug-in / plain loop: %.3f (best against best), %.3f (median of the rounds)\n",
                pluginRate / plainRate, roundRatios[roundRatios.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path directory = argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "avunpack-bench";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    Compare(MakeClip(directory, "bench_60s_aac.m4a", "-c:a aac -b:a 128k"), rounds);
    Compare(MakeClip(directory, "bench_60s_flac.flac", "-c:a flac"), rounds);
    return 0;
}
