/*
 * Drives StreamImpl through a small scripted subclass for the video, audio and subtitle decoder
 * kinds, both reading directly and with a read-ahead thread. A fake parent supplies evenly spaced,
 * numbered packets; ReadInternal turns each into an item with the same number, and the tests
 * compare numbers, positions and recorded calls. The record of what was produced is guarded by a
 * mutex, because in read-ahead mode production runs on another thread. Read-ahead tests that check
 * how the parent was stopped release the stream first, which joins that thread and settles the
 * call list.
 */
#include <StreamTemplates/StreamBaseImpl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <support/StreamFakes.h>

namespace Vexmor::Proc {

// Every member of the base compiles for each kind.
template class StreamImpl<IStreamRaw, IDecoderVideo>;
template class StreamImpl<IStreamRaw, IDecoderAudio>;
template class StreamImpl<IStreamRaw, IDecoderSubtitle>;

namespace {

using Fakes::FakeParentStream;
using Fakes::NONE;
using Fakes::SeqOf;

// The base with the smallest hooks: packet N becomes item N, optionally
// failing on one packet. It records where and how often it produced.
template <class IDecoderKind>
class ScriptedStream final : public StreamImpl<IStreamRaw, IDecoderKind> {
    using Base = StreamImpl<IStreamRaw, IDecoderKind>;
    using Item = typename Fakes::FakeKind<IDecoderKind>::Item;
    using FormatCodec = typename MediaKind<IDecoderKind>::FormatCodec;

public:
    ScriptedStream(const boost::intrusive_ptr<IStreamRaw>& parent, bool readAhead) : Base(parent, readAhead) {}
    // The reading thread has to be joined here and not in the base destructor: it calls the
    // virtual ReadInternal and touches m_mutex and the vectors, which are gone by the time the
    // base is destroyed.
    ~ScriptedStream() override { this->EndReadingThread(); }

    void SetProperties(const Core::Property&) override {}
    Core::Property GetProperties() const override { return Core::Property(); }
    Core::Property GetStatistic() override { return Core::Property(); }
    boost::intrusive_ptr<FormatCodec> GetFormatCodec() override { return nullptr; }

    // Waits without a timeout. The count rises inside ReadInternal, before the item is handed
    // over, so a count of 3 means that the third item was made, not that it has found room in the
    // slot.
    void WaitForProduced(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_produced >= count; });
    }
    int Produced() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_produced;
    }
    // Returns a copy made under the lock, so the caller can look through it while the reading
    // thread goes on appending.
    std::vector<std::thread::id> ProducerThreads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_producerThreads;
    }
    std::vector<std::int64_t> SeekInternalPositions() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seekInternal;
    }

    // Atomic because the test thread sets it while a reading thread may compare it. Packet numbers
    // start at 0, so -1 matches no packet.
    std::atomic<int> m_throwOnSeq{-1};

protected:
    typename Base::DataPtr ReadInternal() override {
        // Runs without m_mutex held: the parent may block here, and Produced and WaitForProduced
        // must still get the lock meanwhile.
        const boost::intrusive_ptr<const IDataPacket> packet = this->m_parent->ReadPacket();
        typename Base::DataPtr item;
        // Without a packet the item stays empty, which is how the end is reported to the base.
        // Time and duration are carried over, since the positions the tests expect are built from
        // them.
        if (packet) item = Fakes::MakeTimed<Item>(SeqOf(packet), packet->GetTime(), packet->GetDuration());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counted before the scripted throw and for empty results too, so a failed attempt and
            // a read past the end both show in Produced.
            ++m_produced;
            m_producerThreads.push_back(std::this_thread::get_id());
            m_changed.notify_all();
        }
        if (packet && SeqOf(packet) == m_throwOnSeq) {
            THROW_EXCEPTION(DecoderException() << TagDescription("scripted failure"));
        }
        return item;
    }
    void SeekInternal(std::int64_t position, boost::intrusive_ptr<IStream> requester) override {
        {
            // Records the position as the base passes it on, after clamping. The inner scope
            // releases the lock before the parent is called.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seekInternal.push_back(position);
        }
        this->m_parent->Seek(position, requester);
    }
    Core::Property ParentQueryImpl(const Core::Property& query) override { return this->m_parent->ParentQuery(query); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_produced = 0;
    std::vector<std::thread::id> m_producerThreads;
    std::vector<std::int64_t> m_seekInternal;

    VEXMOR_IMPLEMENT_REFCOUNT();
};

