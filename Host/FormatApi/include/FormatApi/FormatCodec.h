#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>

#include <BaseApi/Property.h>
#include <BaseApi/RefCount.h>
#include <FormatApi/Types.h>

namespace Vexmor::Conf {

class IFormat : public virtual IRefCountable {
public:
    // Run-time values that only live while the producing object does (text keys and values).
    virtual const boost::property_tree::ptree& GetInternalProperties() const = 0;
    virtual boost::property_tree::ptree& GetInternalProperties() = 0;
    // The described values, read with operator[] and a tag.
    virtual const Core::Property& GetProperties() const = 0;
    virtual Core::Property& GetProperties() = 0;
};

class IFormatCodec : public virtual IFormat {
public:
    static const std::string DECODER_FFMPEG_IMPL;
    static const std::string TAG_RUNTIME_FFMPEG_CONTEXT;    // AVFormatContext address, as written for a void*
    static const std::string TAG_RUNTIME_FFMPEG_STREAM_ID;  // stream index, unsigned
    // Where the stream's data start on the host's timeline, us, int64; where
    // absent, the context's stated start is taken.
    static const std::string TAG_RUNTIME_STREAM_START;

    virtual MediaType GetMediaType() const = 0;
    virtual std::string GetCodecID() const = 0;
    virtual bool IsLossless() const = 0;
    virtual void SetLossless(bool lossless) = 0;
};

class IFormatCodecVideo : public virtual IFormatCodec {
public:
    static const std::string TAG_WIDTH;        // int64
    static const std::string TAG_HEIGHT;       // int64
    static const std::string TAG_IMAGE_FLAG;   // bool: a single still picture
    static const std::string TAG_PIXEL_FORMAT; // int64, a PixFmt

    virtual PixFmt GetPixelFormat() const = 0;
    virtual void SetPixelFormat(PixFmt format) = 0;
    virtual boost::intrusive_ptr<IFormatCodecVideo> Clone() const = 0;
};

class IFormatCodecAudio : public virtual IFormatCodec {
public:
    static const std::string TAG_SAMPLE_RATE;    // int64, Hz
    static const std::string TAG_SAMPLE_FORMAT;  // int64, a SampleFormats
    static const std::string TAG_CHANNEL_LAYOUT; // int64, a ChannelLayout mask
    static const std::string TAG_CHANNELS;       // int64, the count, for channels in no named layout too

    virtual SampleInfo GetSampleInfo() const = 0;
    virtual void SetSampleInfo(const SampleInfo& info) = 0;
    virtual boost::intrusive_ptr<IFormatCodecAudio> Clone() const = 0;
};

class IFormatCodecSubtitle : public virtual IFormatCodec {
public:
    static const std::string TAG_DVB_WIDTH;          // int64
    static const std::string TAG_DVB_HEIGHT;         // int64
    static const std::string TAG_CHARSET_ENCODING;   // text
    static const std::string NATIVE_CHARSET_ENCODING;

    virtual std::string GetCharsetEncoding() const = 0;
    virtual boost::intrusive_ptr<IFormatCodecSubtitle> Clone() const = 0;
};

// The host's descriptions. mediaType picks the subtitle kind.
boost::intrusive_ptr<IFormatCodecVideo> CreateFormatCodecVideo(const std::string& codecId);
boost::intrusive_ptr<IFormatCodecAudio> CreateFormatCodecAudio(const std::string& codecId);
boost::intrusive_ptr<IFormatCodecSubtitle> CreateFormatCodecSubtitle(const std::string& codecId,
                                                                     MediaType mediaType);

}  // namespace Vexmor::Conf
