//===========================================================================
// test_originfetch_fetch.cc
//===========================================================================
//  originfetch: the archive index, downloads and whole runs against a local
//  HTTP server.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>

#include "OriginFetchTestSupport.h"
#include "VekTempDir.h"
#include "VekTestHttpServer.h"
#include "VekTestRawReply.h"
#include "originfetch.h"

namespace {

  using namespace VekTest::OriginFetch;
  using VekTest::HttpServer;
  using VekTest::LoggedRequest;
  using VekTest::ScopedTempCwd;

  // Every route and every expected target sits under this path, which is appended to the server's
  // base URL.
  const std::string k_path = "/datasets/routing/routeviews-prefix2as";

  //  A reply that announces @c declared bytes and sends only @c body.
  VekTest::RouteHandler Truncated(const std::string & body, size_t declared)
  {
    // Sets a Content-Length of declared but writes only body before returning; for example, two
    // 27-byte index lines against 200 announced leave the client 146 bytes short.
    return [body, declared](const LoggedRequest &,
                            Poco::Net::HTTPServerResponse & resp) {
      resp.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
      resp.setContentType("application/octet-stream");
      resp.setContentLength64(static_cast<Poco::Int64>(declared));
      std::ostream & os = resp.send();
      os.write(body.data(), static_cast<std::streamsize>(body.size()));
      os.flush();
    };
  }

  //  A reply with @c code and its standard reason phrase.
  VekTest::RouteHandler Status(int code, const std::string & body)
  {
    return [code, body](const LoggedRequest &,
                        Poco::Net::HTTPServerResponse & resp) {
      // setStatusAndReason fills in the standard reason phrase, which the expected error lines
      // quote, as in "404 Not Found".
      resp.setStatusAndReason(
        static_cast<Poco::Net::HTTPResponse::HTTPStatus>(code));
      resp.setContentType("text/html");
      resp.sendBuffer(body.data(), body.size());
    };
  }

  //  A complete reply without a length: chunked.
  VekTest::RouteHandler Chunked(const std::string & body)
  {
    // No Content-Length and chunked encoding, so the reply ends with the last chunk rather than at
    // a length.
    return [body](const LoggedRequest &, Poco::Net::HTTPServerResponse & resp) {
      resp.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
      resp.setChunkedTransferEncoding(true);
      std::ostream & os = resp.send();
      os.write(body.data(), static_cast<std::streamsize>(body.size()));
    };
  }

  class OriginFetchHttp : public testing::Test
  {
  protected:
    // _tls is read here, after construction, so the subclasses set it in their constructors.
    // Keep-alive is off, so each request opens its own connection.
    void SetUp() override
    {
      HttpServer::Options opt;
      opt.keepAlive = false;
      opt.tls = _tls;
      _server.reset(new HttpServer(opt));
      ASSERT_TRUE(_server->Start()) << _server->LastError();
      _base = _server->BaseUrl() + k_path;
    }

    void Route(const std::string & rel, const std::string & body,
               int status = 200)
    {
      // Plain routes answer with application/octet-stream and the given status.
      _server->Route(k_path + rel, body, status, "application/octet-stream");
    }

    void Route(const std::string & rel, VekTest::RouteHandler handler)
    {
      _server->Route(k_path + rel, std::move(handler));
    }

    // Returns the logged request targets in arrival order, checking along the way that every
    // request was a GET.
    std::vector<std::string> Targets() const
    {
      std::vector<std::string> v;
      for (const auto & r : _server->Requests()) {
        EXPECT_EQ("GET", r.method);
        v.push_back(r.uri);
      }
      return v;
    }

    //  A base whose port nobody listens on.
    static std::string RefusedBase()
    {
      // Binds port 0 to get a port the system has just handed out, then closes the socket so that
      // connecting there is refused.
      Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
      std::string             base =
        "http://127.0.0.1:" + std::to_string(s.address().port()) + k_path;
      s.close();
      return base;
    }

    //  Runs the program in this process; fills the captured output.
    int Run(const std::vector<std::string> & args)
    {
      // TZ is forced to UTC so that listed creation times do not depend on the host's zone.
      // optind=0 makes getopt start over, because the program runs many times in one process.
      // Flushing std::cout before capture keeps earlier output out of _out; flushing after brings
      // the program's buffered output in.
      Argv argv(args);
      setenv("TZ", "UTC", 1);
      tzset();
      optind = 0;
      std::cout.flush();
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      int rc = RunOriginFetch(argv.Count(), argv.Get(), _base);
      std::cout.flush();
      _out = testing::internal::GetCapturedStdout();
      _err = testing::internal::GetCapturedStderr();
      return rc;
    }

    bool                        _tls = false;
    std::unique_ptr<HttpServer> _server;
    std::string                 _base;
    // Each test runs in its own temporary working directory, so ListDir sees only what that test's
    // downloads left.
    ScopedTempCwd               _cwd;
    std::string                 _out;
    std::string                 _err;
  };

