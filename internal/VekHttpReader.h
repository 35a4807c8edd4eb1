//===========================================================================
// VekHttpReader.h  (internal to the HTTP exchange)
//===========================================================================
//  Reads one reply from a session: heads as text, bodies decoded by their
//  framing under a size limit.  The HTTP library's own chunked stream
//  reports the last chunk, an ended connection and a bad size line alike
//  as the end of the body, so bodies are decoded here, on the session's
//  buffered reads, in blocks.
#ifndef VEK_HTTP_READER_H
#define VEK_HTTP_READER_H

#include <cstdint>
#include <string>

#include <Poco/Net/HTTPSession.h>

#include "VekHttpExchange.h"

namespace Vek {

  namespace Http {

    class Reader
    {
    public:
      explicit Reader(Poco::Net::HTTPSession & session);

      Reader(const Reader &) = delete;
      Reader & operator=(const Reader &) = delete;

      //  One head up to its empty line, line ends included: Ok,
      //  Incomplete, or BrokenFraming past k_maxHeadBytes.
      Cause Head(std::string & head);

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

      //  A head, or a chunk-size or trailer line, longer than this is no
      //  framing; a trailer section longer than k_maxTrailerBytes is one
      //  that never ends.
      static constexpr size_t k_maxHeadBytes = 256 * 1024;
      static constexpr size_t k_maxLineBytes = 8 * 1024;
      static constexpr size_t k_maxTrailerBytes = 64 * 1024;

    private:
      static constexpr size_t k_block = 64 * 1024;

      bool Fill();
      //  @c counted: its bytes count toward the body's limit.
      Cause Line(std::string & line, size_t maxBytes, bool counted);
      Cause Count(uint64_t n);
      Cause Data(uint64_t length, const Sink & sink);
      Cause Broken(const std::string & detail);

      Poco::Net::HTTPSession & _session;
      char *                   _buf;
      size_t                   _pos = 0;
      size_t                   _end = 0;
      bool                     _ended = false;
      uint64_t                 _counted = 0;
      uint64_t                 _maxBytes = k_unlimited;
      std::string              _detail;
    };

  }  // namespace Http

}  // namespace Vek

#endif  // VEK_HTTP_READER_H
