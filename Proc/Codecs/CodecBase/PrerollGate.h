#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include <boost/intrusive_ptr.hpp>

#include <StreamApi/Data.h>
#include <Timeline.h>

namespace Vexmor::Proc::Codec {

// After a seek, the packets a decoder is given must not depend on where the
// parent landed: a landing further back for another stream's sake (a video's
// key frame) would run the codec's state through more packets than a seek of
// the stream alone, and change its output. From the packets read after a
// seek to `from`, the decoder gets the last one stamped at or before it (with
// the packets without a time that follow it) and everything after; and
// everything from a packet that changes the stream's format (a chained
// link's headers), which the packets after it need.
class PrerollGate {
public:
    using PacketPtr = boost::intrusive_ptr<const IDataPacket>;

    // NO_TIME: every packet passes, as after no seek.
    void StartAt(std::int64_t from) {
        m_from = from;
        m_held.clear();
        m_endHeld = false;
        m_passing = from == NO_TIME;
    }

    // The next packet for the decoder; read() gives the parent's next one
    // (empty at the end), changesFormat(packet) whether the packets after it
    // need it.
    template <class Read, class ChangesFormat>
    PacketPtr Next(Read&& read, ChangesFormat&& changesFormat) {
        if (!m_passing) HoldUpToTheFirstAfter(read, changesFormat);
        if (!m_held.empty()) {
            PacketPtr packet = m_held.front();
            m_held.pop_front();
            return packet;
        }
        if (m_endHeld) {
            m_endHeld = false;
            return PacketPtr();
        }
        return read();
    }

private:
    // Packets without a time hold up no decision for longer than this: a
    // stream without times is passed on as the parent gives it.
    static constexpr std::size_t MAX_HELD = 64;

    template <class Read, class ChangesFormat>
    void HoldUpToTheFirstAfter(Read& read, ChangesFormat& changesFormat) {
        m_passing = true;
        for (;;) {
            PacketPtr packet = read();
            if (!packet) {
                m_endHeld = true;
                return;
            }
            const std::int64_t time = packet->GetTime();
            const bool barrier = changesFormat(*packet);
            if (time != NO_TIME && time <= m_from && !barrier) m_held.clear();
            m_held.push_back(std::move(packet));
            if (barrier || (time != NO_TIME && time > m_from) || m_held.size() >= MAX_HELD) return;
        }
    }

    std::int64_t m_from = NO_TIME;
    bool m_passing = true;
    bool m_endHeld = false;
    std::deque<PacketPtr> m_held;
};

}  // namespace Vexmor::Proc::Codec
