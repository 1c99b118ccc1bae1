#include <Codecs/AvUnpack/conversion_worker.h>

#include <Exceptions.h>

namespace Vexmor::Proc::Codec {
namespace {

SafeFrame Reference(const AVFrame& frame) {
    SafeFrame reference = MakeFrame();
    if (av_frame_ref(reference.get(), &frame) < 0) throw std::bad_alloc();
    return reference;
}

}  // namespace

ConversionWorker::~ConversionWorker() {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_busy; });
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void ConversionWorker::Start(const SafeSwsContext& scaler, const AVFrame& source, const AVFrame& target) {
    Wait();
    m_scaler = &scaler;
    m_source = Reference(source);
    m_target = Reference(target);
    if (!m_thread.joinable()) m_thread = std::thread(&ConversionWorker::Run, this);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busy = true;
        m_failed = false;
    }
    m_changed.notify_all();
}

void ConversionWorker::Wait() {
    bool failed = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_busy; });
        failed = m_failed;
        m_failed = false;
    }
    // sws_scale_frame allocates (frame references): the plain call does not.
    const bool redone = !failed || (m_scaler && sws_scale(m_scaler->get(), m_source->data, m_source->linesize, 0,
                                                          m_source->height, m_target->data,
                                                          m_target->linesize) == m_target->height);
    Release();
    if (!redone) THROW_EXCEPTION(DecoderException() << TagDescription("Can't convert the picture"));
}

void ConversionWorker::WaitFor(const std::uint8_t* planes) {
    if (planes && m_target && m_target->data[0] == planes) Wait();
}

void ConversionWorker::Release() {
    m_scaler = nullptr;
    m_source.reset();
    m_target.reset();
}

void ConversionWorker::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_busy || m_stop; });
        if (m_stop) return;
        lock.unlock();
        const bool done = m_scaler->Scale(*m_source, *m_target);
        lock.lock();
        m_failed = !done;
        m_busy = false;
        m_changed.notify_all();
    }
}

}  // namespace Vexmor::Proc::Codec
