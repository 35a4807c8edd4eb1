//===========================================================================
// test_syslogger.cc
//===========================================================================
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VekSysLogger.h"

using Vek::SysLogger;

namespace {

  //  Lines the logger handed to its sink.
  std::mutex                               g_capturedMtx;
  // Each entry pairs the priority handed to the sink with the finished line; the vector is shared
  // by every logging thread in the concurrency test, so it is touched only under g_capturedMtx.
  std::vector<std::pair<int, std::string>> g_captured;

  // Copies the text into a std::string at once, so a stored entry does not depend on the buffer
  // the logger passed in.
  void CaptureSink(int priority, const char * line)
  {
    std::lock_guard<std::mutex> lock(g_capturedMtx);
    g_captured.emplace_back(priority, line);
  }

  // Returns a copy taken under the lock, so a test can index and compare entries afterwards
  // without holding the mutex.
  std::vector<std::pair<int, std::string>> Captured()
  {
    std::lock_guard<std::mutex> lock(g_capturedMtx);
    return g_captured;
  }

  // Puts the logger into the state every test starts from: closed, priority tags and file
  // locations shown, function hidden, minimum LOG_DEBUG, and no captured lines.
  void ResetLogger()
  {
    SysLogger::Close();
    SysLogger::ShowPriorities(true);
    SysLogger::ShowFileLocation(true);
    SysLogger::ShowFunction(false);
    SysLogger::MinimumPriority(LOG_DEBUG);
    std::lock_guard<std::mutex> lock(g_capturedMtx);
    g_captured.clear();
  }

  //  Logging from a static initialiser, before main and before any Open:
  //  must be refused quietly.
  const bool g_staticInitLog =
    SysLogger::Log("static.cc", 1, "init", LOG_ERR, "before main %d", 1);

  //  Captures what is written to file descriptor 2 while alive.
  class StderrCapture
  {
  public:
    // stderr is flushed first so text already buffered is not written into the temporary file; dup
    // keeps the real descriptor 2 in _saved, and dup2 points descriptor 2 at the file, which also
    // catches output written straight to the descriptor.
    StderrCapture()
    {
      fflush(stderr);
      _file = tmpfile();
      _saved = dup(2);
      dup2(fileno(_file), 2);
    }
    ~StderrCapture()
    {
      // Restore does nothing when Text already ran, so the destructor may follow Text safely.
      Restore();
      fclose(_file);
    }
    std::string Text()
    {
      // Descriptor 2 is put back before reading, so output after this call is not captured; rewind
      // is needed because writing left the position at the end of the file.
      Restore();
      std::string s;
      char        buf[4096];
      rewind(_file);
      size_t n;
      while ((n = fread(buf, 1, sizeof(buf), _file)) > 0) {
        s.append(buf, n);
      }
      return s;
    }

  private:
    FILE * _file = nullptr;
    int    _saved = -1;
    void   Restore()
    {
      // _saved of -1 marks descriptor 2 as already restored, which keeps a second Restore from
      // calling dup2 or close again.
      if (_saved >= 0) {
        fflush(stderr);
        dup2(_saved, 2);
        close(_saved);
        _saved = -1;
      }
    }
  };

  class SysLoggerTest : public ::testing::Test
  {
  protected:
    // Installing CaptureSink makes Log hand lines to g_captured instead of the system log;
    // TearDown passes nullptr, which the syslog test shows selects SysLogger::SyslogSink again.
    void SetUp() override
    {
      ResetLogger();
      SysLogger::Sink(&CaptureSink);
    }
    void TearDown() override
    {
      ResetLogger();
      SysLogger::Sink(nullptr);
    }
  };

}  // anonymous namespace

// g_staticInitLog is computed during static initialisation, before SetUp ever runs and before any
// Open, so the logger is closed and the call has to return false without touching a sink.
TEST_F(SysLoggerTest, StaticInitialiserLogBeforeOpenIsRefused)
{
  EXPECT_FALSE(g_staticInitLog);
}

TEST_F(SysLoggerTest, OpenAcceptsExactlyTheListedFacilities)
{
  const std::set<int> accepted = {8,   24,  32,  128, 136, 144,
                                  152, 160, 168, 176, 184};
  // Each of the 273 values from -16 to 256 is tried, so every value outside the eleven in
  // accepted, including 0 and the negatives, must be refused; Close after each Open keeps the next
  // Open from failing as a second open.
  for (int facility = -16; facility <= 256; ++facility) {
    bool expected = accepted.count(facility) > 0;
    EXPECT_EQ(expected, SysLogger::Open("vektest", 0, facility))
      << "facility " << facility;
    SysLogger::Close();
  }
}

