#pragma once

// What differs between the three media kinds, one specialisation per kind:
// the host's interfaces, the media types a stream decoder of the kind takes,
// how it treats the timeline, and the name of its typed read. The stream
// templates and the codec base are written once over this table.

#include <boost/intrusive_ptr.hpp>

#include <FormatApi/FormatCodec.h>
#include <FormatApi/Types.h>
#include <StreamApi/Data.h>
#include <StreamApi/Decoder.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Proc {

template <class IDecoderKind>
struct MediaKind;

template <>
struct MediaKind<IDecoderVideo> {
    using Stream = IStreamVideo;
    using Data = IDataVideo;
    using FormatCodec = Conf::IFormatCodecVideo;

    static constexpr const char* INTERFACE_NAME = "IDecoderVideo";
    static constexpr MediaType MEDIA_TYPES[] = {MEDIA_TYPE_VIDEO};
    static constexpr const char* MISMATCH = "Media type of input stream is incompatible with video decoder.";

    static constexpr bool FILLS_GAPS = true;
    static constexpr bool SEEKS_BACK_WHEN_LATE = true;
    // Pictures often run past a stated end (an estimated duration, the last
    // picture's start): a seek there shows the picture at the position. A
    // seek past the data shows what is at the stated end's last microsecond,
    // or, without a stated end, the last picture at the data's.
    static constexpr bool WINDOW_STARTS_PAST_STATED_END = true;
    static constexpr bool SHOWS_LAST_ITEM_PAST_DATA_END = true;
    // Decoding starts on the key frame the parent lands on.
    static constexpr bool DECODES_FROM_OWN_PREROLL = false;

    // Routes the kind's read to one hook, so that the stream base is written once.
    class TypedRead : public virtual IDecoderVideo {
    public:
        boost::intrusive_ptr<IDataVideo> ReadVideo() override { return ReadTyped(); }

    protected:
        virtual boost::intrusive_ptr<IDataVideo> ReadTyped() = 0;
    };
    static boost::intrusive_ptr<IDataVideo> Read(IStreamVideo& stream) { return stream.ReadVideo(); }
};

// A seek past the stated end still starts the window at the position: the
// stated end is often short of the data (audio that runs past it, the start
// of a last display set, a missed offset), and what ends before the position
// is not there.
template <>
struct MediaKind<IDecoderAudio> {
    using Stream = IStreamAudio;
    using Data = IDataAudio;
    using FormatCodec = Conf::IFormatCodecAudio;

    static constexpr const char* INTERFACE_NAME = "IDecoderAudio";
    static constexpr MediaType MEDIA_TYPES[] = {MEDIA_TYPE_AUDIO};
    static constexpr const char* MISMATCH = "Media type of input stream is incompatible with audio decoder.";

    static constexpr bool FILLS_GAPS = true;
    static constexpr bool SEEKS_BACK_WHEN_LATE = false;
    static constexpr bool WINDOW_STARTS_PAST_STATED_END = true;
    static constexpr bool SHOWS_LAST_ITEM_PAST_DATA_END = false;
    // After a seek the codec's state runs through the packets from its own
    // pre-roll on, wherever the parent landed for the streams read with it.
    static constexpr bool DECODES_FROM_OWN_PREROLL = true;

    class TypedRead : public virtual IDecoderAudio {
    public:
        boost::intrusive_ptr<IDataAudio> ReadAudio() override { return ReadTyped(); }

    protected:
        virtual boost::intrusive_ptr<IDataAudio> ReadTyped() = 0;
    };
    static boost::intrusive_ptr<IDataAudio> Read(IStreamAudio& stream) { return stream.ReadAudio(); }
};

// Subtitles are shown when they come; there is nothing to repeat before them.
template <>
struct MediaKind<IDecoderSubtitle> {
    using Stream = IStreamSubtitle;
    using Data = IDataSubtitle;
    using FormatCodec = Conf::IFormatCodecSubtitle;

    static constexpr const char* INTERFACE_NAME = "IDecoderSubtitle";
    static constexpr MediaType MEDIA_TYPES[] = {MEDIA_TYPE_SUBTITLE_BITMAP, MEDIA_TYPE_SUBTITLE_TEXT};
    static constexpr const char* MISMATCH = "Media type of input stream is incompatible with subtitle decoder.";

    static constexpr bool FILLS_GAPS = false;
    static constexpr bool SEEKS_BACK_WHEN_LATE = false;
    static constexpr bool WINDOW_STARTS_PAST_STATED_END = true;
    static constexpr bool SHOWS_LAST_ITEM_PAST_DATA_END = false;
    // An item shown at the position may have begun long before it.
    static constexpr bool DECODES_FROM_OWN_PREROLL = false;

    class TypedRead : public virtual IDecoderSubtitle {
    public:
        boost::intrusive_ptr<IDataSubtitle> ReadSubtitle() override { return ReadTyped(); }

    protected:
        virtual boost::intrusive_ptr<IDataSubtitle> ReadTyped() = 0;
    };
    static boost::intrusive_ptr<IDataSubtitle> Read(IStreamSubtitle& stream) { return stream.ReadSubtitle(); }
};

// Whether a stream decoder of the kind takes a parent of this media type.
template <class IDecoderKind>
constexpr bool TakesMediaType(MediaType media) {
    for (const MediaType taken : MediaKind<IDecoderKind>::MEDIA_TYPES) {
        if (taken == media) return true;
    }
    return false;
}

}  // namespace Vexmor::Proc
