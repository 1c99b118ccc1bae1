#include <AvGlue/BandWorkers.h>

#include <algorithm>
#include <utility>

namespace Vexmor::Proc {

BandWorkers::BandWorkers(int bands) : m_bands(std::max(bands, 1)) {}

BandWorkers::~BandWorkers() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_started.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void BandWorkers::Run(const Job& job) {
    if (m_bands == 1) return job(0, 1);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_threads.empty()) {
            m_threads.reserve(static_cast<std::size_t>(m_bands - 1));
            for (int band = 1; band < m_bands; ++band) m_threads.emplace_back(&BandWorkers::Serve, this, band);
        }
        m_job = &job;
        m_error = nullptr;
        m_running = m_bands - 1;
        ++m_round;
    }
    m_started.notify_all();
    RunBand(0);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished.wait(lock, [this] { return m_running == 0; });
    m_job = nullptr;
    if (std::exception_ptr error = std::exchange(m_error, nullptr)) std::rethrow_exception(error);
}

void BandWorkers::RunBand(int band) {
    try {
        (*m_job)(band, m_bands);
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_error) m_error = std::current_exception();
    }
}

void BandWorkers::Serve(int band) {
    std::uint64_t done = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_started.wait(lock, [&] { return m_stop || m_round != done; });
        if (m_stop) return;
        done = m_round;
        lock.unlock();
        RunBand(band);
        lock.lock();
        if (--m_running == 0) m_finished.notify_one();
    }
}

}  // namespace Vexmor::Proc
