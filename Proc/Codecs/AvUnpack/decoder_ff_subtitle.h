#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include <Codecs/AvUnpack/decoder_ff.h>
#include <Codecs/CodecBase/DecoderInternal.h>
#include <StreamApi/Effects.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Vexmor::Proc::Codec {

// Decodes one subtitle stream with libavcodec into host subtitle items, with
// the corrections some codecs need: a fixed DVD palette, PGS and DVB display
// times, and DVB rectangles rescaled to the described display size.
class DecoderFFMPEGSubtitle : public virtual DecoderInternal<IDecoderSubtitle>, public virtual DecoderFFMPEG {
public:
    explicit DecoderFFMPEGSubtitle(const boost::intrusive_ptr<IEffectFactory>& effectFactory);
    ~DecoderFFMPEGSubtitle() override;

    bool Open(const boost::intrusive_ptr<Conf::IFormatCodecSubtitle const>& formatCodec) override;
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecSubtitle>& formatCodec) const override;
    void Reset(std::int64_t position) override;
    void Close() override;
    std::string GetImplId() const override;
    boost::intrusive_ptr<IDataSubtitle> Decode(const boost::intrusive_ptr<IDataPacket const>& packet) override;

    // The corrections, by themselves (public so that they can be pinned on
    // subtitles built by hand).
    // PGS items show 3 s; DVB items at most 3 s.
    static void FixDisplayTime(AVCodecID codecId, AVSubtitle& subtitle);
    // Four-colour DVD rectangles: transparent background, black outline,
    // grey and white fill, by the order the colours are met from the corners.
    static void FixDVDSubtitlePalette(AVSubtitle& subtitle);
    // Rescales every bitmap rectangle from the source display (DVB's 720x576
    // unless the stream defines its own) to width x height, rebuilding bitmap
    // and palette (at most 256 colours). Nothing happens when either is 0.
    // Rectangles that would hold more than DVB_SCALED_DISPLAYS displays of
    // pixels in all (a source display far smaller than its rectangles) are
    // dropped instead.
    static void ResizeDVBSubtitle(AVSubtitle& subtitle, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t sourceWidth = DVB_DISPLAY_WIDTH,
                                  std::uint32_t sourceHeight = DVB_DISPLAY_HEIGHT);

    // The DVB display that rectangles are placed on when nothing else is said.
    static constexpr std::uint32_t DVB_DISPLAY_WIDTH = 720;
    static constexpr std::uint32_t DVB_DISPLAY_HEIGHT = 576;
    static constexpr std::uint64_t DVB_SCALED_DISPLAYS = 4;
    // libavcodec's DVB decoder refuses regions of more than 1280x1024 pixels,
    // but its check overflows from 2^30 pixels on; this closes that gap (a
    // lower limit would also take the display size out of the context).
    static constexpr std::int64_t DVB_REGION_MAX_PIXELS = (std::int64_t{1} << 30) - 1;

protected:
    // The character-encoding option and the DVB region limit, the first time
    // and at every rebuild.
    void PrepareContext(AVCodecContext& codec, SafeDictionary& options) override;

private:
    void ResizeDVBSubtitle(AVSubtitle& subtitle);
    bool HasOwnCharset() const;
    void WarnOfTextWithoutCharset();
    // Throws when the encoding applies to the described stream and iconv does not know it.
    void CheckCharset(const Conf::IFormatCodecSubtitle& formatCodec) const;
    // After a seek: an item that ended before the position is not shown any more.
    bool EndedBeforeWindow(const IDataSubtitle& item) const;
    // A text subtitle whose packet states no end: libavcodec ends it at its start.
    bool StatesNoEnd(const IDataPacket& packet, const AVSubtitle& subtitle) const;
    // Whether libavcodec dropped the packet's DVB display set without an error.
    bool RefusedDisplaySet(int result, const AVPacket& packet, int gotSubtitle) const;
    // Whether item starts before the last one handed out (damaged or reordered input).
    bool StartsBeforeTheLast(const IDataSubtitle& item) const;

    std::string m_codecId;
    std::string m_charsetEncoding;
    bool m_warnedOfText = false;
    bool m_warnedOfDroppedRects = false;
    std::uint32_t m_dvbWidth = 0;
    std::uint32_t m_dvbHeight = 0;
    // The display the last DVB item was placed on, for the description: set
    // while reading, read by GetFormatCodec on any thread.
    std::atomic<std::uint32_t> m_shownWidth{0};
    std::atomic<std::uint32_t> m_shownHeight{0};
    // Where the last item handed out starts; items come out in this order.
    std::int64_t m_lastStart = NO_TIME;
};

}  // namespace Vexmor::Proc::Codec
