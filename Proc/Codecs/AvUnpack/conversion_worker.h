#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <AvGlue/SafeTypes.h>

namespace Vexmor::Proc::Codec {

// Converts one picture at a time on a thread of its own, so that the codec
// decodes the next picture meanwhile. The caller owns every FFmpeg object;
// the thread only reads the source and writes the target's planes.
class ConversionWorker {
public:
    ConversionWorker() = default;
    ~ConversionWorker();

    ConversionWorker(const ConversionWorker&) = delete;
    ConversionWorker& operator=(const ConversionWorker&) = delete;

    // Waits for the conversion in flight, then starts converting source into
    // target's planes with scaler. Takes references of both frames; scaler
    // must stay unchanged until the next Wait.
    void Start(const SafeSwsContext& scaler, const AVFrame& source, const AVFrame& target);

    // Returns once no conversion is in flight. A conversion that libswscale
    // could not do on the thread is done again here, without allocating;
    // throws DecoderException "Can't convert the picture" when that fails too.
    void Wait();

    // Waits only when planes are the target of the conversion in flight.
    void WaitFor(const std::uint8_t* planes);

private:
    void Run();
    void Release();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    bool m_busy = false;
    bool m_failed = false;
    bool m_stop = false;
    // The job; set and released by the caller while the thread is idle.
    const SafeSwsContext* m_scaler = nullptr;
    SafeFrame m_source;
    SafeFrame m_target;
};

}  // namespace Vexmor::Proc::Codec
