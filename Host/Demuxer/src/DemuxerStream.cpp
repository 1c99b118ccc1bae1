/*
 * Gives callers one stream of an opened file as an object of its own, while reading, queueing and
 * seeking stay in the demuxer that the file's streams share. Reads and seeks go to the demuxer
 * with the stream's index; what changes here is only the last position, the properties and two
 * flags. Stopping is undone by the next seek, closing is final. Each handle holds a reference to
 * the demuxer, so the demuxer lives at least as long as its handles.
 */
#include "DemuxerImpl.h"

#include <atomic>
#include <mutex>

#include <BaseApi/Property.h>

namespace Vexmor::Host {
namespace {

// One stream of a demuxer: the demuxer does the reading, this is its handle.
class DemuxerStream final : public Proc::IStreamRaw {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    DemuxerStream(boost::intrusive_ptr<DemuxerImpl> demuxer, unsigned index)
        : m_demuxer(std::move(demuxer)), m_index(index), m_info(m_demuxer->GetStreamInfo(index)),
          m_format(m_demuxer->MakeFormatCodec(index)) {}

    ~DemuxerStream() override { Close(); }

    boost::intrusive_ptr<const Proc::IDataPacket> ReadPacket() override { return ReadItem(); }
    boost::intrusive_ptr<Proc::IData> Read() override { return ReadItem(); }
    MediaType GetMediaType() const override { return m_info.type; }
    // Asked of the demuxer each time, not taken from the copied m_info: joins learned while
    // reading can move the stream's end.
    std::int64_t GetDuration() const override { return m_demuxer->GetStreamDuration(m_index); }

    std::int64_t GetPosition() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_position;
    }

    // The demuxer is called without this lock held, so GetPosition need not wait for the file to
    // move. The target stands as the position until a packet with a time is read.
    void Seek(std::int64_t position, boost::intrusive_ptr<Proc::IStream> /*requester*/) override {
        if (m_closed) return;
        m_demuxer->Seek(m_index, position);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_position = position;
        m_stopped = false;
    }

    bool CompleteSeek() override { return true; }
    Core::Property ParentQuery(const Core::Property& /*query*/) override { return Core::Property(); }

    void SetProperties(const Core::Property& properties) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_properties = properties;
    }
    Core::Property GetProperties() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_properties;
    }

    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodecBase() override { return m_format; }

    Core::Property GetStatistic() override {
        const StreamCounters counters = m_demuxer->GetCounters(m_index);
        const std::string& path = m_demuxer->GetPath();
        // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
        const std::string fileName = path.substr(path.find_last_of('/') + 1);
        Core::Property statistics = Core::MakeStatistics(
            "Demuxer stream " + std::to_string(m_index) + " (" + m_info.codec + ") of " + fileName, 0,
            static_cast<unsigned>(counters.delivered));
        statistics.SetChild("Packets read", static_cast<std::int64_t>(counters.delivered));
        statistics.SetChild("Packets dropped", static_cast<std::int64_t>(counters.dropped));
        statistics.SetChild("Packets queued", static_cast<std::int64_t>(counters.queuedPackets));
        statistics.SetChild("Bytes queued", static_cast<std::int64_t>(counters.queuedBytes));
        statistics.SetChild("Discontinuities joined", static_cast<std::int64_t>(counters.joins));
        statistics.SetChild("Times moved at joins (us)", counters.joinShift);
        return statistics;
    }

    void Stop() override { m_stopped = true; }
    bool IsStopped() const override { return m_stopped; }

    void Close() override {
        // The exchange lets one call through, so the destructor's Close after an explicit one does
        // nothing.
        if (m_closed.exchange(true)) return;
        m_demuxer->CloseStream(m_index);
    }

private:
    // Null once stopped or closed, without asking the demuxer; a packet without a time leaves the
    // position as it was.
    boost::intrusive_ptr<Proc::IDataPacket> ReadItem() {
        if (m_stopped || m_closed) return nullptr;
        boost::intrusive_ptr<Proc::IDataPacket> packet = m_demuxer->ReadPacket(m_index);
        if (packet && packet->GetTime() != INT64_MIN) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_position = packet->GetTime();
        }
        return packet;
    }

    // Must stay declared before m_info and m_format: their initialisers call through it, when the
    // constructor's parameter is already moved from.
    const boost::intrusive_ptr<DemuxerImpl> m_demuxer;
    const unsigned m_index;
    const StreamInfo m_info;
    const boost::intrusive_ptr<Conf::IFormatCodec> m_format;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_closed{false};
    mutable std::mutex m_mutex;
    std::int64_t m_position = 0;
    Core::Property m_properties;
};

}  // namespace

boost::intrusive_ptr<Proc::IStreamRaw> CreateDemuxerStream(const boost::intrusive_ptr<DemuxerImpl>& demuxer,
                                                          unsigned index) {
    return new DemuxerStream(demuxer, index);
}

}  // namespace Vexmor::Host
