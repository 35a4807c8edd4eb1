//===========================================================================
// test_fetcher.cc
//===========================================================================
//  The daemon client against the test daemon on 127.0.0.1:6363, inside the
//  network test harness.

#include <gtest/gtest.h>

#include <dirent.h>
#include <netdb.h>
#include <mutex>
#include <sys/resource.h>
#include <syslog.h>
#include <thread>

#include "VekAuthTestKeys.h"
#include "VekLogCapture.h"
#include "VekRDAPFetcher.h"
#include "VekSysLogger.h"
#include "VekTestDaemon.h"

using Vek::Ipv4Address;
using Vek::Ipv4Prefix;
using Vek::TimeValue64;
using Vek::RDAP::FetchedEntry;
using Vek::RDAP::FetchedEntryMap;
using Vek::RDAP::Fetcher;
using VekTest::TestDaemon;
using Counters = TestDaemon::Counters;

namespace {

  // Counts the entries of /proc/self/fd. The count includes "." and ".." and the descriptor of the
  // directory stream itself, so it is off by a fixed amount and only differences between two calls
  // mean anything. If the directory cannot be opened it returns 0, and every comparison then holds
  // trivially.
  size_t OpenDescriptors()
  {
    size_t n = 0;
    if (DIR * d = ::opendir("/proc/self/fd")) {
      while (::readdir(d)) {
        ++n;
      }
      ::closedir(d);
    }
    return n;
  }

  // Takes prefix, country and date as Json::Value so that a test can put a number where a string
  // belongs. A null `when` leaves "lastUpdated" out entirely rather than writing null.
  Json::Value Entry(const std::string & addr, const Json::Value & prefix,
                    const Json::Value & cc, const Json::Value & when)
  {
    Json::Value e(Json::objectValue);
    e["ipv4addr"] = addr;
    e["prefix"] = prefix;
    e["country"] = cc;
    if (! when.isNull()) {
      e["lastUpdated"] = when;
    }
    return e;
  }

  // Array({}) gives an empty JSON array, not a null value.
  Json::Value Array(std::initializer_list<Json::Value> elements)
  {
    Json::Value a(Json::arrayValue);
    for (const auto & e : elements) {
      a.append(e);
    }
    return a;
  }

  // Each test gets key pairs made now, the logger routed into a capture, and a
  // daemon that answers with whatever `reply` holds.
  class FetcherTest : public ::testing::Test
  {
  protected:
    // An ASSERT here stops the test before its body when the key pairs or the log capture failed
    // to come up.
    void SetUp() override
    {
      ASSERT_FALSE(client.publicLine.empty());
      ASSERT_FALSE(daemonId.publicLine.empty());
      ASSERT_TRUE(capture.Opened());
    }

    // An empty `knownClients` falls back to the list that names this client. The handler runs on
    // the daemon's thread, so it takes replyMtx, records the request and answers with a copy of
    // `reply`. A failed Start is only an EXPECT, so the daemon is still returned.
    std::unique_ptr<TestDaemon>
    StartDaemon(TestDaemon::Mode    mode = TestDaemon::Mode::Normal,
                const std::string & knownClients = "")
    {
      auto d = std::make_unique<TestDaemon>(
        daemonId.privPath, knownClients.empty() ? daemonKnows : knownClients,
        [this](const Json::Value & request) {
          std::lock_guard<std::mutex> lock(replyMtx);
          lastRequest = request;
          return reply;
        },
        mode);
      std::string error;
      EXPECT_TRUE(d->Start(error)) << error;
      return d;
    }

    // Takes the same mutex the daemon's handler takes, so a request already being served sees
    // either the old document or the new one whole.
    void Reply(const Json::Value & doc)
    {
      std::lock_guard<std::mutex> lock(replyMtx);
      reply = doc;
    }

    // The default host is a name, resolved to the test daemon; the "no daemon, by name" case shows
    // that it reaches a connect.
    bool Open(Fetcher & f, const std::string & host = "vekrdapd.test")
    {
      return f.OpenSession(host, client.privPath, clientKnows);
    }

