/*
 * Implements the video, audio and subtitle descriptions on one shared template that holds the
 * codec id, the media type and two stores of values. Typed getters and setters are views onto the
 * described properties, so a value written under its tag through GetProperties shows up in them as
 * well. A tag that was never set reads as a fallback instead of failing. Callers obtain
 * descriptions from the three Create functions at the end, or copy one with Clone.
 */
#include <FormatApi/FormatCodec.h>

#include <BaseApi/Exception.h>

namespace Vexmor::Conf {

// These strings are built during static initialisation, so static initialisers in other source
// files must not rely on them being ready.
const std::string IFormatCodec::DECODER_FFMPEG_IMPL = "FFMPEG";
const std::string IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT = "FFmpegFormatContext";
const std::string IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID = "FFmpegStreamId";
const std::string IFormatCodec::TAG_RUNTIME_STREAM_START = "StreamStart";

const std::string IFormatCodecVideo::TAG_WIDTH = "Width";
const std::string IFormatCodecVideo::TAG_HEIGHT = "Height";
const std::string IFormatCodecVideo::TAG_IMAGE_FLAG = "ImageFlag";
const std::string IFormatCodecVideo::TAG_PIXEL_FORMAT = "PixelFormat";

const std::string IFormatCodecAudio::TAG_SAMPLE_RATE = "SampleRate";
const std::string IFormatCodecAudio::TAG_SAMPLE_FORMAT = "SampleFormat";
const std::string IFormatCodecAudio::TAG_CHANNEL_LAYOUT = "ChannelLayout";
const std::string IFormatCodecAudio::TAG_CHANNELS = "Channels";

const std::string IFormatCodecSubtitle::TAG_DVB_WIDTH = "DvbWidth";
const std::string IFormatCodecSubtitle::TAG_DVB_HEIGHT = "DvbHeight";
const std::string IFormatCodecSubtitle::TAG_CHARSET_ENCODING = "sub_charenc";
const std::string IFormatCodecSubtitle::NATIVE_CHARSET_ENCODING = "native";

namespace {

// Has no public constant, unlike the other tags; callers reach the value through IsLossless and
// SetLossless.
const std::string TAG_LOSSLESS = "Lossless";

// What every description kind shares; Interface is the kind's interface.
template <class Interface>
class FormatCodecImpl : public Interface {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    FormatCodecImpl(std::string codecId, MediaType mediaType)
        : m_codecId(std::move(codecId)), m_mediaType(mediaType), m_properties("FormatCodec") {
        // Setting the flag here is what lets IsLossless read the tag without first asking whether
        // it exists.
        m_properties.SetChild(TAG_LOSSLESS, false);
    }

    const boost::property_tree::ptree& GetInternalProperties() const override { return m_internal; }
    boost::property_tree::ptree& GetInternalProperties() override { return m_internal; }
    const Core::Property& GetProperties() const override { return m_properties; }
    Core::Property& GetProperties() override { return m_properties; }

    // Media type and codec id are fixed at construction; there is no setter, so a different codec
    // needs a new description.
    MediaType GetMediaType() const override { return m_mediaType; }
    std::string GetCodecID() const override { return m_codecId; }
    bool IsLossless() const override { return m_properties[TAG_LOSSLESS].GetBool(); }
    void SetLossless(bool lossless) override { m_properties.SetChild(TAG_LOSSLESS, lossless); }

protected:
    // Separates "never set" from a stored value. A fresh video description has no pixel format
    // tag, so GetPixelFormat gets the fallback PIX_FMT_NONE (-1), while a stored 0 comes back as
    // PIX_FMT_YUV420P.
    std::int64_t Int64Or(const std::string& tag, std::int64_t fallback) const {
        return m_properties.ChildExists(tag) ? m_properties[tag].GetInt64() : fallback;
    }

private:
    std::string m_codecId;
    MediaType m_mediaType;
    Core::Property m_properties;
    // Copied along with the object, so a clone carries the same run-time text, such as a context
    // address. The text holds no reference: whatever it points to must be kept alive by its
    // producer.
    boost::property_tree::ptree m_internal;
};

class FormatCodecVideo final : public FormatCodecImpl<IFormatCodecVideo> {
public:
    explicit FormatCodecVideo(std::string codecId) : FormatCodecImpl(std::move(codecId), MEDIA_TYPE_VIDEO) {}

