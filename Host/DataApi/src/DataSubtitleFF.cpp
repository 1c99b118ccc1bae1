/*
 * Turns a decoded AVSubtitle into a timed host item that owns its rectangles. Create checks the
 * list, the constructor copies the struct and empties the caller's, and the destructor frees what
 * was taken.
 */
#include <DataApi/DataFF.h>

#include <BaseApi/Exception.h>

#include "TimedData.h"

namespace Vexmor::Proc {
namespace {

class DataSubtitle final : public TimedData<IDataSubtitle> {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    explicit DataSubtitle(AVSubtitle& subtitle) : m_subtitle(subtitle) {
        // The rectangles now belong to this item alone.
        subtitle.num_rects = 0;
        subtitle.rects = nullptr;
        // AV_NOPTS_VALUE is NO_TIME: an item without pts has no time.
        m_time = TimeAfter(m_subtitle.pts, static_cast<std::int64_t>(m_subtitle.start_display_time) * 1000);
        // Both times are unsigned, so an end before the start would wrap to a huge length; the
        // duration then stays none. Display times of 200 and 1700 ms give 1,500,000 us.
        if (m_subtitle.end_display_time >= m_subtitle.start_display_time) {
            m_duration =
                static_cast<std::int64_t>(m_subtitle.end_display_time - m_subtitle.start_display_time) * 1000;
        }
    }
    // A copy would point at the same rectangles and free them twice.
    DataSubtitle(const DataSubtitle&) = delete;
    DataSubtitle& operator=(const DataSubtitle&) = delete;
    ~DataSubtitle() override { avsubtitle_free(&m_subtitle); }

    const AVSubtitle& GetSubtitle() const override { return m_subtitle; }

private:
    AVSubtitle m_subtitle;
};

}  // namespace

boost::intrusive_ptr<IDataSubtitle> DataSubtitleFF::Create(AVSubtitle& subtitle) {
    if (subtitle.num_rects > 0 && !subtitle.rects) VEXMOR_HOST_THROW("DataSubtitleFF: subtitle has rectangles but no list");
    return new DataSubtitle(subtitle);
}

}  // namespace Vexmor::Proc
