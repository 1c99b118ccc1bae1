#include <DataApi/DataFF.h>

#include <memory>
#include <new>

namespace Vexmor::Proc {
namespace {

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

class DataPacket final : public IDataPacket {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    DataPacket(AVPacket* packet, std::int64_t time, std::int64_t decodeTime, std::int64_t duration, bool keyFrame)
        : m_packet(av_packet_alloc()), m_time(time), m_decodeTime(decodeTime), m_duration(duration),
          m_keyFrame(keyFrame) {
        if (!m_packet) throw std::bad_alloc();
        av_packet_move_ref(m_packet.get(), packet);
    }

    std::int64_t GetTime() const override { return m_time; }
    void SetTime(std::int64_t time) override { m_time = time; }
    std::int64_t GetDuration() const override { return m_duration; }
    void SetDuration(std::int64_t duration) override { m_duration = duration; }
    void CutBegin(std::int64_t d) override {
        if (m_time != INT64_MIN) m_time += d;
        if (m_duration != INT64_MIN) m_duration -= d;
    }
    std::int64_t GetDecodeTime() const override { return m_decodeTime; }
    bool IsKeyFrame() const override { return m_keyFrame; }
    const AVPacket* GetAVPacket() const override { return m_packet.get(); }

private:
    std::unique_ptr<AVPacket, PacketDeleter> m_packet;
    std::int64_t m_time;
    std::int64_t m_decodeTime;
    std::int64_t m_duration;
    bool m_keyFrame;
};

}  // namespace

boost::intrusive_ptr<IDataPacket> DataPacketFF::Create(AVPacket* packet, std::int64_t time, std::int64_t decodeTime,
                                                       std::int64_t duration, bool keyFrame) {
    return new DataPacket(packet, time, decodeTime, duration, keyFrame);
}

}  // namespace Vexmor::Proc
