//===========================================================================
// VekHttpTransfer.h: TLS client context and checked reply bodies (internal)
//===========================================================================
//  Every HTTP and HTTPS client of the system takes its TLS client context
//  from here and reads reply bodies here.  A body counts only when its
//  framing says it arrived whole; it is read under a size limit chosen by
//  the caller and a low-speed limit, so that neither a cut connection nor
//  a huge, endless or trickling reply passes for a good one.
#ifndef VEK_HTTP_TRANSFER_H
#define VEK_HTTP_TRANSFER_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSession.h>
#include <Poco/Timespan.h>

namespace Vek {

  namespace HttpTransfer {

    //  A TLS client context: chain verified against the system's default
    //  CAs, host name checked (strict mode, also for loopback names),
    //  depth 9.  Null when the TLS library refuses to make one.
    inline Poco::Net::Context::Ptr NewClientContext()
    {
      try {
        return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "",
                                      "", "", Poco::Net::Context::VERIFY_STRICT,
                                      9, true,
                                      "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
      }
      catch (...) {
        return Poco::Net::Context::Ptr();
      }
    }

    //  Low-speed limit: a server that trickles bytes would otherwise hold
    //  a transfer forever, since each byte restarts the receive timeout.
    //  A transfer fails once it has received fewer than k_lowSpeedBytes
    //  within the last window.
    const uint64_t                  k_lowSpeedBytes = 1024;
    const std::chrono::microseconds k_lowSpeedWindow(60 * 1000 * 1000);

    //  The window in force.  Only tests change it, to keep their runs
    //  short; it is read when a transfer starts.
    inline std::atomic<int64_t> & LowSpeedWindowUs()
    {
      static std::atomic<int64_t> window(k_lowSpeedWindow.count());
      return window;
    }

    //  No size limit (a download streamed to disk).
    const uint64_t k_unlimited = UINT64_MAX;

    enum class BodyResult
    {
      Complete,    // the framing says the whole body arrived
      Incomplete,  // connection ended early, or the framing is broken
      TooLarge,    // the body exceeds the caller's limit
      TooSlow,     // the low-speed limit was hit
      SinkFailed   // the sink refused a block
    };

    //  Takes the body in blocks; false stops the transfer.
    using Sink = std::function<bool(const char *, size_t)>;

    namespace Detail {

      //  The session's buffered reads are protected in the HTTP library.
      //  Its own chunked stream reports the last chunk, an ended
      //  connection and an unparsable size line alike as the end of the
      //  body, so bodies are decoded here on the session's buffer.  Member
      //  pointers formed through this class reach those reads on any
      //  session; the class itself is never instantiated.
      struct SessionAccess : Poco::Net::HTTPSession
      {
        static int Get(Poco::Net::HTTPSession & s)
        {
          return (s.*&SessionAccess::get)();
        }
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

      //  Decodes one body from a session under the size and low-speed
      //  limits.  Exceptions of the HTTP library (a reset, the session's
      //  own receive timeout) pass to the caller.
      class BodyReader
      {
      public:
        using Clock = std::chrono::steady_clock;

        BodyReader(Poco::Net::HTTPSession & session, uint64_t maxBytes,
                   const Sink & sink)
            : _session(session), _maxBytes(maxBytes), _sink(sink),
              _window(LowSpeedWindowUs().load()),
              _sessionTimeout(session.socket().getReceiveTimeout())
        {
          _arrivals.push_back(Arrival{Clock::now(), 0});
        }

        //  The session keeps its own receive timeout for later exchanges.
        ~BodyReader()
        {
          try {
            _session.socket().setReceiveTimeout(_sessionTimeout);
          }
          catch (...) {
            //  A socket closed meanwhile has no timeout to restore.
          }
        }

        BodyReader(const BodyReader &) = delete;
        BodyReader & operator=(const BodyReader &) = delete;

        //  A failure met by the reads below; Complete while there is none.
        BodyResult Failure() const { return _failure; }

        BodyResult Fixed(uint64_t length)
        {
          if (length > _maxBytes) {
            return BodyResult::TooLarge;
          }
          return Copy(length, false) ? BodyResult::Complete : Result();
        }

        BodyResult UntilClose()
        {
          return Copy(UINT64_MAX, true) ? BodyResult::Complete : Result();
        }

        BodyResult Chunked()
        {
          std::string line;
          for (;;) {
            uint64_t size = 0;
            if (! Line(line) || ! ChunkSize(line, size)) {
              return Result();
            }
            if (size == 0) {
              //  The last chunk arrived.  Trailer lines up to the empty
              //  line are consumed so that a kept-alive connection stays
              //  in step; a connection closed among them loses nothing.
              while (Line(line) && ! line.empty()) {
              }
              return _failure;
            }
            if (! Copy(size, false) || ! Line(line) || ! line.empty()) {
              return Result();
            }
          }
        }

      private:
        struct Arrival
        {
          Clock::time_point when;
          uint64_t          total;  // bytes received up to then
        };

        static const size_t k_block = 64 * 1024;
        //  Longer size or trailer lines are broken framing.
        static const size_t k_maxLine = 8 * 1024;

        BodyResult Result() const
        {
          return (_failure == BodyResult::Complete) ? BodyResult::Incomplete
                                                    : _failure;
        }

        //  Parses "hex-digits [;extension]"; false for anything else or a
        //  size beyond 64 bits.
        static bool ChunkSize(const std::string & line, uint64_t & size)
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

