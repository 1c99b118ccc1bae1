#include <DataApi/DataFF.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include <BaseApi/Exception.h>
#include <DataApi/SampleClock.h>
#include <DataApi/TimeArithmetic.h>

extern "C" {
#include <libavutil/mem.h>
}

#include "TimedData.h"

namespace Vexmor::Proc {
namespace {

// Planes of released chunks, kept for the next chunks of the same size: a
// decoder hands out chunks of few sizes, and an aligned allocation costs more
// than filling a small chunk. Bounded in count and in plane size; chunks are
// released on any thread.
class PlanePool {
public:
    static PlanePool& Instance() {
        // Never destroyed: a chunk may be released while statics are destroyed.
        static PlanePool* const pool = new PlanePool();
        return *pool;
    }

    // A plane of exactly bytes, or nullptr when none is kept.
    std::uint8_t* Take(std::size_t bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto held = m_planes.rbegin(); held != m_planes.rend(); ++held) {
            if (held->bytes != bytes) continue;
            std::uint8_t* plane = held->plane;
            m_planes.erase(std::next(held).base());
            return plane;
        }
        return nullptr;
    }

    // The oldest plane makes room, so that a new size replaces those of an old format.
    void Give(std::uint8_t* plane, std::size_t bytes) {
        if (!plane) return;
        if (bytes > MAX_PLANE_BYTES) return av_free(plane);
        std::uint8_t* evicted = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_planes.size() == MAX_PLANES) {
                evicted = m_planes.front().plane;
                m_planes.erase(m_planes.begin());
            }
            m_planes.push_back({plane, bytes});
        }
        av_free(evicted);
    }

private:
    static constexpr std::size_t MAX_PLANES = 32;
    static constexpr std::size_t MAX_PLANE_BYTES = 128 * 1024;

    struct Held {
        std::uint8_t* plane;
        std::size_t bytes;
    };
    std::mutex m_mutex;
    std::vector<Held> m_planes;
};

struct PlaneDeleter {
    std::size_t bytes = 0;
    void operator()(std::uint8_t* plane) const { PlanePool::Instance().Give(plane, bytes); }
};
using PlanePtr = std::unique_ptr<std::uint8_t, PlaneDeleter>;

// bytes of room, cleared or not (for a caller that fills them all).
PlanePtr ClearedPlane(std::size_t bytes) {
    if (std::uint8_t* plane = PlanePool::Instance().Take(bytes)) {
        std::memset(plane, 0, bytes);
        return PlanePtr(plane, PlaneDeleter{bytes});
    }
    return PlanePtr(static_cast<std::uint8_t*>(av_mallocz(bytes)), PlaneDeleter{bytes});
}

PlanePtr UnclearedPlane(std::size_t bytes) {
    if (std::uint8_t* plane = PlanePool::Instance().Take(bytes)) return PlanePtr(plane, PlaneDeleter{bytes});
    return PlanePtr(static_cast<std::uint8_t*>(av_malloc(bytes)), PlaneDeleter{bytes});
}

void CheckSampleInfo(const Conf::SampleInfo& info, int count) {
    // Interleaved samples take one plane whatever the channel count; planar ones one plane each.
    if (info.channels <= 0 || info.PlaneCount() > AudioBuffer::MAX_PLANES) {
        VEXMOR_HOST_THROW("DataAudioFF: unsupported channel count " + std::to_string(info.channels));
    }
    if (info.sampleRate <= 0) VEXMOR_HOST_THROW("DataAudioFF: invalid sample rate " + std::to_string(info.sampleRate));
    if (info.BytesPerSample() <= 0) {
        VEXMOR_HOST_THROW("DataAudioFF: unsupported sample format " + std::to_string(static_cast<int>(info.format)));
    }
    if (count < 0 || static_cast<std::int64_t>(count) * info.BytesPerPlaneSample() > INT_MAX) {
        VEXMOR_HOST_THROW("DataAudioFF: invalid sample count " + std::to_string(count));
    }
}

class DataAudio final : public TimedData<IDataAudio> {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    // allocate: ClearedPlane, or UnclearedPlane for planes the caller fills whole.
    DataAudio(const Conf::SampleInfo& info, int count, PlanePtr (*allocate)(std::size_t))
        : m_info(info), m_count(count), m_planeBytes(count * info.BytesPerPlaneSample()) {
        for (int plane = 0; plane < m_info.PlaneCount(); ++plane) {
            // One spare byte keeps an empty chunk's planes valid pointers.
            m_planes[plane] = allocate(static_cast<std::size_t>(m_planeBytes) + 1);
            if (!m_planes[plane]) BOOST_THROW_EXCEPTION(Core::MemoryException("Unable to allocate memory", m_planeBytes));
        }
        m_duration = SampleDuration(m_count, m_info.sampleRate);
    }

    void CutBegin(std::int64_t d) override {
        if (d <= 0) return;
        const std::int64_t drop = std::min<std::int64_t>(
            SamplesIn(d, m_info.sampleRate), m_count);
        const int bytesPerSample = m_info.BytesPerPlaneSample();
        const std::size_t keptBytes = static_cast<std::size_t>(m_count - drop) * bytesPerSample;
        for (int plane = 0; plane < m_info.PlaneCount(); ++plane) {
            std::uint8_t* data = m_planes[plane].get();
            std::memmove(data, data + drop * bytesPerSample, keptBytes);
        }
        m_count -= static_cast<int>(drop);
        m_time = TimeAfter(m_time, d);
        m_duration = SampleDuration(m_count, m_info.sampleRate);
    }

    const Conf::SampleInfo& GetSampleInfo() const override { return m_info; }

    AudioBuffer GetBuffer() const override {
        AudioBuffer buffer;
        for (int plane = 0; plane < m_info.PlaneCount(); ++plane) {
            buffer.data[plane] = m_planes[plane].get();
            buffer.size[plane] = m_planeBytes;
        }
        return buffer;
    }

    int GetSampleCount() const override { return m_count; }

    void SetSampleCount(int count) override {
        if (count < 0) VEXMOR_HOST_THROW("DataAudioFF: negative sample count " + std::to_string(count));
        if (count >= m_count) return;
        m_count = count;
        m_duration = SampleDuration(m_count, m_info.sampleRate);
    }

    void SetSilence() override {
        // Unsigned 8-bit audio is centred on 0x80; every other format on zero.
        const bool unsignedSamples = m_info.format == SAMPLE_FMT_U8 || m_info.format == SAMPLE_FMT_U8P;
        for (int plane = 0; plane < m_info.PlaneCount(); ++plane) {
            std::memset(m_planes[plane].get(), unsignedSamples ? 0x80 : 0, static_cast<std::size_t>(m_planeBytes));
        }
    }

private:
    Conf::SampleInfo m_info;
    int m_count;
    int m_planeBytes;
    PlanePtr m_planes[AudioBuffer::MAX_PLANES];
};

}  // namespace

boost::intrusive_ptr<IDataAudio> DataAudioFF::CreateBySampleCount(const Conf::SampleInfo& info, int count) {
    CheckSampleInfo(info, count);
    return new DataAudio(info, count, &ClearedPlane);
}

boost::intrusive_ptr<IDataAudio> DataAudioFF::CreateToFill(const Conf::SampleInfo& info, int count) {
    CheckSampleInfo(info, count);
    return new DataAudio(info, count, &UnclearedPlane);
}

}  // namespace Vexmor::Proc
