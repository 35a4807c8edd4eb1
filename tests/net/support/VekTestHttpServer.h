//===========================================================================
// VekTestHttpServer.h
//===========================================================================
//  Local HTTP/HTTPS server for network tests: a route table of canned
//  replies or handlers, a request log and a connection counter, on Poco's
//  HTTPServer.  Meant to run inside the harness's network namespace, where
//  it may take the real ports (80, 443) on 127.0.0.1.
#ifndef VEK_TESTHTTPSERVER_H
#define VEK_TESTHTTPSERVER_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/ThreadPool.h>

namespace VekTest {

  //  One request as the server saw it.
  struct LoggedRequest
  {
    std::string method;
    std::string uri;   // request target as sent (path and query)
    std::string host;  // Host header, empty when absent
    std::string body;
    std::map<std::string, std::string> headers;
  };

  //  A fixed reply.
  struct CannedReply
  {
    int         status = 200;
    std::string contentType = "application/rdap+json";
    std::string body;
  };

  //  A reply written byte for byte on the connection, head included, for
  //  faults that an HTTP server library does not make: framing cut at a
  //  chosen byte, trickling, stalling, resets.
  struct RawReply
  {
    struct Step
    {
      std::string bytes;        // sent first
      int         pauseMs = 0;  // then waited; Stop() ends the wait
      //  Above 0: the bytes go out one at a time with this pause between
      //  them; over TLS they are sealed first and the sealed bytes go out
      //  one at a time, so that a single record trickles.
      int bytePauseMs = 0;
      //  Times the bytes go out (without bytePauseMs) before the pause.
      size_t repeat = 1;
    };
    enum class End
    {
      Close,    // orderly: TLS close_notify, then the TCP close
      Reset,    // abortive: no close_notify, RST instead of FIN
      KeepOpen  // the connection serves the next request
    };
    std::vector<Step> steps;
    End               end = End::Close;
  };

  //  A handler computes the reply itself.
  using RouteHandler =
    std::function<void(const LoggedRequest &, Poco::Net::HTTPServerResponse &)>;

  class HttpServer
  {
  public:
    struct Options
    {
      std::string address = "127.0.0.1";
      uint16_t    port = 0;  // 0: an ephemeral port
      bool        tls = false;
      //  Certificate and key for TLS; empty means the harness's
      //  server.crt / server.key in VEK_TEST_PKI_DIR.
      std::string certFile;
      std::string keyFile;
      bool        keepAlive = true;
      int         keepAliveTimeoutMs = 10000;
      int         maxKeepAliveRequests = 0;  // 0: unlimited
      int         maxThreads = 16;
      //  Off: requests are counted but not kept (long benchmark runs).
      bool logRequests = true;
    };

    HttpServer();
    explicit HttpServer(const Options & options);
    ~HttpServer();

    HttpServer(const HttpServer &) = delete;
    HttpServer & operator=(const HttpServer &) = delete;

    //  Binds and starts serving.  False (and LastError()) on failure.
    bool Start();
    //  Stops serving and closes every open connection.
    void Stop();
    bool Running() const { return (bool)_server; }

    const std::string & LastError() const { return _lastError; }
    uint16_t            Port() const { return _port; }
    bool                Tls() const { return _options.tls; }

    //  "http://host:port" or "https://host:port".
    std::string BaseUrl(const std::string & host = "127.0.0.1") const;

    //  Routes match the request target exactly first, then its path
    //  without the query.  Later calls replace earlier ones.
    void Route(const std::string & path, const CannedReply & reply);
    void Route(const std::string & path, const std::string & body,
               int                 status = 200,
               const std::string & contentType = "application/rdap+json");
    void Route(const std::string & path, RouteHandler handler);
    void Route(const std::string & path, const RawReply & reply);
    void RemoveRoute(const std::string & path);
    //  Reply for unrouted requests; by default 404 with an RDAP error object.
    void Fallback(const CannedReply & reply);

    //  Empty when the options turned the log off.
    std::vector<LoggedRequest> Requests() const;
    //  Requests served since Start() or the last ClearRequests().
    size_t RequestCount() const;
    void   ClearRequests();
    //  Connections accepted since Start().
    int TotalConnections() const;

    struct State;

  private:
    Options                _options;
    std::shared_ptr<State> _state;
    //  The server's own threads, ended by Stop() so that no per-thread
    //  TLS state outlives the server.
    std::unique_ptr<Poco::ThreadPool>      _pool;
    std::unique_ptr<Poco::Net::HTTPServer> _server;
    uint16_t                               _port;
    std::string                            _lastError;
  };

}  // namespace VekTest

#endif  // VEK_TESTHTTPSERVER_H
