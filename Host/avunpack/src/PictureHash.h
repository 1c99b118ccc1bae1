#pragma once

#include <string>

extern "C" {
struct AVFrame;
}

namespace Vexmor::Host {

// MD5 of the picture's planes written row by row without padding, in plane
// order: the bytes a raw-video file of the picture would hold.
std::string PictureMd5(const AVFrame& frame);

// Whether two pictures of the same format and size have the same pixels.
bool SamePixels(const AVFrame& a, const AVFrame& b);

}  // namespace Vexmor::Host
