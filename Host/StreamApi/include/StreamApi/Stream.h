#pragma once

#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include <BaseApi/Property.h>
#include <BaseApi/RefCount.h>
#include <FormatApi/FormatCodec.h>
#include <StreamApi/Data.h>

namespace Vexmor::Proc {

// A stream of data items. Times are microseconds, INT64_MIN none. What each
// operation promises, its threads and its errors: docs/host-interface.md.
class IStream : public virtual IRefCountable {
public:
    virtual void SetProperties(const Core::Property& properties) = 0;
    virtual Core::Property GetProperties() const = 0;
    // INT64_MIN when unknown.
    virtual std::int64_t GetDuration() const = 0;
    // Where the next item is expected: the end of the item read last; before
    // the first read and after Seek, the next item's time (INT64_MIN: none).
    virtual std::int64_t GetPosition() = 0;
    // The next item; empty at the end of the data and after Stop.
    virtual boost::intrusive_ptr<IData> Read() = 0;
    // Drops what is buffered and passes the seek up the chain; decodes
    // nothing. requester: the stream that asked (empty: this one).
    virtual void Seek(std::int64_t position, boost::intrusive_ptr<IStream> requester) = 0;
    virtual Core::Property ParentQuery(const Core::Property& query) = 0;
    // After Seek: decodes the first item and answers whether it starts no
    // more than 100 us after the position.
    virtual bool CompleteSeek() = 0;
    virtual boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodecBase() = 0;
    // The parent's statistics record with this stream's own appended.
    virtual Core::Property GetStatistic() = 0;
    // From any thread, without a lock: no more data until the next Seek.
    virtual void Stop() = 0;
    virtual bool IsStopped() const = 0;
    // Final: releases the decoder and closes the parent.
    virtual void Close() = 0;
};

class IStreamVideo : public virtual IStream {
public:
    virtual boost::intrusive_ptr<IDataVideo> ReadVideo() = 0;
    virtual boost::intrusive_ptr<Conf::IFormatCodecVideo> GetFormatCodec() = 0;
    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodecBase() override;
};

class IStreamAudio : public virtual IStream {
public:
    virtual boost::intrusive_ptr<IDataAudio> ReadAudio() = 0;
    virtual boost::intrusive_ptr<Conf::IFormatCodecAudio> GetFormatCodec() = 0;
    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodecBase() override;
};

class IStreamSubtitle : public virtual IStream {
public:
    virtual boost::intrusive_ptr<IDataSubtitle> ReadSubtitle() = 0;
    virtual boost::intrusive_ptr<Conf::IFormatCodecSubtitle> GetFormatCodec() = 0;
    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodecBase() override;
};

// A stream of compressed packets, as a demuxer produces them.
class IStreamRaw : public virtual IStream {
public:
    // The next packet in file order; empty at the end.
    virtual boost::intrusive_ptr<const IDataPacket> ReadPacket() = 0;
    virtual MediaType GetMediaType() const = 0;
};

}  // namespace Vexmor::Proc