// Distance between packets: packet N starts at N * STEP and ends where the next begins, so packet
// 3 covers 120000 to 160000.
constexpr std::int64_t STEP = 40000;

template <class IDecoderKind>
class StreamBaseTest : public ::testing::Test {
protected:
    using Stream = ScriptedStream<IDecoderKind>;

    // The fixture keeps its own reference to the parent, so its call list can still be read after
    // the stream is destroyed. Each call replaces m_parent, which gives every round of a loop a
    // fresh record.
    boost::intrusive_ptr<Stream> Make(bool readAhead, int packets = 5, std::int64_t duration = 10'000'000) {
        m_parent = new FakeParentStream(MEDIA_TYPE_VIDEO, duration, nullptr, Fakes::EvenPackets(packets, STEP));
        return boost::intrusive_ptr<Stream>(new Stream(m_parent, readAhead));
    }

    boost::intrusive_ptr<FakeParentStream> m_parent;
};

using Kinds = ::testing::Types<IDecoderVideo, IDecoderAudio, IDecoderSubtitle>;
// Runs each test below once per decoder kind. The fixture is a dependent base there, which is why
// its members are reached through this->.
TYPED_TEST_SUITE(StreamBaseTest, Kinds);

TYPED_TEST(StreamBaseTest, ReadsInOrderThenEndsAndPositionFollowsEachItem) {
    for (const bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead ? "read-ahead" : "direct");
        auto stream = this->Make(readAhead, 4);
        for (int seq = 0; seq < 4; ++seq) {
            const boost::intrusive_ptr<IData> item = stream->Read();
            ASSERT_TRUE(item);
            EXPECT_EQ(SeqOf(item), seq);
            // After a read the position is the end of the item just returned: 40000 after item 0,
            // 160000 after item 3.
            EXPECT_EQ(stream->GetPosition(), (seq + 1) * STEP);
        }
        EXPECT_FALSE(stream->Read());
        EXPECT_FALSE(stream->Read());
        EXPECT_EQ(stream->GetPosition(), 4 * STEP) << "an empty read keeps the end of the last item";
    }
}

// Before the first read the position can be learnt only by producing an item and looking at its
// start. That item is kept, so the count stays at 1 through the read and the position query after
// it.
TYPED_TEST(StreamBaseTest, PeekedItemIsTheNextReadWithoutProducingAgain) {
    auto stream = this->Make(false);
    EXPECT_EQ(stream->GetPosition(), 0);
    EXPECT_EQ(stream->Produced(), 1);
    const boost::intrusive_ptr<IData> item = stream->Read();
    EXPECT_EQ(SeqOf(item), 0);
    EXPECT_EQ(stream->GetPosition(), STEP);
    EXPECT_EQ(stream->Produced(), 1);
}

// Checks the order alone and not Produced, because the thread may have run ahead by any moment at
// which the count is taken.
TYPED_TEST(StreamBaseTest, PeekInReadAheadModeKeepsTheItemForTheRead) {
    auto stream = this->Make(true);
    EXPECT_EQ(stream->GetPosition(), 0);
    EXPECT_EQ(SeqOf(stream->Read()), 0);
    EXPECT_EQ(SeqOf(stream->Read()), 1);
}

// With no packets, two position queries and one read each reach ReadInternal, which makes the
// expected count 3: an empty result is not remembered.
TYPED_TEST(StreamBaseTest, PositionWithoutFurtherItemIsNoneAndLeavesNothingBuffered) {
    auto stream = this->Make(false, 0);
    EXPECT_EQ(stream->GetPosition(), NONE);
    EXPECT_EQ(stream->GetPosition(), NONE);
    EXPECT_FALSE(stream->Read());
    EXPECT_EQ(stream->Produced(), 3) << "each query asks again";
}

struct ClampCase {
    std::int64_t duration;
    std::int64_t requested;
    std::int64_t passed;
};

