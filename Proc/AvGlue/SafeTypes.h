#pragma once

#include <array>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <AvGlue/BandWorkers.h>
#include <AvGlue/LearnedConversion.h>
#include <AvGlue/Owned.h>
#include <BaseApi/Exception.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace Vexmor::Proc {

// Owns one scaling context. Equal source and destination sizes always use
// point sampling: nothing is resized, so any other filter only costs time.
// With threads above 1 the context converts a whole frame (Scale) in slices
// on that many threads (a learned conversion in row bands on threads the
// context keeps); every slice gives the same bytes as one thread would.
class SafeSwsContext {
public:
    // The arguments of the creation that failed, as the caller passed them.
    class Exception : public Vexmor::Exception {
    public:
        Exception(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth, int dstHeight,
                  AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                  const double* param);

        int m_srcWidth;
        int m_srcHeight;
        AVPixelFormat m_srcFormat;
        SwsFilter* m_srcFilter;
        int m_dstWidth;
        int m_dstHeight;
        AVPixelFormat m_dstFormat;
        SwsFilter* m_dstFilter;
        int m_flags;
        const double* m_param;
    };

    SafeSwsContext() = default;
    SafeSwsContext(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth, int dstHeight,
                   AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                   const double* param, int threads = 1);
    ~SafeSwsContext();

    SafeSwsContext(const SafeSwsContext&) = delete;
    SafeSwsContext& operator=(const SafeSwsContext&) = delete;

    void swap(SafeSwsContext& other) noexcept;
    void reset();
    SwsContext* get() const { return m_context; }
    explicit operator bool() const { return m_context != nullptr; }
    // Converts all of source into destination's planes (on the context's
    // threads); source must be reference counted. False when libswscale fails.
    bool Scale(const AVFrame& source, AVFrame& destination) const;
    // As Scale, but a learned conversion runs on the calling thread alone.
    bool ScaleOnCallingThread(const AVFrame& source, AVFrame& destination) const;
    // Whether ScaleOnCallingThread may convert several pictures at once: a
    // learned conversion keeps no state, libswscale's context does.
    bool ScalesConcurrently() const { return m_learned != nullptr; }
    // The thread count the context was made for.
    int Threads() const { return m_threads; }

private:
    bool ScaleLearned(const AVFrame& source, AVFrame& destination) const;

    SwsContext* m_context = nullptr;
    int m_threads = 1;
    // Gives libswscale's bytes faster, for the conversions it covers; empty for the others.
    std::unique_ptr<LearnedConversion> m_learned;
    // The learned conversion's bands on the context's thread count; empty for one thread.
    std::unique_ptr<BandWorkers> m_bands;
};

using SafeCodecContext = std::unique_ptr<AVCodecContext, Vexmor::CodecContextDeleter>;
using SafeFrame = std::unique_ptr<AVFrame, Vexmor::FrameDeleter>;
using SafePacket = std::unique_ptr<AVPacket, Vexmor::PacketDeleter>;
using SafeBufferRef = std::unique_ptr<AVBufferRef, Vexmor::BufferRefDeleter>;

// Memory from av_malloc, until it is handed to an FFmpeg structure that frees it.
using SafeAvBuffer = std::unique_ptr<std::uint8_t, Vexmor::AvFreeDeleter>;

// A decoded subtitle; whatever it still holds is freed with it.
class SafeSubtitle {
public:
    SafeSubtitle() = default;
    ~SafeSubtitle() { avsubtitle_free(&m_subtitle); }
    SafeSubtitle(const SafeSubtitle&) = delete;
    SafeSubtitle& operator=(const SafeSubtitle&) = delete;

    AVSubtitle& operator*() { return m_subtitle; }
    AVSubtitle* get() { return &m_subtitle; }

private:
    AVSubtitle m_subtitle{};
};