  //-------------------------------------------------------------------------
  //  Index
  //-------------------------------------------------------------------------
  TEST_F(OriginFetchHttp, IndexEntriesInFileOrder)
  {
    // The line without numbers is skipped, leaving two entries in file order rather than sequence
    // order.
    Route("/pfx2as-creation.log",
          "12 1500000000 2017/07/a.gz\nno numbers here\n3 1400000000 b.gz");
    auto entries = GetAvailableFiles(_base);
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(12, entries[0].sequence);
    EXPECT_EQ(1500000000u, entries[0].created);
    EXPECT_EQ("2017/07/a.gz", entries[0].path);
    EXPECT_EQ(3, entries[1].sequence);
    EXPECT_EQ("b.gz", entries[1].path);
    EXPECT_EQ(std::vector<std::string>{k_path + "/pfx2as-creation.log"},
              Targets());
    auto reqs = _server->Requests();
    ASSERT_EQ(1u, reqs.size());
    // The Host header carries the address and port of the base URL.
    EXPECT_EQ("127.0.0.1:" + std::to_string(_server->Port()), reqs[0].host);

    // The same index served chunked instead of with a length parses just as well.
    Route("/pfx2as-creation.log", Chunked("5 6 c.gz\n"));
    entries = GetAvailableFiles(_base);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("c.gz", entries[0].path);
  }

  TEST_F(OriginFetchHttp, IndexThatIsNotWholeGivesNothing)
  {
    const std::string line = "12 1500000000 2017/07/a.gz\n";
    const std::string uri = _base + "/pfx2as-creation.log";
    struct Case
    {
      const char * name;
      int          status;
      bool         cut;
      std::string  err;
    };
    const std::vector<Case> cases = {
      {"not found", 404, false, "HTTP status 404 Not Found, URI " + uri + "\n"},
      {"server error", 500, false,
       "HTTP status 500 Internal Server Error, URI " + uri + "\n"},
      {"moved", 301, false,
       "HTTP status 301 Moved Permanently, URI " + uri + "\n"},
      {"cut short", 200, true, "Incomplete reply, URI " + uri + "\n"},
    };
    for (const auto & c : cases) {
      if (c.cut) {
        // Two whole 27-byte lines, 54 bytes, against an announced 200: even whole lines make no
        // entries when the reply is short.
        Route("/pfx2as-creation.log", Truncated(line + line, 200));
      }
      else {
        Route("/pfx2as-creation.log", Status(c.status, line));
      }
      testing::internal::CaptureStderr();
      auto        entries = GetAvailableFiles(_base);
      std::string err = testing::internal::GetCapturedStderr();
      // Every case must yield no entries and exactly the one error line.
      EXPECT_TRUE(entries.empty()) << c.name;
      EXPECT_EQ(c.err, err) << c.name;
    }
  }

  TEST_F(OriginFetchHttp, UnreachableIndexWritesTheExceptionLine)
  {
    std::string base = RefusedBase();
    testing::internal::CaptureStderr();
    auto        entries = GetAvailableFiles(base);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(entries.empty());
    std::string head = "Exception, URI " + base + "/pfx2as-creation.log, ";
    EXPECT_EQ(head, err.substr(0, head.size())) << err;
    EXPECT_TRUE(EndsWith(err, "\n"));
    // The exception's text must stay on one line after the fixed prefix.
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    EXPECT_NE(std::string::npos, err.find("Connection refused")) << err;
  }

  //-------------------------------------------------------------------------
  //  Downloads
  //-------------------------------------------------------------------------
  //  A name not ending in ".gz" takes any body as it is.
  TEST_F(OriginFetchHttp, DownloadCopiesTheBodyExactly)
  {
    // The multiplier 131 is odd, so every 256 consecutive values of i cover every byte value, NUL
    // (at i=0) included; 70000 bytes span many reads.
    std::string body;
    for (int i = 0; i < 70000; ++i) {
      body += static_cast<char>((i * 131) & 0xFF);
    }
    ASSERT_NE(std::string::npos, body.find('\0'));
    Route("/2020/01/f.dat", body);
    // The sentinel shows that FetchFile replaced local with the path's last component.
    std::string local = "sentinel";
    ASSERT_TRUE(FetchFile(_base, "2020/01/f.dat", local));
    EXPECT_EQ("f.dat", local);
    EXPECT_EQ(body, ReadFile("f.dat"));
    EXPECT_EQ(std::vector<std::string>{k_path + "/2020/01/f.dat"}, Targets());
    // No temporary or extra file is left beside the download.
    EXPECT_EQ(std::vector<std::string>{"f.dat"}, ListDir());

    //  An empty body is a valid, empty file; a new copy replaces the old.
    Route("/2020/01/f.dat", "");
    ASSERT_TRUE(FetchFile(_base, "2020/01/f.dat", local));
    EXPECT_TRUE(Exists("f.dat"));
    EXPECT_EQ("", ReadFile("f.dat"));

    Route("/2020/01/f.dat", Chunked("chunked body"));
    ASSERT_TRUE(FetchFile(_base, "2020/01/f.dat", local));
    EXPECT_EQ("chunked body", ReadFile("f.dat"));
  }

