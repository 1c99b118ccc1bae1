// A host that reads on one thread and stops, closes or lets go of the stream
// on another, for each media kind: nothing hangs, nothing races (the unit
// label runs under ThreadSanitizer too).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <Codecs/CodecBase/StreamDecoder.h>

#include "StreamDecoderFixture.h"

namespace Vexmor::Proc::Codec::Testing {
namespace {

using Fakes::SeqOf;

template <class IDecoderKind>
class StreamThreadsTest : public ::testing::Test {
protected:
    using Kind = FakeKind<IDecoderKind>;

    boost::intrusive_ptr<IStream> Make(int packets = 5) {
        m_parent = new FakeParentStream(Kind::MEDIA, 10'000'000, Kind::Description(), Fakes::EvenPackets(packets, STEP));
        UniquePtr<IDecoderKind> decoder(new FakeDecoder<IDecoderKind>(m_log));
        return StreamDecoder<IDecoderKind>::Create(m_parent, decoder);
    }

    std::shared_ptr<DecoderLog> m_log = std::make_shared<DecoderLog>();
    boost::intrusive_ptr<FakeParentStream> m_parent;
};

using Kinds = ::testing::Types<IDecoderVideo, IDecoderAudio, IDecoderSubtitle>;
TYPED_TEST_SUITE(StreamThreadsTest, Kinds);

// The host's way to end a read that waits for a live source: Stop, then Close.
TYPED_TEST(StreamThreadsTest, StopAndCloseFromAnotherThreadEndABlockedRead) {
    auto stream = this->Make();
    this->m_parent->BlockBefore(1);
    EXPECT_EQ(SeqOf(stream->Read()), 0);
    std::atomic<bool> returned{false};
    boost::intrusive_ptr<IData> blocked;
    std::thread reader([&] {
        blocked = stream->Read();
        returned = true;
    });
    this->m_parent->WaitUntilBlocked();
    std::thread host([&] {
        stream->Stop();
        stream->Close();
    });
    host.join();
    reader.join();

    EXPECT_TRUE(returned);
    EXPECT_FALSE(blocked);
    EXPECT_EQ(this->m_log->closes, 1);
    const std::vector<std::string> calls = this->m_parent->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Stop");
    EXPECT_EQ(calls.back(), "Close");
    EXPECT_FALSE(stream->Read());
}

// Close alone must wait for the read it cannot interrupt, then close once.
TYPED_TEST(StreamThreadsTest, CloseFromAnotherThreadTakesEffectAfterTheBlockedRead) {
    auto stream = this->Make();
    this->m_parent->BlockBefore(0);
    boost::intrusive_ptr<IData> first;
    std::thread reader([&] { first = stream->Read(); });
    this->m_parent->WaitUntilBlocked();
    std::thread host([&] { stream->Close(); });
    this->m_parent->Unblock();
    reader.join();
    host.join();

    EXPECT_EQ(SeqOf(first), 0);
    EXPECT_EQ(this->m_parent->Calls(), (std::vector<std::string>{"Resume", "Close"}));
    EXPECT_EQ(this->m_log->closes, 1);
}

// Readers, position queries and a stopper on separate threads of one stream.
TYPED_TEST(StreamThreadsTest, ConcurrentReadsPositionsAndStopStaySerialised) {
    auto stream = this->Make(400);
    std::atomic<int> read{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (stream->Read()) ++read;
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            stream->GetPosition();
            stream->GetStatistic();
        }
    });
    threads.emplace_back([&] {
        while (read < 100) std::this_thread::yield();
        stream->Stop();
    });
    for (std::thread& thread : threads) thread.join();

    EXPECT_TRUE(stream->IsStopped());
    EXPECT_GE(read, 100);
    EXPECT_LE(read, 400);
    EXPECT_EQ(this->m_log->destroyed, 0);
    stream.reset();
    EXPECT_EQ(this->m_log->destroyed, 1);
}

}  // namespace
}  // namespace Vexmor::Proc::Codec::Testing