    PixFmt GetPixelFormat() const override {
        return static_cast<PixFmt>(Int64Or(TAG_PIXEL_FORMAT, PIX_FMT_NONE));
    }
    void SetPixelFormat(PixFmt format) override {
        // The enum is widened so that the property holds an int64, the type GetInt64 reads back.
        // The public accessor is used because the store is private to the base.
        GetProperties().SetChild(TAG_PIXEL_FORMAT, static_cast<std::int64_t>(format));
    }
    boost::intrusive_ptr<IFormatCodecVideo> Clone() const override { return new FormatCodecVideo(*this); }
};

class FormatCodecAudio final : public FormatCodecImpl<IFormatCodecAudio> {
public:
    explicit FormatCodecAudio(std::string codecId) : FormatCodecImpl(std::move(codecId), MEDIA_TYPE_AUDIO) {}

    // Goes through Init, so a known layout overrides the stored channel count. With layout 0x3 and
    // Channels 6 the result has 2 channels; with layout 0 it has 6.
    SampleInfo GetSampleInfo() const override {
        SampleInfo info;
        info.Init(static_cast<SampleFormats>(Int64Or(TAG_SAMPLE_FORMAT, SAMPLE_FMT_NONE)),
                  static_cast<int>(Int64Or(TAG_SAMPLE_RATE, 0)),
                  static_cast<ChannelLayout>(Int64Or(TAG_CHANNEL_LAYOUT, CHANNEL_LAYOUT_UNKNOWN)),
                  static_cast<int>(Int64Or(TAG_CHANNELS, 0)));
        return info;
    }
    // Stores the four fields as given, without recounting the channels. An info with layout 0x60F
    // and channels 0 therefore reads back with 6 channels and no longer compares equal to what was
    // set.
    void SetSampleInfo(const SampleInfo& info) override {
        GetProperties().SetChild(TAG_SAMPLE_FORMAT, static_cast<std::int64_t>(info.format));
        GetProperties().SetChild(TAG_SAMPLE_RATE, static_cast<std::int64_t>(info.sampleRate));
        // The unsigned mask is kept in a signed property; GetSampleInfo casts it back, which
        // restores the same bits.
        GetProperties().SetChild(TAG_CHANNEL_LAYOUT, static_cast<std::int64_t>(info.layout));
        GetProperties().SetChild(TAG_CHANNELS, static_cast<std::int64_t>(info.channels));
    }
    boost::intrusive_ptr<IFormatCodecAudio> Clone() const override { return new FormatCodecAudio(*this); }
};

class FormatCodecSubtitle final : public FormatCodecImpl<IFormatCodecSubtitle> {
public:
    FormatCodecSubtitle(std::string codecId, MediaType mediaType)
        : FormatCodecImpl(std::move(codecId), mediaType) {}

    // Falls back to NATIVE_CHARSET_ENCODING only when the tag is absent; a value that is present
    // is returned as it stands, even when empty.
    std::string GetCharsetEncoding() const override {
        return GetProperties().ChildExists(TAG_CHARSET_ENCODING) ? GetProperties()[TAG_CHARSET_ENCODING].GetValue()
                                                                 : NATIVE_CHARSET_ENCODING;
    }
    boost::intrusive_ptr<IFormatCodecSubtitle> Clone() const override { return new FormatCodecSubtitle(*this); }
};

}  // namespace

boost::intrusive_ptr<IFormatCodecVideo> CreateFormatCodecVideo(const std::string& codecId) {
    return new FormatCodecVideo(codecId);
}

boost::intrusive_ptr<IFormatCodecAudio> CreateFormatCodecAudio(const std::string& codecId) {
    return new FormatCodecAudio(codecId);
}

boost::intrusive_ptr<IFormatCodecSubtitle> CreateFormatCodecSubtitle(const std::string& codecId, MediaType mediaType) {
    // Subtitles are the one kind with two media types, so the caller's choice is checked here,
    // before construction. MEDIA_TYPE_AUDIO, for example, is refused with a message ending in "not
    // 2".
    if (mediaType != MEDIA_TYPE_SUBTITLE_TEXT && mediaType != MEDIA_TYPE_SUBTITLE_BITMAP) {
        VEXMOR_HOST_THROW("A subtitle description needs a subtitle media type, not " + std::to_string(mediaType));
    }
    return new FormatCodecSubtitle(codecId, mediaType);
}

}  // namespace Vexmor::Conf
