/*
 * Wraps an AVPacket, together with its times and key-frame flag, as a reference-counted host item.
 * Create moves the caller's reference into the item, so the caller's packet comes back blank and
 * must not be read for its data afterwards.
 */
#include <DataApi/DataFF.h>

#include <AvGlue/Owned.h>

#include <memory>
#include <new>

#include "TimedData.h"

namespace Vexmor::Proc {
namespace {

class DataPacket final : public TimedData<IDataPacket> {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    DataPacket(AVPacket* packet, std::int64_t time, std::int64_t decodeTime, std::int64_t duration, bool keyFrame)
        : m_packet(av_packet_alloc()), m_decodeTime(decodeTime), m_keyFrame(keyFrame) {
        m_time = time;
        m_duration = duration;
        if (!m_packet) throw std::bad_alloc();
        // The move comes after the null check, so a failed allocation leaves the caller's packet
        // still holding its data.
        av_packet_move_ref(m_packet.get(), packet);
    }

    std::int64_t GetDecodeTime() const override { return m_decodeTime; }
    bool IsKeyFrame() const override { return m_keyFrame; }
    const AVPacket* GetAVPacket() const override { return m_packet.get(); }

private:
    OwnedPacket m_packet;
    std::int64_t m_decodeTime;
    bool m_keyFrame;
};

}  // namespace

boost::intrusive_ptr<IDataPacket> DataPacketFF::Create(AVPacket* packet, std::int64_t time, std::int64_t decodeTime,
                                                       std::int64_t duration, bool keyFrame) {
    return new DataPacket(packet, time, decodeTime, duration, keyFrame);
}

}  // namespace Vexmor::Proc