    VekTest::LogCapture   capture;
    // Declaration order matters: members are built in this order, so dir must come before the
    // identities, and the identities before the known files that hold their public lines.
    VekTest::TempDir      dir;
    VekTest::TestIdentity client = VekTest::MakeIdentity(dir, "client-test");
    VekTest::TestIdentity daemonId =
      VekTest::MakeIdentity(dir, "vekrdapd-test");
    std::string clientKnows =
      VekTest::WriteKnown(dir, "known-services", {daemonId.publicLine});
    std::string daemonKnows =
      VekTest::WriteKnown(dir, "known-clients", {client.publicLine});

    std::mutex  replyMtx;
    // Starts as an empty array, so a daemon given no Reply() answers with no entries.
    Json::Value reply = Json::Value(Json::arrayValue);
    Json::Value lastRequest;
  };

  const Ipv4Address k_a("192.0.2.1");
  const Ipv4Address k_d("198.51.100.7");

}  // namespace

// Nothing was opened, so the lookups fail locally, CloseSession has nothing to close, the daemon
// accepts no connection and nothing is logged.
TEST_F(FetcherTest, NeverOpenedSendsNothing)
{
  auto    daemon = StartDaemon();
  Fetcher f;
  EXPECT_TRUE(f.GetEntries({k_a}).empty());
  EXPECT_FALSE(f.GetEntry(k_a).first);
  f.CloseSession();
  daemon->Stop();
  EXPECT_EQ(daemon->Snapshot().accepted, 0u);
  EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(FetcherTest, HappyPath)
{
  Reply(Array({Entry("192.0.2.1", "192.0.2.0/24", "NL", "2020-01-02 03:04")}));
  // Taken before the daemon starts, so the final check after Stop() covers both the daemon's
  // descriptors and the fetcher's.
  const size_t fds = OpenDescriptors();
  auto         daemon = StartDaemon();
  {
    Fetcher f;
    ASSERT_TRUE(Open(f));
    EXPECT_TRUE(capture.Lines().empty());
    FetchedEntryMap m = f.GetEntries({k_a});
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m.count(k_a), 1u);
    const FetchedEntry & e = m.at(k_a);
    EXPECT_EQ(e.Prefix(), Ipv4Prefix("192.0.2.0/24"));
    EXPECT_EQ(e.Prefix().MaskLength(), 24);
    EXPECT_EQ(e.Country(), "NL");
    // "2020-01-02 03:04" is read as UTC: 1577836800 for 2020-01-01, plus 86400 for one day, plus
    // 10800 for three hours, plus 240 for four minutes, gives 1577934240.
    EXPECT_EQ(e.LastUpdated().Secs(), 1577934240u);

    std::pair<bool, FetchedEntry> one = f.GetEntry(k_a);
    EXPECT_TRUE(one.first);
    EXPECT_EQ(one.second.Country(), "NL");
  }
  // The fetcher went out of scope above; the daemon sees that as its one connection closing.
  ASSERT_TRUE(
    daemon->WaitUntil([](const Counters & c) { return c.closed == 1; }));
  const auto requests = daemon->Requests();
  // One request each from GetEntries and GetEntry.
  ASSERT_EQ(requests.size(), 2u);
  // The exact wire form is compact JSON with the keys in alphabetical order, ended by a newline.
  EXPECT_EQ(requests[0],
            "{\"ipv4addrs\":[\"192.0.2.1\"],\"type\":\"query\"}\n");
  EXPECT_EQ(daemon->LastClientId(), "client-test");
  Counters c = daemon->Snapshot();
  EXPECT_EQ(c.authenticated, 1u);
  EXPECT_EQ(c.eofSeen, 1u);  // the destructor closed the session
  daemon->Stop();
  EXPECT_EQ(OpenDescriptors(), fds);
}

