//===========================================================================
// VekTestHttpServer.cc
//===========================================================================
#include "VekTestHttpServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>

#include "VekTestNet.h"

namespace VekTest {

  // Shared through shared_ptr by the HttpServer, its Factory and every Handler, so one route
  // table, log and stop flag serve all connection threads; each field is read and written only
  // with mtx held.
  struct HttpServer::State
  {
    // One route. Handler tests isRaw first, then a non-empty handler, then falls back to reply, so
    // each Route overload fills only its own part of a fresh Entry.
    struct Entry
    {
      CannedReply  reply;
      RouteHandler handler;
      bool         isRaw = false;
      RawReply     raw;
    };

    mutable std::mutex           mtx;
    std::condition_variable      stopCv;
    // Set by Stop() and cleared by Start(); Pause() waits on stopCv for it, so the pauses of raw
    // replies end early when the server stops.
    bool                         stopping = false;
    std::map<std::string, Entry> routes;
    CannedReply                  fallback;
    bool                         keepLog = true;
    std::vector<LoggedRequest>   log;
    // Counts every request, routed or not, even when keepLog is false; ClearRequests() resets it
    // together with log.
    size_t                       requests = 0;

    State()
    {
      fallback.status = 404;
      fallback.body = "{\"errorCode\":404,\"title\":\"Not Found\","
                      "\"description\":[\"no route in the test server\"]}";
    }
  };

  namespace {

    //  The TLS connections of the servers by descriptor, recorded when
    //  their handshake starts (the HTTP library keeps them to itself), for
    //  the steps that seal bytes themselves.
    std::mutex             g_tlsMtx;
    std::map<int, SSL *> & TlsConnections()
    {
      // A function-local static, so the map exists on first use from whichever thread runs the TLS
      // callback.
      static std::map<int, SSL *> connections;
      return connections;
    }

    // Installed by Start() on each TLS context. At every handshake start it maps the socket's
    // descriptor to its SSL object, overwriting the entry of any earlier connection that had the
    // same descriptor.
    void OnServerTlsInfo(const SSL * ssl, int where, int)
    {
      if (where & SSL_CB_HANDSHAKE_START) {
        std::lock_guard<std::mutex> lck(g_tlsMtx);
        TlsConnections()[SSL_get_fd(ssl)] = const_cast<SSL *>(ssl);
      }
    }

    //  @c bytes as the TLS records that the connection on @c fd would
    //  send for them; empty when there is no such connection.
    std::string Seal(int fd, const std::string & bytes)
    {
      SSL * ssl = nullptr;
      {
        std::lock_guard<std::mutex> lck(g_tlsMtx);
        auto                        it = TlsConnections().find(fd);
        if (it != TlsConnections().end()) {
          ssl = it->second;
        }
      }
      if (! ssl || bytes.empty()) {
        return std::string();
      }
      // Swaps a memory BIO in as the write BIO so that SSL_write encrypts into memory instead of
      // onto the socket. The wire BIO's reference count is raised first because SSL_set0_wbio
      // releases the BIO it replaces; putting wire back afterwards releases mem the same way. The
      // write still advances the connection's TLS state, so the sealed bytes must go out on the
      // socket exactly as returned.
      BIO * mem = BIO_new(BIO_s_mem());
      BIO * wire = SSL_get_wbio(ssl);
      BIO_up_ref(wire);
      SSL_set0_wbio(ssl, mem);
      std::string sealed;
      // A failed write leaves sealed empty, and Trickle then sends nothing.
      if (SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0) {
        char * data = nullptr;
        long   n = BIO_get_mem_data(mem, &data);
        sealed.assign(data, static_cast<size_t>(n));
      }
      SSL_set0_wbio(ssl, wire);
      return sealed;
    }

    class Handler : public Poco::Net::HTTPRequestHandler
    {
    public:
      explicit Handler(std::shared_ptr<HttpServer::State> state)
          : _state(std::move(state))
      {}

