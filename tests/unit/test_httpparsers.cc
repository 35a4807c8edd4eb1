//===========================================================================
// test_httpparsers.cc
//===========================================================================
//  The byte-fed parsers of the HTTP exchange without a network: the head
//  scanner's status line and bound, the chunked decoder's bounds, and
//  both against the reference readers on generated input split at random.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "VekHttpChunked.h"
#include "VekHttpHead.h"
#include "VekHttpReference.h"

namespace {

  using Vek::Http::ChunkedDecoder;
  using Vek::Http::HeadScanner;
  namespace Ref = VekTest::HttpReference;

  // Turns a scanner state into its name so that EXPECT_STREQ failures print a readable word; any
  // state other than More or Done maps to "Broken".
  const char * Name(HeadScanner::State s)
  {
    return s == HeadScanner::State::More   ? "More"
           : s == HeadScanner::State::Done ? "Done"
                                           : "Broken";
  }

  //  The status line: "HTTP/" digit "." digit, one space, three digits,
  //  then nothing or one space and a reason of tabs, spaces, visible
  //  characters and bytes above 0x7f.
  TEST(HeadScanner, StatusLine)
  {
    struct Case
    {
      std::string  line;
      const char * state;
      int          status;
      const char * reason;
    };
    // Only the first space after the code separates it from the reason, so "200  two spaces" keeps
    // a leading space in its reason, and "099" reads as 99. The Broken rows carry status 0 and an
    // empty reason only as fillers, because those fields are checked only on Done. The row with a
    // NUL passes an explicit length of 16 so the embedded zero byte stays in the string.
    const Case cases[] = {
      {"HTTP/1.1 200 OK", "Done", 200, "OK"},
      {"HTTP/1.0 404 Not Found", "Done", 404, "Not Found"},
      {"HTTP/2.0 599 x", "Done", 599, "x"},
      {"HTTP/1.1 200", "Done", 200, ""},
      {"HTTP/1.1 200 ", "Done", 200, ""},
      {"HTTP/1.1 200  two spaces", "Done", 200, " two spaces"},
      {"HTTP/1.1 200 tab\there", "Done", 200, "tab\there"},
      {"HTTP/1.1 200 \xc3\x89tat \xff", "Done", 200, "\xc3\x89tat \xff"},
      {"HTTP/1.1 099 Low", "Done", 99, "Low"},
      {"HTTP/1.1\t404 200 Not Found", "Broken", 0, ""},
      {"HTTP/1.1 200\tOK", "Broken", 0, ""},
      {"HTTP/1.1  200 OK", "Broken", 0, ""},
      {"HTTP/1.1\v200 OK", "Broken", 0, ""},
      {" HTTP/1.1 200 OK", "Broken", 0, ""},
      {"HTTP/1.1 2000 OK", "Broken", 0, ""},
      {"HTTP/1.1 20 OK", "Broken", 0, ""},
      {"HTTP/1.1 20x OK", "Broken", 0, ""},
      {"HTTP/1.1 200OK", "Broken", 0, ""},
      {"HTTP/1.10 200 OK", "Broken", 0, ""},
      {"HTTP/11 200 OK", "Broken", 0, ""},
      {"http/1.1 200 OK", "Broken", 0, ""},
      {"HTTPS/1.1 200 OK", "Broken", 0, ""},
      {"HTTP/1.1 200 O\x01K", "Broken", 0, ""},
      {"HTTP/1.1 200 O\x7fK", "Broken", 0, ""},
      {"HTTP/1.1 200 OK\r", "Broken", 0, ""},
      {std::string("HTTP/1.1 200 O\0K", 16), "Broken", 0, ""},
    };
    for (const auto & c : cases) {
      const std::string & line = c.line;
      SCOPED_TRACE(line);
      HeadScanner       scanner;
      // Appending CRLF, one field line and the empty line gives a complete head, so a Done case
      // must consume every byte of it.
      const std::string head = line + "\r\nX-A: 1\r\n\r\n";
      // For a Broken case, Feed stops right after the status line and its CRLF, so it takes
      // line.size() + 2 bytes; "HTTP/1.1 20 OK" is 14 bytes and is expected to take 16.
      size_t            taken = scanner.Feed(head.data(), head.size());
      EXPECT_STREQ(c.state, Name(scanner.GetState()));
      //  A broken status line stops the scanner at its end.
      EXPECT_EQ(std::string(c.state) == "Done" ? head.size() : line.size() + 2,
                taken);
      if (scanner.GetState() == HeadScanner::State::Done) {
        EXPECT_EQ(c.status, scanner.Status());
        EXPECT_EQ(c.reason, scanner.Reason());
        // Every Done row has a one-digit major and minor version, so the first eight bytes, such
        // as "HTTP/1.1", are the whole version.
        EXPECT_EQ(line.substr(0, 8), scanner.Version());
        // Fields holds the field lines with their CRLF but not the empty line that ends the head.
        EXPECT_EQ("X-A: 1\r\n", scanner.Fields());
      }
    }
  }

