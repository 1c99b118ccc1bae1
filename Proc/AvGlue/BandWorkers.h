#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Vexmor::Proc {

// Runs one job in bands on a fixed set of threads, started at the first Run
// and kept until destruction. The caller and the threads take the next band
// left until none is: a thread that the system holds back delays only the
// band it has, not a fixed share. Run returns when every band is done; one
// Run at a time.
class BandWorkers {
public:
    using Job = std::function<void(int band, int bands)>;

    // threads: those working, the caller's included; bands: the parts of a job.
    BandWorkers(int threads, int bands);
    ~BandWorkers();

    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    int Threads() const { return m_threads; }
    int Bands() const { return m_bands; }
    // Rethrows the first exception a band threw, after every band has ended.
    void Run(const Job& job);

private:
    void Serve();
    void TakeBands();
    void StartHelpers();

    const int m_threads;
    const int m_bands;
    std::mutex m_mutex;
    std::condition_variable m_started;
    std::condition_variable m_finished;
    std::vector<std::thread> m_helpers;
    const Job* m_job = nullptr;
    std::atomic<int> m_nextBand{0};
    std::uint64_t m_round = 0;
    int m_bandsDone = 0;
    bool m_stop = false;
    std::exception_ptr m_error;
};

}  // namespace Vexmor::Proc
