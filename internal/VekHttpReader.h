//===========================================================================
// VekHttpReader.h  (internal to the HTTP exchange)
//===========================================================================
//  Reads one reply from a session: the glue between the session's
//  buffered reads, in blocks, and the head scanner and chunked decoder.
//  Bodies are decoded by their framing under a size limit.  The HTTP
//  library's own chunked stream reports the last chunk, an ended
//  connection and a bad size line alike as the end of the body, so bodies
//  are decoded here.
#ifndef VEK_HTTP_READER_H
#define VEK_HTTP_READER_H

#include <cstdint>
#include <string>

#include <Poco/Net/HTTPSession.h>

#include "VekHttpExchange.h"
#include "VekHttpHead.h"

namespace Vek {

  namespace Http {

    class Reader
    {
    public:
      explicit Reader(Poco::Net::HTTPSession & session);

      Reader(const Reader &) = delete;
      Reader & operator=(const Reader &) = delete;

      //  One head into @c head (reset first): Ok, NoReply when the
      //  connection ended or was reset before any byte of the reply,
      //  Incomplete, or BrokenFraming.
      Cause Head(HeadScanner & head);

      //  Bodies, handed to @c sink; at most @c maxBytes of them as sent.
      Cause Fixed(uint64_t length, uint64_t maxBytes, const Sink & sink);
      Cause UntilClose(uint64_t maxBytes, const Sink & sink);
      Cause Chunked(uint64_t maxBytes, const Sink & sink);

      //  Bytes were read past the reply, or the session holds some.
      bool Leftover() const;
      //  The connection ended while a reply was read.
      bool Ended() const { return _ended; }
      //  What the framing broke on, for BrokenFraming.
      const std::string & Detail() const { return _detail; }

    private:
      static constexpr size_t k_block = 64 * 1024;

      bool  Fill();
      Cause Count(uint64_t n);
      //  The next @c n buffered bytes, counted, to @c sink.
      Cause Pass(size_t n, const Sink & sink);
      Cause Data(uint64_t length, const Sink & sink);
      Cause Broken(const std::string & detail);

      Poco::Net::HTTPSession & _session;
      char *                   _buf;
      size_t                   _pos = 0;
      size_t                   _end = 0;
      bool                     _ended = false;
      uint64_t                 _received = 0;  // bytes read
      uint64_t                 _counted = 0;
      uint64_t                 _maxBytes = k_unlimited;
      std::string              _detail;
    };

  }  // namespace Http

}  // namespace Vek

#endif  // VEK_HTTP_READER_H