  //  Empty lines before the status line, before the first head or after
  //  an interim one, count toward the bound like every other byte; what
  //  follows the head is left alone.
  TEST(HeadScanner, OneBoundOverEveryByte)
  {
    const std::string reply = "HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\n";
    for (const std::string blank : {"\r\n", "\n"}) {
      // With 1000 blanks of "\r\n", the head is 2000 bytes longer than the reply, and all of those
      // bytes count against the bound.
      for (size_t blanks : {0, 1, 5, 1000}) {
        std::string head;
        for (size_t i = 0; i < blanks; ++i) {
          head += blank;
        }
        head += reply;
        SCOPED_TRACE(std::to_string(blanks) + " of " +
                     std::to_string(blank.size()) + " bytes");
        // The trailing "body" must stay unread, so Feed has to return exactly head.size().
        const std::string bytes = head + "body";
        HeadScanner       fits(head.size());
        EXPECT_EQ(head.size(), fits.Feed(bytes.data(), bytes.size()));
        EXPECT_STREQ("Done", Name(fits.GetState()));
        EXPECT_EQ(200, fits.Status());

        // A bound one byte short stops after head.size() - 1 bytes. With no blanks the head is 17
        // + 8 + 2 = 27 bytes, so the scanner takes 26 and reports "head over 26 bytes".
        HeadScanner tight(head.size() - 1);
        EXPECT_EQ(head.size() - 1, tight.Feed(bytes.data(), bytes.size()));
        EXPECT_STREQ("Broken", Name(tight.GetState()));
        EXPECT_EQ("head over " + std::to_string(head.size() - 1) + " bytes",
                  tight.Detail());
      }
    }
    //  An endless run of empty lines stops at the bound.
    HeadScanner       scanner;
    // The loop feeds this 64 KiB newline buffer at most ten times and stops as soon as the scanner
    // leaves More. The total taken must then equal the default bound, k_maxBytes, exactly.
    const std::string blanks(64 * 1024, '\n');
    size_t            taken = 0;
    for (int i = 0; i < 10 && scanner.GetState() == HeadScanner::State::More;
         ++i) {
      taken += scanner.Feed(blanks.data(), blanks.size());
    }
    EXPECT_STREQ("Broken", Name(scanner.GetState()));
    EXPECT_EQ(HeadScanner::k_maxBytes, taken);
  }

  TEST(HeadScanner, ResetStartsTheNextHead)
  {
    const std::string two =
      "HTTP/1.1 103 Early\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\n\r\n";
    HeadScanner scanner;
    // The first Feed stops after the empty line that ends the 103 head, so `first` is that head's
    // length and the 200 head is left unread.
    size_t      first = scanner.Feed(two.data(), two.size());
    EXPECT_EQ(103, scanner.Status());
    // Reset clears the status, the fields and the consumed count, so Consumed afterwards counts
    // only the second head's bytes.
    scanner.Reset();
    EXPECT_EQ(two.size() - first,
              scanner.Feed(two.data() + first, two.size() - first));
    EXPECT_STREQ("Done", Name(scanner.GetState()));
    EXPECT_EQ(200, scanner.Status());
    EXPECT_EQ("OK", scanner.Reason());
    EXPECT_EQ("", scanner.Fields());
    EXPECT_EQ(two.size() - first, scanner.Consumed());
  }

