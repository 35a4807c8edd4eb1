//===========================================================================
// VekStreamReadable.h
//===========================================================================
#ifndef _VekStreamReadable_h_
#define _VekStreamReadable_h_

#include <istream>

namespace Vek {

  //! Interface of a value that can be read from a standard stream.
  class StreamReadable
  {
  public:
    virtual ~StreamReadable() = default;
    virtual std::istream & Read(std::istream & is) = 0;
  };

}  // namespace Vek

#endif  // _VekStreamReadable_h_
