// Chunks per second of the plug-in decoding 60 s AAC and FLAC clips through
// StreamDecoderAudio, against a plain libavcodec send/receive loop over the
// same packets that hands every frame to the same resampler (to interleaved
// 16-bit). Both run in the same process, alternately, over several rounds.
// One pass over a clip is only tens of milliseconds, too short to time on a
// shared machine, so a round decodes the packets several times over (the same
// count for both, sized from a warm-up pass for about 0.35 s, so that a round
// takes at least 0.3 s on a noisy machine), and the chunk counts are those of
// all passes of the round.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <AvGlue/AvGlue.h>
#include <AvGlue/Owned.h>
#include <Codecs/AvUnpack/decoder_ff_audio.h>
#include <Codecs/CodecBase/StreamDecoder.h>
#include <DataApi/DataFF.h>
#include <Demuxer/Demuxer.h>
#include <Effects/EffectFactory.h>

#include "BenchSupport.h"
#include <NamesApi/ImplNames.h>

namespace {

using namespace Vexmor;

Conf::SampleInfo Target() {
    Conf::SampleInfo target;
    target.format = SAMPLE_FMT_S16;
    return target;
}

long DecodeThroughPlugin(const boost::intrusive_ptr<Bench::ReplayStream>& parent) {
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

// Runs a decoding `passes` times over, adding up the chunks.
template <class Decode>
auto Repeated(int passes, Decode decode) {
    return [passes, decode] {
        long chunks = 0;
        for (int pass = 0; pass < passes; ++pass) chunks += decode();
        return chunks;
    };
}

// Passes of the packets that make a round of the plain loop take about
// `roundSeconds`, from one warm-up pass (timed after a first untimed one).
template <class Decode>
int PassesPerRound(Decode decode, double roundSeconds) {
    decode();
    const double seconds = Bench::Timed(decode).seconds;
    return std::max(1, static_cast<int>(std::ceil(roundSeconds / std::max(seconds, 1e-6))));
}

void Compare(const std::string& clip, int roundCount) {
    const Bench::LoadedStream loaded = Bench::LoadStream(clip, MEDIA_TYPE_AUDIO);
    const auto& packets = loaded.replay->Packets();
    auto plugin = [&] { return DecodeThroughPlugin(loaded.replay); };
    auto plain = [&] { return DecodeWithPlainLoop(loaded.stream, packets); };
    const int passes = PassesPerRound(plain, 0.35);
    const std::vector<Bench::Round> rounds =
        Bench::AlternatingRounds(roundCount, Repeated(passes, plugin), Repeated(passes, plain));
    const Bench::Run bestPlugin = Bench::Fastest(rounds, &Bench::Round::plugin);
    const Bench::Run bestPlain = Bench::Fastest(rounds, &Bench::Round::plain);
    auto rate = [](const Bench::Run& run) { return run.items / run.seconds; };
    std::printf("clip: %s, %zu packets, best of %d rounds of %d passes\n", clip.c_str(), packets.size(), roundCount,
                passes);
    std::printf("  plug-in:    %8.1f chunks/s (%ld chunks, %.3f s, %.3f s of processor)\n", rate(bestPlugin),
                bestPlugin.items, bestPlugin.seconds, bestPlugin.processorSeconds);
    std::printf("  plain loop: %8.1f chunks/s (%ld chunks, %.3f s, %.3f s of processor)\n", rate(bestPlain),
                bestPlain.items, bestPlain.seconds, bestPlain.processorSeconds);
    const double median =
        Bench::MedianRatio(rounds, [&](const Bench::Round& round) { return rate(round.plugin) / rate(round.plain); });
    std::printf("  ratio plug-in / plain loop: %.3f (best against best), %.3f (median of the rounds)\n",
                rate(bestPlugin) / rate(bestPlain), median);
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path directory = argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "avunpack-bench";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    Compare(MakeClip(directory, "bench_60s_aac.m4a", "-c:a aac -b:a 128k"), rounds);
    Compare(MakeClip(directory, "bench_60s_flac.flac", "-c:a flac"), rounds);
    return 0;
}
