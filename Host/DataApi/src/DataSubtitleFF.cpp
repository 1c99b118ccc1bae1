#include <DataApi/DataFF.h>

#include <BaseApi/Exception.h>

namespace Vexmor::Proc {
namespace {

class DataSubtitle final : public IDataSubtitle {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    explicit DataSubtitle(AVSubtitle& subtitle) : m_subtitle(subtitle) {
        // The rectangles now belong to this item alone.
        subtitle.num_rects = 0;
        subtitle.rects = nullptr;
        if (m_subtitle.pts != AV_NOPTS_VALUE) {
            m_time = m_subtitle.pts + static_cast<std::int64_t>(m_subtitle.start_display_time) * 1000;
        }
        if (m_subtitle.end_display_time >= m_subtitle.start_display_time) {
            m_duration =
                static_cast<std::int64_t>(m_subtitle.end_display_time - m_subtitle.start_display_time) * 1000;
        }
    }
    DataSubtitle(const DataSubtitle&) = delete;
    DataSubtitle& operator=(const DataSubtitle&) = delete;
    ~DataSubtitle() override { avsubtitle_free(&m_subtitle); }

    std::int64_t GetTime() const override { return m_time; }
    void SetTime(std::int64_t time) override { m_time = time; }
    std::int64_t GetDuration() const override { return m_duration; }
    void SetDuration(std::int64_t duration) override { m_duration = duration; }
    void CutBegin(std::int64_t d) override {
        if (m_time != INT64_MIN) m_time += d;
        if (m_duration != INT64_MIN) m_duration -= d;
    }

    const AVSubtitle& GetSubtitle() const override { return m_subtitle; }

private:
    AVSubtitle m_subtitle;
    std::int64_t m_time = INT64_MIN;
    std::int64_t m_duration = INT64_MIN;
};

}  // namespace

boost::intrusive_ptr<IDataSubtitle> DataSubtitleFF::Create(AVSubtitle& subtitle) {
    if (subtitle.num_rects > 0 && !subtitle.rects) VEXMOR_HOST_THROW("DataSubtitleFF: subtitle has rectangles but no list");
    return new DataSubtitle(subtitle);
}

}  // namespace Vexmor::Proc
