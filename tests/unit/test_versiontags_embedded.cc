//===========================================================================
// test_versiontags_embedded.cc
//===========================================================================
//  Every source file of the deliverables defines a file-static version tag
//  holding its keyword text.  These tests read the sources and the built
//  deliverables (the foundation library shared and static, the RDAP
//  library and the program) and look for every keyword of the table.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekSvnTag.h"
#include "VekTestFiles.h"

namespace fs = std::filesystem;

namespace {

  enum class Part
  {
    Foundation,
    RDAPLibrary,
    Program
  };

  struct Row
  {
    Part         part;
    const char * source;  // below the source tree
    const char * path;    // repository path
    const char * revision;
  };

  const Row k_rows[] = {
    {Part::Foundation, "libVek/src/VekBZ2IO.cc",
     "vek/libVek/tags/libVek-0.8.3/src/VekBZ2IO", "11088"},
    {Part::Foundation, "libVek/src/VekDescriptorIO.cc",
     "vek/libVek/tags/libVek-0.8.3/src/VekDescriptorIO", "11084"},
    {Part::Foundation, "libVek/src/VekFileIO.cc",
     "vek/libVek/tags/libVek-0.8.3/src/VekFileIO", "11084"},
    {Part::Foundation, "libVek/src/VekGZIO.cc",
     "vek/libVek/tags/libVek-0.8.3/src/VekGZIO", "11096"},
    {Part::Foundation, "libVek/src/VekIpv4Address.cc",
     "vek/libVek/tags/libVek-0.8.3/src/VekIpv4Address", "11099"},
    {Part::Foundation, "libVek/src/VekIpv4Prefix.cc",
     "vek/libVek/tags/libVek-0.8.3/src/VekIpv4Prefix", "11108"},
    {Part::Foundation, "libVek/src/VekStreamIO.cc",
     "vek/libVek/tags/libVek-0.8.3/src/VekStreamIO", "11134"},
    {Part::Foundation, "libVek/src/VekStringUtils.cc",
     "vek/libVek/tags/libVek-0.8.3/src/VekStringUtils", "11135"},
    {Part::Foundation, "libVek/src/VekSvnTag.cc",
     "vek/libVek/tags/libVek-0.8.3/src/VekSvnTag", "11138"},
    {Part::Foundation, "libVek/src/VekSysLogger.cc",
     "vek/libVek/tags/libVek-0.8.3/src/VekSysLogger", "11139"},
    {Part::Foundation, "libVek/src/VekXDRUtils.cc",
     "vek/libVek/tags/libVek-0.8.3/src/VekXDRUtils", "11084"},
    {Part::RDAPLibrary, "src/VekCountryCodes.cc",
     "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekCountryCodes", "8916"},
    {Part::RDAPLibrary, "src/VekIpv4CountryDb.cc",
     "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekIpv4CountryDb", "9458"},
    {Part::RDAPLibrary, "src/VekRDAPBootstrap.cc",
     "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPBootstrap", "9306"},
    {Part::RDAPLibrary, "src/VekRDAPFetcher.cc",
     "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPFetcher", "9458"},
    {Part::RDAPLibrary, "src/VekRDAPQuery.cc",
     "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPQuery", "8946"},
    {Part::RDAPLibrary, "src/VekRDAPQuerySessions.cc",
     "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPQuerySessions", "9306"},
    {Part::RDAPLibrary, "src/VekRDAPRequestMessage.cc",
     "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPRequestMessage", "8926"},
    {Part::RDAPLibrary, "src/VekRDAPResponse.cc",
     "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPResponse", "8926"},
    {Part::RDAPLibrary, "src/VekRDAPResponseMessage.cc",
     "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPResponseMessage", "8926"},
    {Part::Program, "apps/originfetch/originfetch.cc",
     "vek/libVekRDAP/tags/libVekRDAP-0.2.1/apps/originfetch/originfetch",
     "9604"},
  };

  //  The country code record's source, the one source without a tag.
  const char * k_untaggedSource = "src/VekCountryCode.cc";

  const std::string k_keywordStart = "@(#) $VekPath: ";

  std::string Keyword(const Row & r)
  {
    return k_keywordStart + r.path + " " + r.revision + " $";
  }

