//===========================================================================
// test_svntag.cc
//===========================================================================
#include <string>

#include <gtest/gtest.h>

#include "VekSvnTag.h"

namespace {

  const char * k_addressKeyword =
    "@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekIpv4Address 11099 $";

}  // anonymous namespace

TEST(SvnTag, FileName)
{
  struct Case
  {
    const char * keyword;
    const char * expected;
  };
  const Case cases[] = {
    {k_addressKeyword, "vek/libVek/tags/libVek-0.8.3/src/VekIpv4Address"},
    //  more than one blank after the colon
    {"@(#) $VekPath:   a/b/c 12 $", "a/b/c"},
    //  found anywhere in the text
    {"junk before $VekPath: x/y 1 $ junk after", "x/y"},
    //  VekPath wins over Header
    {"$Header: svn+ssh://h/r/a/b 1 $ $VekPath: p/q 2 $", "p/q"},
    //  Header: remote repositories lose scheme, host and repository folder
    {"$Header: svn+ssh://host/repo/a/b 12 $", "a/b"},
    {"$Header: svn://host/repo/a/b 12 $", "a/b"},
    {"$Header: http://host/repo/a/b 12 $", "a/b"},
    {"$Header: https://host/repo/a/b 12 $", "a/b"},
    //  a file scheme loses only scheme and host
    {"$Header: file://host/x/y 3 $", "x/y"},
    //  an empty host is not a repository start
    {"$Header: file:///x/y 3 $", "file:///x/y"},
    //  no scheme: the path as it stands
    {"$Header:  plain/path 3 $", "plain/path"},
    //  neither keyword
    {"$Id: VekIpv4Address.cc 11099 $", ""},
    {"", ""},
    {"$VekPath:", ""},
    {"$VekPath:nospace 1 $", ""},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(c.expected, Vek::SvnTag(c.keyword).FileName()) << c.keyword;
  }
}

TEST(SvnTag, TagName)
{
  struct Case
  {
    const char * keyword;
    const char * tag;
    const char * branch;
    const char * trunk;
    const char * expected;
  };
  const Case cases[] = {
    //  tag pattern with a group decides
    {k_addressKeyword, R"(/tags/([^/]+)/)", "(x)", "(y)", "libVek-0.8.3"},
    //  a tag pattern without group falls through to the branch pattern
    {k_addressKeyword, "tags", R"(/(tags)/)", "(y)", "tags(branch)"},
    //  a matching group that did not take part gives the empty text
    {k_addressKeyword, "(nomatch)?tags", "(x)", "(y)", ""},
    //  trunk pattern: captured text and the revision
    {k_addressKeyword, "/branches/([^/]+)/", "/b/([^/]+)/", "(tags)",
     "tags (11099)"},
    //  trunk with several blanks before path and revision
    {"@(#) $VekPath:  vek/trunk/src/F   123 $", "/tags/([^/]+)/",
     "/branches/([^/]+)/", "/(trunk)/", "trunk (123)"},
    //  the other revision keywords
    {"$Id: F.cc 77 2020-01-01 $", "/tags/(x)", "/branches/(x)", "(F)",
     "F (77)"},
    {"$Revision: 5 $", "nomatch(x)", "nomatch(y)", "(Rev)", "Rev (5)"},
    //  trunk without a revision: the captured text alone
    {"$VekPath: vek/trunk/src/F $", "nomatch(x)", "nomatch(y)", "(trunk)",
     "trunk"},
    //  a trunk pattern without group does not count
    {k_addressKeyword, "(x)", "(y)", "tags", ""},
    //  nothing matches
    {k_addressKeyword, "(a)z", "(b)z", "(c)z", ""},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(c.expected,
              Vek::SvnTag(c.keyword).TagName(c.tag, c.branch, c.trunk))
      << c.keyword << " | " << c.tag << " | " << c.branch << " | " << c.trunk;
  }
}

TEST(SvnTag, InvalidPatternsGiveEmptyText)
{
  Vek::SvnTag tag(k_addressKeyword);
  //  Each invalid pattern is reached: the ones before it do not match.
  EXPECT_EQ("", tag.TagName("(", "(tags)", "(tags)"));
  EXPECT_EQ("", tag.TagName("(nomatch)", "[a-", "(tags)"));
  EXPECT_EQ("", tag.TagName("(nomatch)", "(nomatch)", "a{2,1}"));
  EXPECT_EQ("", tag.TagName("(nomatch)", "(nomatch)", "(tags"));
  //  An invalid pattern after a decisive one is never compiled.
  EXPECT_EQ("libVek-0.8.3", tag.TagName(R"(/tags/([^/]+)/)", "(", "("));
}
