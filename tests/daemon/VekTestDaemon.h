//===========================================================================
// VekTestDaemon.h
//===========================================================================
#ifndef VEK_TEST_DAEMON_H
#define VEK_TEST_DAEMON_H

// A small query daemon for tests and benchmarks (never shipped): listens on
// TCP (127.0.0.1:6363 by default), authenticates each client with the peer
// authentication, then answers every request with the handler's document.
// Connections are served one after another by one thread.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <json/json.h>

#include "VekAuthPeerAuthenticator.h"
#include "VekAuthSymCryptoMessage.h"
#include "VekRDAPResponseMessage.h"
#include "VekSocket.h"

namespace VekTest {

  class TestDaemon
  {
  public:
    enum class Mode
    {
      Normal,          // answer with the handler's document
      CloseAfterAuth,  // close each connection right after authenticating
      Garbage,         // answer with bytes that are no sealed message
      NotJson,         // answer with a sealed text that is not JSON
      NonArray         // answer {"error":1} whatever the handler says
    };
    using Handler = std::function<Json::Value(const Json::Value & request)>;

    struct Counters
    {
      unsigned accepted = 0;       // connections accepted
      unsigned authenticated = 0;  // handshakes that succeeded
      unsigned authFailures = 0;   // handshakes that failed
      unsigned requests = 0;       // requests opened
      unsigned eofSeen = 0;        // clean ends of stream between requests
      unsigned readFailures = 0;   // requests that could not be opened
      unsigned closed = 0;         // connections finished
    };

    TestDaemon(const std::string & privPath,
               const std::string & knownClientsPath, Handler handler,
               Mode mode = Mode::Normal)
        : _privPath(privPath), _knownPath(knownClientsPath),
          _handler(std::move(handler)), _mode(mode)
    {}

    TestDaemon(const TestDaemon &) = delete;
    TestDaemon & operator=(const TestDaemon &) = delete;

    ~TestDaemon() { Stop(); }

    //! Binds and listens, then serves in a thread of its own.  False
    //! with a reason in error when the address cannot be bound.
    bool Start(std::string & error, const std::string & address = "127.0.0.1",
               uint16_t port = 6363)
    {
      sockaddr_in sin;
      memset(&sin, 0, sizeof(sin));
      sin.sin_family = AF_INET;
      sin.sin_port = htons(port);
      if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1) {
        error = "bad listen address " + address;
        return false;
      }
      if (! _listener.Open(PF_INET, SOCK_STREAM, 0) ||
          ! _listener.ReuseAddress(true) || ! _listener.Bind(sin) ||
          ! _listener.Listen(16)) {
        error = "test daemon cannot listen on " + address + ":" +
                std::to_string(port) + ": " + strerror(errno);
        _listener.Close();
        return false;
      }
      _stop = false;
      _thread = std::thread(&TestDaemon::Run, this);
      return true;
    }

    //! Ends the current connection and the serving thread.
    void Stop()
    {
      _stop = true;
      {
        std::lock_guard<std::mutex> lock(_connMtx);
        if (_current >= 0) {
          ::shutdown(_current, SHUT_RDWR);
        }
      }
      if (_thread.joinable()) {
        _thread.join();
      }
      _listener.Close();
    }

    Counters Snapshot() const
    {
      std::lock_guard<std::mutex> lock(_mtx);
      return _counters;
    }

    //! Plaintexts of the requests received, in order.
    std::vector<std::string> Requests() const
    {
      std::lock_guard<std::mutex> lock(_mtx);
      return _requests;
    }

    //! Waits (at most about 10 s, so a fault fails rather than hangs)
    //! until pred holds for the counters.
    bool WaitUntil(const std::function<bool(const Counters &)> & pred) const
    {
      std::unique_lock<std::mutex> lock(_mtx);
      return _changed.wait_for(lock, std::chrono::seconds(10),
                               [&] { return pred(_counters); });
    }

    //! The identity of the last authenticated client.
    std::string LastClientId() const
    {
      std::lock_guard<std::mutex> lock(_mtx);
      return _lastClientId;
    }

  private:
    template <typename F>
    void Update(F f)
    {
      {
        std::lock_guard<std::mutex> lock(_mtx);
        f(_counters);
      }
      _changed.notify_all();
    }

    void Run()
    {
      while (! _stop) {
        pollfd pfd{_listener, POLLIN, 0};
        int    rc = ::poll(&pfd, 1, 50);
        if (rc <= 0) {
          continue;
        }
        Vek::Socket conn;
        if (! _listener.Accept(conn)) {
          continue;
        }
        {
          //  Stop() sets _stop before it looks at _current, so a
          //  connection accepted during Stop() is ended here.
          std::lock_guard<std::mutex> lock(_connMtx);
          _current = conn;
          if (_stop) {
            ::shutdown(_current, SHUT_RDWR);
          }
        }
        Update([](Counters & c) { ++c.accepted; });
        Serve(conn);
        {
          std::lock_guard<std::mutex> lock(_connMtx);
          _current = -1;
          conn.Close();
        }
        Update([](Counters & c) { ++c.closed; });
      }
    }

    void Serve(int fd)
    {
      Vek::Auth::PeerAuthenticator auth(_privPath, _knownPath);
      std::string                  clientId, key;
      if (! auth.Authenticate(fd, clientId, key)) {
        Update([](Counters & c) { ++c.authFailures; });
        return;
      }
      {
        std::lock_guard<std::mutex> lock(_mtx);
        _lastClientId = clientId;
      }
      Update([](Counters & c) { ++c.authenticated; });
      if (_mode == Mode::CloseAfterAuth) {
        return;
      }
      while (! _stop) {
        Vek::Auth::SymCrypto::Message in(key, "");
        ssize_t                       rc = in.Read(fd);
        if (rc == 0) {
          Update([](Counters & c) { ++c.eofSeen; });
          return;
        }
        if (rc < 0) {
          Update([](Counters & c) { ++c.readFailures; });
          return;
        }
        Json::Value request;
        Update([&](Counters & c) {
          ++c.requests;
          _requests.push_back(in.Value());
        });
        try {
          Json::Reader().parse(in.Value(), request, false);
        }
        catch (const Json::Exception &) {
          request = Json::Value();
        }
        if (_mode == Mode::Garbage) {
          static const char junk[] = "garbage, not a sealed message\n";
          ::send(fd, junk, sizeof(junk) - 1, MSG_NOSIGNAL);
          continue;
        }
        if (_mode == Mode::NotJson) {
          if (Vek::Auth::SymCrypto::Message(key, "not json\n").Write(fd) < 0) {
            return;
          }
          continue;
        }
        Json::Value reply;
        if (_mode == Mode::NonArray) {
          reply["error"] = 1;
        }
        else {
          reply = _handler ? _handler(request) : Json::Value(Json::arrayValue);
        }
        if (! Vek::RDAP::ResponseMessage(reply).Write(fd, key)) {
          return;
        }
      }
    }

    const std::string _privPath;
    const std::string _knownPath;
    const Handler     _handler;
    const Mode        _mode;

    Vek::Socket       _listener;
    std::thread       _thread;
    std::atomic<bool> _stop{false};
    std::mutex        _connMtx;
    int               _current = -1;

    mutable std::mutex              _mtx;
    mutable std::condition_variable _changed;
    Counters                        _counters;
    std::vector<std::string>        _requests;
    std::string                     _lastClientId;
  };

}  // namespace VekTest

#endif
