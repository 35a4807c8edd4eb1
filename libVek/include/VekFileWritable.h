//===========================================================================
// VekFileWritable.h
//===========================================================================
#ifndef _VekFileWritable_h_
#define _VekFileWritable_h_

#include <cstdint>
#include <cstdio>

namespace Vek {

  //! Interface of a value that can be written to a stdio file.
  class FileWritable
  {
  public:
    virtual ~FileWritable() = default;
    virtual size_t Write(FILE *f) const = 0;
    virtual uint32_t StreamedLength() const = 0;
  };

}  // namespace Vek

#endif  // _VekFileWritable_h_
