#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Vexmor::Proc {

// Runs one job in bands on a fixed set of threads, started at the first Run
// and kept until destruction: the caller works on band 0, a thread of its own
// on each other band, and Run returns when every band is done. One Run at a
// time.
class BandWorkers {
public:
    using Job = std::function<void(int band, int bands)>;

    explicit BandWorkers(int bands);
    ~BandWorkers();

    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    int Bands() const { return m_bands; }
    // Rethrows the first exception a band threw, after every band has ended.
    void Run(const Job& job);

private:
    void Serve(int band);
    void RunBand(int band);

    const int m_bands;
    std::mutex m_mutex;
    std::condition_variable m_started;
    std::condition_variable m_finished;
    std::vector<std::thread> m_threads;
    const Job* m_job = nullptr;
    std::uint64_t m_round = 0;
    int m_running = 0;
    bool m_stop = false;
    std::exception_ptr m_error;
};

}  // namespace Vexmor::Proc
