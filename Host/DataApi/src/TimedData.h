#pragma once

#include <cstdint>

namespace Vexmor::Proc {

// The time and duration every data item carries; INT64_MIN means none.
template <class Interface>
class TimedData : public Interface {
public:
    std::int64_t GetTime() const override { return m_time; }
    void SetTime(std::int64_t time) override { m_time = time; }
    std::int64_t GetDuration() const override { return m_duration; }
    void SetDuration(std::int64_t duration) override { m_duration = duration; }
    void CutBegin(std::int64_t d) override {
        if (m_time != INT64_MIN) m_time += d;
        if (m_duration != INT64_MIN) m_duration -= d;
    }

protected:
    std::int64_t m_time = INT64_MIN;
    std::int64_t m_duration = INT64_MIN;
};

}  // namespace Vexmor::Proc
