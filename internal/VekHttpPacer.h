//===========================================================================
// VekHttpPacer.h  (internal to the HTTP exchange)
//===========================================================================
//  Socket reads under the low-speed rule.  While a pacer is current on a
//  thread, every socket read of a session made by the exchange, plain or
//  TLS, the reply head included, goes through Receive(): it never blocks
//  past the moment the rule fails, whatever the size of the TLS record
//  being read.
#ifndef VEK_HTTP_PACER_H
#define VEK_HTTP_PACER_H

#include <chrono>
#include <cstdint>
#include <vector>

#include <Poco/Net/Context.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timespan.h>

namespace Vek {

  namespace Http {

    class Pacer
    {
    public:
      using Clock = std::chrono::steady_clock;

      //  Fewer than @c minBytes within any @c window fails; a wait for the
      //  next bytes longer than @c receiveTimeout (0: none) times out.
      Pacer(uint64_t minBytes, std::chrono::microseconds window,
            Poco::Timespan receiveTimeout);

      Pacer(const Pacer &) = delete;
      Pacer & operator=(const Pacer &) = delete;

      //  Up to @c len bytes from @c fd: the count, 0 at the end of the
      //  connection, -1 with errno set (ETIMEDOUT once either limit hit).
      int Receive(int fd, void * buf, int len);

      bool TooSlow() const { return _tooSlow; }
      bool TimedOut() const { return _timedOut; }
      //  The connection ended or was reset under a read.
      bool Ended() const { return _ended; }

      //  Makes @c pacer current on this thread for the object's lifetime.
      class Scope
      {
      public:
        explicit Scope(Pacer & pacer);
        ~Scope();

        Scope(const Scope &) = delete;
        Scope & operator=(const Scope &) = delete;

      private:
        Pacer * _saved;
      };

      //  The pacer current on this thread, null outside an exchange.
      static Pacer * Current();

    private:
      struct Arrival
      {
        Clock::time_point when;
        uint64_t          total;  // bytes received up to then
      };

      Clock::time_point Deadline();
      bool              Wait(int fd, Clock::time_point waitStart);
      void              Arrived(int n);

      const uint64_t                  _minBytes;
      const std::chrono::microseconds _window;
      const std::chrono::microseconds _receiveTimeout;
      std::vector<Arrival>            _arrivals;  // from _first on
      size_t                          _first = 0;
      Clock::time_point               _grainStart;
      bool                            _tooSlow = false;
      bool                            _timedOut = false;
      bool                            _ended = false;
    };

    //  The plain socket of the exchange's HTTP sessions: reads through the
    //  current pacer, or as any stream socket when there is none.
    class PacedSocketImpl : public Poco::Net::StreamSocketImpl
    {
    public:
      using Poco::Net::StreamSocketImpl::receiveBytes;
      int receiveBytes(void * buffer, int length, int flags = 0) override;
    };

    //  Makes the TLS connections of @c ctx read through the current pacer.
    void PaceTls(const Poco::Net::Context::Ptr & ctx);

  }  // namespace Http

}  // namespace Vek

#endif  // VEK_HTTP_PACER_H
