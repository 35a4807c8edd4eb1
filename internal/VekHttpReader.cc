//===========================================================================
// VekHttpReader.cc
//===========================================================================
#include "VekHttpReader.h"

#include <algorithm>
#include <cstring>
#include <memory>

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

      //  Parses "hex-digits [OWS] [;extension]"; false for anything else
      //  or a size beyond 64 bits.
      bool ChunkSize(const std::string & line, uint64_t & size)
      {
        size_t i = 0;
        size = 0;
        while (i < line.size()) {
          char c = line[i];
          int  d = (c >= '0' && c <= '9')   ? c - '0'
                   : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                   : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                            : -1;
          if (d < 0) {
            break;
          }
          if (size > (UINT64_MAX >> 4)) {
            return false;
          }
          size = (size << 4) | static_cast<uint64_t>(d);
          ++i;
        }
        if (i == 0) {
          return false;
        }
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
          ++i;
        }
        return i == line.size() || line[i] == ';';
      }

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
      return true;
    }

    //------------------------------------------------------------------------
    Cause Reader::Broken(const std::string & detail)
    {
      _detail = detail;
      return Cause::BrokenFraming;
    }

    //------------------------------------------------------------------------
    //  One line without its LF or CR LF.  Bytes of every value are data.
    //------------------------------------------------------------------------
    Cause Reader::Line(std::string & line, size_t maxBytes, bool counted)
    {
      line.clear();
      size_t consumed = 0;
      for (;;) {
        if (_pos == _end && ! Fill()) {
          return Cause::Incomplete;
        }
        const char * start = _buf + _pos;
        size_t       avail = _end - _pos;
        const char * lf = static_cast<const char *>(memchr(start, '\n', avail));
        size_t       take = lf ? static_cast<size_t>(lf - start) + 1 : avail;
        if (line.size() + take > maxBytes) {
          return Broken("line over " + std::to_string(maxBytes) + " bytes");
        }
        line.append(start, take);
        _pos += take;
        consumed += take;
        if (lf) {
          line.pop_back();
          if (! line.empty() && line.back() == '\r') {
            line.pop_back();
          }
          return counted ? Count(consumed) : Cause::Ok;
        }
      }
    }

    //------------------------------------------------------------------------
    Cause Reader::Head(std::string & head)
    {
      head.clear();
      std::string line;
      for (;;) {
        size_t left = k_maxHeadBytes - std::min(head.size(), k_maxHeadBytes);
        Cause  c = Line(line, left, false);
        if (c != Cause::Ok) {
          return c;
        }
        if (line.empty()) {
          //  Blank lines before the status line are passed over.
          if (head.empty()) {
            continue;
          }
          return Cause::Ok;
        }
        head += line;
        head += "\r\n";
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
        Cause c = Count(take);
        if (c != Cause::Ok) {
          return c;
        }
        if (! sink(_buf + _pos, take)) {
          return Cause::SinkFailed;
        }
        _pos += take;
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
        size_t take = _end - _pos;
        Cause  c = Count(take);
        if (c != Cause::Ok) {
          return c;
        }
        if (! sink(_buf + _pos, take)) {
          return Cause::SinkFailed;
        }
        _pos = _end;
      }
    }

    //------------------------------------------------------------------------
    Cause Reader::Chunked(uint64_t maxBytes, const Sink & sink)
    {
      _maxBytes = maxBytes;
      std::string line;
      Cause       c;
      for (;;) {
        uint64_t size = 0;
        if ((c = Line(line, k_maxLineBytes, true)) != Cause::Ok) {
          return c;
        }
        if (! ChunkSize(line, size)) {
          return Broken("chunk size line");
        }
        if (size == 0) {
          break;
        }
        if ((c = Data(size, sink)) != Cause::Ok ||
            (c = Line(line, k_maxLineBytes, true)) != Cause::Ok) {
          return c;
        }
        if (! line.empty()) {
          return Broken("chunk data over its size");
        }
      }
      //  The last chunk arrived.  Trailer lines up to the empty line are
      //  consumed so that a kept-alive connection stays in step; one
      //  closed among them loses nothing (and is not kept).
      size_t trailers = 0;
      for (;;) {
        c = Line(line, k_maxLineBytes, true);
        if (c == Cause::Incomplete) {
          return Cause::Ok;
        }
        if (c != Cause::Ok) {
          return c;
        }
        if (line.empty()) {
          return Cause::Ok;
        }
        trailers += line.size();
        if (trailers > k_maxTrailerBytes) {
          return Broken("trailer section over " +
                        std::to_string(k_maxTrailerBytes) + " bytes");
        }
      }
    }

  }  // namespace Http

}  // namespace Vek
