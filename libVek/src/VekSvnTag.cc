//===========================================================================
// VekSvnTag.cc
//===========================================================================
#include <regex>

#include "VekSvnTag.h"

static Vek::SvnTag
  svntag("@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekSvnTag 11138 $");

namespace Vek {

  namespace {

    // Each pattern is compiled at each call, so these flags apply to every regex built in this
    // file.
    constexpr auto k_reFlags = std::regex::ECMAScript | std::regex::optimize;

    // Group 2 is the revision number after any of the four keyword forms. TagName uses it only for
    // the trunk case.
    constexpr const char * k_revisionPattern =
      R"((\$VekPath\:[ ]+[^ ]+[ ]+|\$Id\:[ ]+[^ ]+[ ]+|\$Header\:[ ]+[^ ]+[ ]+|\$Revision\:[ ])([0-9]+))";
    constexpr const char * k_vekPathPattern = R"(\$VekPath\:[ ]+([^ ]+))";
    constexpr const char * k_headerPattern = R"(\$Header\:[ ]+([^ ]+))";
    // Only these URL schemes are stripped, along with the host part up to the next slash.
    constexpr const char * k_repoStartPattern =
      R"((svn\+ssh|file|http|https|svn)\:\/\/[^\/]+\/)";
    constexpr const char * k_repoFolderPattern = R"([^\/]+\/)";
    constexpr const char * k_remotePattern = R"(^(svn|http))";

    //------------------------------------------------------------------------
    //  Searches @c s with @c pattern; true and group 1 in @c group when it
    //  matches and the pattern has at least one group.
    //------------------------------------------------------------------------
    bool SearchGroup1(const std::string & s, const std::string & pattern,
                      std::string & group)
    {
      std::regex  re(pattern, k_reFlags);
      std::smatch m;
      // A pattern with no capture group fails here even when it matches, because m.size() is then
      // 1.
      if (std::regex_search(s, m, re) && (m.size() > 1)) {
        group = m[1].str();
        return true;
      }
      return false;
    }

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  SvnTag::SvnTag(const std::string & keyword) : _keyword(keyword) {}

  //--------------------------------------------------------------------------
  SvnTag::SvnTag(const char * keyword) : _keyword(keyword ? keyword : "") {}

  //--------------------------------------------------------------------------
  std::string SvnTag::TagName(const std::string & tagPattern,
                              const std::string & branchPattern,
                              const std::string & trunkPattern) const
  {
    try {
      std::string group;
      // The patterns are tried in order tag, branch, trunk, and the first that matches decides the
      // result. A branch name gets "(branch)" appended with no space between.
      if (SearchGroup1(_keyword, tagPattern, group)) {
        return group;
      }
      if (SearchGroup1(_keyword, branchPattern, group)) {
        return group + "(branch)";
      }
      if (SearchGroup1(_keyword, trunkPattern, group)) {
        // For trunk, the revision is appended in parentheses after a space if the keyword has one.
        // Without a revision, the bare trunk match is returned.
        std::regex  re(k_revisionPattern, k_reFlags);
        std::smatch m;
        if (std::regex_search(_keyword, m, re)) {
          group += " (" + m[2].str() + ")";
        }
        return group;
      }
    }
    catch (...) {
      //  An invalid pattern (std::regex_error) or no memory.
    }
    // The empty string covers no match as well as an exception.
    return std::string();
  }

  //--------------------------------------------------------------------------
  std::string SvnTag::FileName() const
  {
    try {
      std::string path;
      // A VekPath keyword already holds a path relative to the repository, so it is returned as it
      // is. Only a Header URL needs its start removed.
      if (SearchGroup1(_keyword, k_vekPathPattern, path)) {
        return path;
      }
      if (SearchGroup1(_keyword, k_headerPattern, path)) {
        RemoveRepoStart(path);
        return path;
      }
    }
    catch (...) {
    }
    return std::string();
  }

  //--------------------------------------------------------------------------
  bool SvnTag::IsRemoteRepo(const std::string & s) const
  {
    std::regex re(k_remotePattern, k_reFlags);
    return std::regex_search(s, re);
  }

  //--------------------------------------------------------------------------
  void SvnTag::RemoveRepoStart(std::string & s) const
  {
    std::string pattern(k_repoStartPattern);
    if (IsRemoteRepo(s)) {
      pattern += k_repoFolderPattern;
    }
    std::regex re(pattern, k_reFlags);
    // regex_replace removes every match, not only the first one.
    s = std::regex_replace(s, re, "");
  }

}  // namespace Vek
