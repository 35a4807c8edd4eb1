//===========================================================================
// VekHttpReader.cc
//===========================================================================
#include "VekHttpReader.h"

#include <algorithm>
#include <memory>

#include <Poco/Exception.h>

#include "VekHttpChunked.h"
#include "VekHttpPacer.h"

namespace Vek {

  namespace Http {

    namespace {

      //  The session's buffered reads are protected in the HTTP library.
      //  Member pointers formed through this class reach them on any
      //  session; the class itself is never instantiated.
      struct SessionAccess : Poco::Net::HTTPSession
      {
        static int Read(Poco::Net::HTTPSession & s, char * buf,
                        std::streamsize n)
        {
          return (s.*&SessionAccess::read)(buf, n);
        }
        static int Buffered(const Poco::Net::HTTPSession & s)
        {
          return (s.*&SessionAccess::buffered)();
        }
      };

    }  // namespace

    //------------------------------------------------------------------------
    //  One block per thread, kept between exchanges (a thread runs one at
    //  a time): a fresh block for each would cost more than a small reply.
    Reader::Reader(Poco::Net::HTTPSession & session) : _session(session)
    {
      thread_local std::unique_ptr<char[]> block(new char[k_block]);
      _buf = block.get();
    }

    //------------------------------------------------------------------------
    bool Reader::Leftover() const
    {
      return _pos < _end || SessionAccess::Buffered(_session) > 0;
    }

    //------------------------------------------------------------------------
    //  More bytes into the empty buffer; false at the end of the
    //  connection.  Exceptions of the HTTP library pass to the caller.
    //------------------------------------------------------------------------
    bool Reader::Fill()
    {
      _pos = 0;
      _end = 0;
      int n = SessionAccess::Read(_session, _buf, k_block);
      if (n <= 0) {
        _ended = true;
        return false;
      }
      _end = static_cast<size_t>(n);
      _received += _end;
      return true;
    }

    //------------------------------------------------------------------------
    Cause Reader::Broken(const std::string & detail)
    {
      _detail = detail;
      return Cause::BrokenFraming;
    }

    //------------------------------------------------------------------------
    //  A connection that ended or was reset before any byte of a reply,
    //  whatever the HTTP or TLS library makes of it (a TLS connection
    //  closed without its closing alert), gave no reply at all.
    //------------------------------------------------------------------------
    Cause Reader::Head(HeadScanner & head)
    {
      head.Reset();
      for (;;) {
        try {
          if (_pos == _end && ! Fill()) {
            return _received == 0 ? Cause::NoReply : Cause::Incomplete;
          }
        }
        catch (const Poco::Exception &) {
          Pacer * pacer = Pacer::Current();
          if (_received == 0 && pacer && pacer->Ended()) {
            return Cause::NoReply;
          }
          throw;
        }
        _pos += head.Feed(_buf + _pos, _end - _pos);
        switch (head.GetState()) {
        case HeadScanner::State::More: break;
        case HeadScanner::State::Done: return Cause::Ok;
        case HeadScanner::State::Broken: return Broken(head.Detail());
        }
      }
    }

    //------------------------------------------------------------------------
    //  Every byte after the head counts toward the limit, so that framing
    //  which carries no data cannot run on unbounded.
    //------------------------------------------------------------------------
    Cause Reader::Count(uint64_t n)
    {
      if (n > _maxBytes - _counted) {
        return Cause::TooLarge;
      }
      _counted += n;
      return Cause::Ok;
    }

    //------------------------------------------------------------------------
    Cause Reader::Pass(size_t n, const Sink & sink)
    {
      Cause c = Count(n);
      if (c != Cause::Ok) {
        return c;
      }
      if (! sink(_buf + _pos, n)) {
        return Cause::SinkFailed;
      }
      _pos += n;
      return Cause::Ok;
    }

    //------------------------------------------------------------------------
    Cause Reader::Data(uint64_t length, const Sink & sink)
    {
      while (length > 0) {
        if (_pos == _end) {
          //  Straight from the session, never past the data: the buffer
          //  stays empty for what follows.
          std::streamsize want =
            static_cast<std::streamsize>(std::min<uint64_t>(length, k_block));
          int n = SessionAccess::Read(_session, _buf, want);
          if (n <= 0) {
            _ended = true;
            return Cause::Incomplete;
          }
          _end = static_cast<size_t>(n);
          _pos = 0;
        }
        size_t take =
          static_cast<size_t>(std::min<uint64_t>(length, _end - _pos));
        Cause c = Pass(take, sink);
        if (c != Cause::Ok) {
          return c;
        }
        length -= take;
      }
      return Cause::Ok;
    }

    //------------------------------------------------------------------------
    Cause Reader::Fixed(uint64_t length, uint64_t maxBytes, const Sink & sink)
    {
      _maxBytes = maxBytes;
      if (length > maxBytes) {
        return Cause::TooLarge;
      }
      return Data(length, sink);
    }

    //------------------------------------------------------------------------
    Cause Reader::UntilClose(uint64_t maxBytes, const Sink & sink)
    {
      _maxBytes = maxBytes;
      for (;;) {
        if (_pos == _end && ! Fill()) {
          return Cause::Ok;
        }
        Cause c = Pass(_end - _pos, sink);
        if (c != Cause::Ok) {
          return c;
        }
      }
    }

    //------------------------------------------------------------------------
    //  A connection that ends among the trailer lines loses nothing (and
    //  is not kept).
    //------------------------------------------------------------------------
    Cause Reader::Chunked(uint64_t maxBytes, const Sink & sink)
    {
      _maxBytes = maxBytes;
      ChunkedDecoder decoder;
      for (;;) {
        if (_pos == _end && ! Fill()) {
          return decoder.InTrailers() ? Cause::Ok : Cause::Incomplete;
        }
        size_t avail = static_cast<size_t>(
          std::min<uint64_t>(_end - _pos, _maxBytes - _counted));
        if (avail == 0) {
          return Cause::TooLarge;
        }
        size_t data = 0;
        size_t taken = decoder.Feed(_buf + _pos, avail, data);
        _counted += taken;
        _pos += taken;
        if (data > 0 && ! sink(_buf + _pos - data, data)) {
          return Cause::SinkFailed;
        }
        switch (decoder.GetState()) {
        case ChunkedDecoder::State::More: break;
        case ChunkedDecoder::State::Done: return Cause::Ok;
        case ChunkedDecoder::State::Broken: return Broken(decoder.Detail());
        }
      }
    }

  }  // namespace Http

}  // namespace Vek