  //  Lines up to the bound, line end included, pass; one byte more does
  //  not, whether size, data-end or trailer line; the trailer section has
  //  its own bound.
  TEST(ChunkedDecoder, Bounds)
  {
    struct Case
    {
      const char * name;
      std::string  body;
      bool         broken;
    };
    // The bound includes the line end. The size line is "5;" plus max - 4 'e' bytes plus CRLF,
    // which is exactly max bytes; for example, a bound of 100 gives 2 + 96 + 2. The "over" rows
    // add one byte.
    const size_t      max = ChunkedDecoder::k_maxLineBytes;
    const std::string ext = "5;";
    const std::string trailer = "X: ";
    //  Trailer lines of @c bytes in all, line ends not counted.
    auto section = [](size_t bytes) {
      std::string rc;
      // `line` is left unset here, but the body assigns it before the decrement `bytes -= line`
      // runs.
      for (size_t line; bytes > 0; bytes -= line) {
        line = std::min<size_t>(bytes, 1000);
        rc += "X: " + std::string(line - 3, 'p') + "\r\n";
      }
      return rc;
    };
    const Case cases[] = {
      {"SizeLineAtTheBound",
       ext + std::string(max - ext.size() - 2, 'e') + "\r\nhello\r\n0\r\n\r\n",
       false},
      {"SizeLineOverTheBound",
       ext + std::string(max - ext.size() - 1, 'e') + "\r\nhello\r\n0\r\n\r\n",
       true},
      {"TrailerLineAtTheBound",
       "0\r\n" + trailer + std::string(max - trailer.size() - 2, 't') +
         "\r\n\r\n",
       false},
      {"TrailerLineOverTheBound",
       "0\r\n" + trailer + std::string(max - trailer.size() - 1, 't') +
         "\r\n\r\n",
       true},
      {"TrailerSectionAtTheBound",
       "0\r\n" + section(ChunkedDecoder::k_maxTrailerBytes) + "\r\n", false},
      {"TrailerSectionOverTheBound",
       "0\r\n" + section(ChunkedDecoder::k_maxTrailerBytes + 1) + "\r\n", true},
    };
    for (const auto & c : cases) {
      SCOPED_TRACE(c.name);
      ChunkedDecoder decoder;
      // Feed receives `data` by reference; this test never checks its value.
      size_t         data = 0;
      size_t         taken = 0;
      // Feeds whatever the decoder has not taken yet, and keeps going until the body runs out or
      // the state leaves More.
      while (taken < c.body.size() &&
             decoder.GetState() == ChunkedDecoder::State::More) {
        taken +=
          decoder.Feed(c.body.data() + taken, c.body.size() - taken, data);
      }
      // On a mismatch, the decoder's Detail text is printed with the failure.
      EXPECT_EQ(c.broken, decoder.GetState() == ChunkedDecoder::State::Broken)
        << decoder.Detail();
      if (! c.broken) {
        EXPECT_EQ(ChunkedDecoder::State::Done, decoder.GetState());
        // A body that is accepted must be consumed to its last byte, with nothing left over.
        EXPECT_EQ(c.body.size(), taken);
      }
    }
  }

  //-------------------------------------------------------------------------
  //  Property: on generated input, near the grammar and off it, split at
  //  random, both parsers agree with the reference readers.
  //-------------------------------------------------------------------------
  std::string Pick(std::mt19937 & rng, std::initializer_list<const char *> l)
  {
    // Picks one item with rng() % size. The slight bias this gives does not matter for generating
    // test input.
    return *(l.begin() + rng() % l.size());
  }

  //  One of a few small mutations of @c s, or @c s itself.
  std::string Mutate(std::mt19937 & rng, std::string s)
  {
    // The pool mixes grammar bytes, control bytes and bytes above 0x7f. The NUL is appended
    // separately because a string literal would end at it.
    const std::string bytes =
      std::string("\r\n \t;:0aF9HTP/.\x01\x7f\x80\xff") + std::string(1, '\0');
    // Makes zero to three edits, each a replace, an insert or an erase of one byte at a random
    // position. Editing stops early if erasing empties the string.
    int n = rng() % 4;
    for (int i = 0; i < n && ! s.empty(); ++i) {
      size_t at = rng() % s.size();
      char   b = bytes[rng() % bytes.size()];
      switch (rng() % 3) {
      case 0: s[at] = b; break;
      case 1: s.insert(at, 1, b); break;
      default: s.erase(at, 1); break;
      }
    }
    return s;
  }

