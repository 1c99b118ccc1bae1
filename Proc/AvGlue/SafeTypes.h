#pragma once

#include <memory>

#include <BaseApi/Exception.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace Vexmor::Proc {

// Owns one scaling context. Equal source and destination sizes always use
// point sampling: nothing is resized, so any other filter only costs time.
// With threads above 1 the context converts a whole frame (Scale) in slices
// on that many threads; every slice gives the same bytes as one thread would.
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

private:
    SwsContext* m_context = nullptr;
};

namespace Detail {
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
}  // namespace Detail

using SafeCodecContext = std::unique_ptr<AVCodecContext, Detail::CodecContextDeleter>;
using SafeFrame = std::unique_ptr<AVFrame, Detail::FrameDeleter>;
using SafePacket = std::unique_ptr<AVPacket, Detail::PacketDeleter>;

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

}  // namespace Vexmor::Proc
