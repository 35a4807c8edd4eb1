//===========================================================================
// VekHttpPacer.cc
//===========================================================================
#include "VekHttpPacer.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <Poco/Exception.h>

namespace Vek {

  namespace Http {

    namespace {

      thread_local Pacer * t_current = nullptr;

      //  Arrivals closer than this are kept as one, dated at the later:
      //  the rule then fails at most this much later than it could.
      const std::chrono::milliseconds k_arrivalGrain(5);

    }  // namespace

    //------------------------------------------------------------------------
    Pacer::Pacer(uint64_t minBytes, std::chrono::microseconds window,
                 Poco::Timespan receiveTimeout)
        : _minBytes(minBytes), _window(window),
          _receiveTimeout(receiveTimeout.totalMicroseconds())
    {
      _arrivals.reserve(8);
      _arrivals.push_back(Arrival{Clock::now(), 0});
    }

    //------------------------------------------------------------------------
    //  When the rule fails if nothing more arrives: the window after the
    //  first arrival after which fewer than _minBytes came.  Earlier
    //  arrivals can no longer decide it and go.
    //------------------------------------------------------------------------
    Pacer::Clock::time_point Pacer::Deadline()
    {
      const uint64_t total = _arrivals.back().total;
      while (_arrivals[_first].total + _minBytes <= total) {
        ++_first;
      }
      if (_first > 64 && _first * 2 > _arrivals.size()) {
        _arrivals.erase(_arrivals.begin(),
                        _arrivals.begin() + static_cast<ptrdiff_t>(_first));
        _first = 0;
      }
      return _arrivals[_first].when + _window;
    }

    //------------------------------------------------------------------------
    void Pacer::Arrived(int n)
    {
      Clock::time_point now = Clock::now();
      uint64_t total = _arrivals.back().total + static_cast<uint64_t>(n);
      //  Within one grain the record moves to the latest arrival; a new
      //  grain starts a new record.
      if (_arrivals.size() - _first > 1 && now - _grainStart < k_arrivalGrain) {
        _arrivals.back() = Arrival{now, total};
      }
      else {
        _arrivals.push_back(Arrival{now, total});
        _grainStart = now;
      }
      if (Deadline() <= now) {
        _tooSlow = true;
      }
    }

    //------------------------------------------------------------------------
    int Pacer::Receive(int fd, void * buf, int len)
    {
      if (_tooSlow || _timedOut) {
        errno = ETIMEDOUT;
        return -1;
      }
      Clock::time_point waitStart = Clock::now();
      //  The first read of an exchange waits for the reply to begin; later
      //  ones mostly find their bytes there.
      bool wait = _arrivals.back().total == 0;
      for (;;) {
        if (wait) {
          if (! Wait(fd, waitStart)) {
            return -1;
          }
        }
        wait = true;
        ssize_t n = ::recv(fd, buf, static_cast<size_t>(len), MSG_DONTWAIT);
        if (n > 0) {
          Arrived(static_cast<int>(n));
          if (_tooSlow) {
            errno = ETIMEDOUT;
            return -1;
          }
          return static_cast<int>(n);
        }
        if (n == 0) {
          _ended = true;
          return 0;
        }
        if (errno == EINTR) {
          continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          _ended = errno == ECONNRESET;
          return -1;
        }
      }
    }

    //------------------------------------------------------------------------
    //  Waits until @c fd is readable, or fails the rule or the receive
    //  timeout of a wait that began at @c waitStart (false, errno set).
    //------------------------------------------------------------------------
    bool Pacer::Wait(int fd, Clock::time_point waitStart)
    {
      for (;;) {
        Clock::time_point now = Clock::now();
        Clock::time_point until = Deadline();
        bool              ownLimit = true;
        if (_receiveTimeout.count() > 0 &&
            waitStart + _receiveTimeout < until) {
          until = waitStart + _receiveTimeout;
          ownLimit = false;
        }
        if (until <= now) {
          (ownLimit ? _tooSlow : _timedOut) = true;
          errno = ETIMEDOUT;
          return false;
        }
        //  Rounded up, so that the wait does not end just short of it.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - now + std::chrono::microseconds(999))
                    .count();
        struct pollfd pfd = {fd, POLLIN, 0};
        int           rc = ::poll(&pfd, 1, static_cast<int>(ms));
        if (rc > 0) {
          return true;
        }
        if (rc < 0 && errno != EINTR) {
          return false;
        }
      }
    }

    //------------------------------------------------------------------------
    Pacer::Scope::Scope(Pacer & pacer) : _saved(t_current)
    {
      t_current = &pacer;
    }

