//===========================================================================
// VekIpv4Prefix.cc
//===========================================================================
#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <unistd.h>

#include "VekDescriptorIO.h"
#include "VekIpv4Prefix.h"
#include "VekStreamIO.h"
#include "VekStringUtils.h"
#include "VekSvnTag.h"

// Static tag object holding an identification string; nothing else in this file uses it.
static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekIpv4Prefix 11108 $");

namespace Vek {

  namespace {

    const uint32_t k_allOnes = 0xFFFFFFFFu;

    //------------------------------------------------------------------------
    //! Leading blanks, an optional sign, then decimal digits up to the first
    //! non-digit; no digit gives 0.  Large magnitudes saturate instead of
    //! wrapping, so the caller's range test sees them as out of range.
    //! @c whole tells whether there was a digit and nothing after the
    //! digits.
    long MaskLengthValue(const std::string & text, bool & whole)
    {
      // Once value reaches cap, further digits are skipped. For example, "123456" stops at 1234,
      // which is still outside 0..32.
      const long             cap = 1000;
      std::string::size_type i = 0;
      while (i < text.size() && isspace((unsigned char)text[i])) {
        ++i;
      }
      bool negative = false;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = (text[i] == '-');
        ++i;
      }
      const std::string::size_type digits = i;
      long                         value = 0;
      for (; i < text.size() && isdigit((unsigned char)text[i]); ++i) {
        if (value < cap) {
          value = value * 10 + (text[i] - '0');
        }
      }
      // whole is false for "24x", for "" and for a lone "+". It is true for " 24", since leading
      // blanks are skipped.
      whole = (i > digits) && (i == text.size());
      return negative ? -value : value;
    }

    //------------------------------------------------------------------------
    //! The steps of the text parser up to the address conversion: the
    //! address part padded to four dotted parts and the length asked for.
    //! False when the text has no usable structure (no field, or more than
    //! two).  @c wholeLength tells whether a given length was a plain
    //! number; a length implied by the dotted parts always is.
    bool SplitPrefixText(const std::string & text, std::string & addrText,
                         long & length, bool & wholeLength)
    {
      std::vector<std::string> fields;
      if (! SplitString(text, '/', fields, true) || fields.size() > 2) {
        return false;
      }
      addrText = fields[0];
      std::vector<std::string> dotted;
      SplitString(addrText, '.', dotted, true);
      size_t parts = dotted.size();
      // With four or more parts nothing is appended, and the address conversion judges the text as
      // it is.
      for (size_t n = parts; n < 4; ++n) {
        addrText += ".0";
      }
      wholeLength = true;
      length = (fields.size() == 2) ? MaskLengthValue(fields[1], wholeLength)
                                    : (long)(8 * parts);
      return true;
    }

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  Ipv4Prefix::Ipv4Prefix()
  {
    memset(_data, 0, sizeof(_data));
  }

  //--------------------------------------------------------------------------
  Ipv4Prefix::Ipv4Prefix(const Ipv4Address & addr, uint8_t maskLength)
  {
    if (! Set(addr, maskLength)) {
      Set(Ipv4Address(k_allOnes), 32);
    }
  }

  //--------------------------------------------------------------------------
  Ipv4Prefix::Ipv4Prefix(const Ipv4Address & net, const Ipv4Address & netmask)
  {
    // The length is taken from the netmask's trailing zero bits; this overload returns no success
    // flag.
    Set(net, netmask);
  }

  //--------------------------------------------------------------------------
  Ipv4Prefix::Ipv4Prefix(const std::string & text)
  {
    Set(Ipv4Address(k_allOnes), 32);

    std::string addrText;
    long        length;
    bool        wholeLength;
    if (SplitPrefixText(text, addrText, length, wholeLength) && length >= 0 &&
        length <= 32) {
      Set(Ipv4Address(addrText), (uint8_t)length);
    }
  }

  //--------------------------------------------------------------------------
  bool Ipv4Prefix::Parses(const std::string & text)
  {
    std::string addrText;
    long        length;
    bool        wholeLength;
    if (! SplitPrefixText(text, addrText, length, wholeLength) ||
        ! wholeLength || length < 0 || length > 32) {
      return false;
    }
    //  The conversion ignores whatever follows a blank or a NUL, so text
    //  with one would count as parsed with part of it unread.
    for (char c : addrText) {
      if (c == '\0' || isspace((unsigned char)c)) {
        return false;
      }
    }
    //  inet_aton, unlike the inet_addr of the address constructor, tells
    //  255.255.255.255 apart from text it rejects.
    in_addr ia;
    return inet_aton(addrText.c_str(), &ia) != 0;
  }

