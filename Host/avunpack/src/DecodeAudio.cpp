// `avunpack decode` for audio: framemd5 lines, a WAV file and the summary.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/samplefmt.h>
}

#include <AvGlue/AvGlue.h>
#include <Effects/EffectFactory.h>
#include <DataApi/SampleClock.h>
#include <DataApi/TimeArithmetic.h>
#include <FormatApi/Types.h>
#include <StreamApi/Data.h>

#include "Commands.h"
#include "DecodeOutput.h"
#include "DecodeReport.h"

namespace Vexmor::Host::Cli {
namespace {

// FFmpeg gives a null name for a format it doesn't know. The fallback matters because callers
// stream the result and append it to std::string, and neither may be given a null pointer.
const char* SampleFormatName(const Conf::SampleInfo& info) {
    const char* name = av_get_sample_fmt_name(SampleFormatFFMPEGFromVexmor(info.format));
    return name ? name : "none";
}

// Sample i of channel c lands at byte (i * channels + c) * BYTES. In 16-bit stereo, sample 3 of
// channel 1 starts from target = out + 2 and goes 3 * 2 * 2 = 12 further, to byte 14. The caller
// must have sized out for all channels.
template <std::size_t BYTES>
void InterleavePlanes(const Proc::AudioBuffer& buffer, std::size_t channels, std::size_t samples,
                      std::uint8_t* out) {
    // Sample by sample in fixed-size copies, which compile to plain loads and stores.
    for (std::size_t channel = 0; channel < channels; ++channel) {
        const std::uint8_t* plane = buffer.data[channel];
        std::uint8_t* target = out + channel * BYTES;
        for (std::size_t i = 0; i < samples; ++i) std::memcpy(target + i * channels * BYTES, plane + i * BYTES, BYTES);
    }
}

// The chunk's samples with the channels of each sample side by side.
void Interleave(const Proc::IDataAudio& chunk, std::vector<std::uint8_t>& out) {
    const Conf::SampleInfo& info = chunk.GetSampleInfo();
    const Proc::AudioBuffer buffer = chunk.GetBuffer();
    const std::size_t samples = static_cast<std::size_t>(chunk.GetSampleCount());
    const std::size_t bytes = static_cast<std::size_t>(info.BytesPerSample());
    const std::size_t channels = static_cast<std::size_t>(info.channels);
    // The vector is the caller's and is reused from chunk to chunk, so resize sets the exact byte
    // count of this chunk and old contents are overwritten below.
    out.resize(samples * bytes * channels);
    // With one channel the planar and the packed layout are the same bytes, so a planar mono chunk
    // also takes the single copy.
    if (!info.IsPlanar() || channels == 1) {
        std::memcpy(out.data(), buffer.data[0], out.size());
        return;
    }
    switch (bytes) {
    case 1: return InterleavePlanes<1>(buffer, channels, samples, out.data());
    case 2: return InterleavePlanes<2>(buffer, channels, samples, out.data());
    case 4: return InterleavePlanes<4>(buffer, channels, samples, out.data());
    case 8: return InterleavePlanes<8>(buffer, channels, samples, out.data());
    default: throw std::runtime_error(std::string("cannot interleave samples of ") + SampleFormatName(info));
    }
}

// Every byte equal to the first, and that one silence: memcmp of the bytes
// against themselves one further on, which runs at memory speed.
bool IsSilentPlane(const std::uint8_t* bytes, std::size_t size, std::uint8_t zero) {
    // Must come first: an empty plane has no bytes[0], and size - 1 would wrap around to a huge
    // length. No samples count as silence.
    if (size == 0) return true;
    return bytes[0] == zero && std::memcmp(bytes, bytes + 1, size - 1) == 0;
}

// Read off the planes themselves: the summary needs no interleaved copy.
bool IsSilent(const Proc::IDataAudio& chunk) {
    const Conf::SampleInfo& info = chunk.GetSampleInfo();
    // Unsigned 8-bit samples are centred on 0x80, so that byte is their silence; the signed and
    // floating formats are silent at all zero bytes.
    const std::uint8_t zero = info.format == SAMPLE_FMT_U8 || info.format == SAMPLE_FMT_U8P ? 0x80 : 0;
    const Proc::AudioBuffer buffer = chunk.GetBuffer();
    // Compares just the bytes the counted samples occupy. One plane that isn't silent settles the
    // answer for the whole chunk.
    const std::size_t used = static_cast<std::size_t>(chunk.GetSampleCount()) *
                             static_cast<std::size_t>(info.BytesPerPlaneSample());
    for (int plane = 0; plane < info.PlaneCount(); ++plane) {
        if (!IsSilentPlane(buffer.data[plane], used, zero)) return false;
    }
    return true;
}

std::string Md5Of(const std::vector<std::uint8_t>& bytes) {
    std::uint8_t digest[16];
    av_md5_sum(digest, bytes.data(), static_cast<int>(bytes.size()));
    char text[33];
    // Each call writes two hex digits and a terminator, and the next call overwrites that
    // terminator. The last one lands at text[32], hence the 33 bytes.
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// Writes the lowest byte first, whatever the host's byte order, and drops bits above the given
// width. 44100 (0xAC44) in 4 bytes comes out as 44 AC 00 00.
void PutLE(std::ostream& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A WAV file of interleaved samples; its sizes are written when it is finished.
class WavWriter {
public:
    // Opening here makes an unwritable path fail before any decoding. The header has to wait for
    // Start, as the sample format is known only with the first chunk or at Finish.
    explicit WavWriter(const std::string& path) : m_path(path), m_out(path, std::ios::binary) {
        if (!m_out) throw std::runtime_error("cannot write " + path);
    }

    void Write(const Conf::SampleInfo& info, const std::vector<std::uint8_t>& samples) {
        if (!m_started) Start(info);
        // Packed formats are compared because the samples arrive interleaved: a switch between
        // s16p and s16 gives the same bytes and passes. The header describes one format for the
        // whole file, so any other change has to stop the writing.
        if (av_get_packed_sample_fmt(SampleFormatFFMPEGFromVexmor(info.format)) != m_packed ||
            info.sampleRate != m_info.sampleRate || info.channels != m_info.channels) {
            throw std::runtime_error(m_path + ": the decoded format changed in the middle of the stream; " +
                                     "give --sample-format, --rate and --channels to keep one format");
        }
        // A failed write isn't thrown here; the stream keeps its error state, and WriteSizes
        // reports it at the end.
        m_out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
        m_dataBytes += samples.size();
    }

    // format: that of a file without samples.
    // A stream that fails keeps the samples it wrote in a file whose sizes are right.
    ~WavWriter() {
        // Without a header there are no size fields to fill in, and after Finish they are already
        // right. The catch below keeps an exception from leaving the destructor, which would end
        // the program.
        if (!m_started || m_finished) return;
        try {
            WriteSizes();
        } catch (const std::exception&) {
            // The stream's failure is reported already.
        }
    }

    // The format is used just when no Write came before; the result is then a header followed by
    // zero data bytes. m_finished is set last, so the destructor still tries to write the sizes if
    // WriteSizes throws.
    void Finish(const Conf::SampleInfo& format) {
        if (!m_started) Start(format);
        WriteSizes();
        m_finished = true;
    }

private:
    // Has to be the last step: it leaves the write position right behind the header, where a
    // further Write would overwrite the first samples.
    void WriteSizes() {
        // Both size fields are 32 bits wide. The RIFF size adds up to 60 header bytes and one
        // padding byte to the data, so the margin of 80 keeps it from overflowing.
        if (m_dataBytes > 0xFFFFFFFFull - 80) throw std::runtime_error(m_path + ": too long for a WAV file");
        // RIFF chunks are padded to an even length. The byte must go out before the first seek,
        // while the position is still at the end of the data.
        if (m_dataBytes % 2) m_out.put(0);
        m_out.seekp(4);
        // The RIFF size leaves out its own first 8 bytes but includes the padding; the data size
        // below excludes the padding. For 5 data bytes behind a 44-byte header they are 44 - 8 + 5
        // + 1 = 42 and 5.
        PutLE(m_out, m_headerBytes - 8 + m_dataBytes + (m_dataBytes % 2), 4);
        // The data size is the last field of the header, so it sits 4 bytes before the samples: at
        // offset 40 of a 44-byte header.
        m_out.seekp(static_cast<std::streamoff>(m_headerBytes - 4));
        PutLE(m_out, m_dataBytes, 4);
        m_out.flush();
        if (!m_out) throw std::runtime_error("cannot write " + m_path);
    }

    // Writes the header with both sizes as zero, to be filled in by WriteSizes, and fixes the
    // format that every later Write is checked against.
    void Start(const Conf::SampleInfo& info) {
        m_started = true;
        m_info = info;
        m_packed = av_get_packed_sample_fmt(SampleFormatFFMPEGFromVexmor(info.format));
        int tag = 1;  // PCM
        switch (m_packed) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S32: break;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_DBL: tag = 3; break;  // IEEE float
        default:
            throw std::runtime_error(m_path + ": WAV cannot hold " + SampleFormatName(info) +
                                     " samples; give --sample-format s16, s32, flt or dbl");
        }
        const int bytes = av_get_bytes_per_sample(m_packed);
        const int channels = info.channels;
        // More than two channels need the extensible form, which carries a speaker mask; mono and
        // stereo use the plain 16-byte format block.
        const bool extensible = channels > 2;
        // The length is given explicitly because the literal contains zero bytes, which would end
        // it as a C string.
        m_out.write("RIFF\0\0\0\0WAVEfmt ", 16);
        PutLE(m_out, extensible ? 40 : 16, 4);
        PutLE(m_out, extensible ? 0xFFFE : tag, 2);
        PutLE(m_out, static_cast<std::uint64_t>(channels), 2);
        PutLE(m_out, static_cast<std::uint64_t>(info.sampleRate), 4);
        // Bytes per second, then bytes per sample frame: 48000 Hz stereo s16 gives 48000 * 2 * 2 =
        // 192000 and 4. The rate is widened first so that the product can't overflow an int.
        PutLE(m_out, static_cast<std::uint64_t>(info.sampleRate) * channels * bytes, 4);
        PutLE(m_out, static_cast<std::uint64_t>(channels * bytes), 2);
        PutLE(m_out, static_cast<std::uint64_t>(8 * bytes), 2);
        if (extensible) {
            // The size of the extension that follows: 2 bytes of valid bits, 4 of speaker mask and
            // 16 of GUID. With this field itself it brings the block from 16 to the 40 bytes
            // announced above.
            PutLE(m_out, 22, 2);
            PutLE(m_out, static_cast<std::uint64_t>(8 * bytes), 2);
            PutLE(m_out, ChannelLayoutFFMPEGFromVexmor(info.layout) & 0xFFFFFFFFu, 4);
            // The KSDATAFORMAT_SUBTYPE GUID of the format tag.
            PutLE(m_out, static_cast<std::uint64_t>(tag), 2);
            m_out.write("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
        }
        m_out.write("data\0\0\0\0", 8);
        // Taken from the stream, so WriteSizes works for both header forms: 44 bytes plain, 68
        // extensible.
        m_headerBytes = static_cast<std::uint64_t>(m_out.tellp());
    }

    std::string m_path;
    std::ofstream m_out;
    bool m_started = false;
    bool m_finished = false;
    Conf::SampleInfo m_info;
    AVSampleFormat m_packed = AV_SAMPLE_FMT_NONE;
    std::uint64_t m_headerBytes = 0;
    std::uint64_t m_dataBytes = 0;
};

// Decodes one audio stream chunk by chunk. Each Step reads a chunk, trims it to the primed
// position and the span, updates the counters and feeds the hash lines and the WAV file. The Step
// that returns false fixes the decoding time and finishes the WAV file, so the summaries are
// complete only after it.
class AudioOutput final : public StreamOutput {
public:
    AudioOutput(const OutputContext& context, boost::intrusive_ptr<Proc::IStreamAudio> stream, std::int64_t primedFrom)
        : m_context(context), m_stream(std::move(stream)), m_began(std::chrono::steady_clock::now()),
          m_primedFrom(primedFrom) {
        if (!context.options.wavPath.empty()) m_wav = std::make_unique<WavWriter>(context.options.wavPath);
    }

    bool Step() override {
        boost::intrusive_ptr<Proc::IDataAudio> chunk = m_stream->ReadAudio();
        if (!chunk || IsPastSpan(m_context.options, chunk->GetTime())) {
            // Taken before the WAV file is finished, so that work isn't counted as decoding time.
            m_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_began).count();
            if (m_wav) m_wav->Finish(m_chunks > 0 ? m_last : FormatWithoutChunks());
            return false;
        }
        // What was read before a primed seek's position was the resampler's history.
        if (m_primedFrom != INT64_MIN) {
            // A chunk that gives false here is skipped uncounted, and true asks for the next Step.
            // The first one kept clears the marker, so later chunks aren't cut.
            if (!Proc::PrimedSeek::CutToPosition(*chunk, m_primedFrom)) return true;
            m_primedFrom = INT64_MIN;
        }
        const Conf::SampleInfo& info = chunk->GetSampleInfo();
        const std::int64_t duration = DurationInSpan(m_context.options, chunk->GetTime(), chunk->GetDuration());
        const std::int64_t samples = SamplesInSpan(*chunk, duration);
        if (NeedsSamples()) {
            Interleave(*chunk, m_interleaved);
            // Cutting the tail works because the samples are interleaved: the end of the buffer
            // holds the last samples of all channels. With 500 of 1024 stereo s16 samples kept,
            // 4096 bytes shrink to 2000.
            m_interleaved.resize(static_cast<std::size_t>(samples * info.BytesPerSample() * info.channels));
        }
        if (m_chunks == 0) m_firstTime = chunk->GetTime();
        // Has to run before m_last and m_chunks are updated below, as it compares this chunk's
        // rate with the previous one's.
        CountRateSegment(*chunk);
        // A gap and an overlap both count as a break, since any difference from the previous end
        // does. The first chunk has no predecessor and is left out.
        if (m_endTime != INT64_MIN && chunk->GetTime() != m_endTime) ++m_breaks;
        m_endTime = Proc::TimeAfter(chunk->GetTime(), duration);
        m_samples += samples;
        // The whole chunk is tested, including a part beyond the span end, but only the kept
        // samples are added.
        if (IsSilent(*chunk)) m_silentSamples += samples;
        if (m_context.options.frameMd5) {
            // Flushed per line, so a reader of a pipe sees each chunk as it comes.
            m_context.out << chunk->GetTime() << ", " << duration << ", " << SampleFormatName(info) << ", "
                          << info.sampleRate << ", " << info.channels << ", " << samples << ", "
                          << Md5Of(m_interleaved) << std::endl;
        }
        if (m_wav) m_wav->Write(info, m_interleaved);
        m_last = info;
        ++m_chunks;
        return true;
    }

    std::int64_t Position() override { return m_stream->GetPosition(); }

    const char* FrameMd5Columns() const override {
        return "time_us, dur_us, sample_fmt, rate, channels, samples, md5";
    }

    // Silence alone, where the codec refused packets, is the plug-in's filling
    // of a stream it could not decode, as a video without a picture.
    void CheckDecoded() const override {
        // One chunk with sound is enough to pass. A stream without samples has 0 on both sides and
        // goes on to the checks below.
        if (m_silentSamples < m_samples) return;
        // A seek at or past the end finds no sample by design, whatever the
        // packets there hold (a writer's padding byte read as a packet).
        const std::int64_t end = m_stream->GetDuration();
        if (m_samples == 0 && m_context.options.seek && end != INT64_MIN && *m_context.options.seek >= end) return;
        const std::int64_t undecodable = TimelineCount(m_stream->GetStatistic(), "Audio packets not decodable");
        // Silence with no refused packet is taken as the real content of the stream.
        if (undecodable == 0) return;
        throw std::runtime_error(m_context.options.file + ": stream " + std::to_string(m_context.index) + " (" +
                                 m_context.choice.Text() + ", " + m_stream->GetFormatCodec()->GetCodecID() +
                                 ") gave no decoded sample: its audio cannot be decoded (" +
                                 std::to_string(undecodable) + " packets not decodable)");
    }

    void PrintSummary(std::ostream& out) override {
        PrintStreamHeading(out, m_context, m_stream->GetFormatCodec()->GetCodecID());
        char speed[96];
        std::snprintf(speed, sizeof speed, "%.1f chunks/s, %.1fx real time (%.3f s)", ChunksPerSecond(), Speed(),
                      m_seconds);
        out << "chunks:          " << m_chunks << "\n"
            << "samples:         " << m_samples << "\n"
            << "format:          " << SampleFormatName(m_last) << ", " << m_last.sampleRate << " Hz, "
            << m_last.channels << " channels\n"
            << "first time:      " << FormatTime(m_firstTime) << "\n"
            << "end time:        " << FormatTime(m_endTime) << "\n"
            << "silence:         " << m_silentSamples << " samples in silent chunks (fillers and the end)\n"
            << "dropped:         " << MissingSamples()
            << " samples missing from the covered time, " << m_breaks << " breaks between chunks\n"
            << "decoding speed:  " << speed << "\n";
    }

    JsonMembers SummaryJson() const override {
        return {{"chunks", std::to_string(m_chunks)},
                {"samples", std::to_string(m_samples)},
                {"sample_format", JsonString(SampleFormatName(m_last))},
                {"sample_rate", std::to_string(m_last.sampleRate)},
                {"channels", std::to_string(m_last.channels)},
                {"first_time_us", JsonTime(m_firstTime)},
                {"end_time_us", JsonTime(m_endTime)},
                {"silent_samples", std::to_string(m_silentSamples)},
                {"missing_samples", std::to_string(MissingSamples())},
                {"breaks", std::to_string(m_breaks)},
                {"decoding_seconds", JsonReal(m_seconds)},
                {"chunks_per_second", JsonReal(ChunksPerSecond())},
                {"speed", JsonReal(Speed())}};
    }

private:
    // The chunk's samples up to the span end (duration is the cut one).
    static std::int64_t SamplesInSpan(const Proc::IDataAudio& chunk, std::int64_t duration) {
        // An uncut chunk reports its own count, which avoids a rounding difference from converting
        // its duration back to samples.
        if (duration == chunk.GetDuration()) return chunk.GetSampleCount();
        const std::int64_t samples = Proc::SamplesIn(duration, chunk.GetSampleInfo().sampleRate);
        // The upper bound matters to Step: its resize may then only shorten the interleaved bytes,
        // never append zeros as samples.
        return std::clamp<std::int64_t>(samples, 0, chunk.GetSampleCount());
    }

    double ChunksPerSecond() const { return m_seconds > 0 ? m_chunks / m_seconds : 0.0; }

    // Covered time against decoding time.
    double Speed() const {
        // Times are in microseconds, so 1e6 turns the covered time into seconds: 60 s decoded in 2
        // s gives 30.0. Gaps between chunks are part of the covered time.
        const double covered = m_endTime != INT64_MIN ? Proc::TimeDifference(m_endTime, m_firstTime) / 1e6 : 0.0;
        return m_seconds > 0 ? covered / m_seconds : 0.0;
    }

    // Samples the covered time holds at the rates, against those handed out.
    std::int64_t MissingSamples() const {
        // Adds the closed parts to the one still open, which runs from m_rateStart to the end at
        // the last rate. One second at 48000 Hz with 47000 samples handed out leaves 1000 missing;
        // overlapping chunks could make the difference negative, hence the floor of 0.
        const std::int64_t timelineSamples =
            m_endTime != INT64_MIN
                ? m_samplesBeforeRate + Proc::SamplesIn(Proc::TimeDifference(m_endTime, m_rateStart), m_last.sampleRate)
                : 0;
        return std::max<std::int64_t>(0, timelineSamples - m_samples);
    }

    // Only the frame hashes and the WAV file look at the samples themselves.
    bool NeedsSamples() const { return m_context.options.frameMd5 || m_wav; }

    // The covered time holds samples at the rate of its part: each change of
    // rate closes a part.
    void CountRateSegment(const Proc::IDataAudio& chunk) {
        const int rate = chunk.GetSampleInfo().sampleRate;
        if (m_chunks > 0 && rate == m_last.sampleRate) return;
        if (m_chunks > 0) {
            // The closed part reaches to the start of the new chunk, so a gap before it is counted
            // at the old rate. 44100 Hz from 0 to 2000000 us adds 88200 samples, and the new part
            // starts at 2000000.
            const std::int64_t part = Proc::TimeDifference(chunk.GetTime(), m_rateStart);
            m_samplesBeforeRate += Proc::SamplesIn(part, m_last.sampleRate);
        }
        m_rateStart = chunk.GetTime();
    }

    // The format chunks would have had, for a WAV file without samples (a seek at
    // or past the end): the stream's, converted as the options ask.
    Conf::SampleInfo FormatWithoutChunks() const {
        const Conf::SampleInfo asked = AskedAudioFormat(m_context.options);
        Conf::SampleInfo format = m_stream->GetFormatCodec()->GetSampleInfo();
        if (asked.sampleRate > 0) format.sampleRate = asked.sampleRate;
        if (asked.format != SAMPLE_FMT_NONE) format.format = asked.format;
        // Layout and channel count are replaced together, because the WAV header takes its speaker
        // mask from one and its sizes from the other.
        if (asked.channels > 0) {
            format.layout = asked.layout;
            format.channels = asked.channels;
        }
        if (format.sampleRate <= 0 || format.format == SAMPLE_FMT_NONE || format.channels <= 0) {
            throw std::runtime_error(m_context.options.wavPath + ": no audio follows the seek position and the " +
                                     "stream's format is unknown; give --sample-format, --rate and --channels " +
                                     "for a WAV file without samples");
        }
        return format;
    }

    const OutputContext m_context;
    boost::intrusive_ptr<Proc::IStreamAudio> m_stream;
    std::unique_ptr<WavWriter> m_wav;
    std::chrono::steady_clock::time_point m_began;
    std::int64_t m_primedFrom;
    std::vector<std::uint8_t> m_interleaved;
    // The format of the latest counted chunk: the summary prints it, and CountRateSegment and
    // MissingSamples use its rate for the part still open.
    Conf::SampleInfo m_last;
    double m_seconds = 0;
    long m_chunks = 0;
    long m_breaks = 0;
    std::int64_t m_samples = 0;
    std::int64_t m_silentSamples = 0;
    // INT64_MIN stands for "no chunk yet", as 0 is a valid time.
    std::int64_t m_firstTime = INT64_MIN;
    std::int64_t m_endTime = INT64_MIN;
    // Where the chunks of the current rate began, and what the parts before it hold.
    std::int64_t m_rateStart = INT64_MIN;
    std::int64_t m_samplesBeforeRate = 0;
};

}  // namespace

// Takes over the caller's stream reference. With a WAV path in the options this already creates
// the file, so it throws if the path can't be written.
std::unique_ptr<StreamOutput> MakeAudioOutput(const OutputContext& context,
                                              boost::intrusive_ptr<Proc::IStreamAudio> stream, std::int64_t primedFrom) {
    return std::make_unique<AudioOutput>(context, std::move(stream), primedFrom);
}

}  // namespace Vexmor::Host::Cli