// Throw std::bad_alloc when FFmpeg cannot allocate.
SafeCodecContext MakeCodecContext(const AVCodec* codec = nullptr);
SafeFrame MakeFrame();
SafePacket MakePacket();

// Owns an option dictionary; FFmpeg calls that replace it take Address().
class SafeDictionary {
public:
    SafeDictionary() = default;
    ~SafeDictionary() { reset(); }

    SafeDictionary(const SafeDictionary&) = delete;
    SafeDictionary& operator=(const SafeDictionary&) = delete;

    void reset() { av_dict_free(&m_dictionary); }
    bool Has(const char* key) const { return av_dict_get(m_dictionary, key, nullptr, 0) != nullptr; }
    void Set(const char* key, const char* value);
    // Replaces the entries with a copy of other's.
    void CopyFrom(const SafeDictionary& other);

    AVDictionary* get() const { return m_dictionary; }
    AVDictionary** Address() { return &m_dictionary; }

private:
    AVDictionary* m_dictionary = nullptr;
};

// Owns one byte FIFO. The handle is never null; the FIFO functions apply to it directly.
class SafeFifoBuffer {
public:
    static constexpr int DEFAULT_SIZE = 512000;

    // Throws Core::MemoryException when the FIFO cannot be allocated.
    explicit SafeFifoBuffer(int size = DEFAULT_SIZE);
    ~SafeFifoBuffer();

    SafeFifoBuffer(const SafeFifoBuffer&) = delete;
    SafeFifoBuffer& operator=(const SafeFifoBuffer&) = delete;

    AVFifo* get() const { return m_fifo; }

private:
    AVFifo* m_fifo = nullptr;
};

// One FIFO per sample plane: the decoded samples of a packet are gathered
// here before a chunk is cut. A planar format uses one plane per channel, an
// interleaved one plane 0 only; every call names the planes in use, which then
// hold equal byte counts. Silence between the samples is held as a byte count
// only, in its place among them: its length costs no memory, and the chunk
// cutting makes silent chunks of it in the format's own zero level.
class PlaneFifoBank {
public:
    static constexpr int PLANES = 8;

    // Empties every FIFO, used or not, and forgets the silence; the memory is kept.
    void ResetAll();
    // Appends count bytes to each of the first planes FIFOs, from sources[i].
    void Write(const std::uint8_t* const sources[], int planes, int count);
    // Appends the first count bytes of each of the frame's first planes, as
    // Write does. While the FIFOs are empty the frame is only held (taken
    // over, left blank), so that a Read of exactly its samples copies them
    // once instead of twice; any other use writes it into the FIFOs first.
    void WriteFrame(AVFrame& frame, int planes, int count);
    // Appends count bytes of silence to every plane, as a count.
    void WriteSilence(std::int64_t count);
    // Bytes per plane held, silence included.
    std::int64_t Available() const;
    // Bytes of the run at the front: samples up to the next silence, or silence up to the next samples.
    std::int64_t FrontRun() const;
    bool IsFrontSilent() const;
    // Bytes of samples that plane 0 holds in memory: silence takes none.
    std::size_t SampleBytes() const;
    // Moves count bytes of each plane into destinations[i]; false when the
    // samples at the front are fewer (nothing is read then).
    bool Read(std::uint8_t* const destinations[], int planes, int count);
    // Drops count bytes from the front, samples and silence alike.
    void Drain(int planes, std::int64_t count);

private:
    struct Run {
        bool silent;
        std::int64_t bytes;
    };

    void WriteHeld();
    void AppendRun(bool silent, std::int64_t bytes);

    std::array<SafeFifoBuffer, PLANES> m_fifos;
    SafeFrame m_held;  // blank unless it holds the only samples gathered
    int m_heldPlanes = 0;
    int m_heldBytes = 0;
    // Samples and silence in their order; adjacent runs differ in kind.
    std::deque<Run> m_runs;
    std::int64_t m_available = 0;
};

}  // namespace Vexmor::Proc
