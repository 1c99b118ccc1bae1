// The error model on the plug-in's own throw sites: each failure is driven
// through the code a host calls (the decoder factories, the decoders) and the
// exception that comes out is checked for its class, description, call
// stack and the place it was thrown.
#include <Exceptions.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>

#include <gtest/gtest.h>

#include <Codecs/AvUnpack/Registration.h>
#include <Codecs/AvUnpack/decoder_ff_subtitle.h>
#include <Codecs/CodecBase/StreamDecoder.h>
#include <Effects/EffectFactory.h>
#include <FormatApi/FormatCodec.h>
#include <support/StreamFakes.h>

#include "../Codecs/AvUnpack/VideoClip.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace Vexmor::Proc {
namespace {

using Fakes::FakeParentStream;

using OwnedFormat = std::unique_ptr<AVFormatContext, Test::FormatContextFreer>;

// A format context of one stream of codec, as a demuxer leaves it.
OwnedFormat OneStream(AVMediaType type, AVCodecID codec) {
    // The context is allocated without opening any input, so the codec fields are filled in by
    // hand. The stream belongs to the context and is freed with it, which is why only the context
    // is wrapped in an owner.
    OwnedFormat format(avformat_alloc_context());
    AVStream* stream = avformat_new_stream(format.get(), nullptr);
    stream->codecpar->codec_type = type;
    stream->codecpar->codec_id = codec;
    stream->time_base = AVRational{1, 25};
    return format;
}

// Adds the run-time properties to the description it was given and returns that same object. Being
// a template, it keeps the concrete type, so callers can go on using it as a video or subtitle
// description. The format is stored as a bare pointer: the caller must keep the context alive for
// as long as the description is used.
template <class Description>
boost::intrusive_ptr<Description> Attached(boost::intrusive_ptr<Description> description, AVFormatContext* format) {
    description->GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT,
                                             static_cast<void*>(format));
    // Index 0 matches the single stream that OneStream creates.
    description->GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID, 0u);
    return description;
}

// The video description a demuxer gives, before the run-time properties.
boost::intrusive_ptr<Conf::IFormatCodecVideo> Video(const std::string& codecId) {
    auto description = Conf::CreateFormatCodecVideo(codecId);
    description->GetProperties().SetChild(Conf::IFormatCodecVideo::TAG_WIDTH, std::int64_t{64});
    description->GetProperties().SetChild(Conf::IFormatCodecVideo::TAG_HEIGHT, std::int64_t{48});
    description->GetProperties().SetChild(Conf::IFormatCodecVideo::TAG_IMAGE_FLAG, false);
    return description;
}

// The packet list is empty because the failures under test come while the decoder stream is being
// created, before any packet is needed.
boost::intrusive_ptr<FakeParentStream> Parent(MediaType type, boost::intrusive_ptr<Conf::IFormatCodec> description) {
    return new FakeParentStream(type, 1'000'000, std::move(description), {});
}

std::string DescriptionOf(const boost::exception& e) {
    const std::string* description = boost::get_error_info<TagDescription>(e);
    return description ? *description : "<none>";
}

std::string ThrowFileOf(const boost::exception& e) {
    const char* const* file = boost::get_error_info<boost::throw_file>(e);
    return file ? *file : "<none>";
}