    Pacer::Scope::~Scope()
    {
      t_current = _saved;
    }

    Pacer * Pacer::Current()
    {
      return t_current;
    }

    //------------------------------------------------------------------------
    int PacedSocketImpl::receiveBytes(void * buffer, int length, int flags)
    {
      Pacer * pacer = Pacer::Current();
      if (! pacer || flags != 0) {
        return StreamSocketImpl::receiveBytes(buffer, length, flags);
      }
      int n = pacer->Receive(static_cast<int>(sockfd()), buffer, length);
      if (n < 0) {
        if (pacer->TooSlow() || pacer->TimedOut()) {
          throw Poco::TimeoutException();
        }
        error(errno);
      }
      return n;
    }

    //------------------------------------------------------------------------
    //  TLS: a filter in front of the connection's socket BIO, put there
    //  when the handshake starts (the TLS sockets of the HTTP library keep
    //  their connection to themselves).
    //------------------------------------------------------------------------
    namespace {

      //  BIO data: set once the socket reported its end.
      void * const k_atEnd = reinterpret_cast<void *>(1);

      int PacedBioRead(BIO * b, char * out, int len)
      {
        BIO * next = BIO_next(b);
        if (! next || ! out || len <= 0) {
          return 0;
        }
        BIO_clear_retry_flags(b);
        Pacer * pacer = Pacer::Current();
        if (! pacer) {
          int n = BIO_read(next, out, len);
          BIO_copy_next_retry(b);
          return n;
        }
        int fd = -1;
        BIO_get_fd(next, &fd);
        int n = pacer->Receive(fd, out, len);
        if (n == 0) {
          BIO_set_data(b, k_atEnd);
        }
        return n;
      }

      int PacedBioWrite(BIO * b, const char * in, int len)
      {
        BIO * next = BIO_next(b);
        if (! next) {
          return 0;
        }
        BIO_clear_retry_flags(b);
        int n = BIO_write(next, in, len);
        BIO_copy_next_retry(b);
        return n;
      }

      long PacedBioCtrl(BIO * b, int cmd, long num, void * ptr)
      {
        BIO * next = BIO_next(b);
        if (! next) {
          return 0;
        }
        switch (cmd) {
        case BIO_CTRL_DUP: return 0;
        case BIO_CTRL_EOF:
          if (BIO_get_data(b) == k_atEnd) {
            return 1;
          }
          break;
        default: break;
        }
        return BIO_ctrl(next, cmd, num, ptr);
      }

      int PacedBioCreate(BIO * b)
      {
        BIO_set_data(b, nullptr);
        BIO_set_init(b, 1);
        return 1;
      }

      int PacedBioDestroy(BIO *)
      {
        return 1;
      }

      struct PacedBio
      {
        int          type;
        BIO_METHOD * method;
      };

      const PacedBio & PacedBioMethod()
      {
        static const PacedBio bio = [] {
          PacedBio b;
          b.type = BIO_get_new_index() | BIO_TYPE_FILTER;
          b.method = BIO_meth_new(b.type, "low-speed rule");
          if (b.method) {
            BIO_meth_set_read(b.method, PacedBioRead);
            BIO_meth_set_write(b.method, PacedBioWrite);
            BIO_meth_set_ctrl(b.method, PacedBioCtrl);
            BIO_meth_set_create(b.method, PacedBioCreate);
            BIO_meth_set_destroy(b.method, PacedBioDestroy);
          }
          return b;
        }();
        return bio;
      }

      void OnTlsInfo(const SSL * constSsl, int where, int)
      {
        if (! (where & SSL_CB_HANDSHAKE_START)) {
          return;
        }
        SSL *            ssl = const_cast<SSL *>(constSsl);
        BIO *            rbio = SSL_get_rbio(ssl);
        const PacedBio & paced = PacedBioMethod();
        if (! rbio || ! paced.method || BIO_method_type(rbio) == paced.type) {
          return;
        }
        BIO * filter = BIO_new(paced.method);
        if (! filter) {
          return;
        }
        //  The filter's chain holds a reference of its own; setting the
        //  filter drops the one the connection held for reading.
        BIO_up_ref(rbio);
        BIO_push(filter, rbio);
        SSL_set0_rbio(ssl, filter);
      }

    }  // namespace

    void PaceTls(const Poco::Net::Context::Ptr & ctx)
    {
      if (ctx) {
        SSL_CTX_set_info_callback(ctx->sslContext(), OnTlsInfo);
      }
    }

  }  // namespace Http

}  // namespace Vek