TEST_F(FetcherTest, ElementRules)
{
  Reply(Array({
    Entry("192.0.2.1", "192.0.2.0/24", "NL", "2020-01-02 03:04"),
    Entry("192.0.2.2", "192.0.2.0/24", 7,
          "2020-01-02 03:04"),  // country not a string
    Entry("192.0.2.3", "192.0.2.0/24", "NL", Json::Value()),  // no lastUpdated
    Entry("192.0.2.4", Json::Value(24), "NL",
          "2020-01-02 03:04"),  // prefix not a string
    Entry("198.51.100.7", "198.51.100.0/24", "US",
          "bad date"),  // date does not parse
    Json::Value(5), Json::Value("192.0.2.5"),
    Array({Entry("192.0.2.6", "192.0.2.0/24", "NL", "2020-01-02 03:04")}),
    Entry("192.0.2.1", "192.0.2.0/25", "DE",
          "2021-03-04 17:05"),  // later duplicate wins
  }));
  auto    daemon = StartDaemon();
  Fetcher f;
  ASSERT_TRUE(Open(f));
  FetchedEntryMap m = f.GetEntries(
    {k_a, Ipv4Address("192.0.2.2"), Ipv4Address("192.0.2.3"), k_d});
  // Of the four addresses asked for, .2 is dropped because its country is a number and .3 is
  // dropped because it has no lastUpdated. The numbers, bare strings and nested arrays are
  // skipped, and .4 was not asked for. k_d stays although its date does not parse.
  ASSERT_EQ(m.size(), 2u);
  ASSERT_EQ(m.count(k_a), 1u);
  ASSERT_EQ(m.count(k_d), 1u);
  EXPECT_EQ(m.at(k_a).Country(), "DE");
  EXPECT_EQ(m.at(k_a).Prefix(), Ipv4Prefix("192.0.2.0/25"));
  // The later duplicate's date: 1609459200 for 2021-01-01, plus 62 days to March 4 (5356800), plus
  // 17:05 (61500), gives 1614877500.
  EXPECT_EQ(m.at(k_a).LastUpdated().Secs(), 1614877500u);
  // An unparsable date is the unset time, not the previous element's.
  EXPECT_EQ(m.at(k_d).Country(), "US");
  EXPECT_TRUE(m.at(k_d).LastUpdated() == TimeValue64(false));
  EXPECT_EQ(
    daemon->Requests().at(0),
    "{\"ipv4addrs\":[\"192.0.2.1\",\"192.0.2.2\",\"192.0.2.3\",\"198.51.100.7\"],\"type\":\"query\"}\n");
}

