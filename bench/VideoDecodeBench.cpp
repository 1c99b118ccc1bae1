// Pictures per second of the plug-in decoding a 1080p H.264 clip through
// StreamDecoderVideo, against a plain libavcodec send/receive loop over the same
// packets with the same thread count that only takes each frame and lets it go:
// the plug-in hands its pictures out without a copy, so the yardstick is the
// decoder alone. Both run in the same process, alternately, over several rounds.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <AvGlue/Owned.h>
#include <Codecs/AvUnpack/decoder_ff_video.h>
#include <Codecs/CodecBase/StreamDecoder.h>
#include <DataApi/DataFF.h>
#include <Demuxer/Demuxer.h>
#include <Effects/EffectFactory.h>

#include "BenchSupport.h"

namespace {

using namespace Vexmor;

long DecodeThroughPlugin(const boost::intrusive_ptr<Bench::ReplayStream>& parent) {
    parent->Rewind();
    Proc::Codec::UniquePtr<Proc::IDecoderVideo> decoder(
        new Proc::Codec::DecoderFFMPEGVideo(Proc::CreateEffectFactory()));
    auto stream = Proc::Codec::StreamDecoderVideo::Create(parent, decoder);
    long pictures = 0;
    while (auto picture = stream->ReadVideo()) ++pictures;
    return pictures;
}

long DecodeWithPlainLoop(const AVStream* stream, const std::vector<boost::intrusive_ptr<const Proc::IDataPacket>>& packets) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    OwnedCodecContext context(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(context.get(), stream->codecpar);
    context->pkt_timebase = stream->time_base;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", "auto", 0);  // as the plug-in opens its codec
    avcodec_open2(context.get(), codec, &options);
    av_dict_free(&options);

    OwnedFrame frame(av_frame_alloc());
    long pictures = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            av_frame_unref(frame.get());
            ++pictures;
        }
    };
    for (const auto& packet : packets) {
        avcodec_send_packet(context.get(), packet->GetAVPacket());
        drain();
    }
    avcodec_send_packet(context.get(), nullptr);
    drain();
    return pictures;
}

std::string MakeClip(const std::filesystem::path& directory) {
    const auto clip = directory / "bench_1080p_h264.mp4";
    if (std::filesystem::exists(clip)) return clip.string();
    std::filesystem::create_directories(directory);
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 12 "
        "-c:v libx264 -preset veryfast -bf 2 -g 50 -pix_fmt yuv420p '" + clip.string() + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not make the benchmark clip with: %s\n", command.c_str());
        std::exit(2);
    }
    return clip.string();
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path directory = argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "avunpack-bench";
    const int roundCount = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string clip = MakeClip(directory);

    const Bench::LoadedStream loaded = Bench::LoadStream(clip, MEDIA_TYPE_VIDEO);
    const auto& packets = loaded.replay->Packets();
    const std::vector<Bench::Round> rounds = Bench::AlternatingRounds(
        roundCount, [&] { return DecodeThroughPlugin(loaded.replay); },
        [&] { return DecodeWithPlainLoop(loaded.stream, packets); });
    const Bench::Run bestPlugin = Bench::Fastest(rounds, &Bench::Round::plugin);
    const Bench::Run bestPlain = Bench::Fastest(rounds, &Bench::Round::plain);
    // The plug-in may hand out a few more pictures (repeats to the stream end),
    // so the comparison is of decoded pictures per second of the same packets.
    const double pluginRate = static_cast<double>(bestPlain.items) / bestPlugin.seconds;
    const double plainRate = static_cast<double>(bestPlain.items) / bestPlain.seconds;
    std::printf("clip: %s, %zu packets, best of %d rounds\n", clip.c_str(), packets.size(), roundCount);
    std::printf("plug-in:    %6.1f pictures/s (%ld pictures handed out, %.3f s, %.3f s of processor)\n", pluginRate,
                bestPlugin.items, bestPlugin.seconds, bestPlugin.processorSeconds);
    std::printf("plain loop: %6.1f pictures/s (%ld pictures, %.3f s, %.3f s of processor)\n", plainRate,
                bestPlain.items, bestPlain.seconds, bestPlain.processorSeconds);
    const double median =
        Bench::MedianRatio(rounds, [](const Bench::Round& round) { return round.plain.seconds / round.plugin.seconds; });
    std::printf("ratio plug-in / plain loop: %.3f (best against best), %.3f (median of the rounds)\n",
                pluginRate / plainRate, median);
    return 0;
}
