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

private:
    struct Job {
        const SafeSwsContext* scaler = nullptr;
        SafeFrame source;
        SafeFrame target;
        bool started = false;
        bool done = false;  // and failed: a converted job leaves the list
    };
    using Jobs = std::list<Job>;

    void Serve();
    std::size_t InFlight() const;
    Jobs::iterator NextToStart();
    Jobs::iterator JobInto(const std::uint8_t* planes);
    void StartThreadsFor(std::size_t inFlight);
    // Takes the failed job out of the list and converts it again on the caller's thread.
    bool Redo(std::unique_lock<std::mutex>& lock, Jobs::iterator job);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
    // Conversions started and not yet done, and failed ones not yet redone,
    // in the order they were started; a thread takes the first one not started.
    Jobs m_jobs;
    bool m_stop = false;
};

}  // namespace Vexmor::Proc::Codec
