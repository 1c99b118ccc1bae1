#include <Codecs/AvUnpack/conversion_worker.h>

#include <algorithm>
#include <utility>

#include <Exceptions.h>

namespace Vexmor::Proc::Codec {
namespace {

SafeFrame Reference(const AVFrame& frame) {
    SafeFrame reference = MakeFrame();
    if (av_frame_ref(reference.get(), &frame) < 0) throw std::bad_alloc();
    return reference;
}

std::size_t ConcurrentConversions(const SafeSwsContext& scaler) {
    return scaler.ScalesConcurrently() ? static_cast<std::size_t>(std::max(scaler.Threads(), 1)) : 1;
}

}  // namespace

ConversionWorker::~ConversionWorker() {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return InFlight() == 0; });
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void ConversionWorker::Start(const SafeSwsContext& scaler, const AVFrame& source, const AVFrame& target) {
    Job job;
    job.scaler = &scaler;
    job.source = Reference(source);
    job.target = Reference(target);
    const std::size_t limit = ConcurrentConversions(scaler);
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return InFlight() < limit; });
        m_jobs.push_back(std::move(job));
        StartThreadsFor(InFlight());
    }
    m_changed.notify_all();
}

void ConversionWorker::StartThreadsFor(std::size_t inFlight) {
    while (m_threads.size() < inFlight) m_threads.emplace_back(&ConversionWorker::Serve, this);
}

std::size_t ConversionWorker::InFlight() const {
    return static_cast<std::size_t>(std::count_if(m_jobs.begin(), m_jobs.end(), [](const Job& job) { return !job.done; }));
}

ConversionWorker::Jobs::iterator ConversionWorker::NextToStart() {
    return std::find_if(m_jobs.begin(), m_jobs.end(), [](const Job& job) { return !job.started; });
}

ConversionWorker::Jobs::iterator ConversionWorker::JobInto(const std::uint8_t* planes) {
    return std::find_if(m_jobs.begin(), m_jobs.end(), [&](const Job& job) { return job.target->data[0] == planes; });
}

void ConversionWorker::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return InFlight() == 0; });
    bool redone = true;
    // Every failed one is redone (or given up) before the first failure is told.
    while (!m_jobs.empty()) redone = Redo(lock, m_jobs.begin()) && redone;
    if (!redone) THROW_EXCEPTION(DecoderException() << TagDescription("Can't convert the picture"));
}

void ConversionWorker::WaitFor(const std::uint8_t* planes) {
    if (!planes) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] {
        const auto job = JobInto(planes);
        return job == m_jobs.end() || job->done;
    });
    const auto job = JobInto(planes);
    if (job == m_jobs.end()) return;
    if (!Redo(lock, job)) THROW_EXCEPTION(DecoderException() << TagDescription("Can't convert the picture"));
}

// sws_scale_frame allocates (frame references): the plain call does not.
bool ConversionWorker::Redo(std::unique_lock<std::mutex>& lock, Jobs::iterator job) {
    // libswscale's context converts one picture at a time.
    if (!job->scaler->ScalesConcurrently()) m_changed.wait(lock, [this] { return InFlight() == 0; });
    Job failed = std::move(*job);
    m_jobs.erase(job);
    lock.unlock();
    const bool redone = sws_scale(failed.scaler->get(), failed.source->data, failed.source->linesize, 0,
                                  failed.source->height, failed.target->data,
                                  failed.target->linesize) == failed.target->height;
    failed.source.reset();
    failed.target.reset();
    lock.lock();
    return redone;
}

void ConversionWorker::Serve() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || NextToStart() != m_jobs.end(); });
        if (m_stop) return;
        const auto job = NextToStart();
        job->started = true;
        lock.unlock();
        const bool converted = job->scaler->ScaleOnCallingThread(*job->source, *job->target);
        lock.lock();
        if (converted) {
            // Its references go outside the lock; the list forgets it at once.
            Job finished = std::move(*job);
            m_jobs.erase(job);
            lock.unlock();
            m_changed.notify_all();
            finished.source.reset();
            finished.target.reset();
            lock.lock();
            continue;
        }
        job->done = true;
        m_changed.notify_all();
    }
}

}  // namespace Vexmor::Proc::Codec