// Runs the action and returns a copy of the E it throws, so the checks can be written outside a
// handler. An exception of another type is not caught here and leaves the test through gtest. The
// copy is a plain E: parts that the thrown object has beyond E are lost, which matters for
// standard exceptions, whose boost tags are not part of E.
template <class E>
E Caught(const std::function<void()>& raise) {
    try {
        raise();
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "nothing of that type was thrown";
    // The function has to return an E and has none to give, so it ends the test by throwing once
    // the failure is recorded.
    throw std::logic_error("unreachable");
}

// One refusal to provoke and what it must report. The action is stored and not run until the loop
// reaches it, so whatever it captures by reference has to outlive the table.
struct ThrowSite {
    const char* what;
    std::function<void()> raise;
    std::string description;
    const char* file;  // where it is thrown
};

TEST(ThrowSites, EachRefusalCarriesItsDescriptionCallStackAndPlace) {
    const auto effects = CreateEffectFactory();
    // Kept alive for every case: the descriptions point into them.
    const OwnedFormat undecodable = OneStream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_A64_MULTI);
    const OwnedFormat subrip = OneStream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP);
    const ThrowSite sites[] = {
        {"a codec libavcodec cannot decode",
         [&] {
             // The context and stream index are both valid here, so the refusal comes from opening
             // the codec, not from finding the stream.
             Codec::CreateVideoDecoderStream(
                 Parent(MEDIA_TYPE_VIDEO, Attached(Video("a64_multi"), undecodable.get())),
                 effects);
         },
         "Can't open decoder for stream specified.", "StreamDecoderBaseImpl.h"},
        {"a description of a stream the format context does not have",
         [&] {
             auto description = Attached(Video("h264"), undecodable.get());
             // Replaces the index 0 set by Attached. The context holds one stream, so index 1
             // refers to none.
             description->GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID, 1u);
             Codec::CreateVideoDecoderStream(Parent(MEDIA_TYPE_VIDEO, description), effects);
         },
         "Can't create decoder: format of input stream is not supported.", "decoder_ff.cpp"},
        {"an audio parent without a description",
         [&] { Codec::CreateAudioDecoderStream(Parent(MEDIA_TYPE_AUDIO, nullptr), effects); }, "Bad Argument",
         "StreamDecoderBaseImpl.h"},
        {"a subtitle parent describing video",
         [&] {
             // The parent's media type is a subtitle one and passes the check on media type; it is
             // the video description that is refused, with the same "Bad Argument" as a missing
             // description.
             Codec::CreateSubtitleDecoderStream(Parent(MEDIA_TYPE_SUBTITLE_TEXT, Conf::CreateFormatCodecVideo("h264")),
                                                effects);
         },
         "Bad Argument", "StreamDecoderBaseImpl.h"},
        {"an audio decoder without effects to resample with",
         [&] { Codec::CreateAudioDecoderStream(Parent(MEDIA_TYPE_AUDIO, Conf::CreateFormatCodecAudio("aac")), nullptr); },
         "Can't create resample object.", "decoder_ff_audio.cpp"},
        {"a character encoding iconv does not know",
         [&] {
             // The charset is an ordinary property of the description, while Attached adds the
             // run-time ones afterwards. The unknown name must come back inside the error text, so
             // the user can see which setting was wrong.
             auto description = Conf::CreateFormatCodecSubtitle("subrip", MEDIA_TYPE_SUBTITLE_TEXT);
             description->GetProperties().SetChild(Conf::IFormatCodecSubtitle::TAG_CHARSET_ENCODING,
                                                   std::string("no-such-charset"));
             Codec::CreateSubtitleDecoderStream(Parent(MEDIA_TYPE_SUBTITLE_TEXT, Attached(description, subrip.get())),
                                                effects);
         },
         "Unknown character encoding 'no-such-charset' for subtitles: iconv cannot convert it to UTF-8",
         "decoder_ff_subtitle.cpp"},
        {"no decoder handed over",
         [&] {
             // Create takes the holder by reference to a non-const pointer, so even an empty one
             // has to be a named variable.
             Codec::UniquePtr<IDecoderAudio> none;
             Codec::StreamDecoderAudio::Create(Parent(MEDIA_TYPE_AUDIO, Conf::CreateFormatCodecAudio("aac")), none);
         },
         "Decoder is not created.", "StreamDecoderBaseImpl.h"},
    };
    for (const ThrowSite& site : sites) {
        SCOPED_TRACE(site.what);
        const DecoderException e = Caught<DecoderException>(site.raise);
        EXPECT_EQ(DescriptionOf(e), site.description);
        const std::string* stack = boost::get_error_info<TagCallStack>(e);
        ASSERT_NE(stack, nullptr);
        EXPECT_FALSE(stack->empty());
        // The recorded file is a path as the compiler was given it, so only the file name is
        // searched for within it.
        EXPECT_NE(ThrowFileOf(e).find(site.file), std::string::npos) << ThrowFileOf(e);
        // Line and function are checked for presence alone; their values change whenever the
        // sources are edited.
        EXPECT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);
        // The description is a tag, not the message: what() does not repeat it.
        EXPECT_EQ(std::string(e.what()).find(site.description), std::string::npos);
    }
}

TEST(ThrowSites, AParentOfAnotherKindIsNamedByItsMediaType) {
    // The video parent has a matching video description, so the mismatch with the audio factory is
    // the only thing wrong.
    const DecoderException e = Caught<DecoderException>([] {
        Codec::CreateAudioDecoderStream(Parent(MEDIA_TYPE_VIDEO, Conf::CreateFormatCodecVideo("h264")),
                                        CreateEffectFactory());
    });
    const MediaType* type = boost::get_error_info<TagMediaType>(e);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(*type, MEDIA_TYPE_VIDEO);
    EXPECT_EQ(DescriptionOf(e), "Media type of input stream is incompatible with audio decoder.");
    // One Create serves every kind; the throwing function names the kind.
    EXPECT_NE(ThrowFileOf(e).find("CodecBase/StreamDecoder.h"), std::string::npos) << ThrowFileOf(e);
    const char* const* function = boost::get_error_info<boost::throw_function>(e);
    ASSERT_NE(function, nullptr);
    EXPECT_NE(std::string(*function).find("IDecoderAudio"), std::string::npos) << *function;
    // The description is kept in a tag, so boost's diagnostic text is where it becomes readable
    // for a log; this makes sure it gets there.
    EXPECT_NE(boost::diagnostic_information(e).find("incompatible with audio decoder"), std::string::npos);
}

