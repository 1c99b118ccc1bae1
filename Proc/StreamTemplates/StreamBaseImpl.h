#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>
#include <glog/logging.h>

#include <Exceptions.h>
#include <MediaKinds.h>
#include <StreamApi/Decoder.h>
#include <StreamApi/Stream.h>
#include <Timeline.h>

namespace Vexmor::Proc {

// Bottom of every stream handed to the host: one parent, one buffered item,
// the stop flag, the common part of seeking, and an optional read-ahead thread
// that produces one item ahead of the reader.
template <class IStreamRaw, class IDecoderKind>
class StreamImpl : public MediaKind<IDecoderKind>::TypedRead {
public:
    using Data = typename MediaKind<IDecoderKind>::Data;
    using DataPtr = boost::intrusive_ptr<Data>;

    StreamImpl(const boost::intrusive_ptr<IStreamRaw>& parentStream, const bool useReadAhead)
        : m_useReadAhead(useReadAhead), m_parent(parentStream) {
        if (!m_parent) {
            THROW_EXCEPTION(std::invalid_argument("parentStream is NULL."));
        }
    }

    // The thread is joined rather than left running on a dead object; derived
    // classes that implement hooks end it earlier in their own destructors.
    ~StreamImpl() override { EndReadingThread(); }

    StreamImpl(const StreamImpl&) = delete;
    StreamImpl& operator=(const StreamImpl&) = delete;

    std::int64_t GetDuration() const override { return m_parent->GetDuration(); }

    std::int64_t GetPosition() override {
        const std::int64_t known = m_nextPosition.load(std::memory_order_acquire);
        if (known != NO_TIME) return known;

        boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
        const DataPtr next = m_useReadAhead ? PeekReadAhead() : PeekDirect();
        if (next) m_nextPosition.store(next->GetTime(), std::memory_order_release);
        return m_nextPosition.load(std::memory_order_acquire);
    }

    boost::intrusive_ptr<IData> Read() override { return MediaKind<IDecoderKind>::Read(*this); }

    void Seek(std::int64_t position, boost::intrusive_ptr<IStream> requester) override {
        boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
        EndReadingThread();
        m_stopped.exchange(0);
        position = ClampToDuration(position, GetDuration());
        m_nextPosition.store(NO_TIME, std::memory_order_release);
        m_bufferedData.reset();
        SeekInternal(position, requester);
    }

    Core::Property ParentQuery(const Core::Property& query) override { return ParentQueryImpl(query); }

    bool CompleteSeek() override { return true; }

    void Stop() override {
        m_stopped.exchange(1);
        m_parent->Stop();
        if (m_useReadAhead) WakeReaders();
    }

    bool IsStopped() const override { return m_stopped.load(std::memory_order_acquire) != 0; }

    void Close() override {
        boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
        EndReadingThread();
        m_bufferedData.reset();
        m_parent->Close();
    }

protected:
    // Produces the next item; empty means no more data.
    virtual DataPtr ReadInternal() = 0;
    virtual void SeekInternal(std::int64_t position, boost::intrusive_ptr<IStream> requester) = 0;
    virtual Core::Property ParentQueryImpl(const Core::Property& query) = 0;

    // A position past the end is moved onto the last microsecond; the end itself passes.
    static std::int64_t ClampToDuration(std::int64_t position, std::int64_t duration) {
        if (duration != NO_TIME && position > duration) return TimeDifference(duration, 1);
        return position;
    }

    // Interrupts, wakes and joins the reading thread, if there is one. Every
    // derived destructor that implements a hook calls it first.
    void EndReadingThread() {
        if (!m_thread) return;
        m_thread->interrupt();
        {
            boost::lock_guard<boost::mutex> slot(m_slotMutex);
            m_slotFreed.notify_all();
        }
        m_thread->join();
        m_thread.reset();
    }

    bool UsesReadAhead() const { return m_useReadAhead; }
    // For derived operations that must not interleave with a read or a seek.
    boost::recursive_mutex& StreamMutex() { return m_mutex; }

