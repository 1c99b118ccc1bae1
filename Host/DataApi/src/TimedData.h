/*
 * Gives the packet, subtitle and video items their shared time and duration. Subclasses may set
 * both fields directly, and an item that sets neither has no time and no duration.
 */
#pragma once

#include <cstdint>

#include <DataApi/TimeArithmetic.h>

namespace Vexmor::Proc {

// The time and duration every data item carries; INT64_MIN means none.
template <class Interface>
class TimedData : public Interface {
public:
    std::int64_t GetTime() const override { return m_time; }
    void SetTime(std::int64_t time) override { m_time = time; }
    std::int64_t GetDuration() const override { return m_duration; }
    void SetDuration(std::int64_t duration) override { m_duration = duration; }
    // Moves the start without moving the end: time 1000 and duration 400 cut by 100 become 1100
    // and 300.
    void CutBegin(std::int64_t d) override {
        m_time = TimeAfter(m_time, d);
        m_duration = TimeDifference(m_duration, d);
    }

protected:
    std::int64_t m_time = INT64_MIN;
    std::int64_t m_duration = INT64_MIN;
};

}  // namespace Vexmor::Proc