TEST(ThrowSites, AFilterFailureIsAProcExceptionButNoDecoderException) {
    Codec::DecoderFFMPEGSubtitle decoder(nullptr);
    bool caughtAsDecoder = false;
    bool caughtAsProc = false;
    try {
        // The inner handler would swallow a DecoderException and leave caughtAsProc false. Any
        // other ProcException passes it and reaches the outer handler, so the two flags together
        // tell the classes apart.
        try {
            decoder.Open(nullptr);
        } catch (const DecoderException&) {
            caughtAsDecoder = true;
        }
    } catch (const ProcException& e) {
        caughtAsProc = true;
        // The handler sees the object as a ProcException; the cast checks that its real class is
        // FilterException and was not cut down on the way.
        EXPECT_NE(dynamic_cast<const FilterException*>(&e), nullptr);
        EXPECT_EQ(DescriptionOf(e), "Input codec format is null");
        EXPECT_NE(ThrowFileOf(e).find("decoder_ff_subtitle.cpp"), std::string::npos) << ThrowFileOf(e);
    }
    EXPECT_FALSE(caughtAsDecoder);
    EXPECT_TRUE(caughtAsProc);
    // One std::exception and one boost::exception: these handlers are not ambiguous.
    EXPECT_THROW(decoder.Open(nullptr), std::exception);
    // A handler does not match when its type is an ambiguous base of the thrown class, and the
    // exception would then go past it. Each check calls Open again on the same decoder, so a
    // failed Open must leave it able to fail in the same way.
    EXPECT_THROW(decoder.Open(nullptr), boost::exception);
    EXPECT_THROW(decoder.Open(nullptr), Vexmor::Exception);
}

TEST(ThrowSites, AStandardExceptionGetsTheStackAppendedToItsMessage) {
    const auto raise = [] { Codec::CreateVideoDecoderStream(nullptr, CreateEffectFactory()); };
    const std::invalid_argument e = Caught<std::invalid_argument>(raise);
    const std::string what = e.what();
    const std::string prefix = "parentStream is NULL.\n";
    // The message must start with exactly this text and line break; the size check after it shows
    // that something follows.
    ASSERT_EQ(what.compare(0, prefix.size(), prefix), 0) << what;
    EXPECT_GT(what.size(), prefix.size());  // the stack follows
    // Thrown a second time because the copy held in e is a bare std::invalid_argument without
    // boost data. The tags can be read only from the original object, caught here through its
    // boost::exception side.
    try {
        raise();
        ADD_FAILURE() << "nothing thrown";
    } catch (const boost::exception& b) {
        // A standard exception has its text in what(), so no description tag is expected; this is
        // the reverse of DecoderException, whose what() leaves the description out.
        EXPECT_EQ(boost::get_error_info<TagDescription>(b), nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_line>(b), nullptr);
        EXPECT_NE(ThrowFileOf(b).find("StreamBaseImpl.h"), std::string::npos) << ThrowFileOf(b);
    }
}

TEST(ThrowSites, CapturedOnOneThreadAndRethrownOnAnotherKeepsClassAndTags) {
    boost::exception_ptr captured;
    std::thread reader([&captured] {
        try {
            Codec::CreateSubtitleDecoderStream(Parent(MEDIA_TYPE_VIDEO, Conf::CreateFormatCodecVideo("h264")),
                                               CreateEffectFactory());
        } catch (...) {
            // The capture has to happen inside the handler, while the exception is still being
            // handled. The pointer then keeps it available after the thread has ended.
            captured = boost::current_exception();
        }
    });
    // Joining first makes the write to captured visible here and rules out a race on it.
    reader.join();
    ASSERT_TRUE(captured);
    try {
        boost::rethrow_exception(captured);
    } catch (const DecoderException& e) {
        ASSERT_NE(boost::get_error_info<TagMediaType>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<TagMediaType>(e), MEDIA_TYPE_VIDEO);
        EXPECT_EQ(DescriptionOf(e), "Media type of input stream is incompatible with subtitle decoder.");
        EXPECT_NE(boost::get_error_info<TagCallStack>(e), nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
        // This is the one way to pass: a different class, or no exception at all, ends in a FAIL
        // below.
        return;
    } catch (...) {
        FAIL() << "rethrown as another class: " << boost::current_exception_diagnostic_information();
    }
    FAIL() << "nothing rethrown";
}

TEST(ThrowException, MemoryExceptionKeepsMessageAndSize) {
    try {
        THROW_EXCEPTION(Core::MemoryException("Unable to allocate memory", 512000));
    } catch (const Core::CoreException& e) {
        // Caught through the base class on purpose: the reference cast throws std::bad_cast if the
        // macro threw anything less than the full MemoryException.
        const auto& memory = dynamic_cast<const Core::MemoryException&>(e);
        // The whole message is compared, so the call stack must be attached as a tag only and not
        // appended to the text, unlike the standard exception above.
        EXPECT_STREQ(memory.what(), "Unable to allocate memory");
        EXPECT_EQ(memory.GetSize(), 512000u);
        EXPECT_NE(boost::get_error_info<TagCallStack>(e), nullptr);
    }
}

}  // namespace
}  // namespace Vexmor::Proc
