//===========================================================================
// test_originfetch_program.cc
//===========================================================================
//  originfetch end to end: the program as shipped, against a local HTTPS
//  archive that answers under the archive's own host name.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Net/HTTPServerResponse.h>

#include "OriginFetchArchive.h"
#include "OriginFetchTestSupport.h"
#include "VekTempDir.h"
#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekIpv4Routes.h"
#include "VekTestHttpServer.h"
#include "VekTestNet.h"

namespace {

  using namespace VekTest::OriginFetch;
  using VekTest::HttpServer;
  using VekTest::LoggedRequest;
  using VekTest::ScopedTempCwd;

  using VekTest::OriginFetchArchive::k_base;
  using VekTest::OriginFetchArchive::k_host;
  using VekTest::OriginFetchArchive::k_path;
  // Bad command lines must leave this text at the end of stderr; the tests check only that suffix,
  // not what comes before it.
  const std::string k_usage =
    "usage: originfetch [[-a | -f filename] [-b] | -l]\n";

  // status stays -1 when the output files cannot be made, the fork or wait fails, or the child
  // does not exit normally (for example, it is killed by a signal).
  struct Result
  {
    int         status = -1;
    std::string out;
    std::string err;
  };

  // Reads the whole file from its start until read returns 0 or an error, so a failed read yields
  // only what was read before it.
  std::string Slurp(int fd)
  {
    std::string s;
    char        buf[65536];
    // The descriptor was inherited by the child through fork and dup2, so they share one file
    // offset, which sits at the end of what the program wrote; without rewinding, nothing would be
    // read.
    lseek(fd, 0, SEEK_SET);
    for (;;) {
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) {
        break;
      }
      s.append(buf, static_cast<size_t>(n));
    }
    return s;
  }

  //  Runs the program in @c dir with TZ=UTC; its output goes to files
  //  outside that directory.
  Result RunProgram(const std::vector<std::string> & args,
                    const std::string & dir, bool stdoutFull = false)
  {
    Result      r;
    // mkstemp rewrites the XXXXXX in place, which is why it is given the string's own writable
    // buffer.
    std::string outName = testing::TempDir() + "originfetch-out.XXXXXX";
    std::string errName = testing::TempDir() + "originfetch-err.XXXXXX";
    int         outFd = mkstemp(&outName[0]);
    int         errFd = mkstemp(&errName[0]);
    if (outFd < 0 || errFd < 0) {
      ADD_FAILURE() << "cannot make output files";
      return r;
    }
    // The names are removed at once, so the files live only through the open descriptors and
    // nothing is left on disk after the run.
    unlink(outName.c_str());
    unlink(errName.c_str());
    Argv  argv(args);
    pid_t pid = fork();
    if (pid == 0) {
      // Every write to /dev/full fails with ENOSPC, which is how a listing that cannot be written
      // is produced.
      int out = stdoutFull ? open("/dev/full", O_WRONLY) : outFd;
      if (chdir(dir.c_str()) != 0 || out < 0 || dup2(out, 1) < 0 ||
          dup2(errFd, 2) < 0) {
        // _exit skips the parent's atexit handlers and buffered output in the forked copy; 126
        // marks a setup failure and 127 a failed exec, so neither looks like the program's own
        // status 0 or 1.
        _exit(126);
      }
      // Fixes the time zone for the listing's timestamps, e.g. 1497717708 is printed as
      // 2017/06/17_16:41:48 only under UTC.
      setenv("TZ", "UTC", 1);
      execv(ORIGINFETCH_PROGRAM, argv.Get());
      _exit(127);
    }
    int ws = 0;
    // r.status is set only for a normal exit of the child that was waited for; anything else keeps
    // -1.
    if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) {
      r.status = WEXITSTATUS(ws);
    }
    r.out = Slurp(outFd);
    r.err = Slurp(errFd);
    close(outFd);
    close(errFd);
    return r;
  }

  //  A reply with @c code and its standard reason phrase.
  VekTest::RouteHandler Status(int code)
  {
    // The handler ignores the request and always sends the same 18-byte HTML body, whatever the
    // code; the reason phrase comes from Poco for that status.
    return [code](const LoggedRequest &, Poco::Net::HTTPServerResponse & resp) {
      resp.setStatusAndReason(
        static_cast<Poco::Net::HTTPResponse::HTTPStatus>(code));
      resp.setContentType("text/html");
      resp.sendBuffer("<html>error</html>", 18);
    };
  }

  // Each test runs in its own temporary working directory, where the program writes its downloads.
  // Route, Targets and the server checks dereference _server, so StartArchive must come first in
  // any test that uses them.
  class OriginFetchProgram : public testing::Test
  {
  protected:
    //  The archive on 127.0.0.1:443 with the harness's certificate, or
    //  with another one.
    void StartArchive(const std::string & cert = "",
                      const std::string & key = "")
    {
      _server.reset(
        new HttpServer(VekTest::OriginFetchArchive::ServerOptions(cert, key)));
      // A fatal assertion here ends only this helper, not the calling test, though the test is
      // still marked failed.
      ASSERT_TRUE(_server->Start()) << _server->LastError();
    }

    void Route(const std::string & rel, const std::string & body,
               int status = 200)
    {
      // rel is expected to start with "/", since it is joined straight onto k_path.
      _server->Route(k_path + rel, body, status, "application/octet-stream");
    }

    // Lists the request targets in arrival order with the archive path prefix removed, while
    // checking that every request named k_host in its Host header.
    std::vector<std::string> Targets() const
    {
      std::vector<std::string> v;
      for (const auto & r : _server->Requests()) {
        EXPECT_EQ(k_host, r.host);
        v.push_back(r.uri.substr(0, k_path.size()) == k_path
                      ? r.uri.substr(k_path.size())
                      : r.uri);
      }
      return v;
    }

    Result Run(const std::vector<std::string> & args, bool stdoutFull = false)
    {
      return RunProgram(args, _cwd.Dir().Path(), stdoutFull);
    }

    std::string File(const std::string & name) const
    {
      return ReadFile(_cwd.Dir() / name);
    }

    std::vector<std::string> Files() const
    {
      return ListDir(_cwd.Dir().Path());
    }

    ScopedTempCwd               _cwd;
    std::unique_ptr<HttpServer> _server;
  };

  // Lines are not in sequence order: 3365, the July file, is second, and the listing test expects
  // this file order to be kept in its output.
  const std::string k_index =
    "# Format: 1\n# Fields: seqnum timestamp path\n"
    "3363\t1497717708\t2017/06/routeviews-rv2-20170616-1200.pfx2as.gz\n"
    "3365\t1497889838\t2017/07/routeviews-rv2-20170702-1000.pfx2as.gz\n"
    "3364\t1497803191\t2017/06/routeviews-rv2-20170617-1200.pfx2as.gz\n";

  TEST_F(OriginFetchProgram, DefaultRunFetchesAndCoalescesTheNewest)
  {
    StartArchive();
    Route("/pfx2as-creation.log", k_index);
    Route("/2017/07/routeviews-rv2-20170702-1000.pfx2as.gz",
          Gzip("192.0.2.0\t25\t64500\n192.0.2.128\t25\t64500\n"
               "198.51.100.0\t24\t701_1239\n"));
    Result r = Run({});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ((std::vector<std::string>{
                "/pfx2as-creation.log",
                "/2017/07/routeviews-rv2-20170702-1000.pfx2as.gz"}),
              Targets());
    EXPECT_EQ((std::vector<std::string>{
                "routeviews-rv2-20170702-1000.pfx2as.gz",
                "routeviews-rv2-20170702-1000.pfx2as_coalesced.gz"}),
              Files());
    bool ok = false;
    EXPECT_EQ(
      "192.0.2.0\t24\t64500\n198.51.100.0\t24\t701_1239\n",
      Gunzip(File("routeviews-rv2-20170702-1000.pfx2as_coalesced.gz"), &ok));
    EXPECT_TRUE(ok);
  }

  TEST_F(OriginFetchProgram, OptionsSelectAndConvert)
  {
    StartArchive();
    Route("/pfx2as-creation.log", k_index);
    Route("/2017/06/routeviews-rv2-20170616-1200.pfx2as.gz",
          Gzip("10.0.0.0\t8\t1\n"));
    Route("/2017/06/routeviews-rv2-20170617-1200.pfx2as.gz",
          Gzip("10.0.0.0\t8\t2\n"));
    Route("/2017/07/routeviews-rv2-20170702-1000.pfx2as.gz",
          Gzip("10.0.0.0\t8\t3\n"));

    // Only the two June paths match, so four files result: two downloads and their two coalesced
    // tables.
    Result r = Run({"-f", "2017/06"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ((std::vector<std::string>{
                "/pfx2as-creation.log",
                "/2017/06/routeviews-rv2-20170616-1200.pfx2as.gz",
                "/2017/06/routeviews-rv2-20170617-1200.pfx2as.gz"}),
              Targets());
    EXPECT_EQ(4u, Files().size());

    _server->ClearRequests();
    // All three data files are fetched again, plus the index, giving four targets; with binary
    // output each stem now has .gz, _coalesced.gz and .bin, 3 × 3 = 9 files.
    r = Run({"-a", "-b"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(4u, Targets().size());
    EXPECT_EQ(9u, Files().size());
    for (const char * stem : {"routeviews-rv2-20170616-1200.pfx2as",
                              "routeviews-rv2-20170617-1200.pfx2as",
                              "routeviews-rv2-20170702-1000.pfx2as"}) {
      std::string bin = File(std::string(stem) + ".bin");
      EXPECT_EQ(144u, bin.size()) << stem;
    }
    std::string bin = File("routeviews-rv2-20170702-1000.pfx2as.bin");
    ASSERT_EQ(144u, bin.size());
    EXPECT_EQ(
      std::string("\x00\x00\x00\x01\x0a\x00\x00\x00\x00\x00\x00\x03", 12),
      bin.substr(4 + 8 * 4, 12));

    _server->ClearRequests();
    // A filter that matches nothing is still a success and fetches only the index.
    r = Run({"-f", "nomatch", "-b"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::vector<std::string>{"/pfx2as-creation.log"}, Targets());
  }

  TEST_F(OriginFetchProgram, ListingAndUsage)
  {
    StartArchive();
    Route("/pfx2as-creation.log", k_index);
    Result r = Run({"-l"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(
      "3363    2017/06/17_16:41:48  routeviews-rv2-20170616-1200.pfx2as.gz\n"
      "3365    2017/06/19_16:30:38  routeviews-rv2-20170702-1000.pfx2as.gz\n"
      "3364    2017/06/18_16:26:31  routeviews-rv2-20170617-1200.pfx2as.gz\n",
      r.out);
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(Files().empty());

    //  A listing that cannot be written is not a success.
    r = Run({"-l"}, true);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Cannot write the listing: No space left on device\n", r.err);

    _server->ClearRequests();
    // An unknown option, -f without its argument, and an unknown option after a valid one each
    // must fail with usage; RequestCount of 0 after ClearRequests shows none of them reached the
    // network.
    for (const auto & args :
         std::vector<std::vector<std::string>>{{"-q"}, {"-f"}, {"-b", "-z"}}) {
      r = Run(args);
      EXPECT_EQ(1, r.status);
      EXPECT_TRUE(EndsWith(r.err, k_usage)) << r.err;
      EXPECT_EQ("", r.out);
    }
    EXPECT_EQ(0u, _server->RequestCount());
  }

  TEST_F(OriginFetchProgram, FailuresAreReportedAndLeaveNoTables)
  {
    StartArchive();
    Route("/pfx2as-creation.log", k_index);
    Route("/2017/06/routeviews-rv2-20170616-1200.pfx2as.gz",
          Gzip("10.0.0.0\t8\t1\n"));
    _server->Route(
      k_path + "/2017/06/routeviews-rv2-20170617-1200.pfx2as.gz",
      [](const LoggedRequest &, Poco::Net::HTTPServerResponse & resp) {
        // The reply promises 5000 bytes but sends only a gzip header and 990 bytes before the
        // handler returns, so the body ends short of its declared length.
        resp.setContentLength64(5000);
        std::ostream & os = resp.send();
        os << GzipHeadOpen() << std::string(990, 'x');
        os.flush();
      });
    _server->Route(k_path + "/2017/07/routeviews-rv2-20170702-1000.pfx2as.gz",
                   Status(404));
    //  One download missing, one cut short.
    Result r = Run({"-a"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("HTTP status 404 Not Found, URI " + k_base +
                "/2017/07/routeviews-rv2-20170702-1000.pfx2as.gz\n"
                "Incomplete reply, URI " +
                k_base +
                "/2017/06/routeviews-rv2-20170617-1200.pfx2as.gz\n"
                "Failed to fetch data files\n",
              r.err);
    EXPECT_EQ(
      std::vector<std::string>{"routeviews-rv2-20170616-1200.pfx2as.gz"},
      Files());

    //  The index itself missing.
    _server->Route(k_path + "/pfx2as-creation.log", Status(404));
    r = Run({"-l"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("HTTP status 404 Not Found, URI " + k_base +
                "/pfx2as-creation.log\n"
                "Unable to find available files\n",
              r.err);
    EXPECT_EQ("", r.out);
  }

  TEST_F(OriginFetchProgram, HostileIndexLinesAreRefused)
  {
    StartArchive();
    // Two oversized lines, one with a 300000-character path and one of 300000 digits alone,
    // precede each case's line; the checks below expect the error for the case's own path and no
    // files written.
    const std::string longLine = "1 2 " + std::string(300000, 'a') + "\n" +
                                 std::string(300000, '7') + "\n";
    struct Case
    {
      std::string newest;
      std::string message;
    };
    // The first four paths must be refused as file names; a bad escape in the directory part
    // instead fails while building the URI, reported as an exception, and no request for it is
    // ever sent.
    const std::vector<Case> cases = {
      {"2017/..", "Unsafe file name, path 2017/..\n"},
      {"2017/.profile", "Unsafe file name, path 2017/.profile\n"},
      {"2017/a\x1b[31m", "Unsafe file name, path 2017/a\x1b[31m\n"},
      {"2017/%zz.gz", "Unsafe file name, path 2017/%zz.gz\n"},
      {"%zz/07/a.gz", "Exception, URI " + k_base + "/%zz/07/a.gz, "},
    };
    for (const auto & c : cases) {
      Route("/pfx2as-creation.log",
            longLine + "99 1500000000 " + c.newest + "\n");
      Result r = Run({});
      EXPECT_EQ(1, r.status) << c.newest;
      EXPECT_EQ(c.message, r.err.substr(0, c.message.size())) << r.err;
      EXPECT_TRUE(EndsWith(r.err, "Failed to fetch data files\n")) << r.err;
      EXPECT_TRUE(Files().empty()) << c.newest;
    }
    //  Only the index was ever asked for.
    for (const auto & t : Targets()) {
      EXPECT_EQ("/pfx2as-creation.log", t);
    }
  }

  TEST_F(OriginFetchProgram, ServerMustProveTheArchiveName)
  {
    // With a certificate other than the harness's, the TLS connection must fail before any HTTP
    // request is made, hence a RequestCount of 0.
    StartArchive(VekTest::PkiFile("other.crt"), VekTest::PkiFile("other.key"));
    Route("/pfx2as-creation.log", k_index);
    Result r = Run({"-l"});
    EXPECT_EQ(1, r.status);
    std::string head = "Exception, URI " + k_base + "/pfx2as-creation.log, ";
    EXPECT_EQ(head, r.err.substr(0, head.size())) << r.err;
    EXPECT_TRUE(EndsWith(r.err, "\nUnable to find available files\n")) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ(0u, _server->RequestCount());
  }

  TEST_F(OriginFetchProgram, PlainHttpIsNotUsed)
  {
    // The index is served only over plain HTTP on port 80; nothing is started on 443, and _server
    // stays null, so only Run may be used from the fixture.
    HttpServer::Options opt;
    opt.port = 80;
    opt.keepAlive = false;
    HttpServer plain(opt);
    ASSERT_TRUE(plain.Start()) << plain.LastError();
    plain.Route(k_path + "/pfx2as-creation.log", k_index);
    Result r = Run({"-l"});
    EXPECT_EQ(1, r.status);
    std::string head = "Exception, URI " + k_base + "/pfx2as-creation.log, ";
    EXPECT_EQ(head, r.err.substr(0, head.size())) << r.err;
    EXPECT_EQ(0u, plain.RequestCount());
  }

  //-------------------------------------------------------------------------
  //  A real index excerpt and a whole real data file.
  //-------------------------------------------------------------------------
  typedef std::unordered_map<uint32_t, std::string> LengthMap;

  // A length of 0 is special-cased because shifting a 32-bit value by 32 is undefined; e.g.
  // Mask(0xC0000281, 24) is 0xC0000200.
  uint32_t Mask(uint32_t a, int len)
  {
    return len ? (a & (0xFFFFFFFFu << (32 - len))) : 0u;
  }

  // Trying lengths from 32 down to 0 makes the first hit the longest matching prefix; maps must
  // hold 33 entries, one per length, and empty lengths are skipped.
  bool Longest(const std::vector<LengthMap> & maps, uint32_t a, std::string & v)
  {
    for (int len = 32; len >= 0; --len) {
      if (maps[len].empty()) {
        continue;
      }
      auto it = maps[len].find(Mask(a, len));
      if (it != maps[len].end()) {
        v = it->second;
        return true;
      }
    }
    return false;
  }

  TEST_F(OriginFetchProgram, RealArchiveKeepsEveryLongestMatch)
  {
    const std::string dir = std::string(VEK_REALDATA_DIR) + "/pfx2as/";
    const std::string index =
      ReadFile(dir + "pfx2as-creation.log.excerpt-2017");
    const std::string data = ReadFile(dir + "RouteViewIPv4-2020-02.pfx2as.gz");
    ASSERT_FALSE(index.empty());
    ASSERT_FALSE(data.empty());
    StartArchive();
    // The archive is set up from the real index excerpt and data file, and the helper must return
    // 30 entries.
    ASSERT_EQ(30u,
              VekTest::OriginFetchArchive::Route(*_server, index, data).size());
    // Without -a or -f only the newest file is fetched, and -b adds its binary table.
    Result r = Run({"-b"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ((std::vector<std::string>{
                "/pfx2as-creation.log",
                "/2017/07/routeviews-rv2-20170715-1200.pfx2as.gz"}),
              Targets());
    const std::string stem = "routeviews-rv2-20170715-1200.pfx2as";
    EXPECT_EQ((std::vector<std::string>{stem + ".bin", stem + ".gz",
                                        stem + "_coalesced.gz"}),
              Files());
    // The download must be kept byte for byte as served.
    EXPECT_EQ(data, File(stem + ".gz"));

    //  The input table: the last line for a prefix wins.
    bool        ok = false;
    std::string text = Gunzip(data, &ok);
    ASSERT_TRUE(ok);
    std::vector<LengthMap>                input(33);
    std::vector<std::pair<uint32_t, int>> prefixes;
    {
      std::istringstream is(text);
      std::string        addr, origin;
      int                len;
      while (is >> addr >> len >> origin) {
        struct in_addr ia;
        ASSERT_EQ(1, inet_pton(AF_INET, addr.c_str(), &ia)) << addr;
        ASSERT_TRUE(len >= 0 && len <= 32);
        uint32_t net = Mask(ntohl(ia.s_addr), len);
        // A later line for the same prefix overwrites an earlier one, while prefixes keeps every
        // line, so 845161 counts input lines, duplicates included.
        input[len][net] = origin;
        prefixes.emplace_back(net, len);
      }
    }
    ASSERT_EQ(845161u, prefixes.size());

    //  The coalesced table: well formed, strictly ascending.
    std::string coalesced = Gunzip(File(stem + "_coalesced.gz"), &ok);
    ASSERT_TRUE(ok);
    std::vector<LengthMap> output(33);
    size_t                 lines = 0;
    {
      std::istringstream is(coalesced);
      std::string        line;
      uint64_t           last = 0;
      while (std::getline(is, line)) {
        // For a line with no tab, t1 is npos and t1 + 1 wraps to 0, so t2 is also npos and the
        // assertion below fails.
        size_t t1 = line.find('\t');
        size_t t2 = line.find('\t', t1 + 1);
        ASSERT_NE(std::string::npos, t2) << line;
        struct in_addr ia;
        ASSERT_EQ(1, inet_pton(AF_INET, line.substr(0, t1).c_str(), &ia))
          << line;
        int      len = std::stoi(line.substr(t1 + 1, t2 - t1 - 1));
        uint32_t net = ntohl(ia.s_addr);
        // Each network must have no bits set past its mask length.
        ASSERT_EQ(Mask(net, len), net) << line;
        // The key orders by address, then by length; requiring it to rise strictly also forbids
        // duplicate prefixes.
        uint64_t key = (uint64_t(net) << 8) | uint64_t(len);
        ASSERT_TRUE(lines == 0 || key > last) << line;
        last = key;
        output[len][net] = line.substr(t2 + 1);
        ++lines;
      }
    }
    // Coalescing must leave fewer lines than the input has.
    EXPECT_LT(lines, prefixes.size());
    size_t mismatches = 0;
    for (const auto & p : prefixes) {
      uint32_t lastAddr =
        p.first | ~(p.second ? 0xFFFFFFFFu << (32 - p.second) : 0u);
      // For the first and last address of every input prefix, the longest match in the coalesced
      // table must carry the same origin text as the longest match in the input.
      for (uint32_t a : {p.first, lastAddr}) {
        std::string want, got;
        ASSERT_TRUE(Longest(input, a, want));
        if (! Longest(output, a, got) || got != want) {
          ++mismatches;
        }
      }
    }
    EXPECT_EQ(0u, mismatches);

    //  The binary table reads back as the coalesced one, first AS of each.
    Vek::Ipv4Routes<unsigned int> table;
    std::ifstream bin(_cwd.Dir() / (stem + ".bin"), std::ios::binary);
    table.Read(bin);
    ASSERT_TRUE(static_cast<bool>(bin));
    std::vector<std::pair<Vek::Ipv4Prefix, unsigned int>> entries;
    table.SortByKey(entries, true);
    size_t expected = 0;
    // Sums the coalesced entries over all 33 lengths; the binary table must hold exactly that
    // many.
    for (int len = 0; len <= 32; ++len) {
      expected += output[len].size();
    }
    ASSERT_EQ(expected, entries.size());
    for (const auto & e : entries) {
      int      len = e.first.MaskLength();
      uint32_t net = ntohl(e.first.Network().Raw());
      auto     it = output[len].find(net);
      ASSERT_NE(output[len].end(), it) << e.first.ToString();
      // stoul parses only the leading digits, so a multi-AS origin such as 701_1239 must be stored
      // as 701, the first AS.
      ASSERT_EQ(std::stoul(it->second), e.second) << e.first.ToString();
    }
  }

}  // namespace
