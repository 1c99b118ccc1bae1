/*
 * Gives FFmpeg objects a single owner by pairing std::unique_ptr with a stateless deleter for each
 * type, so leaving a scope by return or exception releases them. The unique_ptr calls its deleter
 * only for a non-null pointer.
 */
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace Vexmor {

// Owners of FFmpeg objects for the host's code: each frees its object once.
struct FrameDeleter {
    // FFmpeg's call wants the address of a pointer so it can null it; here that clears just the
    // deleter's own parameter.
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct DictionaryDeleter {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
struct AvFreeDeleter {
    void operator()(void* memory) const { av_free(memory); }
};
// Drops one reference; the underlying data lives on while other references to it remain.
struct BufferRefDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
struct SwsContextDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using OwnedFrame = std::unique_ptr<AVFrame, FrameDeleter>;
using OwnedPacket = std::unique_ptr<AVPacket, PacketDeleter>;
using OwnedCodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using OwnedDictionary = std::unique_ptr<AVDictionary, DictionaryDeleter>;
using OwnedBufferRef = std::unique_ptr<AVBufferRef, BufferRefDeleter>;
using OwnedSwsContext = std::unique_ptr<SwsContext, SwsContextDeleter>;

}  // namespace Vexmor
