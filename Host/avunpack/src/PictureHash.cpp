/*
 * Reduces a decoded picture to an MD5 text, or compares two pictures, by the bytes that hold
 * pixels. Both functions walk the planes row by row with the sizes ShapeOf gives. They step by the
 * frame's linesize but read only rowBytes, so row padding never counts.
 */
#include "PictureHash.h"

#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace Vexmor::Host {
namespace {

struct PlaneShape {
    int rowBytes;
    int rows;
};

// Planes 1 and 2 have their height divided by the chroma shift, rounded up so that an odd height
// keeps its last row: 4:2:0 at height 1081 gives 541 rows. The other planes keep the full height.
PlaneShape ShapeOf(const AVFrame& frame, int plane) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const bool chroma = plane == 1 || plane == 2;
    const int rows = chroma ? AV_CEIL_RSHIFT(frame.height, descriptor->log2_chroma_h) : frame.height;
    return {av_image_get_linesize(format, frame.width, plane), rows};
}

struct Md5Deleter {
    void operator()(AVMD5* md5) const { av_free(md5); }
};

}  // namespace

std::string PictureMd5(const AVFrame& frame) {
    std::unique_ptr<AVMD5, Md5Deleter> md5(av_md5_alloc());
    av_md5_init(md5.get());
    const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(frame.format));
    for (int plane = 0; plane < planes; ++plane) {
        const PlaneShape shape = ShapeOf(frame, plane);
        for (int row = 0; row < shape.rows; ++row) {
            av_md5_update(md5.get(), frame.data[plane] + static_cast<std::ptrdiff_t>(row) * frame.linesize[plane],
                          static_cast<size_t>(shape.rowBytes));
        }
    }
    unsigned char digest[16];
    av_md5_final(md5.get(), digest);
    char text[33];
    // Each call writes two digits and a NUL that the next call overwrites; the last NUL lands in
    // text[32], hence the 33 bytes.
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return std::string(text, 32);
}

bool SamePixels(const AVFrame& a, const AVFrame& b) {
    if (a.format != b.format || a.width != b.width || a.height != b.height) return false;
    const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(a.format));
    for (int plane = 0; plane < planes; ++plane) {
        // One shape serves both pictures, as format, width and height were found equal above; the
        // linesizes may differ, so each side steps by its own.
        const PlaneShape shape = ShapeOf(a, plane);
        for (int row = 0; row < shape.rows; ++row) {
            if (std::memcmp(a.data[plane] + static_cast<std::ptrdiff_t>(row) * a.linesize[plane],
                            b.data[plane] + static_cast<std::ptrdiff_t>(row) * b.linesize[plane],
                            static_cast<size_t>(shape.rowBytes)) != 0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace Vexmor::Host
