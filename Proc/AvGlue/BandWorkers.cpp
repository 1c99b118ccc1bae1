/*
 * Runs a job once for each band, on the calling thread and on helper threads kept between runs.
 * Run publishes the job and a new round number under the mutex and wakes the helpers, then takes
 * bands alongside them from a shared counter. It returns when the last band is done and rethrows
 * the first exception recorded.
 */
#include <AvGlue/BandWorkers.h>

#include <algorithm>
#include <utility>

namespace Vexmor::Proc {

BandWorkers::BandWorkers(int threads, int bands) : m_threads(std::max(threads, 1)), m_bands(std::max(bands, 1)) {}

BandWorkers::~BandWorkers() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_started.notify_all();
    for (std::thread& helper : m_helpers) helper.join();
}

void BandWorkers::StartHelpers() {
    m_helpers.reserve(static_cast<std::size_t>(m_threads - 1));
    for (int helper = 1; helper < m_threads; ++helper) m_helpers.emplace_back(&BandWorkers::Serve, this);
}

void BandWorkers::Run(const Job& job) {
    if (m_threads == 1 || m_bands == 1) {
        for (int band = 0; band < m_bands; ++band) job(band, m_bands);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_helpers.empty()) StartHelpers();
        m_job = &job;
        m_error = nullptr;
        m_bandsDone = 0;
        // Reset after the job and the count, because a helper still leaving the previous round may
        // take band 0 at once and needs both in place.
        m_nextBand.store(0);
        ++m_round;
    }
    m_started.notify_all();
    TakeBands();
    // Bands done, not helpers back: one that wakes late finds nothing left.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished.wait(lock, [this] { return m_bandsDone == m_bands; });
    m_job = nullptr;
    if (std::exception_ptr error = std::exchange(m_error, nullptr)) std::rethrow_exception(error);
}

void BandWorkers::TakeBands() {
    for (int band = m_nextBand.fetch_add(1); band < m_bands; band = m_nextBand.fetch_add(1)) {
        std::exception_ptr error;
        try {
            (*m_job)(band, m_bands);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (error && !m_error) m_error = error;
        if (++m_bandsDone == m_bands) m_finished.notify_one();
    }
}

void BandWorkers::Serve() {
    std::uint64_t done = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // done is the last round this helper served, so a spurious wake-up goes back to waiting
        // and a round announced before the wait began is not missed.
        m_started.wait(lock, [&] { return m_stop || m_round != done; });
        if (m_stop) return;
        done = m_round;
        lock.unlock();
        TakeBands();
        lock.lock();
    }
}

}  // namespace Vexmor::Proc