    DataPtr ReadTyped() override {
        boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
        DataPtr result = m_useReadAhead ? TakeReadAhead() : TakeDirect();
        if (result) m_nextPosition.store(EndOf(*result), std::memory_order_release);
        return result;
    }

private:
    DataPtr TakeDirect() {
        if (m_bufferedData) {
            DataPtr result;
            result.swap(m_bufferedData);
            return result;
        }
        return ReadInternal();
    }

    DataPtr PeekDirect() {
        if (!m_bufferedData) m_bufferedData = ReadInternal();
        return m_bufferedData;
    }

    void StartReadingThreadIfNeeded() {
        if (m_thread) return;
        m_thread = std::make_unique<boost::thread>([this] { ReadingThread(); });
        boost::lock_guard<boost::mutex> slot(m_slotMutex);
        m_slotFreed.notify_all();
    }

    // Waits until the slot holds an item or the stream is stopped. Items made
    // before a failure are still delivered; after them, every read rethrows it.
    void WaitForSlot(boost::unique_lock<boost::mutex>& slot) {
        while (!m_bufferedData && !IsStopped()) m_slotFilled.wait(slot);
        if (!m_bufferedData && m_exception) boost::rethrow_exception(m_exception);
    }

    DataPtr TakeReadAhead() {
        StartReadingThreadIfNeeded();
        boost::unique_lock<boost::mutex> slot(m_slotMutex);
        WaitForSlot(slot);
        DataPtr result;
        result.swap(m_bufferedData);
        m_slotFreed.notify_all();
        return result;
    }

    // The item stays in the slot for the next read.
    DataPtr PeekReadAhead() {
        StartReadingThreadIfNeeded();
        boost::unique_lock<boost::mutex> slot(m_slotMutex);
        WaitForSlot(slot);
        return m_bufferedData;
    }

    // Taking the slot lock orders the stop flag before any waiter's next check,
    // so a reader that saw the flag clear cannot miss this wake-up.
    void WakeReaders() {
        boost::lock_guard<boost::mutex> slot(m_slotMutex);
        m_slotFilled.notify_all();
    }

    void ReadingThread() {
        try {
            while (!IsStopped()) {
                boost::this_thread::interruption_point();
                DataPtr item = ProduceForSlot();
                if (!item) Stop();
                PutIntoSlot(item);
            }
        } catch (const boost::thread_interrupted&) {
            // Seek, Close or destruction asked the thread to end.
        }
    }

    // A failure is kept for the reader and ends the stream chain.
    DataPtr ProduceForSlot() {
        boost::exception_ptr failure;
        try {
            return ReadInternal();
        } catch (const boost::thread_interrupted&) {
            throw;
        } catch (...) {
            failure = boost::current_exception();
        }
        LOG(ERROR) << "Background reading thread: " << boost::diagnostic_information(failure, true);
        // Stored before Stop wakes the readers, so that none returns without it.
        {
            boost::lock_guard<boost::mutex> slot(m_slotMutex);
            m_exception = failure;
        }
        Stop();
        return DataPtr();
    }

    void PutIntoSlot(const DataPtr& item) {
        boost::unique_lock<boost::mutex> slot(m_slotMutex);
        boost::this_thread::interruption_point();
        while (m_bufferedData) {
            m_slotFreed.wait(slot);
            boost::this_thread::interruption_point();
        }
        m_bufferedData = item;
        m_slotFilled.notify_one();
    }

    const bool m_useReadAhead;
    boost::recursive_mutex m_mutex;
    boost::mutex m_slotMutex;
    boost::condition_variable m_slotFreed;
    boost::condition_variable m_slotFilled;
    std::unique_ptr<boost::thread> m_thread;
    boost::exception_ptr m_exception;
    // Read without the lock on the fast path of GetPosition, hence atomic.
    std::atomic<std::int64_t> m_nextPosition{NO_TIME};
    DataPtr m_bufferedData;
    std::atomic<std::int32_t> m_stopped{0};

protected:
    // Never empty; one reference for the object's life.
    const boost::intrusive_ptr<IStreamRaw> m_parent;
};

}  // namespace Vexmor::Proc