        //  When the window closes if no further byte arrives: the first
        //  arrival after which fewer than k_lowSpeedBytes came, plus the
        //  window.  Earlier arrivals can no longer decide this and go.
        Clock::time_point Deadline()
        {
          uint64_t total = _arrivals.back().total;
          while (_arrivals.front().total + k_lowSpeedBytes <= total) {
            _arrivals.pop_front();
          }
          return _arrivals.front().when + _window;
        }

        //  Before a read that may block: limits the wait to what is left of
        //  the window, unless the session's own timeout ends it sooner.
        //  False when the window has already closed.
        bool Pace()
        {
          if (SessionAccess::Buffered(_session) > 0) {
            return true;
          }
          auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            Deadline() - Clock::now());
          if (left.count() <= 0) {
            _failure = BodyResult::TooSlow;
            return false;
          }
          //  A zero timeout would mean none at all.
          Poco::Timespan wait(std::max<int64_t>(left.count(), 1000));
          _ownTimeout = (_sessionTimeout.totalMicroseconds() == 0 ||
                         wait < _sessionTimeout);
          _session.socket().setReceiveTimeout(_ownTimeout ? wait
                                                          : _sessionTimeout);
          return true;
        }

        void Arrived(size_t n)
        {
          Clock::time_point now = Clock::now();
          uint64_t          total = _arrivals.back().total + n;
          _arrivals.push_back(Arrival{now, total});
          if (Deadline() <= now) {
            _failure = BodyResult::TooSlow;
          }
        }

        //  Runs one session read under the low-speed limit; its result, or
        //  -1 with _failure set.
        template <class Op>
        int Paced(Op op)
        {
          if (! Pace()) {
            return -1;
          }
          int got;
          try {
            got = op();
          }
          catch (const Poco::TimeoutException &) {
            if (! _ownTimeout) {
              throw;
            }
            _failure = BodyResult::TooSlow;
            return -1;
          }
          return got;
        }

        //  Up to @c n body bytes; 0 at the end of the connection, -1 with
        //  _failure set.
        int Read(char * buf, std::streamsize n)
        {
          int got =
            Paced([&] { return SessionAccess::Read(_session, buf, n); });
          if (got > 0) {
            Arrived(static_cast<size_t>(got));
            if (_failure != BodyResult::Complete) {
              return -1;
            }
          }
          return got;
        }

        //  One framing line without its CR LF, read through the session's
        //  buffer.  False at the end of the connection (_failure stays
        //  Complete), for a line that is too long (Incomplete) or with
        //  _failure set.
        bool Line(std::string & line)
        {
          line.clear();
          for (;;) {
            int c = Paced([&] { return SessionAccess::Get(_session); });
            if (c < 0) {
              return false;
            }
            Arrived(1);
            if (_failure != BodyResult::Complete) {
              return false;
            }
            if (c == '\n') {
              if (! line.empty() && line.back() == '\r') {
                line.pop_back();
              }
              return true;
            }
            if (line.size() >= k_maxLine) {
              _failure = BodyResult::Incomplete;
              return false;
            }
            line.push_back(static_cast<char>(c));
          }
        }

        //  Copies @c length body bytes to the sink, or everything up to the
        //  end of the connection with @c toClose.
        bool Copy(uint64_t length, bool toClose)
        {
          if (_buf.empty()) {
            _buf.resize(k_block);
          }
          char * buf = _buf.data();
          while (length > 0) {
            std::streamsize want = static_cast<std::streamsize>(
              std::min<uint64_t>(length, _buf.size()));
            int got = Read(buf, want);
            if (got < 0) {
              return false;
            }
            if (got == 0) {
              return toClose;
            }
            if (static_cast<uint64_t>(got) > _maxBytes - _delivered) {
              _failure = BodyResult::TooLarge;
              return false;
            }
            _delivered += static_cast<uint64_t>(got);
            if (! _sink(buf, static_cast<size_t>(got))) {
              _failure = BodyResult::SinkFailed;
              return false;
            }
            if (! toClose) {
              length -= static_cast<uint64_t>(got);
            }
          }
          return true;
        }

        Poco::Net::HTTPSession &        _session;
        const uint64_t                  _maxBytes;
        const Sink &                    _sink;
        const std::chrono::microseconds _window;
        const Poco::Timespan            _sessionTimeout;
        bool                            _ownTimeout = false;
        uint64_t                        _delivered = 0;
        BodyResult                      _failure = BodyResult::Complete;
        std::deque<Arrival>             _arrivals;
        std::vector<char>               _buf;
      };

    }  // namespace Detail

    //  Reads the body of the reply whose head @c response was just received
    //  on @c session and hands it to @c sink, at most @c maxBytes.  Reads
    //  exactly what the framing announces, so a kept-alive session stays
    //  usable after a complete body; after any other result the caller
    //  resets the session.  Exceptions of the HTTP library pass through.
    inline BodyResult ReadBody(Poco::Net::HTTPClientSession &  session,
                               const Poco::Net::HTTPResponse & response,
                               uint64_t maxBytes, const Sink & sink)
    {
      int status = response.getStatus();
      if (status < 200 || status == Poco::Net::HTTPResponse::HTTP_NO_CONTENT ||
          status == Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED) {
        return BodyResult::Complete;
      }
      Detail::BodyReader reader(session, maxBytes, sink);
      if (response.getChunkedTransferEncoding()) {
        return reader.Chunked();
      }
      if (response.hasContentLength()) {
        return reader.Fixed(
          static_cast<uint64_t>(response.getContentLength64()));
      }
      return reader.UntilClose();
    }

  }  // namespace HttpTransfer

}  // namespace Vek

#endif  // VEK_HTTP_TRANSFER_H
