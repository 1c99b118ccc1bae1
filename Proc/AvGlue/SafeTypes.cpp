#include <AvGlue/SafeTypes.h>

#include <new>
#include <utility>

#include <Exceptions.h>

namespace Vexmor::Proc {

SafeSwsContext::Exception::Exception(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth,
                                     int dstHeight, AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter,
                                     SwsFilter* dstFilter, const double* param)
    : m_srcWidth(srcWidth), m_srcHeight(srcHeight), m_srcFormat(srcFormat), m_srcFilter(srcFilter),
      m_dstWidth(dstWidth), m_dstHeight(dstHeight), m_dstFormat(dstFormat), m_dstFilter(dstFilter),
      m_flags(flags), m_param(param) {}

SafeSwsContext::SafeSwsContext(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth, int dstHeight,
                               AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                               const double* param) {
    const bool sameSize = srcWidth == dstWidth && srcHeight == dstHeight;
    // libswscale asserts (aborts) on some formats it cannot convert, such as
    // AV_PIX_FMT_NONE, instead of failing: those are refused here.
    const bool convertible = sws_isSupportedInput(srcFormat) > 0 && sws_isSupportedOutput(dstFormat) > 0;
    if (convertible)
        m_context = sws_getContext(srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat,
                               sameSize ? SWS_POINT : flags, srcFilter, dstFilter, param);
    if (!m_context) {
        THROW_EXCEPTION(Exception(srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat, flags, srcFilter,
                                  dstFilter, param)
                        << TagDescription("Can't create transformation"));
    }
}

SafeSwsContext::~SafeSwsContext() { reset(); }

void SafeSwsContext::swap(SafeSwsContext& other) noexcept { std::swap(m_context, other.m_context); }

void SafeSwsContext::reset() {
    if (m_context) sws_freeContext(m_context);
    m_context = nullptr;
}

SafeCodecContext MakeCodecContext(const AVCodec* codec) {
    SafeCodecContext context(avcodec_alloc_context3(codec));
    if (!context) throw std::bad_alloc();
    return context;
}

SafeFrame MakeFrame() {
    SafeFrame frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    return frame;
}

SafePacket MakePacket() {
    SafePacket packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    return packet;
}

void SafeDictionary::CopyFrom(const SafeDictionary& other) {
    reset();
    if (av_dict_copy(&m_dictionary, other.m_dictionary, 0) < 0) throw std::bad_alloc();
}

void SafeDictionary::Set(const char* key, const char* value) {
    if (av_dict_set(&m_dictionary, key, value, 0) < 0) throw std::bad_alloc();
}

}  // namespace Vexmor::Proc
