/*
 * Converts pictures on background threads while one calling thread goes on decoding. Start queues
 * a job and wakes a thread, Serve converts it with the lock released and marks it done, and the
 * caller's next Start, Wait or WaitFor takes it out of the list. The mutex guards the list and the
 * job flags. Iterators stay valid while unlocked because the list never moves its nodes and only
 * done jobs are removed.
 */
#include <Codecs/AvUnpack/conversion_worker.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include <Exceptions.h>

namespace Vexmor::Proc::Codec {
namespace {

// For a frame with counted buffers this shares the planes and copies no pixels, so writing through
// the target's reference fills the caller's own picture.
SafeFrame Reference(const AVFrame& frame) {
    SafeFrame reference = MakeFrame();
    if (av_frame_ref(reference.get(), &frame) < 0) throw std::bad_alloc();
    return reference;
}

// A learned conversion made for 4 threads gives 4, and a count of 0 still gives 1, since a limit
// of 0 would make Start wait forever.
std::size_t ConcurrentConversions(const SafeSwsContext& scaler) {
    return scaler.ScalesConcurrently() ? static_cast<std::size_t>(std::max(scaler.Threads(), 1)) : 1;
}

}  // namespace

ConversionWorker::~ConversionWorker() {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Jobs not yet started count as in flight too, so none is left when m_stop is set; Serve
        // would leave without taking them.
        m_done.wait(lock, [this] { return InFlight() == 0; });
        m_stop = true;
    }
    m_work.notify_all();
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
        // With a limit of 4, a job enters while at most 3 are in flight. The limit is the new
        // scaler's, so one that allows a single conversion also waits for those of an earlier
        // scaler.
        m_done.wait(lock, [&] { return InFlight() < limit; });
        ReleaseConverted(lock);
        m_jobs.push_back(std::move(job));
        StartThreadsFor(InFlight());
    }
    m_work.notify_one();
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
    m_done.wait(lock, [this] { return InFlight() == 0; });
    // Finish stands left of && below, so that an earlier failure cannot short-circuit it and leave
    // jobs in the list.
    bool converted = true;
    // Every failed one is redone (or given up) before the first failure is told.
    while (!m_jobs.empty()) converted = Finish(lock, m_jobs.begin()) && converted;
    if (!converted) THROW_EXCEPTION(DecoderException() << TagDescription("Can't convert the picture"));
}

void ConversionWorker::WaitFor(const std::uint8_t* planes) {
    if (!planes) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto job = JobInto(planes);
    if (job == m_jobs.end()) return;
    m_done.wait(lock, [&] { return job->done; });
    if (!Finish(lock, job)) THROW_EXCEPTION(DecoderException() << TagDescription("Can't convert the picture"));
}

bool ConversionWorker::IsConverting(const std::uint8_t* planes) {
    if (!planes) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto job = JobInto(planes);
    // A job that is done but failed also gives false; it is redone only by Wait or WaitFor.
    return job != m_jobs.end() && !job->done;
}

void ConversionWorker::ReleaseConverted(std::unique_lock<std::mutex>& lock) {
    Jobs converted;
    for (auto job = m_jobs.begin(); job != m_jobs.end();) {
        // Taken before the splice, which moves the node into the other list. Failed jobs stay
        // behind for Finish, and the frames are freed unlocked so that the threads are not held
        // up.
        const auto next = std::next(job);
        if (job->done && !job->failed) converted.splice(converted.end(), m_jobs, job);
        job = next;
    }
    lock.unlock();
    converted.clear();
    lock.lock();
}

// sws_scale_frame allocates (frame references): the plain call does not.
bool ConversionWorker::Finish(std::unique_lock<std::mutex>& lock, Jobs::iterator job) {
    // libswscale's context converts one picture at a time.
    if (job->failed && !job->scaler->ScalesConcurrently()) m_done.wait(lock, [this] { return InFlight() == 0; });
    Job finished = std::move(*job);
    m_jobs.erase(job);
    lock.unlock();
    // sws_scale returns the number of rows written, so anything but the full target height counts
    // as failure.
    const bool converted = !finished.failed ||
                           sws_scale(finished.scaler->get(), finished.source->data, finished.source->linesize, 0,
                                     finished.source->height, finished.target->data,
                                     finished.target->linesize) == finished.target->height;
    finished.source.reset();
    finished.target.reset();
    lock.lock();
    return converted;
}

void ConversionWorker::Serve() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stop || NextToStart() != m_jobs.end(); });
        if (m_stop) return;
        const auto job = NextToStart();
        // Set under the lock, so that no second thread picks the same job.
        job->started = true;
        lock.unlock();
        const bool converted = job->scaler->ScaleOnCallingThread(*job->source, *job->target);
        lock.lock();
        job->done = true;
        job->failed = !converted;
        m_done.notify_all();
    }
}

}  // namespace Vexmor::Proc::Codec
