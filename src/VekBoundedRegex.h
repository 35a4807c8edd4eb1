//===========================================================================
// VekBoundedRegex.h: regular-expression searches of short texts only
//===========================================================================
#ifndef VEK_BOUNDEDREGEX_H
#define VEK_BOUNDEDREGEX_H

#include <cstddef>
#include <regex>
#include <string>

namespace Vek {

  //! Longest text that is searched.  No country code or country name
  //! comes near it.
  const size_t k_maxRegexSubject = 1024;

  //! std::regex_search of @c text, false for texts longer than
  //! k_maxRegexSubject.  The library's matcher recurses per character and
  //! overflows the stack on texts of some ten thousand bytes, which a
  //! damaged database or any JSON file can hold.
  inline bool BoundedRegexSearch(const std::string & text,
                                 const std::regex &  rgx)
  {
    return (text.size() <= k_maxRegexSubject) && std::regex_search(text, rgx);
  }

}  // namespace Vek

#endif  // VEK_BOUNDEDREGEX_H
