//===========================================================================
// VekSvnTag.h
//===========================================================================
#ifndef VEK_SVNTAG_H
#define VEK_SVNTAG_H

#include <string>

namespace Vek {

  //! A version-control keyword text ("@(#) $VekPath: <path> <rev> $")
  //! kept in the binary, and the operations that take it apart.
  class SvnTag
  {
  public:
    explicit SvnTag(const std::string & keyword);
    //! Takes the keyword by address, so that a literal keyword is kept
    //! whole in the binary (an inlined string construction may otherwise
    //! scatter it into pieces).
    explicit SvnTag(const char * keyword);

    //! The three arguments are ECMAScript regular expressions searched
    //! in the keyword, in this order.  The first that matches with a
    //! capture group decides: the tag pattern gives group 1, the branch
    //! pattern group 1 + "(branch)", the trunk pattern group 1 + " (" +
    //! revision + ")".  Empty when none matches or a pattern is invalid.
    std::string TagName(const std::string & tagPattern,
                        const std::string & branchPattern,
                        const std::string & trunkPattern) const;

    //! The repository path of a VekPath keyword, or the path of a Header
    //! keyword without its repository start; empty otherwise.
    std::string FileName() const;

  private:
    const std::string _keyword;

    bool IsRemoteRepo(const std::string & s) const;
    void RemoveRepoStart(std::string & s) const;
  };

}  // namespace Vek

#endif  // VEK_SVNTAG_H
