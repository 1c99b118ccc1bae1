#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <AvGlue/SafeTypes.h>

namespace Vexmor::Proc::Codec {

// Converts pictures on threads of its own, so that the codec decodes the
// next pictures meanwhile. A conversion that may run beside others (a
// learned one) converts a whole picture on one thread, as many at once as the
// scaler's thread count: a codec with frame threads hands pictures out in
// bursts, and one picture split over threads that the codec's own threads
// hold back waits for its slowest band while the caller waits for it. Other
// conversions run one at a time. The caller owns every FFmpeg object; the
// threads only read the sources and write the targets' planes.
class ConversionWorker {
public:
    ConversionWorker() = default;
    ~ConversionWorker();

    ConversionWorker(const ConversionWorker&) = delete;
    ConversionWorker& operator=(const ConversionWorker&) = delete;

    // Starts converting source into target's planes with scaler, once fewer
    // conversions than scaler allows are in flight. Takes references of both
    // frames; scaler must stay unchanged until the next Wait.
    void Start(const SafeSwsContext& scaler, const AVFrame& source, const AVFrame& target);

    // Returns once no conversion is in flight. A conversion that failed on a
    // thread is done again here with libswscale, without allocating; throws
    // DecoderException "Can't convert the picture" when that fails too.
    void Wait();

    // Waits only for the conversion into planes, when one is in flight; a
    // failed one is done again as Wait does.
    void WaitFor(const std::uint8_t* planes);

    // Whether the conversion into planes is in flight.
    bool IsConverting(const std::uint8_t* planes);

private:
    struct Job {
        const SafeSwsContext* scaler = nullptr;
        SafeFrame source;
        SafeFrame target;
        bool started = false;
        bool done = false;
        bool failed = false;
    };
    using Jobs = std::list<Job>;

    void Serve();
    std::size_t InFlight() const;
    Jobs::iterator NextToStart();
    Jobs::iterator JobInto(const std::uint8_t* planes);
    void StartThreadsFor(std::size_t inFlight);
    // Takes the done job out of the list, converting it again on the
    // caller's thread if it failed; false when that fails too.
    bool Finish(std::unique_lock<std::mutex>& lock, Jobs::iterator job);
    // Forgets the jobs done without failure.
    void ReleaseConverted(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    // One for the threads, one for the caller: a new job wakes one thread only.
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::vector<std::thread> m_threads;
    // Conversions in the order they were started, until the caller releases
    // them: every reference goes on the caller's thread, which owns the
    // frames. A thread takes the first one not started.
    Jobs m_jobs;
    bool m_stop = false;
};

}  // namespace Vexmor::Proc::Codec