  TEST_F(OriginFetchHttp, FailedDownloadKeepsThePreviousFile)
  {
    struct Case
    {
      const char * name;
      bool         cut;
      int          status;
      std::string  errHead;
    };
    // Each case starts from an old file holding "OLD" and must leave it as the only file.
    const std::string       uri = _base + "/2020/01/f.gz";
    const std::vector<Case> cases = {
      {"not found", false, 404, "HTTP status 404 Not Found, URI " + uri + "\n"},
      {"forbidden", false, 403, "HTTP status 403 Forbidden, URI " + uri + "\n"},
      {"cut short", true, 200, "Incomplete reply, URI " + uri + "\n"},
    };
    for (const auto & c : cases) {
      ASSERT_TRUE(WriteFile("f.gz", "OLD"));
      if (c.cut) {
        Route("/2020/01/f.gz",
              Truncated(GzipHeadOpen() + std::string(490, 'n'), 1000));
      }
      else {
        Route("/2020/01/f.gz", Status(c.status, "<html>error page</html>"));
      }
      std::string local;
      testing::internal::CaptureStderr();
      bool        ok = FetchFile(_base, "2020/01/f.gz", local);
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_FALSE(ok) << c.name;
      // local is set to the name even when the download fails.
      EXPECT_EQ("f.gz", local) << c.name;
      EXPECT_EQ(c.errHead, err) << c.name;
      EXPECT_EQ("OLD", ReadFile("f.gz")) << c.name;
      EXPECT_EQ(std::vector<std::string>{"f.gz"}, ListDir()) << c.name;
    }
    //  Nothing listening: the Exception line, and still the old file.
    std::string local;
    // With nothing listening, the error is the one-line Exception form, with the connection's own
    // message after the prefix.
    std::string base = RefusedBase();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FetchFile(base, "2020/01/f.gz", local));
    std::string err = testing::internal::GetCapturedStderr();
    std::string head = "Exception, URI " + base + "/2020/01/f.gz, ";
    EXPECT_EQ(head, err.substr(0, head.size()));
    EXPECT_EQ("OLD", ReadFile("f.gz"));
    EXPECT_EQ(std::vector<std::string>{"f.gz"}, ListDir());
  }

  TEST_F(OriginFetchHttp, PathsWithoutAUsableNameAreRefused)
  {
    struct Case
    {
      std::string path;
      bool        named;
    };
    // A path without a '/', one ending in '/', or an empty one has no name: local keeps "sentinel"
    // and the message is "No file name". In the rest, the last component is "." or "..", is
    // hidden, carries CR, NUL or an escape sequence, or is too long; local gets that component and
    // the message is "Unsafe file name".
    const std::vector<Case> cases = {
      //  No name at all: nothing changes but the message.
      {"f.gz", false},
      {"dir/", false},
      {"", false},
      //  A name that must not be used as a local file.
      {"2017/..", true},
      {"2017/.", true},
      {"2017/.hidden", true},
      {"2017/a.gz\r", true},
      {std::string("2017/a\0b", 8), true},
      {"2017/a\x1b[0mb", true},
      {"2017/" + std::string(256, 'x'), true},
      //  Fits alone, but its coalesced name would not fit NAME_MAX.
      {"2017/" + std::string(247, 'x') + ".gz", true},
      {"2017/" + std::string(246, 'x'), true},
    };
    for (const auto & c : cases) {
      Route("/" + c.path, "body");
      std::string local = "sentinel";
      testing::internal::CaptureStderr();
      EXPECT_FALSE(FetchFile(_base, c.path, local)) << c.path;
      std::string err = testing::internal::GetCapturedStderr();
      if (c.named) {
        // substr(5) drops the "2017/" prefix that every named case has.
        EXPECT_EQ(c.path.substr(5), local);
      }
      else {
        EXPECT_EQ("sentinel", local) << c.path;
      }
      EXPECT_EQ((c.named ? "Unsafe file name, path " : "No file name, path ") +
                  c.path + "\n",
                err);
    }
    // None of the refused paths caused a request or left a file.
    EXPECT_EQ(0u, _server->RequestCount());
    EXPECT_TRUE(ListDir().empty());
  }

  TEST_F(OriginFetchHttp, PathsThatAreNotValidUriTextFailCleanly)
  {
    std::string local;
    testing::internal::CaptureStderr();
    // "%zz" is not a valid percent escape, so the URI fails after local has already been set to
    // "a.gz"; the error is the one-line Exception form, and no request is made.
    EXPECT_FALSE(FetchFile(_base, "%zz/2017/a.gz", local));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("a.gz", local);
    std::string head = "Exception, URI " + _base + "/%zz/2017/a.gz, ";
    EXPECT_EQ(head, err.substr(0, head.size())) << err;
    EXPECT_TRUE(EndsWith(err, "\n"));
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;

    //  The name itself is not one to write.
    testing::internal::CaptureStderr();
    // Here the escape is in the name itself, which is refused as unsafe, again without a request.
    EXPECT_FALSE(FetchFile(_base, "2017/%zz.gz", local));
    EXPECT_EQ("Unsafe file name, path 2017/%zz.gz\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(0u, _server->RequestCount());
    EXPECT_TRUE(ListDir().empty());
  }

  TEST_F(OriginFetchHttp, ListsTryEveryPathInOrder)
  {
    Route("/2017/a.gz", Gzip("A"));
    Route("/x/c.gz", Gzip("C"));
    // b.gz has no route, so its download fails in the middle of the list.
    std::vector<std::string> paths = {"2017/a.gz", "2017/b.gz", "x/c.gz"};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FetchFiles(_base, paths));
    testing::internal::GetCapturedStderr();
    // Fetched paths are replaced by their local names, while the failed one keeps its original
    // path; the list is still walked to its end.
    EXPECT_EQ((std::vector<std::string>{"a.gz", "2017/b.gz", "c.gz"}), paths);
    EXPECT_EQ((std::vector<std::string>{"a.gz", "c.gz"}), ListDir());
    EXPECT_EQ(
      (std::vector<std::string>{k_path + "/2017/a.gz", k_path + "/2017/b.gz",
                                k_path + "/x/c.gz"}),
      Targets());
    std::vector<std::string> none;
    // An empty list counts as success.
    EXPECT_TRUE(FetchFiles(_base, none));
  }

  TEST_F(OriginFetchHttp, DownloadThatCannotBeWrittenFails)
  {
    // The route's body is longer than the child's file-size cap.
    Route("/d/big.gz", GzipHeadOpen() + std::string(100000, 'b'));
    ASSERT_TRUE(WriteFile("big.gz", "OLD"));
    // The death-test child caps file size at 1000 bytes and ignores SIGXFSZ, so a write past the
    // cap fails with EFBIG instead of killing the process. The child exits 0 only when FetchFile
    // failed and the old file still reads "OLD" and stands alone; stderr must be exactly the write
    // error.
    EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl;
        rl.rlim_cur = rl.rlim_max = 1000;
        setrlimit(RLIMIT_FSIZE, &rl);
        std::string local;
        bool        rc = FetchFile(_base, "d/big.gz", local);
        bool        kept = ReadFile("big.gz") == "OLD" && ListDir().size() == 1;
        _exit(! rc && kept ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^Cannot write big.gz: File too large\n$");

    //  A directory in the way cannot be written, and is not fetched into.
    ASSERT_EQ(0, mkdir("d.gz", 0755));
    _server->ClearRequests();
    std::string local;
    testing::internal::CaptureStderr();
    // A directory named d.gz stands where the file would go, so the write fails and the listing
    // still shows both entries as they were.
    EXPECT_FALSE(FetchFile(_base, "d/d.gz", local));
    EXPECT_EQ("Cannot write d.gz: Is a directory\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ((std::vector<std::string>{"big.gz", "d.gz"}), ListDir());
  }

  //  A ".gz" body takes its name only when every member is whole; any
  //  other body leaves the earlier file as it was and no temporary file.
  TEST_F(OriginFetchHttp, CorruptGzipNeverTakesTheName)
  {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
      text += "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
              ".0\t24\t" + std::to_string(i) + "\n";
    }
    const std::string good = Gzip(text);
    std::string       badCrc = good;
    // The last eight bytes of a gzip member are its CRC-32 and its length, so offset size-6 lies
    // inside the CRC; flipping one bit there breaks only the check.
    badCrc[badCrc.size() - 6] ^= 0x01;
    // "no trailer" drops exactly those eight bytes; "second member cut" appends part of a second
    // member after a whole first one.
    const std::vector<std::pair<std::string, std::string>> bad = {
      {"not gzip", "<html>not a table</html>"},
      {"empty", ""},
      {"cut", good.substr(0, good.size() / 2)},
      {"no trailer", good.substr(0, good.size() - 8)},
      {"bad crc", badCrc},
      {"trailing garbage", good + "x"},
      {"second member cut", good + good.substr(0, 100)},
    };
    const std::string uri = _base + "/2020/01/f.gz";
    const std::string old = Gzip("10.0.0.0\t8\t1\n");
    for (const auto & c : bad) {
      ASSERT_TRUE(WriteFile("f.gz", old));
      Route("/2020/01/f.gz", c.second);
      std::string local;
      testing::internal::CaptureStderr();
      EXPECT_FALSE(FetchFile(_base, "2020/01/f.gz", local)) << c.first;
      EXPECT_EQ("Corrupt gzip data, URI " + uri + "\n",
                testing::internal::GetCapturedStderr())
        << c.first;
      EXPECT_EQ(old, ReadFile("f.gz")) << c.first;
      EXPECT_EQ(std::vector<std::string>{"f.gz"}, ListDir()) << c.first;
    }
    //  Without an earlier file none is left either.
    ASSERT_EQ(0, unlink("f.gz"));
    // With no earlier file, a refused body leaves the directory empty.
    Route("/2020/01/f.gz", "<html>not a table</html>");
    std::string local;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FetchFile(_base, "2020/01/f.gz", local));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ListDir().empty());
    //  Whole members, one or several, are taken as they came.
    for (const std::string & body : {good, good + Gzip("") + good}) {
      Route("/2020/01/f.gz", body);
      testing::internal::CaptureStderr();
      EXPECT_TRUE(FetchFile(_base, "2020/01/f.gz", local));
      EXPECT_EQ("", testing::internal::GetCapturedStderr());
      EXPECT_EQ(body, ReadFile("f.gz"));
      EXPECT_EQ(std::vector<std::string>{"f.gz"}, ListDir());
    }
  }

  //-------------------------------------------------------------------------
  //  A ".gz" body that the gzip check has refused ends the download there,
  //  however much more the server would send: over plain HTTP and HTTPS.
  //-------------------------------------------------------------------------
  class OriginFetchRefusedGzip : public OriginFetchHttp,
                                 public testing::WithParamInterface<bool>
  {
  protected:
    // The parameter picks HTTPS (true) or plain HTTP before SetUp reads _tls.
    OriginFetchRefusedGzip() { _tls = GetParam(); }

    //  What one endless reply has sent.
    struct Stream
    {
      // Updated only after a block was written and flushed without error, so a failed block is
      // never counted.
      std::atomic<uint64_t> sent{0};  // bytes the connection took
      // Set once the handler stops writing, whether the client left or k_endless was reached.
      std::atomic<bool>     ended{false};
    };

    //  Serves @c prefix and then zero bytes, chunked, until the client
    //  goes away (or k_endless bytes, so that no client holds a test for
    //  ever).
    std::shared_ptr<Stream> Serve(const std::string & rel,
                                  const std::string & prefix)
    {
      // Writes the prefix, then 1 MiB blocks of zero bytes until the stream fails or k_endless
      // bytes are out.
      auto stream = std::make_shared<Stream>();
      Route(rel, [prefix, stream](const LoggedRequest &,
                                  Poco::Net::HTTPServerResponse & resp) {
        resp.setChunkedTransferEncoding(true);
        std::ostream &    os = resp.send();
        const std::string block(1024 * 1024, '\0');
        os.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
        for (uint64_t sent = prefix.size(); os && sent < k_endless;) {
          os.write(block.data(), static_cast<std::streamsize>(block.size()));
          os.flush();
          if (os) {
            sent += block.size();
            stream->sent = sent;
          }
        }
        stream->ended = true;
      });
      return stream;
    }

    //  Waits until @c stream has ended; false when it does not within a
    //  minute.
    static bool Ended(const Stream & stream)
    {
      // Polls every 10 ms for at most 6000 rounds, that is 60 s.
      for (int i = 0; i < 6000 && ! stream.ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return stream.ended;
    }

    // 512 MiB, far beyond what any refused download should read.
    static constexpr uint64_t k_endless = 512ull << 20;
    //  The bytes read before the refusal and those the sockets buffer.
    static constexpr uint64_t k_mostSent = 64ull << 20;
  };

  TEST_P(OriginFetchRefusedGzip, DownloadStopsAtTheRefusedBlock)
  {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
      text += "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
              ".0\t24\t" + std::to_string(i * 7) + "\n";
    }
    const std::string good = Gzip(text);
    std::string       badCrc = good;
    badCrc[badCrc.size() - 6] ^= 0x01;
    // In "bad block type", the first ten bytes of the good member are followed by 0x07, whose low
    // bit marks the final deflate block and whose next two bits give block type 3.
    const std::vector<std::pair<std::string, std::string>> cases = {
      {"not gzip", "<html>not a table</html>\n"},
      //  Block type 3 does not exist.
      {"bad block type", good.substr(0, 10) + "\x07"},
      {"bad crc", badCrc},
      {"trailing garbage", good + "x"},
    };
    // The index points at d/f.gz, so the whole run below downloads the same route.
    Route("/pfx2as-creation.log", "1 1500000000 d/f.gz\n");
    const std::string uri = _base + "/d/f.gz";
    const std::string err = "Corrupt gzip data, URI " + uri + "\n";
    const std::string old = Gzip("10.0.0.0\t8\t1\n");
    for (const auto & c : cases) {
      ASSERT_TRUE(WriteFile("f.gz", old));
      // A new endless stream per case; the returned Stream reports what that reply sent.
      auto        stream = Serve("/d/f.gz", c.second);
      std::string local;
      testing::internal::CaptureStderr();
      EXPECT_FALSE(FetchFile(_base, "d/f.gz", local)) << c.first;
      EXPECT_EQ(err, testing::internal::GetCapturedStderr()) << c.first;
      // Waiting for the handler to end shows that the server noticed the client had gone.
      ASSERT_TRUE(Ended(*stream)) << c.first;
      // Fewer than 64 MiB sent out of 512 MiB shows the download stopped near the refused block
      // rather than reading on.
      EXPECT_LT(stream->sent, k_mostSent) << c.first;
      EXPECT_EQ(old, ReadFile("f.gz")) << c.first;
      EXPECT_EQ(std::vector<std::string>{"f.gz"}, ListDir()) << c.first;

      //  Not a byte of the stream after the refusal reaches the disk.
      stream = Serve("/d/f.gz", c.second);
      // The child caps file size at 1 MiB, so a download that kept writing the zero blocks would
      // fail with a write error instead; only the gzip error alone on stderr passes.
      EXPECT_EXIT(
        {
          signal(SIGXFSZ, SIG_IGN);
          struct rlimit rl;
          rl.rlim_cur = rl.rlim_max = 1024 * 1024;
          setrlimit(RLIMIT_FSIZE, &rl);
          _exit(FetchFile(_base, "d/f.gz", local) ? 1 : 0);
        },
        testing::ExitedWithCode(0), "^" + err + "$")
        << c.first;
      ASSERT_TRUE(Ended(*stream)) << c.first;

      //  The whole run fails at the download.
      stream = Serve("/d/f.gz", c.second);
      // With no options the run downloads the newest entry, d/f.gz, and fails there.
      EXPECT_EQ(1, Run({}));
      EXPECT_EQ(err + "Failed to fetch data files\n", _err) << c.first;
      ASSERT_TRUE(Ended(*stream)) << c.first;
      EXPECT_LT(stream->sent, k_mostSent) << c.first;
      EXPECT_EQ(std::vector<std::string>{"f.gz"}, ListDir()) << c.first;
    }
  }

  INSTANTIATE_TEST_SUITE_P(Transports, OriginFetchRefusedGzip,
                           testing::Values(false, true),
                           [](const testing::TestParamInfo<bool> & info) {
                             return std::string(info.param ? "Https" : "Http");
                           });

  //-------------------------------------------------------------------------
  //  Whole runs
  //-------------------------------------------------------------------------
  TEST_F(OriginFetchHttp, ListingIsExactAndSucceeds)
  {
    Route("/pfx2as-creation.log",
          "7 1500000000 2017/07/a.gz\n1234567 1500000000 b.gz\n"
          "123456 1500000000 x/c.gz\n");
    // With TZ at UTC, 1500000000 prints as 2017/07/14_02:40:00; each line shows the sequence, that
    // time and the path's last component.
    const std::string listing = "7       2017/07/14_02:40:00  a.gz\n"
                                "1234567  2017/07/14_02:40:00  b.gz\n"
                                "123456  2017/07/14_02:40:00  c.gz\n";
    // -l wins over -a, -b and -f in any order: only the index is fetched, and nothing is written.
    for (const auto & args : std::vector<std::vector<std::string>>{
           {"-l"}, {"-l", "-b"}, {"-a", "-l"}, {"-f", "x", "-l", "-a"}}) {
      _server->ClearRequests();
      EXPECT_EQ(0, Run(args));
      EXPECT_EQ(listing, _out);
      EXPECT_EQ("", _err);
      EXPECT_EQ(std::vector<std::string>{k_path + "/pfx2as-creation.log"},
                Targets());
    }
    EXPECT_TRUE(ListDir().empty());
  }

  TEST_F(OriginFetchHttp, DefaultRunTakesTheHighestSequence)
  {
    // The sequences are 3, 10 and 7 in that order; the default run picks 10, the highest, not the
    // last one listed.
    Route("/pfx2as-creation.log", "3 1 d/f3.gz\n10 2 d/f10.gz\n7 3 d/f7.gz\n");
    Route("/d/f10.gz", Gzip("10.0.0.0\t24\t1\n10.0.1.0\t24\t1\n"));
    EXPECT_EQ(0, Run({}));
    EXPECT_EQ("", _err);
    EXPECT_EQ((std::vector<std::string>{k_path + "/pfx2as-creation.log",
                                        k_path + "/d/f10.gz"}),
              Targets());
    EXPECT_EQ((std::vector<std::string>{"f10.gz", "f10_coalesced.gz"}),
              ListDir());
    bool ok = false;
    // The two adjacent /24s coalesce into one /23.
    EXPECT_EQ("10.0.0.0\t23\t1\n", Gunzip(ReadFile("f10_coalesced.gz"), &ok));
    EXPECT_TRUE(ok);

    // -b adds a binary file next to the gzip files.
    EXPECT_EQ(0, Run({"-b"}));
    EXPECT_EQ(
      (std::vector<std::string>{"f10.bin", "f10.gz", "f10_coalesced.gz"}),
      ListDir());
    EXPECT_EQ(136u + 8, ReadFile("f10.bin").size());
  }

  TEST_F(OriginFetchHttp, SelectionFollowsTheOptions)
  {
    Route("/pfx2as-creation.log",
          "1 1 2016/12/a.gz\n2 1 2017/01/b.gz\n3 1 2017/02/c.gz\n"
          "4 1 2018/01/y.gz\n5 1 2017/03/xy.gz\n");
    const std::string table = Gzip("192.0.2.0\t24\t64500\n");
    for (const char * p : {"/2016/12/a.gz", "/2017/01/b.gz", "/2017/02/c.gz",
                           "/2018/01/y.gz", "/2017/03/xy.gz"}) {
      Route(p, table);
    }
    struct Case
    {
      std::vector<std::string> args;
      std::vector<std::string> fetched;
    };
    // In these cases, a filter alone fetches every path that contains it. An empty filter alone
    // fetches only the highest sequence, 5 (xy.gz), as a run without options does, while -a with
    // an empty filter fetches all five. Fetches follow index order, and a filter that matches
    // nothing still succeeds.
    const std::vector<Case> cases = {
      {{"-f", "2017"}, {"/2017/01/b.gz", "/2017/02/c.gz", "/2017/03/xy.gz"}},
      {{"-a", "-f", "2017"},
       {"/2017/01/b.gz", "/2017/02/c.gz", "/2017/03/xy.gz"}},
      {{"-f", "x", "-f", "y"}, {"/2018/01/y.gz", "/2017/03/xy.gz"}},
      {{"-a"},
       {"/2016/12/a.gz", "/2017/01/b.gz", "/2017/02/c.gz", "/2018/01/y.gz",
        "/2017/03/xy.gz"}},
      {{"-a", "-f", ""},
       {"/2016/12/a.gz", "/2017/01/b.gz", "/2017/02/c.gz", "/2018/01/y.gz",
        "/2017/03/xy.gz"}},
      {{"-f", ""}, {"/2017/03/xy.gz"}},
      {{"-f", "nomatch", "-b"}, {}},
      //  Parsing stops at the first word that is not an option.
      {{"x", "-l"}, {"/2017/03/xy.gz"}},
      {{"-f", "2016", "--", "-l"}, {"/2016/12/a.gz"}},
    };
    for (const auto & c : cases) {
      std::string label;
      for (const auto & a : c.args) {
        label += "'" + a + "' ";
      }
      _server->ClearRequests();
      // Each case must succeed with nothing on stdout; _err is added to the failure message.
      EXPECT_EQ(0, Run(c.args)) << label << _err;
      EXPECT_EQ("", _out) << label;
      std::vector<std::string> want = {k_path + "/pfx2as-creation.log"};
      for (const auto & f : c.fetched) {
        want.push_back(k_path + f);
      }
      EXPECT_EQ(want, Targets()) << label;
    }
  }

  TEST_F(OriginFetchHttp, UsageErrorsStopBeforeAnyRequest)
  {
    Route("/pfx2as-creation.log", "1 1 a/b.gz\n");
    for (const auto & args : std::vector<std::vector<std::string>>{
           {"-q"}, {"-f"}, {"-a", "-x", "-l"}, {"-l", "-f"}}) {
      // Unknown options and a -f without its argument each print the usage line and exit 1 before
      // the index is requested.
      EXPECT_EQ(1, Run(args));
      EXPECT_TRUE(
        EndsWith(_err, "usage: originfetch [[-a | -f filename] [-b] | -l]\n"))
        << _err;
      EXPECT_EQ("", _out);
    }
    EXPECT_EQ(0u, _server->RequestCount());
  }

  TEST_F(OriginFetchHttp, FailuresGiveStatusOne)
  {
    //  No index.
    EXPECT_EQ(1, Run({"-l"}));
    // Without an index route the server answers 404, and the run ends with "Unable to find
    // available files".
    EXPECT_TRUE(EndsWith(_err, "Unable to find available files\n")) << _err;
    EXPECT_EQ("", _out);

    //  An index without entries.
    Route("/pfx2as-creation.log", "# Format: 1\n# nothing yet\n");
    // Comment lines give no entries, hence the same message.
    EXPECT_EQ(1, Run({}));
    EXPECT_EQ("Unable to find available files\n", _err);

    //  One of two downloads fails: both are tried, nothing is coalesced.
    Route("/pfx2as-creation.log", "1 1 d/one.gz\n2 1 d/two.gz\n");
    Route("/d/two.gz", Gzip("10.0.0.0\t8\t1\n"));
    _server->ClearRequests();
    // one.gz has no route, so both downloads are tried, the run fails, and two.gz is left without
    // a coalesced copy or a binary file.
    EXPECT_EQ(1, Run({"-a", "-b"}));
    EXPECT_TRUE(EndsWith(_err, "Failed to fetch data files\n")) << _err;
    EXPECT_EQ(
      (std::vector<std::string>{k_path + "/pfx2as-creation.log",
                                k_path + "/d/one.gz", k_path + "/d/two.gz"}),
      Targets());
    EXPECT_EQ(std::vector<std::string>{"two.gz"}, ListDir());

    //  Data that is not gzip is refused at the download, with its cause.
    Route("/d/one.gz", "<html>not a table</html>");
    EXPECT_EQ(1, Run({"-a", "-b"}));
    EXPECT_EQ("Corrupt gzip data, URI " + _base +
                "/d/one.gz\n"
                "Failed to fetch data files\n",
              _err);
    EXPECT_EQ(std::vector<std::string>{"two.gz"}, ListDir());

    //  A table that cannot be coalesced: its cause, and no conversion.
    Route("/d/one.gz", Gzip("10.0.0.0\t8\t1\n10.1.0.0\t40\t2\n"));
    EXPECT_EQ(1, Run({"-a", "-b"}));
    // A /40 is out of range for IPv4, so coalescing one.gz fails with the line number and cause;
    // two.gz is still coalesced, and no binary file is written.
    EXPECT_EQ("Cannot coalesce one.gz: bad line 2: length 40 out of range\n",
              _err);
    EXPECT_EQ(
      (std::vector<std::string>{"one.gz", "two.gz", "two_coalesced.gz"}),
      ListDir());
  }

  //-------------------------------------------------------------------------
  //  Replies from an HTTPS archive that ends the connection cleanly (TLS
  //  close_notify) where a chunked reply is cut: never a complete index or
  //  download.
  //-------------------------------------------------------------------------
  namespace Raw = VekTest::Raw;

  //  The newest entry's line, cut in its middle, still makes an entry.
  const std::string k_oldLine = "1\t1500000000\t2017/07/old.gz\n";
  // The chunk size used below equals the old line's length, so that line fills the first chunk by
  // itself.
  const std::string k_index =
    k_oldLine + "2\t1600000000\t2020/09/newest-file.gz\n";

  class OriginFetchHttps : public OriginFetchHttp
  {
  protected:
    OriginFetchHttps() { _tls = true; }

    void RouteRaw(const std::string & rel, const VekTest::RawReply & reply)
    {
      _server->Route(k_path + rel, reply);
    }

    //  One data file served under its path, whole and chunked.
    void RouteData(const std::string & body)
    {
      // Chunks are a third of the body long, and the reply ends with an uncut last chunk.
      RouteRaw("/2020/09/newest-file.gz",
               Raw::Once(Raw::Chunked(body, body.size() / 3, Raw::Cut::None)));
    }

    std::string Uri(const std::string & rel) const { return _base + rel; }
  };

  class OriginFetchCutReplies : public OriginFetchHttps,
                                public testing::WithParamInterface<Raw::Cut>
  {};

  // Whatever the cut, the index counts as absent: no entries, one Incomplete line, and runs with
  // or without -l fail without downloading anything.
  TEST_P(OriginFetchCutReplies, CutIndexIsNoIndex)
  {
    RouteRaw("/pfx2as-creation.log",
             Raw::Once(Raw::Chunked(k_index, k_oldLine.size(), GetParam())));
    RouteData(Gzip("10.0.0.0\t8\t1\n"));
    const std::string err =
      "Incomplete reply, URI " + Uri("/pfx2as-creation.log") + "\n";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(GetAvailableFiles(_base).empty());
    EXPECT_EQ(err, testing::internal::GetCapturedStderr());

    EXPECT_EQ(1, Run({}));
    EXPECT_EQ(err + "Unable to find available files\n", _err);
    EXPECT_EQ(1, Run({"-l"}));
    EXPECT_EQ("", _out);
    EXPECT_EQ(err + "Unable to find available files\n", _err);
    EXPECT_EQ(std::vector<std::string>{}, ListDir());
  }

  // The cut download leaves neither the file nor a temporary one, both alone and in a whole run.
  TEST_P(OriginFetchCutReplies, CutDownloadIsNotRenamedIntoPlace)
  {
    Route("/pfx2as-creation.log", k_index);
    const std::string data = Gzip("10.0.0.0\t8\t1\n192.0.2.0\t24\t2\n");
    RouteRaw("/2020/09/newest-file.gz",
             Raw::Once(Raw::Chunked(data, data.size() / 3, GetParam())));
    const std::string err =
      "Incomplete reply, URI " + Uri("/2020/09/newest-file.gz") + "\n";
    std::string local;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FetchFile(_base, "2020/09/newest-file.gz", local));
    EXPECT_EQ(err, testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::vector<std::string>{}, ListDir());

    EXPECT_EQ(1, Run({}));
    EXPECT_EQ(err + "Failed to fetch data files\n", _err);
    EXPECT_EQ(std::vector<std::string>{}, ListDir());
  }

  // Every cut kind but None runs, with test names taken from CutName.
  INSTANTIATE_TEST_SUITE_P(Cuts, OriginFetchCutReplies,
                           testing::Values(Raw::Cut::MidChunk,
                                           Raw::Cut::AtLineBoundary,
                                           Raw::Cut::BeforeLastChunk),
                           [](const testing::TestParamInfo<Raw::Cut> & info) {
                             return std::string(Raw::CutName(info.param));
                           });

  // The same chunked replies, uncut, run to the end and leave the download and its coalesced copy.
  TEST_F(OriginFetchHttps, WholeChunkedRepliesRun)
  {
    RouteRaw(
      "/pfx2as-creation.log",
      Raw::Once(Raw::Chunked(k_index, k_oldLine.size(), Raw::Cut::None)));
    RouteData(Gzip("10.0.0.0\t8\t1\n"));
    EXPECT_EQ(0, Run({}));
    EXPECT_EQ("", _err);
    EXPECT_EQ(
      (std::vector<std::string>{"newest-file.gz", "newest-file_coalesced.gz"}),
      ListDir());
  }

  //  The index is held in memory, a download streams to disk.
  TEST_F(OriginFetchHttps, OnlyTheIndexHasASizeLimit)
  {
    // 64 MiB, the index limit that these cases exceed by one byte.
    const size_t k_limit = 64 * 1024 * 1024;
    auto         streamed = [](size_t size) {
      return
        [size](const LoggedRequest &, Poco::Net::HTTPServerResponse & resp) {
          resp.setChunkedTransferEncoding(true);
          std::ostream & os = resp.send();
          std::string    block(1024 * 1024, '#');
          for (size_t done = 0; done < size && os; done += block.size()) {
            os.write(block.data(), static_cast<std::streamsize>(
                                     std::min(block.size(), size - done)));
          }
        };
    };
    const std::string err =
      "Reply too large, URI " + Uri("/pfx2as-creation.log") + "\n";
    struct Case
    {
      const char *          name;
      std::function<void()> serve;
    };
    const Case cases[] = {
      {"announced length",
       [&] {
         // The head announces k_limit+1 bytes, but only the short index follows, so the refusal
         // must come from the announced length.
         RouteRaw("/pfx2as-creation.log",
                  Raw::Once(Raw::LengthHead(k_limit + 1) + k_index));
       }},
      {"chunked",
       [&] { Route("/pfx2as-creation.log", streamed(k_limit + 1)); }},
    };
    for (const auto & c : cases) {
      c.serve();
      testing::internal::CaptureStderr();
      EXPECT_TRUE(GetAvailableFiles(_base).empty()) << c.name;
      EXPECT_EQ(err, testing::internal::GetCapturedStderr()) << c.name;
    }

    //  Not ".gz": only the size matters here, not the gzip check.
    Route("/2020/09/big.dat", streamed(k_limit + 1));
    std::string local;
    // A download that is not gzip, of the same k_limit+1 bytes, succeeds and is written in full.
    EXPECT_TRUE(FetchFile(_base, "2020/09/big.dat", local));
    struct stat st;
    ASSERT_EQ(0, stat("big.dat", &st));
    EXPECT_EQ(static_cast<off_t>(k_limit + 1), st.st_size);
  }

  TEST_F(OriginFetchHttps, TrickleTimesOut)
  {
    // A 300 ms window; each route trickles 8 bytes or a one-byte chunk every 20 ms.
    VekTest::ScopedLowSpeedWindow window(300);
    RouteRaw(
      "/pfx2as-creation.log",
      Raw::Trickle(Raw::LengthHead(100000), k_oldLine.substr(0, 8), 20, 500));
    RouteRaw("/2020/09/newest-file.gz",
             Raw::Trickle(Raw::ChunkedHead() + Raw::Chunk(GzipHeadOpen()),
                          "1\r\nx\r\n", 20, 500));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(GetAvailableFiles(_base).empty());
    // The low-speed limit shows as a "Timeout" line naming each URI, and no file is left behind.
    EXPECT_EQ("Timeout, URI " + Uri("/pfx2as-creation.log") + "\n",
              testing::internal::GetCapturedStderr());
    std::string local;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FetchFile(_base, "2020/09/newest-file.gz", local));
    EXPECT_EQ("Timeout, URI " + Uri("/2020/09/newest-file.gz") + "\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::vector<std::string>{}, ListDir());
  }

}  // namespace