TEST_F(SysLoggerTest, OpenAcceptsOnlyOptionBitsWithin0x3b)
{
  // Every combination of the low nine bits is tried; a value is expected to pass only when it has
  // no bit outside 0x3b, so for example 0x04 and 0x100 must fail while 0x3b with LOG_PERROR
  // cleared must pass.
  for (int options = 0; options <= 0x1ff; ++options) {
    //  LOG_PERROR copies every line to stderr; keep this test quiet.
    int  opts = options & ~LOG_PERROR;
    bool expected = (opts & ~0x3b) == 0;
    EXPECT_EQ(expected, SysLogger::Open("vektest", opts, LOG_USER))
      << "options " << opts;
    SysLogger::Close();
  }
  EXPECT_FALSE(SysLogger::Open("vektest", LOG_ODELAY, LOG_USER));
  EXPECT_FALSE(SysLogger::Open("vektest", -1, LOG_USER));
  EXPECT_TRUE(SysLogger::Open("vektest", 0x3b & ~LOG_PERROR, LOG_DAEMON));
}

TEST_F(SysLoggerTest, SecondOpenFailsUntilClose)
{
  EXPECT_TRUE(SysLogger::Open("vektest", 0x3b & ~LOG_PERROR, 24));
  // A second Open fails both in the numeric and in the named form, and neither failure closes the
  // logger or changes its settings.
  EXPECT_FALSE(SysLogger::Open("vektest", 0, LOG_USER));
  EXPECT_FALSE(SysLogger::Open("vektest", 0, "user"));
  //  The failed Open left the logger open with its first settings.
  EXPECT_TRUE(SysLogger::Log(LOG_INFO, "still open"));
  // Close reports true also when the logger is already closed, and a later Open succeeds again;
  // only "still open" reaches the sink, since the two-argument Log adds no location.
  EXPECT_TRUE(SysLogger::Close());
  EXPECT_FALSE(SysLogger::Log(LOG_INFO, "closed"));
  EXPECT_TRUE(SysLogger::Close());
  EXPECT_TRUE(SysLogger::Open("vektest", 0, LOG_LOCAL3));
  ASSERT_EQ(1u, Captured().size());
  EXPECT_EQ("[I] still open", Captured()[0].second);
}

TEST_F(SysLoggerTest, OpenByFacilityName)
{
  struct Case
  {
    const char * name;
    bool         ok;
  };
  const Case cases[] = {
    {"user", true},   {"auth", true},   {"daemon", true},  {"local0", true},
    {"local1", true}, {"local2", true}, {"local3", true},  {"local4", true},
    {"local5", true}, {"local6", true}, {"local7", true},  {"Local7", false},
    {"mail", false},  {"", false},      {"local8", false}, {"local7 ", false},
    {"USER", false},  {"kern", false},
  };
  for (const auto & c : cases) {
    // Names are matched exactly and case-sensitively: only the eleven lower-case names pass, so
    // "Local7", "USER", "local7 " and "" are refused and Log then reports the logger closed.
    EXPECT_EQ(c.ok, SysLogger::Open("vektest", 0, std::string(c.name)))
      << "'" << c.name << "'";
    //  A refused name leaves the logger closed.
    EXPECT_EQ(c.ok, SysLogger::Log(LOG_INFO, "x")) << "'" << c.name << "'";
    SysLogger::Close();
  }
}

TEST_F(SysLoggerTest, NothingIsSentWhileClosed)
{
  // Every Log overload returns false while closed, both before the first Open and after Close, and
  // none of them calls the sink.
  EXPECT_FALSE(SysLogger::Log(LOG_ERR, "a %d", 1));
  EXPECT_FALSE(SysLogger::Log("f.cc", 1, "fn", LOG_ERR, "b"));
  EXPECT_FALSE(
    SysLogger::Log(std::string("f.cc"), 1, std::string("fn"), LOG_ERR, "c"));
  ASSERT_TRUE(SysLogger::Open("vektest", 0, LOG_USER));
  SysLogger::Close();
  EXPECT_FALSE(SysLogger::Log(LOG_ERR, "after close"));
  EXPECT_TRUE(Captured().empty());
}

