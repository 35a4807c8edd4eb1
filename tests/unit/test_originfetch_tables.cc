//===========================================================================
// test_originfetch_tables.cc
//===========================================================================
//  originfetch: coalesced gzip text tables and serialized routing tables.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <zlib.h>

#include "OriginFetchTestSupport.h"
#include "VekChildProcess.h"
#include "VekTempDir.h"
#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekIpv4Routes.h"
#include "originfetch.h"

namespace {

  using namespace VekTest::OriginFetch;
  using VekTest::ScopedTempCwd;

  // Prefix and value pairs as ReadBinary returns them from a binary table, in the order SortByKey
  // gives, compared against hand-written lists.
  typedef std::vector<std::pair<Vek::Ipv4Prefix, unsigned int>> BinEntries;

  //  Longest match over a plain table of (host-order network, length) ->
  //  value, by trying every length.
  class Reference
  {
  public:
    // Stores the value under the network masked to @c len, so host bits in @c net are ignored, and
    // a later Set for the same prefix replaces the earlier value.
    void Set(uint32_t net, int len, const std::string & value)
    {
      _maps[len][Mask(net, len)] = value;
    }

    //  Length of the longest match, -1 for none.
    int Longest(uint32_t addr, std::string & value) const
    {
      // Lengths are tried from 32 down, so the first hit is the longest match: at most 33 lookups
      // per address, and -1 only when not even a /0 entry is present.
      for (int len = 32; len >= 0; --len) {
        auto it = _maps[len].find(Mask(addr, len));
        if (it != _maps[len].end()) {
          value = it->second;
          return len;
        }
      }
      return -1;
    }

    // Clears the host bits below @c len, e.g. Mask(0x0A010203, 16) is 0x0A010000.
    static uint32_t Mask(uint32_t a, int len)
    {
      // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined in C++; a /0
      // prefix masks every address to 0.
      return len ? (a & (0xFFFFFFFFu << (32 - len))) : 0u;
    }

    // One map for each prefix length 0 to 32, each keyed by the masked host-order network.
    std::map<uint32_t, std::string> _maps[33];
  };

  //  Reads a coalesced text into a reference table, checking its form and
  //  order on the way.
  bool LoadCoalesced(const std::string & text, Reference & ref, size_t & lines)
  {
    std::istringstream is(text);
    std::string        line;
    uint64_t           last = 0;
    bool               first = true;
    // @c lines counts only accepted lines; it starts at zero so an empty text returns true with
    // zero lines.
    lines = 0;
    // Each line must be address, tab, length, tab, origin; fewer than two tabs fails, and a third
    // tab falls into the origin, where the white space check below refuses it.
    while (std::getline(is, line)) {
      size_t tab1 = line.find('\t');
      size_t tab2 = (tab1 == std::string::npos) ? std::string::npos
                                                : line.find('\t', tab1 + 1);
      if (tab2 == std::string::npos) {
        return false;
      }
      std::string    addr = line.substr(0, tab1);
      std::string    lenText = line.substr(tab1 + 1, tab2 - tab1 - 1);
      std::string    origin = line.substr(tab2 + 1);
      // The length is -1 unless it is one or two decimal digits, so std::stoi is only called on
      // text it can convert and cannot throw here.
      int            len = (lenText.empty() || lenText.size() > 2 ||
                 lenText.find_first_not_of("0123456789") != std::string::npos)
                             ? -1
                             : std::stoi(lenText);
      struct in_addr ia;
      // Comparing std::to_string(len) with the text refuses leading zeros such as "08"; inet_pton
      // refuses anything but a dotted quad, and the origin must be one non-empty word.
      if (inet_pton(AF_INET, addr.c_str(), &ia) != 1 || len < 0 || len > 32 ||
          std::to_string(len) != lenText || origin.empty() ||
          origin.find_first_of(" \t") != std::string::npos) {
        return false;
      }
      uint32_t net = ntohl(ia.s_addr);
      if (Reference::Mask(net, len) != net) {
        return false;
      }
      uint64_t key = (uint64_t(net) << 8) | uint64_t(len);
      if (! first && key <= last) {
        return false;
      }
      first = false;
      last = key;
      ref.Set(net, len, origin);
      ++lines;
    }
    return true;
  }

  // Reads a binary table file into a list; @c ok is true only when Read left the stream good and
  // no byte is left after the table, so trailing data counts as a failure.
  BinEntries ReadBinary(const std::string & name, bool & ok)
  {
    Vek::Ipv4Routes<unsigned int> table;
    std::ifstream                 f(name, std::ios::binary);
    table.Read(f);
    ok = static_cast<bool>(f) && f.peek() == EOF;
    BinEntries v;
    table.SortByKey(v, true);
    return v;
  }

  std::string CoalescedText(const std::string & out, bool & ok)
  {
    // Inflates the whole output file; @c ok receives Gunzip's verdict on the gzip data.
    return Gunzip(ReadFile(out), &ok);
  }

