/*
 * Converts pictures between formats and sizes, and queues planar sample bytes with silence kept as
 * a count. At equal sizes a picture takes a learned conversion when one was found, in bands on
 * worker threads if several were asked for; otherwise libswscale does it. The queue lists its
 * contents as runs in writing order, while sample bytes wait in one FIFO a plane or in a single
 * held frame. Bytes are held only while the FIFOs are empty, so they must move into the FIFOs
 * before later samples. The allocation helpers turn libav's null results into exceptions.
 */
#include <AvGlue/SafeTypes.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include <AvGlue/AvGlue.h>
#include <AvGlue/LearnedConversion.h>
#include <Exceptions.h>

extern "C" {
#include <libavutil/opt.h>
}

namespace Vexmor::Proc {

SafeSwsContext::Exception::Exception(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth,
                                     int dstHeight, AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter,
                                     SwsFilter* dstFilter, const double* param)
    : m_srcWidth(srcWidth), m_srcHeight(srcHeight), m_srcFormat(srcFormat), m_srcFilter(srcFilter),
      m_dstWidth(dstWidth), m_dstHeight(dstHeight), m_dstFormat(dstFormat), m_dstFilter(dstFilter),
      m_flags(flags), m_param(param) {}

namespace {

// Smaller bands than a thread's share even out threads that the system holds back.
constexpr int BANDS_PER_THREAD = 4;

// sws_getContext cannot ask for slice threads: the same context, built from options.
SwsContext* CreateContext(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth, int dstHeight,
                          AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                          const double* param, int threads) {
    SwsContext* context = sws_alloc_context();
    if (!context) return nullptr;
    const bool set = av_opt_set_int(context, "sws_flags", flags, 0) >= 0 &&
                     av_opt_set_int(context, "srcw", srcWidth, 0) >= 0 &&
                     av_opt_set_int(context, "srch", srcHeight, 0) >= 0 &&
                     av_opt_set_int(context, "src_format", srcFormat, 0) >= 0 &&
                     av_opt_set_int(context, "dstw", dstWidth, 0) >= 0 &&
                     av_opt_set_int(context, "dsth", dstHeight, 0) >= 0 &&
                     av_opt_set_int(context, "dst_format", dstFormat, 0) >= 0 &&
                     av_opt_set_int(context, "threads", threads, 0) >= 0 &&
                     (!param || (av_opt_set_double(context, "param0", param[0], 0) >= 0 &&
                                 av_opt_set_double(context, "param1", param[1], 0) >= 0));
    // Initialisation fixes the context's setup from the options, so it comes after them. The
    // context belongs to this function until it is returned, hence the free on failure.
    if (!set || sws_init_context(context, srcFilter, dstFilter) < 0) {
        sws_freeContext(context);
        return nullptr;
    }
    return context;
}

}  // namespace

SafeSwsContext::SafeSwsContext(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth, int dstHeight,
                               AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                               const double* param, int threads) {
    const bool sameSize = srcWidth == dstWidth && srcHeight == dstHeight;
    // libswscale asserts (aborts) on some formats it cannot convert, such as
    // AV_PIX_FMT_NONE, instead of failing: those are refused here.
    const bool convertible = sws_isSupportedInput(srcFormat) > 0 && sws_isSupportedOutput(dstFormat) > 0;
    if (convertible) {
        // At equal sizes the caller's flags give way to SWS_POINT, the sampling that learned
        // conversions are checked against, so both paths give the same bytes.
        m_context = CreateContext(srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat,
                                  sameSize ? SWS_POINT : flags, srcFilter, dstFilter, param, std::max(threads, 1));
    }
    // Covers both a refused format and a failed creation. The destructor does not run after this
    // throw, but there is no context to free.
    if (!m_context) {
        THROW_EXCEPTION(Exception(srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat, flags, srcFilter,
                                  dstFilter, param)
                        << TagDescription("Can't create transformation"));
    }
    m_threads = std::max(threads, 1);
    if (sameSize) m_learned = LearnedConversion::For(srcFormat, dstFormat);
    // With 4 threads a picture is cut into 16 bands: 1080 rows give bands of 67 or 68 rows.
    if (m_learned && threads > 1) m_bands = std::make_unique<BandWorkers>(threads, threads * BANDS_PER_THREAD);
}

// A learned conversion writes straight through destination's data pointers, so its buffers must
// exist before the call. Although const, it shares m_bands, which takes one Run at a time: calls
// on one object must not overlap when workers are in use.
bool SafeSwsContext::Scale(const AVFrame& source, AVFrame& destination) const {
    if (!m_context) return false;
    if (m_learned) return ScaleLearned(source, destination);
    return sws_scale_frame(m_context, &destination, &source) >= 0;
}

// Applies a learned conversion as band 0 of 1, leaving m_bands alone.
bool SafeSwsContext::ScaleOnCallingThread(const AVFrame& source, AVFrame& destination) const {
    if (!m_context) return false;
    if (!m_learned) return sws_scale_frame(m_context, &destination, &source) >= 0;
    try {
        m_learned->Apply(source, destination);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Out of memory for a band's dither rows is a failed conversion, which the
// caller may do again with libswscale, not an exception on a worker thread.
bool SafeSwsContext::ScaleLearned(const AVFrame& source, AVFrame& destination) const {
    try {
        if (!m_bands) {
            m_learned->Apply(source, destination);
            return true;
        }
        // The lambda may capture by reference because Run returns only after every band has ended.
        // Run also rethrows a band's exception on this thread, where the catch below can see it.
        m_bands->Run([&](int band, int bands) { m_learned->ApplyToBand(source, destination, band, bands); });
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

SafeSwsContext::~SafeSwsContext() { reset(); }

// The four members describe one conversion and must move together.
void SafeSwsContext::swap(SafeSwsContext& other) noexcept {
    std::swap(m_context, other.m_context);
    std::swap(m_threads, other.m_threads);
    std::swap(m_learned, other.m_learned);
    std::swap(m_bands, other.m_bands);
}

// A null context afterwards makes both scaling methods return false, and a second reset finds
// nothing to free.
void SafeSwsContext::reset() {
    if (m_context) sws_freeContext(m_context);
    m_context = nullptr;
    m_threads = 1;
    m_bands.reset();
    m_learned.reset();
}

SafeCodecContext MakeCodecContext(const AVCodec* codec) {
    SafeCodecContext context(avcodec_alloc_context3(codec));
    if (!context) throw std::bad_alloc();
    return context;
}

SafeFrame MakeFrame() {
    SafeFrame frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    return frame;
}

SafePacket MakePacket() {
    SafePacket packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    return packet;
}

// av_dict_copy adds to the entries already present, so the old ones are dropped first.
void SafeDictionary::CopyFrom(const SafeDictionary& other) {
    reset();
    if (av_dict_copy(&m_dictionary, other.m_dictionary, 0) < 0) throw std::bad_alloc();
}

// With flags 0 an existing entry of the same key, whatever its case, is replaced, and a null value
// removes it.
void SafeDictionary::Set(const char* key, const char* value) {
    if (av_dict_set(&m_dictionary, key, value, 0) < 0) throw std::bad_alloc();
}

// Elements of one byte make every FIFO count a byte count. A size of zero or less allocates
// nothing and throws, reported as 0 bytes.
SafeFifoBuffer::SafeFifoBuffer(int size) {
    if (size > 0) m_fifo = av_fifo_alloc2(static_cast<std::size_t>(size), 1, 0);
    if (!m_fifo) {
        THROW_EXCEPTION(Core::MemoryException("Unable to allocate memory", static_cast<std::size_t>(std::max(size, 0))));
    }
}

SafeFifoBuffer::~SafeFifoBuffer() { av_fifo_freep2(&m_fifo); }

void PlaneFifoBank::ResetAll() {
    if (m_held) av_frame_unref(m_held.get());
    m_heldBytes = 0;
    for (SafeFifoBuffer& fifo : m_fifos) av_fifo_reset2(fifo.get());
    m_runs.clear();
    m_available = 0;
}

// Joins equal neighbours, so runs alternate between samples and silence: 100 and 50 sample bytes,
// then 30 silent ones, give runs of 150 and 30 and m_available of 180.
void PlaneFifoBank::AppendRun(bool silent, std::int64_t bytes) {
    if (bytes <= 0) return;
    if (!m_runs.empty() && m_runs.back().silent == silent) {
        m_runs.back().bytes += bytes;
    } else {
        m_runs.push_back(Run{silent, bytes});
    }
    m_available += bytes;
}

// Bytes stored per plane, silence excluded. Plane 0 speaks for the others, which are written and
// read in equal amounts.
std::size_t PlaneFifoBank::SampleBytes() const {
    return m_heldBytes != 0 ? static_cast<std::size_t>(m_heldBytes) : av_fifo_can_read(m_fifos[0].get());
}

// The runs stay unchanged, since WriteFrame already counted these bytes.
void PlaneFifoBank::WriteHeld() {
    if (m_heldBytes == 0) return;
    const int bytes = m_heldBytes;
    m_heldBytes = 0;
    for (int plane = 0; plane < m_heldPlanes; ++plane) FIFO_write(m_fifos[plane].get(), m_held->extended_data[plane], bytes);
    av_frame_unref(m_held.get());
}

void PlaneFifoBank::Write(const std::uint8_t* const sources[], int planes, int count) {
    WriteHeld();
    for (int plane = 0; plane < planes; ++plane) FIFO_write(m_fifos[plane].get(), sources[plane], count);
    AppendRun(false, count);
}

// Takes over the frame's buffers without copying when no sample bytes are waiting; silence ahead
// does not matter. The caller's frame is then left blank, but on the copying path it keeps its
// data, so callers must not rely on either.
void PlaneFifoBank::WriteFrame(AVFrame& frame, int planes, int count) {
    if (count <= 0 || SampleBytes() != 0) {
        Write(frame.extended_data, planes, count);
        return;
    }
    if (!m_held) m_held = MakeFrame();
    av_frame_move_ref(m_held.get(), &frame);
    m_heldPlanes = planes;
    m_heldBytes = count;
    AppendRun(false, count);
}

// No FIFO receives these bytes. Read refuses a silent front run, so a reader fills in the silence
// itself and removes it with Drain.
void PlaneFifoBank::WriteSilence(std::int64_t count) { AppendRun(true, count); }

std::int64_t PlaneFifoBank::Available() const { return m_available; }

std::int64_t PlaneFifoBank::FrontRun() const { return m_runs.empty() ? 0 : m_runs.front().bytes; }

bool PlaneFifoBank::IsFrontSilent() const { return !m_runs.empty() && m_runs.front().silent; }

// Reads within the front run alone: with 300 sample bytes before 200 silent ones, asking for 400
// fails although 500 are available. The checks come before anything is taken.
bool PlaneFifoBank::Read(std::uint8_t* const destinations[], int planes, int count) {
    if (count <= 0) return count == 0;
    if (IsFrontSilent() || FrontRun() < count) return false;
    for (int plane = 0; plane < planes; ++plane) {
        if (!destinations[plane]) return false;
    }
    // A held frame read whole is copied once, straight to the destination; a partial read goes
    // through the FIFOs, which can keep the rest.
    if (m_heldBytes != 0 && count == m_heldBytes && planes == m_heldPlanes) {
        for (int plane = 0; plane < planes; ++plane) std::memcpy(destinations[plane], m_held->extended_data[plane], count);
        av_frame_unref(m_held.get());
        m_heldBytes = 0;
    } else {
        WriteHeld();
        for (int plane = 0; plane < planes; ++plane) {
            if (av_fifo_read(m_fifos[plane].get(), destinations[plane], count) < 0) return false;
        }
    }
    m_runs.front().bytes -= count;
    if (m_runs.front().bytes == 0) m_runs.pop_front();
    m_available -= count;
    return true;
}

// Unlike Read, crosses runs: dropping 350 from 200 silent and 300 sample bytes removes the silence
// and 150 bytes from each plane's FIFO. A count beyond what is available empties the queue.
void PlaneFifoBank::Drain(int planes, std::int64_t count) {
    WriteHeld();
    while (count > 0 && !m_runs.empty()) {
        Run& run = m_runs.front();
        const std::int64_t taken = std::min(count, run.bytes);
        if (!run.silent) {
            for (int plane = 0; plane < planes; ++plane) {
                AVFifo* fifo = m_fifos[plane].get();
                // av_fifo_drain2 aborts when asked for more than the FIFO holds, hence the limit.
                av_fifo_drain2(fifo, std::min(static_cast<std::size_t>(taken), av_fifo_can_read(fifo)));
            }
        }
        run.bytes -= taken;
        m_available -= taken;
        count -= taken;
        if (run.bytes == 0) m_runs.pop_front();
    }
}

}  // namespace Vexmor::Proc