TEST_F(SysLoggerTest, LineComposition)
{
  struct Case
  {
    bool         prio, file, func;
    int          priority;
    const char * fileText;
    int          line;
    const char * function;
    const char * expected;
  };
  // A line is built as the tag and a blank, the message, " (function)" when shown and "
  // {name:line}" when shown, where name is the text after the last '/': for case four this gives
  // "[E]", " Updated 10.0/16", " (static bool Vek::X::Y(int))" and " {VekSysLogger:42}".
  const Case cases[] = {
    //  defaults: tag, message, location
    {true, true, false, LOG_INFO, "VekIpv4CountryDb", 329, "f",
     "[I] Updated 10.0/16 {VekIpv4CountryDb:329}"},
    {true, false, true, LOG_DEBUG, "f.cc", 1, "f", "[D] Updated 10.0/16 (f)"},
    {false, false, false, LOG_DEBUG, "f.cc", 1, "f", "Updated 10.0/16"},
    {true, true, true, LOG_ERR, "src/lib/VekSysLogger", 42,
     "static bool Vek::X::Y(int)",
     "[E] Updated 10.0/16 (static bool Vek::X::Y(int)) {VekSysLogger:42}"},
    {false, true, false, LOG_EMERG, "/abs/dir/file.cc", -3, "f",
     "Updated 10.0/16 {file.cc:-3}"},
    {false, true, false, LOG_ALERT, "dir/", 0, "f", "Updated 10.0/16 {:0}"},
    {true, true, false, LOG_CRIT, "", 7, "f", "[C] Updated 10.0/16 {:7}"},
    {true, false, true, LOG_WARNING, "x", 1, "", "[W] Updated 10.0/16 ()"},
    {true, false, false, LOG_NOTICE, "x", 1, "f", "[N] Updated 10.0/16"},
    //  a priority without a tag keeps the blank
    {true, false, false, -1, "x", 1, "f", " Updated 10.0/16"},
  };
  ASSERT_TRUE(SysLogger::Open("vektest", 0, LOG_USER));
  for (const auto & c : cases) {
    // Each case starts from a closed logger with nothing captured, so the Open before the loop is
    // closed here and the two lines checked below come from this case only.
    ResetLogger();
    ASSERT_TRUE(SysLogger::Open("vektest", 0, LOG_USER));
    SysLogger::ShowPriorities(c.prio);
    SysLogger::ShowFileLocation(c.file);
    SysLogger::ShowFunction(c.func);
    EXPECT_TRUE(SysLogger::Log(c.fileText, c.line, c.function, c.priority,
                               "Updated %s", "10.0/16"));
    //  The std::string form gives the same line.
    EXPECT_TRUE(SysLogger::Log(std::string(c.fileText), c.line,
                               std::string(c.function), c.priority,
                               "Updated %s", "10.0/16"));
    auto got = Captured();
    // Both overloads must produce the same line, and the sink receives the priority unchanged,
    // even -1, which passes the LOG_DEBUG minimum because lower numbers are kept.
    ASSERT_EQ(2u, got.size()) << c.expected;
    for (const auto & g : got) {
      EXPECT_EQ(c.priority, g.first);
      EXPECT_EQ(c.expected, g.second);
    }
  }
}

TEST_F(SysLoggerTest, LogWithoutLocationIgnoresLocationFlags)
{
  ASSERT_TRUE(SysLogger::Open("vektest", 0, LOG_USER));
  SysLogger::ShowFunction(true);
  // The form without file, line and function never adds a function or location, whatever the flags
  // say; only the priority tag is honoured.
  EXPECT_TRUE(SysLogger::Log(LOG_ERR, "code %d, %s", 5, "x"));
  SysLogger::ShowPriorities(false);
  EXPECT_TRUE(SysLogger::Log(LOG_ERR, "plain"));
  auto got = Captured();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("[E] code 5, x", got[0].second);
  EXPECT_EQ("plain", got[1].second);
}

TEST_F(SysLoggerTest, PercentInFileAndFunctionIsLiteral)
{
  ASSERT_TRUE(SysLogger::Open("vektest", 0, LOG_USER));
  SysLogger::ShowFunction(true);
  // Only the message is a format; file and function text is copied as it stands, so "%s" and "%n"
  // in them appear literally and the base name is "a%n%s.cc".
  EXPECT_TRUE(SysLogger::Log("dir%s/a%n%s.cc", 9,
                             "Vek::Num Vek::operator%(const Num&, int) %s%n%p",
                             LOG_INFO, "rate %d%%", 50));
  auto got = Captured();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("[I] rate 50% (Vek::Num Vek::operator%(const Num&, int) %s%n%p)"
            " {a%n%s.cc:9}",
            got[0].second);
}