      // Reads the whole request, body included, before the lookup. The route entry is copied while
      // mtx is held and the reply is built after the lock is released, so a concurrent Route()
      // call cannot change a reply half sent.
      void handleRequest(Poco::Net::HTTPServerRequest &  req,
                         Poco::Net::HTTPServerResponse & resp) override
      {
        LoggedRequest lr;
        lr.method = req.getMethod();
        lr.uri = req.getURI();
        lr.host = req.has("Host") ? req.get("Host") : std::string();
        for (const auto & h : req) {
          lr.headers[h.first] = h.second;
        }
        Poco::StreamCopier::copyToString(req.stream(), lr.body);

        HttpServer::State::Entry entry;
        {
          std::lock_guard<std::mutex> lck(_state->mtx);
          // Counted and logged before the lookup, so unrouted requests appear in RequestCount()
          // and Requests() as well.
          ++_state->requests;
          if (_state->keepLog) {
            _state->log.push_back(lr);
          }
          auto it = _state->routes.find(lr.uri);
          if (it == _state->routes.end()) {
            std::string path = lr.uri.substr(0, lr.uri.find('?'));
            it = _state->routes.find(path);
          }
          if (it != _state->routes.end()) {
            entry = it->second;
          }
          else {
            entry.reply = _state->fallback;
          }
        }
        if (entry.isRaw) {
          // Tells Poco whether to read another request on this connection; for Close and Reset
          // SendRaw ends the connection itself.
          resp.setKeepAlive(entry.raw.end == RawReply::End::KeepOpen);
          SendRaw(static_cast<Poco::Net::HTTPServerRequestImpl &>(req).socket(),
                  entry.raw);
          return;
        }
        if (entry.handler) {
          entry.handler(lr, resp);
          return;
        }
        resp.setStatus((Poco::Net::HTTPResponse::HTTPStatus)entry.reply.status);
        resp.setContentType(entry.reply.contentType);
        // sendBuffer sets Content-Length from the body size before writing it.
        resp.sendBuffer(entry.reply.body.data(), entry.reply.body.size());
      }

    private:
      //  False when the server is stopping.
      bool Pause(int ms)
      {
        // Returns false at once when stopping is already set, false when Stop() wakes it during
        // the wait, and true only after the full ms with no stop.
        std::unique_lock<std::mutex> lck(_state->mtx);
        return ! _state->stopCv.wait_for(lck, std::chrono::milliseconds(ms),
                                         [this] { return _state->stopping; });
      }

      //  The bytes one at a time, sealed first over TLS; false when the
      //  server is stopping or the client went away.
      bool Trickle(Poco::Net::StreamSocket & sock, const std::string & bytes,
                   int pauseMs, bool tls)
      {
        // Writes through ::send on the raw descriptor, so each byte is its own TCP write,
        // bypassing the socket's own write path. MSG_NOSIGNAL makes a closed peer fail the send
        // instead of raising SIGPIPE. The pause comes only between bytes: 3 bytes with pauseMs 100
        // wait 200 ms in all. An empty wire sends nothing and returns true.
        int         fd = static_cast<int>(sock.impl()->sockfd());
        std::string wire = tls ? Seal(fd, bytes) : bytes;
        for (size_t i = 0; i < wire.size(); ++i) {
          if (i > 0 && ! Pause(pauseMs)) {
            return false;
          }
          if (::send(fd, wire.data() + i, 1, MSG_NOSIGNAL) != 1) {
            return false;
          }
        }
        return true;
      }

