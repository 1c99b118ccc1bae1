#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <BaseApi/Property.h>
#include <Timeline.h>

namespace Vexmor::Proc::Codec {

// What a stream decoder did to the timeline of its stream: for each event a
// count of items and their total duration in microseconds. Shared by the
// stream layer and the decoders of every kind; reported in the stream's
// statistics record under "Timeline". Locked on its own: the host asks for
// statistics while another thread reads, without the stream's lock.
class TimelineReport {
public:
    // One more item of that event, lasting duration.
    void Count(const std::string& event, std::int64_t duration = 0) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        Entry& entry = Find(event);
        entry.count += 1;
        // Saturated: durations of pictures held over huge gaps can sum past int64.
        entry.duration = TimeAfter(entry.duration, duration > 0 ? duration : 0);
    }

    // The last item of that event lasts duration longer (one event that grows).
    void Lengthen(const std::string& event, std::int64_t duration) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        Entry& entry = Find(event);
        entry.duration = TimeAfter(entry.duration, duration > 0 ? duration : 0);
    }

    // "Timeline" with a child per event, "<event>" the count and
    // "<event> duration" the duration, in the order the events first came.
    Core::Property ToProperty() const {
        Core::Property timeline("Timeline");
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const Entry& entry : m_entries) {
            timeline.SetChild(entry.event, entry.count);
            timeline.SetChild(entry.event + " duration", entry.duration);
        }
        return timeline;
    }

private:
    struct Entry {
        std::string event;
        std::int64_t count = 0;
        std::int64_t duration = 0;
    };

    Entry& Find(const std::string& event) {
        for (Entry& entry : m_entries) {
            if (entry.event == event) return entry;
        }
        m_entries.push_back(Entry{event});
        return m_entries.back();
    }

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// The events of the shared layers.
namespace TimelineEvent {
// Fillers delivered before an item that starts later than expected: at the
// start, after a seek, after a gap too long for the decoder (stream layer;
// repeated pictures for video, silence for audio).
constexpr const char* FILLERS = "Fillers before late items";
// Pictures shown on over a gap in the times, for the gap's length (video).
constexpr const char* HELD_OVER_GAPS = "Pictures held over gaps";
// Pictures whose times jumped ahead of the stream and back, placed in their
// order between the pictures around them, for the time they got (video).
constexpr const char* PLACED_BETWEEN_NEIGHBOURS = "Pictures out of time placed between neighbours";
// The last picture repeated up to the end of the stream (video).
constexpr const char* REPEATED_AT_END = "Pictures repeated at end";
// Pictures that end before the window start, as after a seek (video).
constexpr const char* DROPPED_BEFORE_WINDOW = "Pictures dropped before window";
// Pictures whose time does not advance past the one before (video).
constexpr const char* DROPPED_WITHOUT_DURATION = "Pictures dropped without duration";
// Silence written into a gap between packets (audio).
constexpr const char* SILENCE_IN_GAPS = "Silence in gaps";
// Silence up to the end of the stream after the last samples (audio).
constexpr const char* SILENCE_AT_END = "Silence at end";
// A stated end that decoded items ran past, moved to their end: once, lasting every extension (audio, video).
constexpr const char* STATED_END_EXTENDED = "Stated end extended to the data";
// A stated end too far beyond the data to fill up to: once, lasting what was not filled (audio).
constexpr const char* STATED_END_NOT_FILLED = "Stated end beyond the data not filled";
// Packets whose times jumped off the clock and the packets after them returned
// from: their samples go onto the clock (audio); the duration is how far they were off.
constexpr const char* OUTLIERS_HELD = "Audio packets off the clock held";
// Times that went back by more than the sync tolerance and stayed there, as
// where a stretch repeats: the packets from there on are placed behind the
// clock, their samples played after what was played (audio); the duration is
// how far the times went back.
constexpr const char* JUMPS_BACK_PLACED_BEHIND = "Audio jumps back placed behind the clock";
// Times that leapt further ahead than a gap is filled (two minutes), as a
// damaged stamp or time base makes them: the packets from there on follow
// the clock without silence (audio); the duration is how far the times leapt.
constexpr const char* LEAPS_CLOSED = "Audio leaps too long to fill closed";
// Packets that start too early, overlapping what was decoded before (audio).
constexpr const char* PACKETS_DROPPED_EARLY = "Audio packets dropped early";
// Audio cut off before the window start, as after a seek: the cuts, and how long they lasted.
constexpr const char* SAMPLES_BEFORE_WINDOW = "Audio cut before window";
// Subtitles shown only before the window start, as after a seek (subtitles).
constexpr const char* SUBTITLES_BEFORE_WINDOW = "Subtitles dropped before window";
// Subtitles that start before one already handed out, as in damaged files (subtitles).
constexpr const char* SUBTITLES_OUT_OF_ORDER = "Subtitles dropped out of order";
// Packets the codec could not decode, and frames it failed to decode, by kind.
constexpr const char* UNDECODABLE_VIDEO_PACKETS = "Video packets not decodable";
constexpr const char* UNDECODABLE_AUDIO_PACKETS = "Audio packets not decodable";
constexpr const char* UNDECODABLE_SUBTITLE_PACKETS = "Subtitle packets not decodable";
// Packets the codec never took: it neither took input nor gave output for
// as long as the decoding step waits (every kind).
constexpr const char* PACKETS_NOT_TAKEN = "Packets the codec did not take";
}  // namespace TimelineEvent

}  // namespace Vexmor::Proc::Codec
