//===========================================================================
// VekStreamedLengthCapable.h
//===========================================================================
#ifndef VEK_STREAMEDLENGTHCAPABLE_H
#define VEK_STREAMEDLENGTHCAPABLE_H

#include <cstdint>

namespace Vek {

  //! Interface of a value that knows how many bytes it serializes to.
  //! Deliberately without a virtual destructor; the protected destructor
  //! keeps anyone from deleting through this base.
  class StreamedLengthCapable
  {
  public:
    virtual uint32_t StreamedLength() const = 0;

  protected:
    ~StreamedLengthCapable() = default;
  };

}  // namespace Vek

#endif  // VEK_STREAMEDLENGTHCAPABLE_H