      void SendRaw(Poco::Net::StreamSocket & sock, const RawReply & raw)
      {
        // Null for plain sockets; it doubles as the tls flag for Trickle and is used for the
        // abortive close.
        auto * tls =
          dynamic_cast<Poco::Net::SecureStreamSocketImpl *>(sock.impl());
        try {
          for (const auto & step : raw.steps) {
            if (step.bytePauseMs > 0) {
              // Trickled steps go out once and ignore repeat.
              if (! Trickle(sock, step.bytes, step.bytePauseMs, tls)) {
                break;
              }
            }
            else {
              // sendBytes may write fewer bytes than asked, so each copy loops until all are out;
              // repeat 0 sends nothing.
              for (size_t r = 0; r < step.repeat; ++r) {
                size_t done = 0;
                while (done < step.bytes.size()) {
                  done += sock.sendBytes(step.bytes.data() + done,
                                         (int)(step.bytes.size() - done));
                }
              }
            }
            // The pause also follows the last step. A stop or failure skips the remaining steps,
            // but the ending below still runs.
            if (step.pauseMs > 0 && ! Pause(step.pauseMs)) {
              break;
            }
          }
          if (raw.end == RawReply::End::KeepOpen) {
            return;
          }
          if (raw.end == RawReply::End::Reset) {
            // Linger on with timeout 0 makes the close send RST instead of FIN; on TLS, abort()
            // closes without close_notify.
            sock.setLinger(true, 0);
            if (tls) {
              tls->abort();
            }
            else {
              sock.close();
            }
          }
          else {
            // Close goes through shutdown(), which on a secure socket is where close_notify is
            // sent before the TCP close.
            sock.shutdown();
          }
        }
        catch (const Poco::Exception &) {
          //  The client went away first.
        }
      }

      std::shared_ptr<HttpServer::State> _state;
    };

    class Factory : public Poco::Net::HTTPRequestHandlerFactory
    {
    public:
      explicit Factory(std::shared_ptr<HttpServer::State> state)
          : _state(std::move(state))
      {}

      Poco::Net::HTTPRequestHandler *
      createRequestHandler(const Poco::Net::HTTPServerRequest &) override
      {
        // A new Handler per request; each one holds the same shared state.
        return new Handler(_state);
      }

    private:
      std::shared_ptr<HttpServer::State> _state;
    };

  }  // namespace

  HttpServer::HttpServer() : HttpServer(Options()) {}

  // _port stays 0 until Start() binds, whatever options.port says.
  HttpServer::HttpServer(const Options & options)
      : _options(options), _state(std::make_shared<State>()), _port(0)
  {
    _state->keepLog = options.logRequests;
  }

  HttpServer::~HttpServer()
  {
    Stop();
  }

  // Returns true at once while already running, without rereading the options. Clearing stopping
  // lets Pause work again after a Stop()/Start() cycle.
  bool HttpServer::Start()
  {
    if (_server) {
      return true;
    }
    {
      std::lock_guard<std::mutex> lck(_state->mtx);
      _state->stopping = false;
    }
    try {
      Poco::Net::SocketAddress sa(_options.address, _options.port);
      Poco::Net::ServerSocket  sock;
      if (_options.tls) {
        std::string cert =
          _options.certFile.empty() ? PkiFile("server.crt") : _options.certFile;
        std::string key =
          _options.keyFile.empty() ? PkiFile("server.key") : _options.keyFile;
        if (cert.empty() || key.empty()) {
          _lastError = "no certificate: VEK_TEST_PKI_DIR is not set";
          return false;
        }
        Poco::Net::Context::Ptr ctx =
          new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, key, cert,
                                 "", Poco::Net::Context::VERIFY_NONE, 9, false,
                                 "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        // Set on the context before any socket can accept, so every handshake on this server
        // reaches OnServerTlsInfo and Seal can find it.
        SSL_CTX_set_info_callback(ctx->sslContext(), OnServerTlsInfo);
        sock = Poco::Net::SecureServerSocket(sa, 64, ctx);
      }
      else {
        sock = Poco::Net::ServerSocket(sa, 64);
      }
      // Reads back the bound port, so port 0 yields the ephemeral one.
      _port = sock.address().port();
      Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
      params->setKeepAlive(_options.keepAlive);
      // Timespan counts microseconds: the default 10000 ms becomes 10,000,000.
      params->setKeepAliveTimeout(Poco::Timespan(
        (Poco::Timespan::TimeDiff)_options.keepAliveTimeoutMs * 1000));
      params->setMaxKeepAliveRequests(_options.maxKeepAliveRequests);
      params->setMaxThreads(_options.maxThreads);
      params->setMaxQueued(64);
      // The pool has at least maxThreads + 2 threads, and at least 4: maxThreads 16 gives 18,
      // maxThreads 1 gives 4. _server uses *_pool, so everywhere _server is reset before _pool.
      _pool.reset(
        new Poco::ThreadPool(2, std::max(2, _options.maxThreads) + 2));
      _server.reset(
        new Poco::Net::HTTPServer(new Factory(_state), *_pool, sock, params));
      _server->start();
    }
    catch (const Poco::Exception & e) {
      _lastError = e.displayText();
      _server.reset();
      _pool.reset();
      return false;
    }
    catch (const std::exception & e) {
      _lastError = e.what();
      _server.reset();
      _pool.reset();
      return false;
    }
    return true;
  }

