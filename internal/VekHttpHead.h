//===========================================================================
// VekHttpHead.h  (internal to the HTTP exchange)
//===========================================================================
//  The scanner of one reply head, fed bytes as they arrive: empty lines
//  before the status line, the status line read strictly, the field lines
//  up to the empty line, all within one bound.  It holds no session; the
//  result is the same however the bytes are split.
#ifndef VEK_HTTP_HEAD_H
#define VEK_HTTP_HEAD_H

#include <cstddef>
#include <string>

namespace Vek {

  namespace Http {

    class HeadScanner
    {
    public:
      enum class State
      {
        More,   // the head goes on
        Done,   // its empty line was consumed
        Broken  // no head: Detail() says why
      };

      //  A head, empty lines before it and line ends included, of more
      //  bytes than this is no framing.
      static constexpr size_t k_maxBytes = 256 * 1024;

      explicit HeadScanner(size_t maxBytes = k_maxBytes);

      //  Takes bytes of @c data up to the end of the head, or up to the
      //  byte that breaks it, while the state is More; the count taken.
      size_t Feed(const char * data, size_t len);

      //  Ready for the next head.
      void Reset();

      State GetState() const { return _state; }
      //  Bytes taken since the last Reset().
      size_t Consumed() const { return _consumed; }

      //  Of a Done head: "HTTP/" digit "." digit, the status code, the
      //  reason (possibly empty) and the field lines, each ending in
      //  CR LF, as sent but for their line ends.
      const std::string & Version() const { return _version; }
      int                 Status() const { return _status; }
      const std::string & Reason() const { return _reason; }
      const std::string & Fields() const { return _fields; }
      const std::string & Detail() const { return _detail; }

    private:
      bool StatusLine();

      const size_t _maxBytes;
      State        _state = State::More;
      bool         _inFields = false;  // past the status line
      size_t       _consumed = 0;
      std::string  _line;  // the line so far, without its LF
      std::string  _version;
      int          _status = 0;
      std::string  _reason;
      std::string  _fields;
      std::string  _detail;
    };

  }  // namespace Http

}  // namespace Vek

#endif  // VEK_HTTP_HEAD_H
