#pragma once

#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include <BaseApi/RefCount.h>
#include <FormatApi/Types.h>

extern "C" {
struct AVFrame;
struct AVPacket;
struct AVSubtitle;
}

namespace Vexmor::Proc {

// Times and durations are microseconds; INT64_MIN means none.
class IData : public virtual IRefCountable {
public:
    virtual std::int64_t GetTime() const = 0;
    virtual void SetTime(std::int64_t time) = 0;
    virtual std::int64_t GetDuration() const = 0;
    virtual void SetDuration(std::int64_t duration) = 0;
    // The item then starts d later and lasts d less.
    virtual void CutBegin(std::int64_t d) = 0;
};

class IDataPacket : public virtual IData {
public:
    virtual std::int64_t GetDecodeTime() const = 0;
    virtual bool IsKeyFrame() const = 0;
    // The compressed data, read only; its own times are in the stream's time base.
    virtual const AVPacket* GetAVPacket() const = 0;
};

class IDataVideo : public virtual IData {
public:
    virtual PixFmt GetPixelFormat() const = 0;
    virtual unsigned GetWidth() const = 0;
    virtual unsigned GetHeight() const = 0;
    // The picture's own frame: planes, line sizes, aspect and field order.
    virtual AVFrame* GetAVFrame() = 0;
    virtual const AVFrame* GetAVFrame() const = 0;
    // An independent copy. With shareBuffers the copy references the same
    // planes (read only); without, it owns planes of its own.
    virtual boost::intrusive_ptr<IDataVideo> Clone(bool shareBuffers) const = 0;
};

struct AudioBuffer {
    static constexpr int MAX_PLANES = 8;
    std::uint8_t* data[MAX_PLANES] = {};
    int size[MAX_PLANES] = {};  // capacity of each plane in bytes
};

class IDataAudio : public virtual IData {
public:
    virtual const Conf::SampleInfo& GetSampleInfo() const = 0;
    virtual AudioBuffer GetBuffer() const = 0;
    virtual int GetSampleCount() const = 0;
    // Shrinks the chunk to its first count samples (never grows it); the duration follows.
    virtual void SetSampleCount(int count) = 0;
    virtual void SetSilence() = 0;
};

class IDataSubtitle : public virtual IData {
public:
    virtual const AVSubtitle& GetSubtitle() const = 0;
};

}  // namespace Vexmor::Proc