  // Sets stopping and wakes every Pause first, so handlers stuck in long raw-reply pauses return
  // before stopAll(true) waits for connections and aborts them. Safe on a server never started,
  // and run again by the destructor.
  void HttpServer::Stop()
  {
    {
      std::lock_guard<std::mutex> lck(_state->mtx);
      _state->stopping = true;
    }
    _state->stopCv.notify_all();
    if (_server) {
      _server->stopAll(true);
      _server.reset();
    }
    _pool.reset();
  }

  std::string HttpServer::BaseUrl(const std::string & host) const
  {
    return std::string(_options.tls ? "https://" : "http://") + host + ":" +
           std::to_string(_port);
  }

  void HttpServer::Route(const std::string & path, const CannedReply & reply)
  {
    std::lock_guard<std::mutex> lck(_state->mtx);
    State::Entry                entry;
    entry.reply = reply;
    // A fresh Entry replaces the whole previous one, so a canned route also clears any handler or
    // raw reply the path had; requests already past their lookup keep their copy.
    _state->routes[path] = entry;
  }

  void HttpServer::Route(const std::string & path, const std::string & body,
                         int status, const std::string & contentType)
  {
    CannedReply reply;
    reply.status = status;
    reply.contentType = contentType;
    reply.body = body;
    Route(path, reply);
  }

  void HttpServer::Route(const std::string & path, RouteHandler handler)
  {
    std::lock_guard<std::mutex> lck(_state->mtx);
    State::Entry                entry;
    entry.handler = std::move(handler);
    _state->routes[path] = entry;
  }

  void HttpServer::Route(const std::string & path, const RawReply & reply)
  {
    std::lock_guard<std::mutex> lck(_state->mtx);
    State::Entry                entry;
    entry.isRaw = true;
    entry.raw = reply;
    _state->routes[path] = entry;
  }

  void HttpServer::RemoveRoute(const std::string & path)
  {
    std::lock_guard<std::mutex> lck(_state->mtx);
    // An unknown path does nothing; later requests to a removed path get the fallback reply.
    _state->routes.erase(path);
  }

  void HttpServer::Fallback(const CannedReply & reply)
  {
    std::lock_guard<std::mutex> lck(_state->mtx);
    _state->fallback = reply;
  }

  std::vector<LoggedRequest> HttpServer::Requests() const
  {
    std::lock_guard<std::mutex> lck(_state->mtx);
    // A copy taken under the lock, so it does not change while the caller reads it.
    return _state->log;
  }

  size_t HttpServer::RequestCount() const
  {
    std::lock_guard<std::mutex> lck(_state->mtx);
    return _state->requests;
  }

  void HttpServer::ClearRequests()
  {
    std::lock_guard<std::mutex> lck(_state->mtx);
    _state->log.clear();
    _state->requests = 0;
  }

  int HttpServer::TotalConnections() const
  {
    // 0 when not running, so the count is gone once Stop() has run.
    return _server ? _server->totalConnections() : 0;
  }

}  // namespace VekTest
