//===========================================================================
// VekHttpChunked.h  (internal to the HTTP exchange)
//===========================================================================
//  The decoder of a chunked body, fed bytes as they arrive: size lines
//  (hex digits, optional blanks, an optional extension), chunk data and
//  the line end after it, the trailer section up to its empty line.  Each
//  line ends in LF or CR LF.  It holds no session; the result is the same
//  however the bytes are split.
#ifndef VEK_HTTP_CHUNKED_H
#define VEK_HTTP_CHUNKED_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vek {

  namespace Http {

    class ChunkedDecoder
    {
    public:
      enum class State
      {
        More,   // the body goes on
        Done,   // the trailer section's empty line was consumed
        Broken  // no chunked body: Detail() says why
      };

      //  A size, data-end or trailer line of more bytes than this, line
      //  end included, is no framing; nor is a trailer section of more
      //  bytes than k_maxTrailerBytes, line ends not counted.
      static constexpr size_t k_maxLineBytes = 8 * 1024;
      static constexpr size_t k_maxTrailerBytes = 64 * 1024;

      explicit ChunkedDecoder(size_t maxLineBytes = k_maxLineBytes,
                              size_t maxTrailerBytes = k_maxTrailerBytes);

      //  Takes bytes of @c data while the state is More, up to the end of
      //  the body, the byte that breaks it, or the end of a run of chunk
      //  data: then the last @c dataBytes of those taken are that data
      //  (else 0).  The count taken.
      size_t Feed(const char * data, size_t len, size_t & dataBytes);

      State GetState() const { return _state; }
      //  The last chunk arrived: only trailer lines may follow.
      bool                InTrailers() const;
      const std::string & Detail() const { return _detail; }

    private:
      enum class Phase
      {
        SizeStart,
        SizeDigits,
        SizeBlanks,
        SizeCR,
        Extension,
        Data,
        DataEnd,
        DataEndCR,
        Trailer,
        Done
      };

      void Break(const char * detail);
      void LineEnd();

      const size_t _maxLineBytes;
      const size_t _maxTrailerBytes;
      State        _state = State::More;
      Phase        _phase = Phase::SizeStart;
      uint64_t     _size = 0;  // of the chunk, then what is left of it
      size_t       _lineBytes = 0;
      bool         _lastCR = false;
      size_t       _trailerBytes = 0;
      std::string  _detail;
    };

  }  // namespace Http

}  // namespace Vek

#endif  // VEK_HTTP_CHUNKED_H