  TEST(HttpParsers, HeadAgreesWithTheReference)
  {
    // A fixed seed makes every round reproducible, so a failing round number identifies its input.
    std::mt19937 rng(20261216);
    for (int round = 0; round < 4000; ++round) {
      std::string head;
      for (int i = rng() % 4; i > 0; --i) {
        head += Pick(rng, {"\r\n", "\n"});
      }
      // The tab separator and "HTTP/9.9" give versions and separators that are off the grammar;
      // 100 + rng() % 500 gives codes from 100 to 599.
      head += Pick(rng, {"HTTP/1.1 ", "HTTP/1.0 ", "HTTP/1.1\t", "HTTP/9.9 "});
      head += std::to_string(100 + rng() % 500);
      head += Pick(rng, {"", " ", " OK", " Not Found", "\tOK", " caf\xc3\xa9"});
      head += Pick(rng, {"\r\n", "\n", "\r\r\n"});
      for (int i = rng() % 4; i > 0; --i) {
        head += Pick(rng, {"X-A: 1", "Content-Length: 5", "Bad", " folded"});
        head += Pick(rng, {"\r\n", "\n"});
      }
      head += Pick(rng, {"\r\n", "\n", "", "\r"});
      head = Mutate(rng, head) + Pick(rng, {"", "body"});
      // Half the rounds use the default bound, and the rest use a small bound from 8 to 71 so the
      // bound is hit often.
      size_t   max = rng() % 2 ? HeadScanner::k_maxBytes : 8 + rng() % 64;
      uint32_t seed = rng();
      SCOPED_TRACE("round " + std::to_string(round));
      // CheckHead returns an empty string when the scanner agrees with the reference reader. Each
      // input is checked once with seed 0 and once with a random seed.
      EXPECT_EQ("", Ref::CheckHead(head, max, 0));
      EXPECT_EQ("", Ref::CheckHead(head, max, seed));
    }
  }

  TEST(HttpParsers, ChunkedAgreesWithTheReference)
  {
    std::mt19937 rng(20261217);
    for (int round = 0; round < 4000; ++round) {
      std::string body;
      for (int i = rng() % 4; i > 0; --i) {
        std::string data(rng() % 20, 'd');
        char        size[32];
        // Chunk sizes are written either as lowercase hex or as zero-padded four-digit uppercase
        // hex; %zx matches the size_t argument.
        snprintf(size, sizeof(size), rng() % 2 ? "%zx" : "%04zX", data.size());
        body += size;
        // The extensions include whitespace before the semicolon and a quoted value that contains
        // a bare CR.
        body += Pick(rng, {"", " ", "\t ", ";x=y", ";q=\"a\rb\"", " ;e"});
        body += Pick(rng, {"\r\n", "\n"});
        body += data + Pick(rng, {"\r\n", "\n", "\r\r\n", ""});
      }
      body += Pick(rng, {"0\r\n", "0\n", "00 ;z\r\n", ""});
      for (int i = rng() % 3; i > 0; --i) {
        body += Pick(rng, {"X-Sum: 1\r\n", "T\n", "\r\r\n"});
      }
      body += Pick(rng, {"\r\n", "\n", "", "next"});
      body = Mutate(rng, body);
      // The line bound is either the default or 2 to 17 bytes, and the trailer bound is either the
      // default or 0 to 15 bytes, so both limits are exceeded in some rounds.
      size_t line = rng() % 2 ? ChunkedDecoder::k_maxLineBytes : 2 + rng() % 16;
      size_t trailers =
        rng() % 2 ? ChunkedDecoder::k_maxTrailerBytes : rng() % 16;
      uint32_t seed = rng();
      // The trace includes the body itself, so a failure shows the exact input that was used.
      SCOPED_TRACE("round " + std::to_string(round) + ": " + body);
      EXPECT_EQ("", Ref::CheckChunked(body, line, trailers, 0));
      EXPECT_EQ("", Ref::CheckChunked(body, line, trailers, seed));
    }
  }

}  // namespace