  //--------------------------------------------------------------------------
  Ipv4Prefix::Ipv4Prefix(const Ipv4Address & addr)
  {
    // A single address becomes a /32 host prefix.
    Set(addr, 32);
  }

  //--------------------------------------------------------------------------
  Ipv4Prefix::~Ipv4Prefix() {}

  //--------------------------------------------------------------------------
  Ipv4Address Ipv4Prefix::Netmask() const
  {
    // _data[4] is the length and indexes _masks, whose host-order entry is converted back to
    // network order. For example, length 20 gives 255.255.240.0.
    return Ipv4Address(htonl(_masks[_data[4]]));
  }

  //--------------------------------------------------------------------------
  Ipv4Address Ipv4Prefix::FirstAddress() const
  {
    // The network address is the first one because Set has cleared its host bits.
    return Network();
  }

  //--------------------------------------------------------------------------
  Ipv4Address Ipv4Prefix::LastAddress() const
  {
    // LastHost gives a host-order value, so it is converted back to network order here.
    return Ipv4Address(htonl(LastHost()));
  }

  //--------------------------------------------------------------------------
  bool Ipv4Prefix::Set(const Ipv4Address & addr, uint8_t maskLength)
  {
    if (maskLength > 32) {
      return false;
    }
    SetNetworkHost(ntohl(addr.Raw()) & _masks[maskLength]);
    _data[4] = maskLength;
    return true;
  }

  //--------------------------------------------------------------------------
  void Ipv4Prefix::Set(const Ipv4Address & net, const Ipv4Address & netmask)
  {
    uint32_t mask = ntohl(netmask.Raw());
    _data[4] = mask ? (uint8_t)(32 - __builtin_ctz(mask)) : 0;
    SetNetworkHost(ntohl(net.Raw()) & mask);
  }

  //--------------------------------------------------------------------------
  bool Ipv4Prefix::operator<(const Ipv4Prefix & p) const
  {
    uint32_t a = NetworkHost(), b = p.NetworkHost();
    return (a < b) || (a == b && _data[4] < p._data[4]);
  }

  //--------------------------------------------------------------------------
  bool Ipv4Prefix::operator>(const Ipv4Prefix & p) const
  {
    // Defined through operator<, so both orderings always agree.
    return p < *this;
  }

  //--------------------------------------------------------------------------
  bool Ipv4Prefix::operator==(const Ipv4Prefix & p) const
  {
    // A byte compare of all five bytes is enough because Set always clears host bits; equal
    // network and length mean equal bytes.
    return memcmp(_data, p._data, sizeof(_data)) == 0;
  }

  //--------------------------------------------------------------------------
  bool Ipv4Prefix::operator!=(const Ipv4Prefix & p) const
  {
    // Defined through operator==, so the two stay consistent.
    return ! (*this == p);
  }

  //--------------------------------------------------------------------------
  bool Ipv4Prefix::Contains(const Ipv4Address & addr) const
  {
    // The address is masked to this prefix's length and compared with the stored network.
    return (ntohl(addr.Raw()) & _masks[_data[4]]) == NetworkHost();
  }

  //--------------------------------------------------------------------------
  bool Ipv4Prefix::Contains(const Ipv4Prefix & p) const
  {
    // A p with a shorter length is wider and cannot fit inside this prefix.
    if (p._data[4] < _data[4]) {
      return false;
    }
    return (p.NetworkHost() & _masks[_data[4]]) == NetworkHost();
  }

  //--------------------------------------------------------------------------
  bool Ipv4Prefix::Adjacent(const Ipv4Prefix & p) const
  {
    uint32_t myLast = LastHost(), pLast = p.LastHost();
    return (myLast != k_allOnes && myLast + 1 == p.NetworkHost()) ||
           (pLast != k_allOnes && pLast + 1 == NetworkHost());
  }

