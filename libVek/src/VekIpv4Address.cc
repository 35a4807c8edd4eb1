//===========================================================================
// VekIpv4Address.cc
//===========================================================================
#include <unistd.h>

#include "VekDescriptorIO.h"
#include "VekIpv4Address.h"
#include "VekStreamIO.h"
#include "VekSvnTag.h"

// Static tag object holding an identification string; nothing else in this file uses it.
static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekIpv4Address 11099 $");

namespace Vek {

  //--------------------------------------------------------------------------
  std::istream & Ipv4Address::Read(std::istream & is)
  {
    //  The bytes are the big-endian form of the host-order value.
    uint32_t h;
    // _addr changes only when the uint32_t read succeeds. A stream already in a failed state is
    // returned untouched.
    if (! is.fail() && ! StreamIO::Read(is, h).fail()) {
      // _addr is kept in network byte order. For example, the value 0xC0A80001 becomes the bytes
      // C0 A8 00 01, which is 192.168.0.1.
      _addr = htonl(h);
    }
    return is;
  }

  //--------------------------------------------------------------------------
  Ipv4Address::operator std::string() const
  {
    char buf[16];
    if (! inet_ntop(AF_INET, &_addr, buf, sizeof(buf))) {
      // If the conversion fails, the text is empty rather than undefined.
      buf[0] = '\0';
    }
    return std::string(buf);
  }

  //--------------------------------------------------------------------------
  std::ostream & Ipv4Address::Write(std::ostream & os) const
  {
    // Writes the host-order value, so the result reads back through Read above.
    return StreamIO::Write(os, static_cast<uint32_t>(ntohl(_addr)));
  }

  //--------------------------------------------------------------------------
  ssize_t Ipv4Address::Read(int fd)
  {
    if (fd < 0) {
      return -1;
    }
    //  Pipes and sockets may deliver the 4 bytes in pieces.
    uint32_t a;
    // _addr is assigned only after all four bytes have arrived, so a failed read leaves it
    // unchanged.
    if (DescriptorIO::Read(fd, &a, sizeof(a)) != (ssize_t)sizeof(a)) {
      return -1;
    }
    _addr = a;
    return sizeof(a);
  }

  //--------------------------------------------------------------------------
  ssize_t Ipv4Address::Write(int fd) const
  {
    if (fd < 0) {
      return -1;
    }
    // The descriptor, FILE, gz and bz2 forms all carry the four raw network-order bytes, unlike
    // the stream form, which goes through StreamIO in host order.
    if (write(fd, &_addr, sizeof(_addr)) != (ssize_t)sizeof(_addr)) {
      return -1;
    }
    return sizeof(_addr);
  }

  //--------------------------------------------------------------------------
  size_t Ipv4Address::Read(FILE * f)
  {
    if (! f) {
      return 0;
    }
    uint32_t a;
    // The result is an item count: 1 on success and 0 otherwise, with _addr untouched on failure.
    if (fread(&a, sizeof(a), 1, f) != 1) {
      return 0;
    }
    _addr = a;
    return 1;
  }

  //--------------------------------------------------------------------------
  size_t Ipv4Address::Write(FILE * f) const
  {
    if (! f) {
      return 0;
    }
    // Returns fwrite's item count, 1 or 0.
    return fwrite(&_addr, sizeof(_addr), 1, f);
  }

  //--------------------------------------------------------------------------
  int Ipv4Address::Read(gzFile gzf)
  {
    if (! gzf) {
      return -1;
    }
    uint32_t a;
    // The read goes into a temporary, so a short gzip read leaves _addr as it was.
    if (gzread(gzf, &a, sizeof(a)) != (int)sizeof(a)) {
      return -1;
    }
    _addr = a;
    return sizeof(a);
  }

  //--------------------------------------------------------------------------
  int Ipv4Address::Write(gzFile gzf) const
  {
    if (! gzf) {
      return -1;
    }
    if (gzwrite(gzf, &_addr, sizeof(_addr)) != (int)sizeof(_addr)) {
      return -1;
    }
    return sizeof(_addr);
  }

  //--------------------------------------------------------------------------
  int Ipv4Address::BZRead(BZFILE * bzf)
  {
    if (! bzf) {
      return -1;
    }
    uint32_t a;
    // As with gzread, a short or failed read returns -1 without touching _addr.
    if (BZ2_bzread(bzf, &a, sizeof(a)) != (int)sizeof(a)) {
      return -1;
    }
    _addr = a;
    return sizeof(a);
  }

  //--------------------------------------------------------------------------
  int Ipv4Address::BZWrite(BZFILE * bzf) const
  {
    if (! bzf) {
      return -1;
    }
    uint32_t a = _addr;  // BZ2_bzwrite takes a non-const buffer
    if (BZ2_bzwrite(bzf, &a, sizeof(a)) != (int)sizeof(a)) {
      return -1;
    }
    return sizeof(a);
  }

  //--------------------------------------------------------------------------
  std::ostream & operator<<(std::ostream & os, const Ipv4Address & addr)
  {
    if (! os.fail()) {
      // Prints dotted text, not the binary form that Write produces.
      os << static_cast<std::string>(addr);
    }
    return os;
  }

  //--------------------------------------------------------------------------
  Ipv4Address operator&(const Ipv4Address & a, const Ipv4Address & b)
  {
    return Ipv4Address(a.Raw() & b.Raw());
  }

}  // namespace Vek
