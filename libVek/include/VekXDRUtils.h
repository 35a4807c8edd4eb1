//===========================================================================
// VekXDRUtils.h
//===========================================================================
#ifndef VEK_XDRUTILS_H
#define VEK_XDRUTILS_H

#include <cstdint>

namespace Vek {

  //! Conversions between float/double and their 4- and 8-byte XDR forms
  //! (IEEE 754, most significant byte first).
  class XDRUtils
  {
  public:
    //! Frees *buf, stores a fresh malloc'd 4-byte buffer holding the XDR
    //! form of @c val in it, returns 4.  The caller frees the buffer.
    static uint32_t Encode(float val, char ** buf);
    //! As above with 8 bytes.
    static uint32_t Encode(double val, char ** buf);
    static void     Decode(const char * buf, float & val);
    static void     Decode(const char * buf, double & val);
    //! Write into a caller's buffer; false only for a null buffer.
    static bool EncodeTo(float val, char * buf);
    static bool EncodeTo(double val, char * buf);
    static bool DecodeFrom(const char * buf, float & val);
    static bool DecodeFrom(const char * buf, double & val);
  };

}  // namespace Vek

#endif  // VEK_XDRUTILS_H