  //--------------------------------------------------------------------------
  std::pair<bool, Ipv4Prefix> Ipv4Prefix::Combine(const Ipv4Prefix & p) const
  {
    // Starts from the fallback, which is returned with false when nothing combines.
    std::pair<bool, Ipv4Prefix> rc(false,
                                   Ipv4Prefix(Ipv4Address(k_allOnes), 32));
    uint8_t                     len = _data[4];
    if (len == p._data[4] && Adjacent(p)) {
      //  Adjacency rules out /0, so len - 1 is a valid length.
      Ipv4Prefix candidate(p.Network(), (uint8_t)(len - 1));
      if (candidate.Contains(*this) && candidate.Contains(p)) {
        rc.first = true;
        rc.second = candidate;
      }
    }
    else if (p._data[4] >= len && Contains(p)) {
      rc.first = true;
      rc.second = *this;
    }
    else if (len >= p._data[4] && p.Contains(*this)) {
      // The mirror case: p contains this prefix, so p is the result.
      rc.first = true;
      rc.second = p;
    }
    return rc;
  }

  //--------------------------------------------------------------------------
  Ipv4Prefix & Ipv4Prefix::operator++()
  {
    uint32_t last = LastHost();
    if (last != k_allOnes) {
      SetNetworkHost((last + 1) & _masks[_data[4]]);
    }
    return *this;
  }

  //--------------------------------------------------------------------------
  Ipv4Prefix Ipv4Prefix::operator++(int)
  {
    // The postfix form copies first and returns the value from before the step.
    Ipv4Prefix old(*this);
    ++(*this);
    return old;
  }

  //--------------------------------------------------------------------------
  Ipv4Prefix & Ipv4Prefix::operator--()
  {
    uint32_t net = NetworkHost();
    if (net != 0) {
      SetNetworkHost((net - 1) & _masks[_data[4]]);
    }
    return *this;
  }

  //--------------------------------------------------------------------------
  Ipv4Prefix Ipv4Prefix::operator--(int)
  {
    Ipv4Prefix old(*this);
    --(*this);
    return old;
  }

  //--------------------------------------------------------------------------
  std::string Ipv4Prefix::ToString() const
  {
    char buf[20];
    snprintf(buf, sizeof(buf), "%s/%d",
             static_cast<std::string>(Network()).c_str(), (int)_data[4]);
    return std::string(buf);
  }

  //--------------------------------------------------------------------------
  std::string Ipv4Prefix::ToShortString() const
  {
    std::string s = std::to_string((int)_data[0]);
    for (int i = 1; i < 4 && _data[4] > 8 * i; ++i) {
      s += '.';
      s += std::to_string((int)_data[i]);
    }
    s += '/';
    s += std::to_string((int)_data[4]);
    return s;
  }

  //--------------------------------------------------------------------------
  bool Ipv4Prefix::Accept(const uint8_t * bytes)
  {
    // A length above 32 is rejected before anything is changed, so the prefix keeps its old value.
    if (bytes[4] > 32) {
      return false;
    }
    ipv4addr_t a;
    // memcpy avoids a 4-byte load from a possibly unaligned byte buffer.
    memcpy(&a, bytes, sizeof(a));
    return Set(Ipv4Address(a), bytes[4]);
  }

  //--------------------------------------------------------------------------
  std::istream & Ipv4Prefix::Read(std::istream & is)
  {
    uint32_t net;
    uint8_t  len;
    if (! is.fail() && ! StreamIO::Read(is, net).fail() &&
        ! StreamIO::Read(is, len).fail()) {
      uint8_t    buf[sizeof(_data)];
      // The stream form carries the host-order network and then the length. They are rebuilt into
      // the raw five-byte layout so that Accept does the checking for every input form.
      ipv4addr_t raw = htonl(net);
      memcpy(buf, &raw, sizeof(raw));
      buf[4] = len;
      if (! Accept(buf)) {
        // A length above 32 marks the stream failed and leaves the prefix unchanged.
        is.setstate(std::ios::failbit);
      }
    }
    return is;
  }

  //--------------------------------------------------------------------------
  std::ostream & Ipv4Prefix::Write(std::ostream & os) const
  {
    // The length is written only if the network was written without failure.
    if (! StreamIO::Write(os, NetworkHost()).fail()) {
      StreamIO::Write(os, _data[4]);
    }
    return os;
  }

  //--------------------------------------------------------------------------
  ssize_t Ipv4Prefix::Read(int fd)
  {
    //  Pipes and sockets may deliver the 5 bytes in pieces.
    uint8_t buf[sizeof(_data)];
    // A negative descriptor fails inside DescriptorIO::Read. A short read or a bad length returns
    // -1 and leaves the prefix unchanged.
    if (DescriptorIO::Read(fd, buf, sizeof(buf)) != (ssize_t)sizeof(buf) ||
        ! Accept(buf)) {
      return -1;
    }
    return sizeof(buf);
  }