TEST_F(SysLoggerTest, MinimumPriorityFilters)
{
  ASSERT_TRUE(SysLogger::Open("vektest", 0, LOG_USER));
  //  Above 7 is dropped by default, but the result still says "open".
  EXPECT_TRUE(SysLogger::Log("f", 1, "fn", 9, "nine"));
  // The setter returns the minimum now in force.
  EXPECT_EQ(3, SysLogger::MinimumPriority(3));
  EXPECT_TRUE(SysLogger::Log("f", 1, "fn", LOG_INFO, "info"));
  EXPECT_TRUE(SysLogger::Log("f", 2, "fn", LOG_ERR, "error"));
  EXPECT_TRUE(SysLogger::Log(LOG_WARNING, "warning"));
  EXPECT_TRUE(SysLogger::Log(LOG_CRIT, "critical"));
  //  A raised minimum lets an untagged priority through with its blank.
  EXPECT_EQ(9, SysLogger::MinimumPriority(9));
  EXPECT_TRUE(SysLogger::Log("f", 3, "fn", 9, "nine"));
  auto got = Captured();
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(std::make_pair(LOG_ERR, std::string("[E] error {f:2}")), got[0]);
  EXPECT_EQ(std::make_pair(LOG_CRIT, std::string("[C] critical")), got[1]);
  // Priority 9 has no tag, so the line starts with the blank that would follow one.
  EXPECT_EQ(std::make_pair(9, std::string(" nine {f:3}")), got[2]);
}

TEST_F(SysLoggerTest, PriorityNamesTagsAndAccessors)
{
  const char * names[] = {"emergency", "alert",  "critical", "error",
                          "warning",   "notice", "info",     "debug"};
  const char * tags[] = {"[M]", "[A]", "[C]", "[E]",
                         "[W]", "[N]", "[I]", "[D]"};
  for (int p = 0; p < 8; ++p) {
    EXPECT_EQ(p, SysLogger::PriorityValue(names[p]));
    EXPECT_EQ(tags[p], SysLogger::PriorityTag(p));
    // A named minimum is stored and returned as its number, for every name from "emergency" to
    // "debug".
    EXPECT_EQ(p, SysLogger::MinimumPriority(std::string(names[p])));
    EXPECT_EQ(p, SysLogger::MinimumPriority());
  }
  for (int p : {-1, 8, 9, 1000}) {
    EXPECT_EQ("", SysLogger::PriorityTag(p)) << p;
  }
  for (const char * bad : {"Error", "err", "", "debug ", "warn"}) {
    // PriorityValue maps any unknown or differently written name to 7, the debug value.
    EXPECT_EQ(7, SysLogger::PriorityValue(bad)) << bad;
  }
  EXPECT_EQ(3, SysLogger::MinimumPriority(std::string("error")));
  // The named setter leaves the minimum unchanged for an unknown name, so it stays 3 rather than
  // becoming the 7 that PriorityValue would give.
  EXPECT_EQ(3, SysLogger::MinimumPriority(std::string("nonsense")));
  EXPECT_EQ(3, SysLogger::MinimumPriority());

  EXPECT_FALSE(SysLogger::ShowPriorities(false));
  EXPECT_FALSE(SysLogger::ShowPriorities());
  EXPECT_TRUE(SysLogger::ShowFunction(true));
  EXPECT_TRUE(SysLogger::ShowFunction());
  EXPECT_FALSE(SysLogger::ShowFileLocation(false));
  EXPECT_FALSE(SysLogger::ShowFileLocation());
}

TEST_F(SysLoggerTest, LongMessagesAndErrnoConversion)
{
  ASSERT_TRUE(SysLogger::Open("vektest", 0, LOG_USER));
  SysLogger::ShowPriorities(false);
  SysLogger::ShowFileLocation(false);
  // The first and last characters differ from the filler, so a line cut or shifted at either end
  // would not match.
  std::string longText(5000, 'q');
  longText[0] = 'A';
  longText.back() = 'Z';
  EXPECT_TRUE(SysLogger::Log(LOG_INFO, "<%s>", longText.c_str()));
  errno = ENOENT;
  // errno is set just before the call so "%m" expands to strerror(ENOENT).
  EXPECT_TRUE(SysLogger::Log("f", 1, "fn", LOG_ERR, "open: %m"));
  auto got = Captured();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("<" + longText + ">", got[0].second);
  EXPECT_EQ(std::string("open: ") + strerror(ENOENT), got[1].second);
}