TYPED_TEST(StreamBaseTest, SeekClampsPastTheDurationOnly) {
    // A target beyond the duration becomes the duration minus one, so 12'000'000 turns into
    // 9'999'999, while a target equal to the duration passes unchanged. With a duration of NONE
    // there is no bound to clamp to.
    const ClampCase cases[] = {
        {10'000'000, 12'000'000, 9'999'999},
        {10'000'000, 10'000'000, 10'000'000},
        {10'000'000, 5'000'000, 5'000'000},
        {10'000'000, 0, 0},
        {NONE, 12'000'000, 12'000'000},
    };
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(c.requested);
        auto stream = this->Make(false, 5, c.duration);
        stream->Seek(c.requested, nullptr);
        // Comparing whole vectors also proves that the hook and the parent were each called
        // exactly once.
        EXPECT_EQ(stream->SeekInternalPositions(), std::vector<std::int64_t>{c.passed});
        EXPECT_EQ(this->m_parent->SeekPositions(), std::vector<std::int64_t>{c.passed});
    }
}

TYPED_TEST(StreamBaseTest, SeekDropsTheBufferedItemAndCachedPosition) {
    auto stream = this->Make(false, 10);
    EXPECT_EQ(stream->GetPosition(), 0);
    // Item 0 is buffered at this point. If it or its cached start survived the seek, the next
    // query would give 0 instead of 120000.
    stream->Seek(3 * STEP, nullptr);
    EXPECT_EQ(stream->GetPosition(), 3 * STEP);
    EXPECT_EQ(SeqOf(stream->Read()), 3);
}

TYPED_TEST(StreamBaseTest, StopIsPassedUpAndSeekRunsTheStreamAgain) {
    auto stream = this->Make(false);
    EXPECT_FALSE(stream->IsStopped());
    stream->Stop();
    EXPECT_TRUE(stream->IsStopped());
    EXPECT_EQ(this->m_parent->Calls(), std::vector<std::string>{"Stop"});
    stream->Seek(0, nullptr);
    EXPECT_FALSE(stream->IsStopped());
    EXPECT_EQ(this->m_parent->Calls(), (std::vector<std::string>{"Stop", "Seek"}));
}

TYPED_TEST(StreamBaseTest, CloseDropsTheBufferedItemAndClosesTheParent) {
    for (const bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead ? "read-ahead" : "direct");
        auto stream = this->Make(readAhead);
        EXPECT_EQ(stream->GetPosition(), 0);
        stream->Close();
        // Compares the last call alone, which leaves open what the parent was told before it.
        EXPECT_EQ(this->m_parent->Calls().back(), "Close");
        stream->Seek(0, nullptr);
        EXPECT_EQ(SeqOf(stream->Read()), 0) << "the item peeked before Close is gone";
    }
}

TYPED_TEST(StreamBaseTest, DurationAndQueriesComeFromTheParent) {
    auto stream = this->Make(false, 5, 7'000'000);
    EXPECT_EQ(stream->GetDuration(), 7'000'000);
    EXPECT_EQ(stream->ParentQuery(Core::Property("q")).GetName(), "answer to q");
    EXPECT_TRUE(stream->CompleteSeek());
}

TYPED_TEST(StreamBaseTest, EmptyParentIsRejected) {
    try {
        // The constructor throws, so no stream object comes to exist and its destructor does not
        // run.
        typename TestFixture::Stream stream(nullptr, false);
        FAIL() << "constructed without a parent";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("parentStream is NULL.\n", 0), 0u) << e.what();
        // A cross-cast from the standard exception to its boost side; it works because
        // std::invalid_argument is polymorphic. The throw location is stored on that side.
        const auto* boostException = dynamic_cast<const boost::exception*>(&e);
        ASSERT_NE(boostException, nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_file>(*boostException), nullptr);
    }
}

TYPED_TEST(StreamBaseTest, ReadAheadProducesOnItsOwnThread) {
    auto stream = this->Make(true);
    EXPECT_EQ(SeqOf(stream->Read()), 0);
    // Taken after a read: the thread id is stored before the item is handed over, so the list has
    // at least one entry by now.
    const std::vector<std::thread::id> producers = stream->ProducerThreads();
    ASSERT_FALSE(producers.empty());
    EXPECT_NE(producers.front(), std::this_thread::get_id());
}

TYPED_TEST(StreamBaseTest, ReadAheadEndStopsTheStream) {
    auto stream = this->Make(true, 2);
    EXPECT_EQ(SeqOf(stream->Read()), 0);
    EXPECT_EQ(SeqOf(stream->Read()), 1);
    EXPECT_FALSE(stream->Read());
    EXPECT_FALSE(stream->Read());
    EXPECT_TRUE(stream->IsStopped());
    stream.reset();  // the reader may see the flag before the thread has stopped the parent
    // The exact list shows that the end of the data stops the parent once and that destruction
    // adds no second Stop.
    EXPECT_EQ(this->m_parent->Calls(), std::vector<std::string>{"Stop"});
}