  //--------------------------------------------------------------------------
  ssize_t Ipv4Prefix::Write(int fd) const
  {
    // Writes the raw five bytes: the network in network order, then the length.
    if (write(fd, _data, sizeof(_data)) != (ssize_t)sizeof(_data)) {
      return -1;
    }
    return sizeof(_data);
  }

  //--------------------------------------------------------------------------
  size_t Ipv4Prefix::Read(FILE * f)
  {
    if (! f) {
      return 0;
    }
    uint8_t buf[sizeof(_data)];
    // Returns the item count: 1 when the five bytes were read and accepted, 0 otherwise.
    if (fread(buf, sizeof(buf), 1, f) != 1 || ! Accept(buf)) {
      return 0;
    }
    return 1;
  }

  //--------------------------------------------------------------------------
  size_t Ipv4Prefix::Write(FILE * f) const
  {
    if (! f) {
      return 0;
    }
    // Returns fwrite's item count, 1 or 0.
    return fwrite(_data, sizeof(_data), 1, f);
  }

  //--------------------------------------------------------------------------
  int Ipv4Prefix::Read(gzFile gzf)
  {
    if (! gzf) {
      return -1;
    }
    uint8_t buf[sizeof(_data)];
    // A short gzip read and a rejected length both give -1.
    if (gzread(gzf, buf, sizeof(buf)) != (int)sizeof(buf) || ! Accept(buf)) {
      return -1;
    }
    return sizeof(buf);
  }

  //--------------------------------------------------------------------------
  int Ipv4Prefix::Write(gzFile gzf) const
  {
    if (! gzf) {
      return -1;
    }
    if (gzwrite(gzf, _data, sizeof(_data)) != (int)sizeof(_data)) {
      return -1;
    }
    return sizeof(_data);
  }

  //--------------------------------------------------------------------------
  int Ipv4Prefix::BZRead(BZFILE * bzf)
  {
    if (! bzf) {
      return -1;
    }
    uint8_t buf[sizeof(_data)];
    // A short bzip2 read and a rejected length both give -1.
    if (BZ2_bzread(bzf, buf, sizeof(buf)) != (int)sizeof(buf) ||
        ! Accept(buf)) {
      return -1;
    }
    return sizeof(buf);
  }

  //--------------------------------------------------------------------------
  int Ipv4Prefix::BZWrite(BZFILE * bzf) const
  {
    if (! bzf) {
      return -1;
    }
    uint8_t buf[sizeof(_data)];  // BZ2_bzwrite takes a non-const buffer
    memcpy(buf, _data, sizeof(buf));
    if (BZ2_bzwrite(bzf, buf, sizeof(buf)) != (int)sizeof(buf)) {
      return -1;
    }
    return sizeof(buf);
  }

  //--------------------------------------------------------------------------
  uint32_t Ipv4Prefix::StreamedLength() const
  {
    // Always five bytes, the size of the raw form that the descriptor, FILE, gzip and bzip2
    // methods move.
    return sizeof(_data);
  }

  //--------------------------------------------------------------------------
  std::ostream & operator<<(std::ostream & os, const Ipv4Prefix & prefix)
  {
    // Writes the "a.b.c.d/len" text from ToString, not the binary stream form.
    os << prefix.ToString();
    return os;
  }

  //--------------------------------------------------------------------------
  std::vector<Ipv4Prefix> Ipv4RangePrefixes(const Ipv4Address & a,
                                            const Ipv4Address & b)
  {
    uint64_t low = ntohl(a.Raw()), high = ntohl(b.Raw());
    if (high < low) {
      // Bounds given in either order cover the same range.
      std::swap(low, high);
    }
    std::vector<Ipv4Prefix> rc;
    for (;;) {
      //  Largest aligned block starting at low that ends within high.
      uint64_t room = high - low + 1;
      int      hostBits = 0;
      while (hostBits < 32 && (low & ((uint64_t)1 << hostBits)) == 0 &&
             ((uint64_t)2 << hostBits) <= room) {
        ++hostBits;
      }
      rc.push_back(Ipv4Prefix(Ipv4Address(htonl((uint32_t)low)),
                              (uint8_t)(32 - hostBits)));
      uint64_t last = low + ((uint64_t)1 << hostBits) - 1;
      // Stops once the block reaches high, so the prefixes cover exactly low to high with no
      // overlap.
      if (last >= high) {
        break;
      }
      low = last + 1;
    }
    return rc;
  }

}  // namespace Vek
