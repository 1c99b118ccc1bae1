#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include <StreamApi/Data.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Vexmor::Proc {

class DataVideoFF {
public:
    // A new picture with planes of its own.
    static boost::intrusive_ptr<IDataVideo> Create(PixFmt format, unsigned width, unsigned height,
                                                   unsigned aspectNum, unsigned aspectDen);
    // A new picture holding a copy of the given planes.
    static boost::intrusive_ptr<IDataVideo> Create(PixFmt format, unsigned width, unsigned height,
                                                   unsigned aspectNum, unsigned aspectDen,
                                                   const std::uint8_t* const planes[],
                                                   const int lineSizes[]);
    // A picture that shares the frame's buffers (the frame keeps its own
    // reference); rows must lie top-down. Its planes are read only while
    // shared, as FFmpeg's are: a writer calls av_frame_make_writable first.
    static boost::intrusive_ptr<IDataVideo> CreateReferencing(const AVFrame* frame, PixFmt format);

    struct BufferCounts {
        std::size_t live;   // picture buffers in use
        std::size_t spare;  // released ones kept for reuse
    };
    static BufferCounts PictureBufferCounts();
};

class DataAudioFF {
public:
    // Room for count samples per plane, planar or packed as info says.
    static boost::intrusive_ptr<IDataAudio> CreateBySampleCount(const Conf::SampleInfo& info, int count);
    // The same room, not cleared first: for a caller that writes every byte of
    // every plane before the chunk is read (zeroing is a tenth of a decoder's work).
    static boost::intrusive_ptr<IDataAudio> CreateToFill(const Conf::SampleInfo& info, int count);
};

class DataSubtitleFF {
public:
    // Takes over the subtitle's rectangles (subtitle is left without them) and frees them once.
    static boost::intrusive_ptr<IDataSubtitle> Create(AVSubtitle& subtitle);
};

class DataPacketFF {
public:
    // Takes over the packet's reference (packet is left blank). Times in microseconds.
    static boost::intrusive_ptr<IDataPacket> Create(AVPacket* packet, std::int64_t time,
                                                    std::int64_t decodeTime, std::int64_t duration,
                                                    bool keyFrame);
};

}  // namespace Vexmor::Proc