TYPED_TEST(StreamBaseTest, ReadAheadFailureReachesEveryLaterReader) {
    Fakes::LogCapture log(0);
    auto stream = this->Make(true, 5);
    stream->m_throwOnSeq = 1;
    EXPECT_EQ(SeqOf(stream->Read()), 0);
    // Two attempts, because a failure handed out once and then forgotten would pass the first. The
    // type, the description and the throw line must all survive the passage from the reading
    // thread.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            stream->Read();
            FAIL() << "the failure was not passed on";
        } catch (const DecoderException& e) {
            const std::string* description = boost::get_error_info<TagDescription>(e);
            ASSERT_NE(description, nullptr);
            EXPECT_EQ(*description, "scripted failure");
            EXPECT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
        }
    }
    EXPECT_TRUE(stream->IsStopped());
    stream.reset();
    EXPECT_EQ(this->m_parent->Calls().front(), "Stop");
    const std::vector<Fakes::LogCapture::Line> lines = log.Lines();
    // One log line, although two reads received the failure: it is logged where it happens and not
    // per reader.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, google::GLOG_ERROR);
    EXPECT_EQ(lines[0].text.rfind("Background reading thread: ", 0), 0u) << lines[0].text;
    EXPECT_NE(lines[0].text.find("scripted failure"), std::string::npos) << lines[0].text;
}

TYPED_TEST(StreamBaseTest, SeekDuringReadAheadRestartsFromThePosition) {
    auto stream = this->Make(true, 10);
    EXPECT_EQ(SeqOf(stream->Read()), 0);
    stream->WaitForProduced(3);  // item 1 in the slot, item 2 waiting for room
    // Items 1 and 2 are already made for the old position. Both have to be dropped, or the next
    // read would return 1 instead of 5.
    stream->Seek(5 * STEP, nullptr);
    EXPECT_FALSE(stream->IsStopped());
    EXPECT_EQ(SeqOf(stream->Read()), 5);
    EXPECT_EQ(SeqOf(stream->Read()), 6);
}

TYPED_TEST(StreamBaseTest, ReadAheadThreadEndsWhenBlockedOnAFullSlot) {
    enum class Ending { Close, Destruction };
    for (const Ending ending : {Ending::Close, Ending::Destruction}) {
        SCOPED_TRACE(ending == Ending::Close ? "close" : "destruction");
        auto stream = this->Make(true, 10);
        EXPECT_EQ(SeqOf(stream->Read()), 0);
        stream->WaitForProduced(3);  // item 1 in the slot, item 2 waiting for room
        if (ending == Ending::Close) {
            stream->Close();
            EXPECT_EQ(this->m_parent->Calls().back(), "Close");
            // Seven more packets are available, so a thread that merely found the slot emptied by
            // Close would have pushed the count beyond 3.
            EXPECT_EQ(stream->Produced(), 3) << "the thread ended instead of producing on";
        }
        stream.reset();  // joins; a hang here is the fault
    }
}

TYPED_TEST(StreamBaseTest, DestructionWhileTheReadingThreadProducesReturns) {
    // There is no WaitForProduced here, so each run may catch the thread at a different point;
    // repeating it covers more of those timings.
    for (int run = 0; run < 20; ++run) {
        auto stream = this->Make(true, 1000);
        EXPECT_EQ(SeqOf(stream->Read()), 0);
        stream.reset();  // the thread is somewhere in ReadInternal or the hand-off; joins
    }
}

TYPED_TEST(StreamBaseTest, StopEndsAReadingThreadBlockedInTheParentSoDestructionReturns) {
    auto stream = this->Make(true, 10);
    // Set before the first read, so the thread cannot get past packet 2 before the block is in
    // place.
    this->m_parent->BlockBefore(2);
    EXPECT_EQ(SeqOf(stream->Read()), 0);
    EXPECT_EQ(SeqOf(stream->Read()), 1);
    this->m_parent->WaitUntilBlocked();  // the thread waits for packet 2
    // Stop comes from a thread that is neither the reader nor the producer. It is joined before
    // the next read, so the empty result there follows a completed Stop.
    std::thread host([&] { stream->Stop(); });
    host.join();
    EXPECT_FALSE(stream->Read());
    stream.reset();
    EXPECT_EQ(this->m_parent->Calls().front(), "Stop");
}

}  // namespace
}  // namespace Vexmor::Proc