TEST_F(SysLoggerTest, ThroughSyslogWithPerror)
{
  SysLogger::Sink(nullptr);
  // Passing nullptr selects the built-in syslog sink, which Sink() then reports.
  EXPECT_EQ(&SysLogger::SyslogSink, SysLogger::Sink());
  StderrCapture cap;
  {
    //  The ident given to Open is gone before the first line: the logger
    //  must have kept its own copy.
    std::string ident("vektest-ident");
    ASSERT_TRUE(SysLogger::Open(ident.c_str(), LOG_PERROR, LOG_USER));
    // The caller's ident text is overwritten and then freed before any line is logged; the
    // expected "vektest-ident:" prefix shows the logger kept its own copy.
    ident.assign(64, 'x');
  }
  EXPECT_TRUE(
    SysLogger::Log("dir/f.cc", 12, "fn", LOG_ERR, "%s %d%%", "full", 100));
  SysLogger::Close();
  {
    std::string ident("vektest-second");
    ASSERT_TRUE(SysLogger::Open(ident.c_str(), LOG_PERROR, "local0"));
  }
  EXPECT_TRUE(SysLogger::Log(LOG_WARNING, "%%d %s", "literal"));
  SysLogger::Close();
  // LOG_PERROR copies each line to stderr as ident, colon, blank and message, with "%%" already
  // reduced to "%".
  EXPECT_EQ("vektest-ident: [E] full 100% {f.cc:12}\n"
            "vektest-second: [W] %d literal\n",
            cap.Text());
}

TEST_F(SysLoggerTest, LoggingFromStaticDestructorAtExit)
{
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The child opens the logger with LOG_PERROR and calls exit; the static object's destructor then
  // logs during exit, and the test expects exit code 0 with that line on stderr, braces and
  // brackets escaped for the regular expression.
  EXPECT_EXIT(
    {
      struct AtExit
      {
        ~AtExit()
        {
          SysLogger::Log("exit.cc", 5, "~AtExit", LOG_NOTICE, "logged at exit");
        }
      };
      static AtExit atExit;
      SysLogger::Sink(nullptr);
      SysLogger::Open("vektest-exit", LOG_PERROR, LOG_USER);
      exit(0);
    },
    ::testing::ExitedWithCode(0),
    "vektest-exit: \\[N\\] logged at exit \\{exit.cc:5\\}");
}

TEST_F(SysLoggerTest, ConcurrentLinesArriveWholeAndComplete)
{
  ASSERT_TRUE(SysLogger::Open("vektest", 0, LOG_USER));
  // Eight threads of 300 lines give 2400 lines, each distinct because thread and index are in the
  // message and the thread number is used as the line number.
  constexpr int            k_threads = 8;
  constexpr int            k_lines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < k_lines; ++i) {
        SysLogger::Log("w.cc", t, "fn", LOG_INFO, "thread %d line %d", t, i);
      }
    });
  }
  //  Settings change while others log; each line is in one of two forms.
  threads.emplace_back([] {
    for (int i = 0; i < 200; ++i) {
      SysLogger::ShowFunction((i % 2) == 0);
      // Writes the current minimum back, so the setter runs concurrently without changing which
      // lines pass.
      SysLogger::MinimumPriority(SysLogger::MinimumPriority());
    }
    SysLogger::ShowFunction(false);
  });
  for (auto & th : threads) {
    th.join();
  }
  auto got = Captured();
  ASSERT_EQ((size_t)(k_threads * k_lines), got.size());
  std::set<std::string> seen;
  for (const auto & g : got) {
    std::string line = g.second;
    // Lines composed while the function was shown carry " (fn)", five characters, which are
    // removed so both forms compare as one.
    auto        pos = line.find(" (fn)");
    if (pos != std::string::npos) {
      line.erase(pos, 5);
    }
    seen.insert(line);
  }
  for (int t = 0; t < k_threads; ++t) {
    for (int i = 0; i < k_lines; ++i) {
      std::string expected = "[I] thread " + std::to_string(t) + " line " +
                             std::to_string(i) + " {w.cc:" + std::to_string(t) +
                             "}";
      // With 2400 lines captured and each of the 2400 expected lines found in the set, no line was
      // lost, duplicated or mixed with another.
      EXPECT_EQ(1u, seen.count(expected)) << expected;
    }
  }
}