  //-------------------------------------------------------------------------
  //  Coalescing
  //-------------------------------------------------------------------------
  TEST(OriginFetchCoalesce, ContentIsMaskedMergedAndSorted)
  {
    ScopedTempCwd cwd;
    ASSERT_TRUE(WriteFile(
      "data.gz", Gzip("10.0.0.0 8 100\n10.1.2.3 16 300\n10.0.0.0\t8\t200\n"
                      "192.0.2.0 25 7\n192.0.2.128 25 7\n198.51.100.0 25 7\n"
                      "198.51.100.128 25 8\n9.255.0.0 16 5\n")));
    // Starts as a sentinel to show that CoalesceFile overwrites @c out with the derived output
    // name.
    std::string out = "sentinel";
    ASSERT_TRUE(CoalesceFile("data.gz", out));
    EXPECT_EQ("data_coalesced.gz", out);
    std::string bytes = ReadFile(out);
    ASSERT_GE(bytes.size(), 10u);
    // The output must begin with exactly these ten bytes, so two runs on the same input give the
    // same file.
    EXPECT_EQ(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10),
              bytes.substr(0, 10));
    bool ok = false;
    EXPECT_EQ("9.255.0.0\t16\t5\n10.0.0.0\t8\t200\n10.1.0.0\t16\t300\n"
              "192.0.2.0\t24\t7\n198.51.100.0\t25\t7\n198.51.100.128\t25\t8\n",
              Gunzip(bytes, &ok));
    EXPECT_TRUE(ok);
    // Only the input and the output remain, so no temporary is left in the directory.
    EXPECT_EQ((std::vector<std::string>{"data.gz", "data_coalesced.gz"}),
              ListDir());
  }

  TEST(OriginFetchCoalesce, CoveredEntriesGoOnlyUnderAnEqualNearestCover)
  {
    ScopedTempCwd                                          cwd;
    const std::vector<std::pair<std::string, std::string>> cases = {
      {"10.0.0.0 8 A\n10.1.0.0 16 B\n10.1.2.0 24 A\n10.2.0.0 16 A\n",
       "10.0.0.0\t8\tA\n10.1.0.0\t16\tB\n10.1.2.0\t24\tA\n"},
      {"10.0.0.0 8 100 10.1.0.0 16 200 extra",
       "10.0.0.0\t8\t100\n10.1.0.0\t16\t200\n"},
      {"0.0.0.0 0 A 10.0.0.0 8 A", "0.0.0.0\t0\tA\n10.0.0.0\t8\tA\n"},
      //  Trailing text after the length's digits is ignored.
      {"10.0.0.0 24x 1\n", "10.0.0.0\t24\t1\n"},
      {"10.1.2.3 8 100\n", "10.0.0.0\t8\t100\n"},
      {"", ""},
    };
    for (const auto & c : cases) {
      ASSERT_TRUE(WriteFile("in.gz", Gzip(c.first)));
      std::string out;
      ASSERT_TRUE(CoalesceFile("in.gz", out)) << c.first;
      bool ok = false;
      EXPECT_EQ(c.second, CoalescedText(out, ok)) << c.first;
      EXPECT_TRUE(ok);
    }
    //  An empty table is a complete gzip stream of 20 bytes.
    ASSERT_TRUE(WriteFile("in.gz", Gzip("")));
    std::string out;
    ASSERT_TRUE(CoalesceFile("in.gz", out));
    EXPECT_EQ(20u, ReadFile(out).size());
  }

  TEST(OriginFetchCoalesce, ConcatenatedMembersAreReadWhole)
  {
    ScopedTempCwd cwd;
    ASSERT_TRUE(
      WriteFile("two.gz", Gzip("10.0.0.0 24 1\n") + Gzip("10.0.1.0 24 1\n")));
    std::string out;
    ASSERT_TRUE(CoalesceFile("two.gz", out));
    bool ok = false;
    EXPECT_EQ("10.0.0.0\t23\t1\n", CoalescedText(out, ok));
  }

  //  Reference gzip check: inflates the whole buffer at once, member after
  //  member, with an output buffer that holds any member of the test.
  bool WholeGzip(const std::string & data)
  {
    // An empty buffer holds no member, so the reference refuses it, matching the reader's "not
    // gzip".
    if (data.empty()) {
      return false;
    }
    z_stream zs = {};
    // A window value of 15 + 16 has zlib accept only the gzip wrapper with its trailer check.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) {
      return false;
    }
    // A 16 MiB output buffer is enough for any single member in these tests, so each member must
    // reach Z_STREAM_END in one inflate call.
    std::vector<unsigned char> out(16 << 20);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    bool ok = true;
    // After each member inflateReset starts the next at the following byte; any leftover that is
    // not a complete member, such as an appended "x" or NUL, or a cut inside a member, makes the
    // result false.
    while (ok && zs.avail_in > 0) {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      ok = inflate(&zs, Z_FINISH) == Z_STREAM_END && inflateReset(&zs) == Z_OK;
    }
    inflateEnd(&zs);
    return ok;
  }

  //  The table reader decodes and checks the gzip data in one pass, block
  //  by block; it must agree with the whole-buffer reference on every cut
  //  and on damaged bytes, across block and member boundaries, with
  //  members that inflate to many output buffers.
  TEST(OriginFetchCoalesce, GzipCheckAgreesWithWholeBufferInflate)
  {
    ScopedTempCwd cwd;
    std::string   varied, repeated;
    // Varied text compresses poorly, so the first member is larger than two 64 KiB spans, as
    // asserted below, and spans several deflate blocks.
    for (int i = 0; i < 40000; ++i) {
      varied += std::to_string(10 + i % 200) + "." + std::to_string(i % 256) +
                "." + std::to_string(i / 256 % 256) + ".0\t24\t" +
                std::to_string(i * 7919 % 65536) + "\n";
    }
    // 200,000 identical 13-byte lines, about 2.6 MB of text, shrink to a small member that
    // inflates to far more than one output buffer.
    for (int i = 0; i < 200000; ++i) {
      repeated += "10.0.0.0\t8\t1\n";
    }
    const std::string first = Gzip(varied);
    const std::string second = Gzip(repeated);
    const std::string data = first + second + Gzip("192.0.2.0 24 5\n");
    ASSERT_GT(first.size(), 2u * 64 * 1024);

    // The cuts land in the gzip header, inside and at the end of the first member's trailer,
    // exactly at and just past the first member boundary, at the end of the second member, and
    // before the last byte; cut 0 gives an empty file.
    std::vector<size_t> cuts = {0,
                                1,
                                2,
                                9,
                                10,
                                first.size() - 8,
                                first.size() - 1,
                                first.size(),
                                first.size() + 1,
                                first.size() + second.size(),
                                data.size() - 1};
    // Five cuts around 64 KiB probe the boundary between input blocks.
    for (size_t k = 64 * 1024 - 2; k <= 64 * 1024 + 2; ++k) {
      cuts.push_back(k);
    }
    // A fixed seed keeps the random cuts and bit flips the same on every run.
    std::mt19937 rng(17);
    for (int i = 0; i < 60; ++i) {
      cuts.push_back(rng() % data.size());
    }
    // Besides the whole data, appended bytes after the last member must be refused by both checks.
    std::vector<std::string> inputs = {data, data + "x", data + '\0'};
    for (size_t k : cuts) {
      inputs.push_back(data.substr(0, k));
      std::string flipped = data;
      // Each damaged copy flips one random bit at the cut position; whichever byte is hit, the
      // reader must agree with WholeGzip.
      flipped[k % data.size()] ^= static_cast<char>(1u << (rng() % 8));
      inputs.push_back(flipped);
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
      ASSERT_TRUE(WriteFile("in.gz", inputs[i]));
      std::string out;
      // The reader's error messages are captured and dropped; only its success is compared with
      // the reference.
      testing::internal::CaptureStderr();
      bool ok = CoalesceFile("in.gz", out);
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(WholeGzip(inputs[i]), ok)
        << "input " << i << ", " << inputs[i].size() << " bytes";
    }
  }

  //  One word over the bound, and what the reader says of it.
  const std::string k_longWord(65537, 'w');
  // The exact reason text that both steps print for a word longer than 65536 bytes.
  const std::string k_wordOver = "word over 65536 bytes";

  TEST(OriginFetchCoalesce, UnusableInputFailsAndLeavesNoOutput)
  {
    ScopedTempCwd cwd;
    std::string   text;
    for (int i = 0; i < 3000; ++i) {
      text += "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
              ".0\t24\t" + std::to_string(i) + "\n";
    }
    std::string good = Gzip(text);
    // The gzip trailer is the CRC-32 then the input length, four bytes each, so size() - 6 lies in
    // the CRC and size() - 2 in the length.
    std::string badCrc = good;
    badCrc[badCrc.size() - 6] ^= 0x01;
    std::string badSize = good;
    badSize[badSize.size() - 2] ^= 0x01;
    struct Case
    {
      const char * name;
      std::string  data;
      std::string  why;
    };
    const std::string       corrupt = "corrupt gzip data";
    // Each case gives the reason expected after "Cannot coalesce in.gz: "; damaged gzip data and
    // non-gzip data get different reasons, and line numbers count newlines of the inflated text up
    // to the word at fault.
    const std::vector<Case> cases = {
      {"cut in half", good.substr(0, good.size() / 2), corrupt},
      {"trailer missing", good.substr(0, good.size() - 8), corrupt},
      {"trailer cut", good.substr(0, good.size() - 3), corrupt},
      {"bad crc", badCrc, corrupt},
      {"bad length in the trailer", badSize, corrupt},
      {"trailing garbage", good + "garbage", corrupt},
      {"plain text", text, "not gzip"},
      {"empty file", "", "not gzip"},
      {"html error page", "<html><body>404 Not Found</body></html>\n",
       "not gzip"},
      {"length 33", Gzip("10.0.0.0 24 1\n10.0.0.0 33 1\n"),
       "bad line 2: length 33 out of range"},
      {"length 264", Gzip("10.0.0.0 264 1\n"),
       "bad line 1: length 264 out of range"},
      {"length not a number", Gzip("10.0.0.0 x 1\n"),
       "bad line 1: length x is not a number"},
      {"negative length", Gzip("10.0.0.0 -1 1\n"),
       "bad line 1: length -1 is not a number"},
      {"huge length", Gzip("10.0.0.0 99999999999999999999999 1\n"),
       "bad line 1: length 99999999999999999999999 out of range"},
      //  Lines are counted across blank lines and words split over lines.
      {"later line", Gzip("\n\n10.0.0.0 8 1\n\n10.1.0.0\n33 2\n"),
       "bad line 6: length 33 out of range"},
      //  A word over 64 KiB is never taken, wherever it stands.
      {"long origin", Gzip("10.0.0.0 8 1\n10.1.0.0 16 " + k_longWord + "\n"),
       "bad line 2: " + k_wordOver},
      {"long length", Gzip("10.0.0.0\n" + std::string(65537, '1') + " 1\n"),
       "bad line 2: " + k_wordOver},
      {"long address", Gzip("\t" + k_longWord + " 8 1\n"),
       "bad line 1: " + k_wordOver},
      {"long word alone", Gzip("\n\n\n" + k_longWord),
       "bad line 4: " + k_wordOver},
      {"long word in a last short triple",
       Gzip("10.0.0.0 8 1\n10.1.0.0\v" + k_longWord + "\n"),
       "bad line 2: " + k_wordOver},
      {"long word over two members",
       Gzip("10.0.0.0 8 1\n" + k_longWord.substr(0, 40000)) +
         Gzip(k_longWord.substr(40000) + " 8 1\n"),
       "bad line 2: " + k_wordOver},
      //  The gzip check still covers the whole file.
      {"long word then a cut", Gzip(k_longWord + text).substr(0, 2000),
       corrupt},
    };
    // Before each case a stale "OLD" output is written; a failure must leave it unchanged, still
    // set @c out to the derived name, and add no other file.
    for (const auto & c : cases) {
      ASSERT_TRUE(WriteFile("in.gz", c.data));
      ASSERT_TRUE(WriteFile("in_coalesced.gz", "OLD"));
      std::string out;
      testing::internal::CaptureStderr();
      EXPECT_FALSE(CoalesceFile("in.gz", out)) << c.name;
      EXPECT_EQ("Cannot coalesce in.gz: " + c.why + "\n",
                testing::internal::GetCapturedStderr())
        << c.name;
      EXPECT_EQ("in_coalesced.gz", out) << c.name;
      EXPECT_EQ("OLD", ReadFile("in_coalesced.gz")) << c.name;
      EXPECT_EQ((std::vector<std::string>{"in.gz", "in_coalesced.gz"}),
                ListDir())
        << c.name;
    }
    // A missing input reports the system error text, still sets the output name, and creates no
    // output file.
    std::string out;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CoalesceFile("missing.gz", out));
    EXPECT_EQ("Cannot coalesce missing.gz: No such file or directory\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ("missing_coalesced.gz", out);
    EXPECT_FALSE(Exists("missing_coalesced.gz"));
  }

  bool IsSpace(char c)
  {
    // The same six characters that std::isspace accepts in the C locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r';
  }

  //  The table reader splits words where white space does, across its
  //  text blocks and gzip members, takes words up to 64 KiB and refuses
  //  the first longer one with the line it starts on.  The reference
  //  splits the whole text at once.
  TEST(OriginFetchCoalesce, WordsAreSplitAtWhiteSpaceAndBounded)
  {
    ScopedTempCwd     cwd;
    // Words of exactly 65536 bytes are accepted; one more byte is refused.
    const size_t      k_bound = 65536;
    const std::string blanks = " \t\n\v\f\r";
    std::mt19937      rng(23);
    auto              pick = [&rng](size_t n) { return size_t(rng() % n); };
    // Fixed lengths include the bound itself and one below it; other origins take a random length
    // from 1 to the bound.
    const size_t      lengths[] = {1, 2, 30, 255, k_bound - 1, k_bound};
    for (int round = 0; round < 40; ++round) {
      //  Triples of distinct /24 prefixes, so nothing is coalesced away,
      //  with origins of all lengths up to the bound.
      std::vector<std::string>        words;
      std::map<uint32_t, std::string> table;
      const size_t                    n = 1 + pick(6);
      for (size_t i = 0; i < n; ++i) {
        // Each network is 10.x.y.0; should two collide, the map keeps the later origin, as
        // coalescing keeps the later duplicate.
        uint32_t    net = 0x0A000000u | uint32_t(pick(1 << 16)) << 8;
        // The index prefix makes every origin differ, so no two /24s share a value and none can
        // merge away.
        std::string origin = std::to_string(i) + "_";
        size_t      len = pick(2) ? lengths[pick(6)] : 1 + pick(k_bound);
        while (origin.size() < len) {
          // Origin bytes are any char value, NUL and bytes above 127 included, except the six
          // white space characters.
          char c = static_cast<char>(rng());
          if (! IsSpace(c)) {
            origin += c;
          }
        }
        struct in_addr ia;
        ia.s_addr = htonl(net);
        words.push_back(inet_ntoa(ia));
        // "24x" checks that text after the length's digits is ignored.
        words.push_back(pick(2) ? "24" : "24x");
        words.push_back(origin);
        table[net] = origin;
      }
      //  Every third round one word is too long, or a short last triple
      //  follows.
      const bool   tooLong = round % 3 == 0;
      // Position of the over-long word; words.size() means it is appended after the last triple.
      const size_t longAt = pick(words.size() + 1);
      if (tooLong) {
        std::string w(k_bound + 1 + pick(3000), 'L');
        if (longAt == words.size()) {
          words.push_back(w);
        }
        else {
          words[longAt] = w;
        }
      }
      else if (round % 3 == 1) {
        // On rounds where round % 3 is 1, a lone address forms an incomplete last triple that must
        // be dropped from the output.
        words.push_back("192.0.2.0");
      }
      std::string text;
      size_t      longLine = 0;
      for (size_t i = 0; i < words.size(); ++i) {
        // The first word is sometimes preceded by blanks; every later word gets one to three
        // random white space characters before it.
        if (i > 0 || pick(2)) {
          for (size_t k = 1 + pick(3); k > 0; --k) {
            text += blanks[pick(blanks.size())];
          }
        }
        if (tooLong && i == longAt) {
          // The expected line is one plus the newlines before the long word, the line the word
          // starts on.
          longLine = 1 + std::count(text.begin(), text.end(), '\n');
        }
        text += words[i];
      }
      if (pick(2)) {
        text += "\n";
      }
      // The text may be split anywhere, even inside a word; a split at the end makes the second
      // member hold an empty text.
      const size_t split = pick(text.size() + 1);
      ASSERT_TRUE(WriteFile("w.gz", pick(2) ? Gzip(text)
                                            : Gzip(text.substr(0, split)) +
                                                Gzip(text.substr(split))));
      std::string out;
      testing::internal::CaptureStderr();
      bool        ok = CoalesceFile("w.gz", out);
      std::string err = testing::internal::GetCapturedStderr();
      if (tooLong) {
        EXPECT_FALSE(ok) << "round " << round;
        EXPECT_EQ("Cannot coalesce w.gz: bad line " + std::to_string(longLine) +
                    ": " + k_wordOver + "\n",
                  err)
          << "round " << round;
        continue;
      }
      ASSERT_TRUE(ok) << "round " << round << ": " << err;
      std::string want;
      for (const auto & e : table) {
        struct in_addr ia;
        ia.s_addr = htonl(e.first);
        want += std::string(inet_ntoa(ia)) + "\t24\t" + e.second + "\n";
      }
      bool gz = false;
      EXPECT_TRUE(want == CoalescedText(out, gz)) << "round " << round;
      EXPECT_TRUE(gz);
    }
  }

  //  Peak resident memory, VmHWM, in KiB; ResetPeak sets it to the
  //  resident memory now.
  size_t PeakKiB()
  {
    // Linux reports VmHWM in kB; std::stoul skips the leading blanks and stops at " kB". A missing
    // line gives 0.
    std::ifstream is("/proc/self/status");
    std::string   line;
    while (std::getline(is, line)) {
      if (line.compare(0, 6, "VmHWM:") == 0) {
        return std::stoul(line.substr(6));
      }
    }
    return 0;
  }

  bool ResetPeak()
  {
    std::ofstream os("/proc/self/clear_refs");
    // Writing 5 to clear_refs resets the peak resident size on Linux; the return value tells the
    // caller whether the write went through, and the test asserts it.
    os << "5";
    os.flush();
    return static_cast<bool>(os);
  }

  //  A gzip member of @c head, @c count bytes @c c and @c tail, made in
  //  pieces: a few hundred KiB for hundreds of MiB of text.
  std::string GzipRun(const std::string & head, char c, size_t count,
                      const std::string & tail)
  {
    z_stream zs = {};
    // Z_RLE with the gzip wrapper turns long runs of one byte into a tiny member, so hundreds of
    // MiB of text fit in under 1 MiB, as the test asserts.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_RLE) !=
        Z_OK) {
      return std::string();
    }
    std::string       out;
    // A 1 MiB run is fed again and again, so the full inflated text never exists in memory here.
    const std::string run(1 << 20, c);
    std::vector<char> buf(1 << 16);
    // Feeds one piece to deflate, draining 64 KiB at a time until deflate leaves output space
    // free, which means the piece is consumed or, under Z_FINISH, the member is complete.
    auto              put = [&](const char * data, size_t len, int flush) {
      zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
      zs.avail_in = static_cast<uInt>(len);
      do {
        zs.next_out = reinterpret_cast<Bytef *>(buf.data());
        zs.avail_out = static_cast<uInt>(buf.size());
        deflate(&zs, flush);
        out.append(buf.data(), buf.size() - zs.avail_out);
      } while (zs.avail_out == 0);
    };
    put(head.data(), head.size(), Z_NO_FLUSH);
    // The last piece is cut to what remains, so @c count need not be a multiple of 1 MiB.
    for (size_t done = 0; done < count; done += run.size()) {
      put(run.data(), std::min(run.size(), count - done), Z_NO_FLUSH);
    }
    // Z_FINISH with the tail writes the final block and the gzip trailer.
    put(tail.data(), tail.size(), Z_FINISH);
    deflateEnd(&zs);
    return out;
  }

  //  A valid gzip file whose one word inflates to 256 MiB: the reader
  //  refuses it without ever holding more than a bounded part of it.
  TEST(OriginFetchCoalesce, OversizedWordKeepsMemoryBounded)
  {
    ScopedTempCwd cwd;
    // A 256 MiB word against a 32 MiB bound on peak growth: the reader must refuse the word
    // without holding it whole.
    const size_t  k_word = 256u << 20;
    const size_t  k_mostKiB = 32 * 1024;
    for (const char * to : {"coalesce", "convert"}) {
      // Each step reads the same bomb under the input name it is run on here.
      const std::string name =
        std::string(to) == "coalesce" ? "bomb.gz" : "bomb_coalesced.gz";
      std::string data =
        GzipRun("10.0.0.0 8 1\n10.1.0.0 16 ", '7', k_word, "\n10.2.0.0 16 2\n");
      ASSERT_LT(data.size(), 1u << 20);
      ASSERT_TRUE(WriteFile(name, data));
      // The compressed copy is released before measuring so it does not count toward the peak.
      data.clear();
      data.shrink_to_fit();
      // The peak is reset and read again so @c grown measures only the step under test.
      ASSERT_TRUE(ResetPeak());
      const size_t before = PeakKiB();
      testing::internal::CaptureStderr();
      // @c data, now empty, serves as CoalesceFile's output-name parameter.
      bool         ok = std::string(to) == "coalesce"
                          ? CoalesceFile(name, data)
                          : ConvertToBinary(name, "bomb.bin");
      std::string  err = testing::internal::GetCapturedStderr();
      const size_t grown = PeakKiB() - before;
      EXPECT_FALSE(ok) << to;
      EXPECT_EQ("Cannot " + std::string(to) + " " + name +
                  ": bad line 2: " + k_wordOver + "\n",
                err);
      EXPECT_LT(grown, k_mostKiB) << to << ": peak grew by " << grown << " KiB";
    }
  }

  TEST(OriginFetchCoalesce, ListsKeepFailedNamesAndTryAll)
  {
    ScopedTempCwd cwd;
    ASSERT_TRUE(WriteFile("b.gz", Gzip("10.0.0.0 8 1\n")));
    // A name without ".gz" gets "_coalesced" appended, as the expected list below shows.
    ASSERT_TRUE(WriteFile("c.txt", Gzip("10.0.0.0 8 2\n")));
    std::vector<std::string> names = {"missing.gz", "b.gz", "c.txt"};
    testing::internal::CaptureStderr();
    // One failure makes the list fail, yet every later name is still tried: b.gz and c.txt are
    // converted after the missing file.
    EXPECT_FALSE(CoalesceFiles(names));
    EXPECT_EQ("Cannot coalesce missing.gz: No such file or directory\n",
              testing::internal::GetCapturedStderr());
    // Names are updated in place: a failed one stays as given, each success is replaced by its
    // output name.
    EXPECT_EQ((std::vector<std::string>{"missing.gz", "b_coalesced.gz",
                                        "c.txt_coalesced"}),
              names);
    bool ok = false;
    EXPECT_EQ("10.0.0.0\t8\t2\n", CoalescedText("c.txt_coalesced", ok));
    // An empty list has nothing to fail and returns true.
    std::vector<std::string> none;
    EXPECT_TRUE(CoalesceFiles(none));
  }

  //  Coalescing must not change the longest match of any address.
  TEST(OriginFetchCoalesce, LongestMatchesSurviveOnRandomTables)
  {
    ScopedTempCwd cwd;
    std::mt19937  rng(7);
    for (int round = 0; round < 40; ++round) {
      Reference                               input;
      std::string                             text;
      std::uniform_int_distribution<int>      lenDist(1, 32);
      std::uniform_int_distribution<uint32_t> lowDist(0, 0xFFF);
      // Only three values, so equal neighbours and covers occur often and much is coalesced away.
      std::uniform_int_distribution<int>      valueDist(0, 2);
      // Tables grow from one entry to 196 over the rounds.
      int                                     n = 1 + round * 5;
      for (int i = 0; i < n; ++i) {
        //  Everything within 10.0.0.0/20, so entries nest and meet.
        int      len = lenDist(rng);
        uint32_t addr = 0x0A000000u | (lowDist(rng) & 0xFFFu);
        // Short lengths are raised by 12, so lengths end up between 13 and 32 and prefixes nest
        // inside each other.
        if (len < 20) {
          len += 12;
        }
        std::string    value = std::string(1, char('A' + valueDist(rng)));
        struct in_addr ia;
        ia.s_addr = htonl(addr);
        text += std::string(inet_ntoa(ia)) + " " + std::to_string(len) + " " +
                value + "\n";
        input.Set(addr, len, value);
      }
      if (round % 4 == 0) {
        text += "10.0.0.0 19 A\n";
        input.Set(0x0A000000u, 19, "A");
      }
      ASSERT_TRUE(WriteFile("r.gz", Gzip(text)));
      std::string out;
      ASSERT_TRUE(CoalesceFile("r.gz", out));
      bool        ok = false;
      std::string result = CoalescedText(out, ok);
      ASSERT_TRUE(ok);
      Reference coalesced;
      size_t    lines = 0;
      ASSERT_TRUE(LoadCoalesced(result, coalesced, lines)) << result;
      for (uint32_t a = 0x09FFFFF0u; a <= 0x0A001010u; ++a) {
        std::string want, got;
        int         wl = input.Longest(a, want);
        int         gl = coalesced.Longest(a, got);
        // Only whether a match exists and its value must agree; its length may differ after
        // merging.
        ASSERT_EQ(wl >= 0, gl >= 0) << "address " << std::hex << a << "\n"
                                    << text;
        if (wl >= 0) {
          ASSERT_EQ(want, got) << "address " << std::hex << a << "\n" << text;
        }
      }
    }
  }

  TEST(OriginFetchCoalesce, RealDataSlices)
  {
    ScopedTempCwd cwd;
    for (const char * name : {"RouteViewIPv4-2020-02.head400.pfx2as",
                              "RouteViewIPv4-2020-02.lines43818-44017.pfx2as",
                              "RouteViewIPv4-2020-02.as-set-lines.pfx2as"}) {
      std::string text =
        ReadFile(std::string(VEK_REALDATA_DIR) + "/pfx2as/" + name);
      ASSERT_FALSE(text.empty()) << name;
      ASSERT_TRUE(WriteFile("slice.gz", Gzip(text)));
      std::string out;
      ASSERT_TRUE(CoalesceFile("slice.gz", out)) << name;
      bool        ok = false;
      std::string result = CoalescedText(out, ok);
      ASSERT_TRUE(ok);
      Reference coalesced, input;
      size_t    lines = 0;
      ASSERT_TRUE(LoadCoalesced(result, coalesced, lines)) << name;
      std::istringstream    is(text);
      std::string           addr, origin;
      int                   len;
      size_t                inputLines = 0;
      std::vector<uint32_t> probes;
      // The input is read as white space separated triples, the way the coalescer reads words.
      while (is >> addr >> len >> origin) {
        struct in_addr ia;
        ASSERT_EQ(1, inet_pton(AF_INET, addr.c_str(), &ia));
        uint32_t net = ntohl(ia.s_addr);
        input.Set(net, len, origin);
        probes.push_back(net);
        // Each prefix is probed at its first and last address, the last made by setting all host
        // bits.
        probes.push_back(net | ~(len ? 0xFFFFFFFFu << (32 - len) : 0u));
        ++inputLines;
      }
      EXPECT_GT(inputLines, 100u);
      // Coalescing never adds lines: the output has at most as many as the input.
      EXPECT_LE(lines, inputLines);
      for (uint32_t a : probes) {
        std::string want, got;
        ASSERT_EQ(input.Longest(a, want) >= 0, coalesced.Longest(a, got) >= 0);
        EXPECT_EQ(want, got) << name << " " << std::hex << a;
      }
      //  Multi-origin and AS-set words come through unchanged.
      if (std::string(name).find("as-set") != std::string::npos) {
        EXPECT_NE(std::string::npos, result.find(','));
      }
    }
  }

  //-------------------------------------------------------------------------
  //  Binary tables
  //-------------------------------------------------------------------------
  TEST(OriginFetchBinary, ByteForms)
  {
    ScopedTempCwd cwd;
    // An empty coalesced text gives 136 bytes: four header bytes then 33 words of four bytes, all
    // zero.
    ASSERT_TRUE(WriteFile("e_coalesced.gz", Gzip("")));
    ASSERT_TRUE(ConvertToBinary("e_coalesced.gz", "e.bin"));
    std::string empty("\x00\x00\x00\x21", 4);
    for (int i = 0; i < 33; ++i) {
      empty += std::string(4, '\0');
    }
    EXPECT_EQ(empty, ReadFile("e.bin"));

    ASSERT_TRUE(WriteFile("one_coalesced.gz", Gzip("192.0.2.0\t24\t64500\n")));
    ASSERT_TRUE(ConvertToBinary("one_coalesced.gz", "one.bin"));
    // With one /24 entry the file is 4 + 24 × 4 + 12 + 8 × 4 = 144 bytes, the entry's 12 bytes
    // standing after the first 24 zero words.
    std::string one("\x00\x00\x00\x21", 4);
    for (int i = 0; i < 24; ++i) {
      one += std::string(4, '\0');
    }
    one += std::string("\x00\x00\x00\x01\xc0\x00\x02\x00\x00\x00\xfb\xf4", 12);
    for (int i = 25; i < 33; ++i) {
      one += std::string(4, '\0');
    }
    EXPECT_EQ(one, ReadFile("one.bin"));
    EXPECT_EQ(144u, ReadFile("one.bin").size());
  }

  TEST(OriginFetchBinary, OriginsTakeTheirLeadingNumberOrAreSkipped)
  {
    ScopedTempCwd cwd;
    ASSERT_TRUE(WriteFile(
      "v_coalesced.gz",
      Gzip("192.0.2.0\t24\t64500\n10.0.0.0\t8\t65001x\n10.1.0.0\t16\t701_1239\n"
           "10.2.0.0\t16\t4294967295\n10.3.0.0\t16\t4294967296\n"
           "10.4.0.0\t16\t{1,2}\n10.5.0.0\t16\t-1\n10.6.0.0\t16\t0\n"
           "10.7.0.0\t16\t38040,23969\n10.8.0.0\t16\t99999999999999999999999\n"
           "192.0.2.0\t24\t64501\n")));
    ASSERT_TRUE(ConvertToBinary("v_coalesced.gz", "v.bin"));
    // Each kept entry adds eight bytes to the 136 of an empty table: six entries give 184, as one
    // gives 144 in ByteForms.
    EXPECT_EQ(136u + 6 * 8, ReadFile("v.bin").size());
    bool       ok = false;
    BinEntries got = ReadBinary("v.bin", ok);
    ASSERT_TRUE(ok);
    BinEntries want = {
      {Vek::Ipv4Prefix(Vek::Ipv4Address("10.0.0.0"), 8), 65001u},
      {Vek::Ipv4Prefix(Vek::Ipv4Address("10.1.0.0"), 16), 701u},
      {Vek::Ipv4Prefix(Vek::Ipv4Address("10.2.0.0"), 16), 4294967295u},
      {Vek::Ipv4Prefix(Vek::Ipv4Address("10.6.0.0"), 16), 0u},
      {Vek::Ipv4Prefix(Vek::Ipv4Address("10.7.0.0"), 16), 38040u},
      {Vek::Ipv4Prefix(Vek::Ipv4Address("192.0.2.0"), 24), 64501u},
    };
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(want[i].first.ToString(), got[i].first.ToString());
      EXPECT_EQ(want[i].second, got[i].second) << want[i].first.ToString();
    }
  }

  TEST(OriginFetchBinary, NamesAndRefusals)
  {
    ScopedTempCwd cwd;
    std::string   table = Gzip("10.0.0.0\t8\t1\n");
    ASSERT_TRUE(WriteFile("b_coalesced.gz", table));
    ASSERT_TRUE(WriteFile("table.txt_coalesced", table));
    // The missing file and the name without the "_coalesced.gz" pattern both fail; b_coalesced.gz
    // still converts to b.bin.
    std::vector<std::string> names = {"missing_coalesced.gz", "b_coalesced.gz",
                                      "table.txt_coalesced"};
    const std::vector<std::string> before = names;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ConvertFilesToBinary(names));
    EXPECT_EQ("Cannot convert missing_coalesced.gz: No such file or directory\n"
              "Cannot convert table.txt_coalesced: output table.txt_coalesced"
              " is the input\n",
              testing::internal::GetCapturedStderr());
    // Unlike CoalesceFiles, converting leaves the list of names as it was.
    EXPECT_EQ(before, names);
    EXPECT_TRUE(Exists("b.bin"));
    //  A name without the pattern would convert onto itself: refused, and
    //  the input stays as it was.
    EXPECT_EQ(table, ReadFile("table.txt_coalesced"));
    EXPECT_EQ((std::vector<std::string>{"b.bin", "b_coalesced.gz",
                                        "table.txt_coalesced"}),
              ListDir());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ConvertToBinary("b_coalesced.gz", "b_coalesced.gz"));
    // The input is recognised through "./" too, so the check goes beyond comparing the two names
    // as strings.
    EXPECT_FALSE(ConvertToBinary("b_coalesced.gz", "./b_coalesced.gz"));
    EXPECT_EQ(
      "Cannot convert b_coalesced.gz: output b_coalesced.gz is the input\n"
      "Cannot convert b_coalesced.gz: output ./b_coalesced.gz is the input\n",
      testing::internal::GetCapturedStderr());
    EXPECT_EQ(table, ReadFile("b_coalesced.gz"));
    std::vector<std::string> none;
    EXPECT_TRUE(ConvertFilesToBinary(none));
  }

  TEST(OriginFetchBinary, UnusableInputFailsAndLeavesNoOutput)
  {
    ScopedTempCwd cwd;
    std::string   good = Gzip("10.0.0.0\t8\t1\n10.1.0.0\t16\t2\n");
    struct Case
    {
      const char * name;
      std::string  data;
      std::string  why;
    };
    // Each case gives the reason after "Cannot convert in_coalesced.gz: "; a failed conversion
    // must leave only its input in the directory.
    const std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() - 5), "corrupt gzip data"},
      {"plain text", "10.0.0.0\t8\t1\n", "not gzip"},
      {"length 33", Gzip("10.0.0.0\t33\t1\n"),
       "bad line 1: length 33 out of range"},
      {"length not a number", Gzip("10.0.0.0\tx\t1\n"),
       "bad line 1: length x is not a number"},
      {"long origin", Gzip("10.0.0.0\t8\t1\n10.1.0.0\t16\t1" + k_longWord),
       "bad line 2: " + k_wordOver},
    };
    for (const auto & c : cases) {
      ASSERT_TRUE(WriteFile("in_coalesced.gz", c.data));
      testing::internal::CaptureStderr();
      EXPECT_FALSE(ConvertToBinary("in_coalesced.gz", "in.bin")) << c.name;
      EXPECT_EQ("Cannot convert in_coalesced.gz: " + c.why + "\n",
                testing::internal::GetCapturedStderr())
        << c.name;
      EXPECT_EQ((std::vector<std::string>{"in_coalesced.gz"}), ListDir())
        << c.name;
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ConvertToBinary("missing_coalesced.gz", "missing.bin"));
    EXPECT_EQ(
      "Cannot convert missing_coalesced.gz: No such file or directory\n",
      testing::internal::GetCapturedStderr());
    EXPECT_FALSE(Exists("missing.bin"));
  }

  //  Coalescing then converting gives the table of the coalesced text.
  TEST(OriginFetchBinary, RoundTripOfRealData)
  {
    ScopedTempCwd cwd;
    std::string   text =
      ReadFile(std::string(VEK_REALDATA_DIR) +
               "/pfx2as/RouteViewIPv4-2020-02.lines43818-44017.pfx2as");
    ASSERT_TRUE(WriteFile("rv.gz", Gzip(text)));
    std::string out;
    ASSERT_TRUE(CoalesceFile("rv.gz", out));
    ASSERT_TRUE(ConvertToBinary(out, "rv.bin"));
    bool        ok = false;
    std::string coalesced = CoalescedText(out, ok);
    ASSERT_TRUE(ok);
    std::map<std::string, unsigned int> want;
    std::istringstream                  is(coalesced);
    std::string                         addr, len, origin;
    // Every origin in this slice must be a plain number here, since std::stoul throws on anything
    // else.
    while (is >> addr >> len >> origin) {
      want[addr + "/" + len] = static_cast<unsigned int>(std::stoul(origin));
    }
    BinEntries got = ReadBinary("rv.bin", ok);
    ASSERT_TRUE(ok);
    std::map<std::string, unsigned int> gotMap;
    for (const auto & e : got) {
      gotMap[e.first.ToString()] = e.second;
    }
    // The map keys rely on Ipv4Prefix::ToString printing the form "address/length".
    EXPECT_EQ(want, gotMap);
    EXPECT_GT(want.size(), 50u);
  }

  //-------------------------------------------------------------------------
  //  Write failures: the file size limit cuts every output short.
  //-------------------------------------------------------------------------
  void LimitFileSize(rlim_t bytes)
  {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG, "File too large", instead of
    // killing the process.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    // Soft and hard limits are both set, so the process cannot raise them again; the tests call
    // this only inside death-test children.
    rl.rlim_cur = bytes;
    rl.rlim_max = bytes;
    setrlimit(RLIMIT_FSIZE, &rl);
  }

  //  20,000 random /24 lines, made from @c seed.
  std::string BigInput(unsigned seed)
  {
    std::string  text;
    std::mt19937 rng(seed);
    // Random 32-bit values keep neighbouring /24s from merging, so the coalesced output also stays
    // far above a 1000-byte limit.
    for (int i = 0; i < 20000; ++i) {
      text += std::to_string(1 + rng() % 200) + "." +
              std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) +
              ".0\t24\t" + std::to_string(rng()) + "\n";
    }
    return text;
  }

  //  Only the two inputs are left in the working directory.
  bool OnlyInputsLeft()
  {
    return ListDir() ==
           std::vector<std::string>({"big.gz", "big_coalesced.gz"});
  }

  TEST(OriginFetchWriteFailure, OutputsThatCannotBeWrittenFail)
  {
    ScopedTempCwd cwd;
    std::string   gz = Gzip(BigInput(3));
    // Over 20,000 compressed bytes makes sure every output of this input passes the 1000-byte
    // limit.
    ASSERT_GT(gz.size(), 20000u);
    ASSERT_TRUE(WriteFile("big.gz", gz));
    // A stale output that doubles as the input of the conversion step; a failed coalesce must
    // leave its name in place.
    ASSERT_TRUE(WriteFile("big_coalesced.gz", gz));

    // The child exits 0 only if the step failed and just the two inputs remain; its stderr must be
    // exactly one message naming the output.
    EXPECT_EXIT(
      {
        LimitFileSize(1000);
        std::string out;
        bool        rc = CoalesceFile("big.gz", out);
        _exit(! rc && OnlyInputsLeft() ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "^Cannot write big_coalesced.gz: File too large\n$");

    EXPECT_EXIT(
      {
        LimitFileSize(1000);
        bool rc = ConvertToBinary("big_coalesced.gz", "big.bin");
        _exit(! rc && OnlyInputsLeft() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^Cannot write big.bin: File too large\n$");
  }

  //  An output killed while it is written (the file size limit kills it)
  //  leaves at most its temporary, which the next run of the step
  //  removes.
  TEST(OriginFetchWriteFailure, KilledOutputsLeaveNoTemporaryBehind)
  {
    ScopedTempCwd cwd;
    ASSERT_TRUE(WriteFile("big.gz", Gzip(BigInput(4))));
    for (int round = 0; round < 3; ++round) {
      // The child is expected to die by a signal while writing, as WIFSIGNALED checks below.
      const int status = VekTest::RunWithFileSizeLimit(1000, true, [] {
        std::string out;
        CoalesceFile("big.gz", out);
        return 0;
      });
      ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
      // Two entries are big.gz and at most one leftover temporary; the count stays at two across
      // rounds, so each run removes the temporary the last one left.
      EXPECT_EQ(2u, ListDir().size()) << "round " << round;
    }
    std::string out;
    // A run without the limit succeeds and leaves only the input and its output, with no
    // temporary.
    ASSERT_TRUE(CoalesceFile("big.gz", out));
    EXPECT_EQ(std::vector<std::string>({"big.gz", "big_coalesced.gz"}),
              ListDir());
  }

}  // namespace