  size_t Occurrences(const std::string & text, const std::string & what)
  {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + what.size())) {
      ++n;
    }
    return n;
  }

  //  Every keyword text in a binary: from its start up to the terminating
  //  NUL (or a bounded length).
  std::set<std::string> EmbeddedKeywords(const std::string & bin)
  {
    std::set<std::string> found;
    for (size_t pos = bin.find(k_keywordStart); pos != std::string::npos;
         pos = bin.find(k_keywordStart, pos + 1)) {
      size_t end = bin.find('\0', pos);
      end = std::min(end == std::string::npos ? bin.size() : end, pos + 200);
      found.insert(bin.substr(pos, end - pos));
    }
    return found;
  }

  std::vector<std::string> KeywordsOf(std::initializer_list<Part> parts)
  {
    std::vector<std::string> kws;
    for (const Row & r : k_rows) {
      if (std::find(parts.begin(), parts.end(), r.part) != parts.end()) {
        kws.push_back(Keyword(r));
      }
    }
    return kws;
  }

}  // anonymous namespace

//  Each listed source defines exactly one file-static tag with its keyword;
//  the country code record defines none.
TEST(VersionTags, EverySourceDefinesItsTag)
{
  const fs::path root(VEK_SOURCE_DIR);
  for (const Row & r : k_rows) {
    SCOPED_TRACE(r.source);
    const fs::path file = root / r.source;
    ASSERT_TRUE(fs::exists(file));
    //  The declaration may wrap: blanks and line ends count as one blank,
    //  and none after the opening parenthesis.
    std::string text;
    for (char c : VekTest::ReadFile(file.string())) {
      const bool blank = isspace(static_cast<unsigned char>(c));
      if (blank && (text.empty() || text.back() == ' ' || text.back() == '(')) {
        continue;
      }
      text += blank ? ' ' : c;
    }
    EXPECT_EQ(1u, Occurrences(text, "SvnTag svntag("));
    EXPECT_EQ(1u, Occurrences(text, "static Vek::SvnTag svntag(\"" +
                                      Keyword(r) + "\");"));
    //  The keyword itself takes apart as it should.
    Vek::SvnTag tag(Keyword(r));
    EXPECT_EQ(r.path, tag.FileName());
    EXPECT_EQ(r.part == Part::Foundation ? "libVek-0.8.3" : "libVekRDAP-0.2.1",
              tag.TagName(R"(/tags/([^/]+)/)", "", ""));
    EXPECT_EQ(std::string("tags (") + r.revision + ")",
              tag.TagName("nomatch(x)", "nomatch(y)", R"(/(tags)/)"));
  }
  const fs::path untagged = root / k_untaggedSource;
  ASSERT_TRUE(fs::exists(untagged));
  EXPECT_EQ(std::string::npos,
            VekTest::ReadFile(untagged.string()).find("SvnTag"));
}

//  No source of a deliverable lies outside the table (except the one
//  without a tag), so none can lack its tag unnoticed.
TEST(VersionTags, EverySourceFileIsListed)
{
  std::set<std::string> listed = {k_untaggedSource};
  for (const Row & r : k_rows) {
    listed.insert(r.source);
  }
  const fs::path root(VEK_SOURCE_DIR);
  for (const char * dir : {"libVek/src", "src", "apps/originfetch"}) {
    for (const auto & e : fs::directory_iterator(root / dir)) {
      if (e.path().extension() != ".cc") {
        continue;
      }
      std::string rel = fs::relative(e.path(), root).generic_string();
      EXPECT_EQ(1u, listed.count(rel)) << rel << " has no row in the table";
    }
  }
}

//  Each deliverable embeds every keyword of its rows as a whole C string,
//  and no other keyword: the RDAP library takes the foundation from the
//  loading process, the program carries the static foundation.
TEST(VersionTags, DeliverablesEmbedEveryKeyword)
{
  struct Deliverable
  {
    const char *             file;
    std::vector<std::string> keywords;
  };
  const Deliverable deliverables[] = {
    {VEK_FOUNDATION_SHARED, KeywordsOf({Part::Foundation})},
    {VEK_FOUNDATION_STATIC, KeywordsOf({Part::Foundation})},
    {VEK_RDAP_SHARED, KeywordsOf({Part::RDAPLibrary})},
    {VEK_ORIGINFETCH_PROGRAM, KeywordsOf({Part::Foundation, Part::Program})},
  };
  for (const Deliverable & d : deliverables) {
    SCOPED_TRACE(d.file);
    ASSERT_NE(std::string(""), d.file) << "deliverable not built";
    ASSERT_TRUE(fs::is_regular_file(d.file));
    const std::string           bin = VekTest::ReadFile(d.file);
    const std::set<std::string> embedded = EmbeddedKeywords(bin);
    for (const std::string & kw : d.keywords) {
      EXPECT_EQ(1u, embedded.count(kw)) << "\"" << kw << "\" missing";
    }
    const std::set<std::string> expected(d.keywords.begin(), d.keywords.end());
    for (const std::string & kw : embedded) {
      EXPECT_EQ(1u, expected.count(kw)) << "unexpected \"" << kw << "\"";
    }
  }
}