TEST_F(FetcherTest, RepliesWithoutEntries)
{
  Json::Value object(Json::objectValue);
  object["error"] = 1;
  // An object, an empty array, a string, null, and an array without any object: none of them holds
  // a usable entry.
  const std::vector<Json::Value> replies = {
    object, Json::Value(Json::arrayValue), Json::Value("text"), Json::Value(),
    Array({Json::Value(1), Json::Value()})};
  auto    daemon = StartDaemon();
  Fetcher f;
  ASSERT_TRUE(Open(f));
  for (const auto & r : replies) {
    SCOPED_TRACE(Json::FastWriter().write(r));
    Reply(r);
    EXPECT_TRUE(f.GetEntries({k_a}).empty());
    std::pair<bool, FetchedEntry> one = f.GetEntry(k_a);
    EXPECT_FALSE(one.first);
    EXPECT_EQ(one.second.Prefix(), Ipv4Prefix("0.0.0.0/0"));
    EXPECT_EQ(one.second.Country(), "");
    EXPECT_TRUE(one.second.LastUpdated() == TimeValue64(false));
  }
  // Every call still reached the daemon over the one connection.
  EXPECT_EQ(daemon->Requests().size(), 2 * replies.size());
  const Counters c = daemon->Snapshot();
  EXPECT_EQ(c.accepted, 1u);
  EXPECT_EQ(c.closed, 0u);
  EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(FetcherTest, GetEntryAnswersOnlyForTheAddressAskedFor)
{
  auto    daemon = StartDaemon();
  Fetcher f;
  ASSERT_TRUE(Open(f));

  Reply(Array({Entry("192.0.2.9", "192.0.2.0/24", "NL", "2020-01-02 03:04")}));
  EXPECT_FALSE(f.GetEntry(k_a).first);

  // A lower address in the same reply must not be taken for k_a.
  Reply(Array({Entry("192.0.2.0", "192.0.2.0/24", "FR", "2020-01-02 03:04"),
               Entry("192.0.2.1", "192.0.2.0/24", "NL", "2020-01-02 03:04")}));
  std::pair<bool, FetchedEntry> one = f.GetEntry(k_a);
  EXPECT_TRUE(one.first);
  EXPECT_EQ(one.second.Country(), "NL");
}

TEST_F(FetcherTest, OpenSessionFailures)
{
  auto              stranger = VekTest::MakeIdentity(dir, "vekrdapd-test-2");
  const std::string knowsStranger =
    VekTest::WriteKnown(dir, "stranger", {stranger.publicLine});
  // A file that is not a usable private key, given as the private-key path in the "broken private
  // key" case.
  const std::string broken = dir / "broken";
  VekTest::WriteTextFile(broken, "client-test not-hex\n");
  struct Case
  {
    const char * name;
    bool         daemon;       // run a daemon
    std::string  daemonKnows;  // "" for the normal list
    std::string  host, priv, known;
    std::string  log;  // "" for no log line
  };
  const std::vector<Case> cases = {
    {"empty host", true, "", "", client.privPath, clientKnows, ""},
    {"unknown host", true, "", "a..b", client.privPath, clientKnows,
     "Unknown vekrdapd host a..b"},
    {"no daemon", false, "", "127.0.0.1", client.privPath, clientKnows,
     "Failed to connect to vekrdapd@127.0.0.1"},
    {"no daemon, by name", false, "", "vekrdapd.test", client.privPath,
     clientKnows, "Failed to connect to vekrdapd@vekrdapd.test"},
    {"daemon not listed", true, "", "127.0.0.1", client.privPath, knowsStranger,
     "Failed to authenticate to vekrdapd@127.0.0.1"},
    {"client not listed", true, knowsStranger, "127.0.0.1", client.privPath,
     clientKnows, "Failed to authenticate to vekrdapd@127.0.0.1"},
    {"broken private key", true, "", "127.0.0.1", broken, clientKnows,
     "Failed to authenticate to vekrdapd@127.0.0.1"},
    {"missing known services", true, "", "127.0.0.1", client.privPath,
     dir / "none", "Failed to authenticate to vekrdapd@127.0.0.1"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    capture.Clear();
    // Measured before any daemon of this case starts, so the check at the end also covers the
    // daemon's teardown.
    const size_t fds =
      OpenDescriptors();  // the daemon's own are gone after Stop()
    std::unique_ptr<TestDaemon> daemon;
    if (c.daemon) {
      daemon = StartDaemon(TestDaemon::Mode::Normal, c.daemonKnows);
    }
    // Only cases whose expected line mentions authentication reach the daemon's handshake. The
    // others never connect or have no daemon.
    const bool authenticates = c.log.find("authenticate") != std::string::npos;
    {
      Fetcher      f;
      // Measured after the Fetcher is built, so any socket a failed open leaves behind would show
      // as a difference.
      const size_t before = OpenDescriptors();
      EXPECT_FALSE(f.OpenSession(c.host, c.priv, c.known));
      // The daemon has ended its side; the fetcher holds no descriptor.
      if (authenticates) {
        // Waits for the daemon to end its side before counting, so a descriptor still closing is
        // not mistaken for a held one.
        EXPECT_TRUE(
          daemon->WaitUntil([](const Counters & k) { return k.closed == 1; }));
      }
      EXPECT_EQ(OpenDescriptors(), before);
      EXPECT_TRUE(f.GetEntries({k_a}).empty());
    }
    const auto log = capture.Lines();
    if (c.log.empty()) {
      EXPECT_TRUE(log.empty());
    }
    else {
      ASSERT_EQ(log.size(), 1u);
      // rfind with position 0 is a prefix test: the single line starts with the error tag, the
      // message and the source file of the fetcher.
      EXPECT_EQ(log[0].rfind("[E] " + c.log + " {VekRDAPFetcher.cc:", 0), 0u)
        << log[0];
    }
    if (daemon) {
      if (authenticates) {
        // The daemon refused, or saw the connection end, and served nothing.
        EXPECT_EQ(daemon->Snapshot().closed, 1u);
        EXPECT_EQ(daemon->Snapshot().authenticated, 0u);
        EXPECT_EQ(daemon->Snapshot().authFailures, 1u);
      }
      else {
        // The empty host and the unparsable name fail before any connect, so the daemon accepted
        // nothing.
        EXPECT_EQ(daemon->Snapshot().accepted, 0u);
      }
      daemon->Stop();
    }
    EXPECT_EQ(OpenDescriptors(), fds);
  }
}

TEST_F(FetcherTest, SocketThatCannotBeCreated)
{
  auto daemon = StartDaemon();
  // Load the resolver's configuration first, then allow no further
  // descriptor: resolving the numeric host then needs none.
  {
    // Resolving once here loads the resolver's files while descriptors are still free.
    hostent he, *result = nullptr;
    char    buf[2048];
    int     err = 0;
    ASSERT_EQ(::gethostbyname2_r("127.0.0.1", AF_INET, &he, buf, sizeof(buf),
                                 &result, &err),
              0);
    ASSERT_NE(result, nullptr);
  }
  const std::string priv = client.privPath, known = clientKnows;
  rlimit            old;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // dup returns the lowest free descriptor. Setting the soft limit to that number right after
  // closing it leaves no descriptor that a new socket could take.
  int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // No virtual call while the limit holds: the sanitizers' own checks
  // need descriptors.
  Fetcher    f;
  // The limit is restored on the very next line, before any assertion, because the test framework
  // and the log capture need descriptors of their own.
  const bool opened = f.OpenSession("127.0.0.1", priv, known);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_FALSE(opened);
  const auto log = capture.Lines();
  ASSERT_EQ(log.size(), 1u);
  // The open fails at socket creation, before any connect or authentication.
  EXPECT_EQ(
    log[0].rfind("[E] Failed to open socket for vekrdapd@127.0.0.1 {", 0), 0u)
    << log[0];
}

TEST_F(FetcherTest, CloseSessionEndsTheStreamAndReleasesTheSocket)
{
  Reply(Array({Entry("192.0.2.1", "192.0.2.0/24", "NL", "2020-01-02 03:04")}));
  auto         daemon = StartDaemon();
  // Measured after the daemon has started, so only the fetcher's own socket can make a difference.
  const size_t fds = OpenDescriptors();
  Fetcher      f;
  ASSERT_TRUE(Open(f));
  EXPECT_EQ(f.GetEntries({k_a}).size(), 1u);

  f.CloseSession();
  ASSERT_TRUE(
    daemon->WaitUntil([](const Counters & c) { return c.closed == 1; }));
  // The daemon saw an orderly end of stream, not a reset.
  EXPECT_EQ(daemon->Snapshot().eofSeen, 1u);
  EXPECT_EQ(OpenDescriptors(), fds);
  // Closed: nothing more is sent.
  EXPECT_TRUE(f.GetEntries({k_a}).empty());
  EXPECT_FALSE(f.GetEntry(k_a).first);
  f.CloseSession();  // closing twice is harmless
  // The calls made after the close never reached the daemon: one request and one connection in
  // all.
  EXPECT_EQ(daemon->Requests().size(), 1u);
  EXPECT_EQ(daemon->Snapshot().accepted, 1u);
}

TEST_F(FetcherTest, OpeningAgainClosesTheOldSession)
{
  Reply(Array({Entry("192.0.2.1", "192.0.2.0/24", "NL", "2020-01-02 03:04")}));
  const size_t fds = OpenDescriptors();
  auto         daemon = StartDaemon();
  Fetcher      f;
  ASSERT_TRUE(Open(f));
  ASSERT_TRUE(
    Open(f));  // the daemon serves one connection at a time: the first must end
  // The request is sealed with the new session's key: a stale one would not
  // open at the daemon.
  EXPECT_EQ(f.GetEntries({k_a}).size(), 1u);
  Counters c = daemon->Snapshot();
  // Two connections, both authenticated. The first ended with a clean end of stream and no read
  // failure.
  EXPECT_EQ(c.accepted, 2u);
  EXPECT_EQ(c.authenticated, 2u);
  EXPECT_EQ(c.eofSeen, 1u);
  EXPECT_EQ(c.readFailures, 0u);

  // A failed reopen ends the open session first and leaves none open.
  EXPECT_FALSE(f.OpenSession("127.0.0.1", client.privPath, dir / "none"));
  ASSERT_TRUE(
    daemon->WaitUntil([](const Counters & k) { return k.closed == 3; }));
  c = daemon->Snapshot();
  EXPECT_EQ(c.eofSeen, 2u);
  EXPECT_EQ(c.authFailures, 1u);
  EXPECT_TRUE(f.GetEntries({k_a}).empty());
  EXPECT_EQ(daemon->Requests().size(), 1u);
  f.CloseSession();
  daemon->Stop();
  EXPECT_EQ(OpenDescriptors(), fds);
}

TEST_F(FetcherTest, MisbehavingDaemons)
{
  for (auto mode : {TestDaemon::Mode::CloseAfterAuth, TestDaemon::Mode::Garbage,
                    TestDaemon::Mode::NotJson, TestDaemon::Mode::NonArray}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // CloseAfterAuth drops the connection without serving. The other modes read each request and
    // answer it wrongly.
    const bool serves = mode != TestDaemon::Mode::CloseAfterAuth;
    Reply(
      Array({Entry("192.0.2.1", "192.0.2.0/24", "NL", "2020-01-02 03:04")}));
    const size_t fds = OpenDescriptors();
    auto         daemon = StartDaemon(mode);
    size_t       held = 0;
    {
      Fetcher f;
      ASSERT_TRUE(Open(f));
      // Failed exchanges give empty maps and leave the session open.
      for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(f.GetEntries({k_a}).empty());
        EXPECT_FALSE(f.GetEntry(k_a).first);
      }
      if (serves) {
        // Every call reached the daemon over the one connection.
        EXPECT_TRUE(daemon->WaitUntil(
          [](const Counters & c) { return c.requests == 4; }));
      }
      else {
        ASSERT_TRUE(
          daemon->WaitUntil([](const Counters & c) { return c.closed == 1; }));
        // Taken while the fetcher still holds its socket to a daemon that has already closed its
        // end.
        held = OpenDescriptors();
      }
      EXPECT_EQ(daemon->Snapshot().accepted, 1u);
    }
    if (serves) {
      // The destructor ended the connection (a reset where unread garbage
      // was left behind).
      EXPECT_TRUE(
        daemon->WaitUntil([](const Counters & c) { return c.closed == 1; }));
    }
    else {
      // The fetcher held its socket until the destructor closed it.
      EXPECT_EQ(OpenDescriptors(), held - 1);
    }
    daemon->Stop();
    EXPECT_EQ(OpenDescriptors(), fds);
  }
  // Failed exchanges write no log line in any of these modes.
  EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(FetcherTest, OneFetcherPerThread)
{
  Reply(Array({Entry("192.0.2.1", "192.0.2.0/24", "NL", "2020-01-02 03:04")}));
  auto                     daemon = StartDaemon();
  std::atomic<int>         good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread builds, opens and drops its own fetcher three times. A fetcher is never shared
    // between threads.
    threads.emplace_back([&] {
      for (int round = 0; round < 3; ++round) {
        Fetcher f;
        if (Open(f) && f.GetEntry(k_a).second.Country() == "NL") {
          ++good;
        }
      }
    });
  }
  for (auto & t : threads) {
    t.join();
  }
  // Four threads times three rounds: every one of the 12 sessions got its answer.
  EXPECT_EQ(good.load(), 12);
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(FetchedEntry, DefaultsAndAccessors)
{
  FetchedEntry e;
  EXPECT_EQ(e.Prefix(), Ipv4Prefix("0.0.0.0/0"));
  EXPECT_EQ(e.Country(), "");
  EXPECT_TRUE(e.LastUpdated() == TimeValue64(false));
  // Each setter stores its value and returns a reference to the stored member, which the address
  // comparisons check.
  const Ipv4Prefix & p = e.Prefix(Ipv4Prefix("10.0.0.0/8"));
  EXPECT_EQ(&p, &e.Prefix());
  EXPECT_EQ(&e.Country("SE"), &e.Country());
  EXPECT_EQ(e.LastUpdated(TimeValue64(5, 0)).Secs(), 5u);
  // The three-value constructor gives the same state as the three setters above.
  FetchedEntry copy(Ipv4Prefix("10.0.0.0/8"), "SE", TimeValue64(5, 0));
  EXPECT_EQ(copy.Prefix(), e.Prefix());
  EXPECT_EQ(copy.Country(), e.Country());
  EXPECT_TRUE(copy.LastUpdated() == e.LastUpdated());
}
