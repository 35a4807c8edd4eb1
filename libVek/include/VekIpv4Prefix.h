//===========================================================================
// VekIpv4Prefix.h
//===========================================================================
#ifndef VEK_IPV4PREFIX_H
#define VEK_IPV4PREFIX_H

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "VekIpv4Address.h"

namespace Vek {

  //! An IPv4 CIDR block: the network (network byte order) in bytes 0-3 of
  //! _data and the mask length 0 to 32 in byte 4.  The network is always
  //! masked to the length.  Serialized as those 5 bytes.
  //!
  //! The descriptor, gzip and bzip2 forms return 5 or -1, the stdio forms
  //! the item count 1 or 0.  Reads change the prefix only when all 5 bytes
  //! arrived and the length byte is at most 32, and mask the network.
  class Ipv4Prefix : public StreamIOCapable,
                     public FileIOCapable,
                     public DescriptorIOCapable,
                     public StreamedLengthCapable,
                     public GZIOCapable,
                     public BZ2IOCapable
  {
  public:
    //! 0.0.0.0/0
    Ipv4Prefix();
    //! @c addr masked to @c maskLength; 255.255.255.255/32 for a length
    //! over 32.
    Ipv4Prefix(const Ipv4Address & addr, uint8_t maskLength);
    //! See Set(net, netmask).
    Ipv4Prefix(const Ipv4Address & net, const Ipv4Address & netmask);
    //! Parses "a.b.c.d/len" and the short forms ("10", "10/8", "10.1",
    //! "192.168.1/24").  Text without usable structure, and any length
    //! outside 0 to 32, give 255.255.255.255/32.
    Ipv4Prefix(const std::string & text);
    //! Whether the text constructor reads a real prefix out of all of
    //! @c text rather than a stand-in value: one or two "/"-separated
    //! fields, an address part without blanks or NULs that converts once padded to
    //! four parts, and a length of 0 to 32 (a decimal number with nothing
    //! after it, or implied by the parts).  "bogus/0", "garbage",
    //! "10.0.0.0/x", "10.0.0.0/8abc" and "10.0.0.0/33" do not parse;
    //! "255.255.255.255/32" does.
    static bool Parses(const std::string & text);
    //! @c addr/32
    Ipv4Prefix(const Ipv4Address & addr);
    Ipv4Prefix(const Ipv4Prefix & p) { memcpy(_data, p._data, sizeof(_data)); }
    Ipv4Prefix & operator=(const Ipv4Prefix & p)
    {
      if (&p != this) {
        memcpy(_data, p._data, sizeof(_data));
      }
      return *this;
    }

    ~Ipv4Prefix() override;
    std::istream & Read(std::istream & is) override;
    ssize_t        Read(int fd) override;
    ssize_t        Write(int fd) const override;
    size_t         Read(FILE * f) override;
    size_t         Write(FILE * f) const override;
    std::ostream & Write(std::ostream & os) const override;
    int            Read(gzFile gzf) override;
    int            Write(gzFile gzf) const override;
    int            BZRead(BZFILE * bzf) override;
    int            BZWrite(BZFILE * bzf) const override;
    uint32_t       StreamedLength() const override;

    Ipv4Address Network() const { return Ipv4Address(NetworkRaw()); }
    ipv4addr_t  NetworkRaw() const
    {
      ipv4addr_t a;
      memcpy(&a, _data, sizeof(a));
      return a;
    }
    const uint8_t * Data() const { return _data; }

    uint8_t MaskLength() const { return _data[4]; }
    //! Sets the length, masking the network when it gets shorter.  A
    //! length over 32 changes nothing.  Returns the stored length.
    uint8_t MaskLength(uint8_t maskLength)
    {
      if (maskLength <= 32) {
        if (maskLength < _data[4]) {
          SetNetworkHost(ntohl(NetworkRaw()) & _masks[maskLength]);
        }
        _data[4] = maskLength;
      }
      return _data[4];
    }

    Ipv4Address Netmask() const;
    Ipv4Address FirstAddress() const;
    Ipv4Address LastAddress() const;

    //! Stores @c addr masked to @c maskLength; false (and no change) for a
    //! length over 32.
    bool Set(const Ipv4Address & addr, uint8_t maskLength);
    //! Length from the lowest one bit of @c netmask, network
    //! @c net & @c netmask.
    void Set(const Ipv4Address & net, const Ipv4Address & netmask);

    //! By host-order network, then by length.
    bool operator<(const Ipv4Prefix & p) const;
    bool operator>(const Ipv4Prefix & p) const;
    bool operator==(const Ipv4Prefix & p) const;
    bool operator!=(const Ipv4Prefix & p) const;

    bool Contains(const Ipv4Address & addr) const;
    bool Contains(const Ipv4Prefix & p) const;
    //! Whether one of the two blocks starts right after the other ends.
    bool Adjacent(const Ipv4Prefix & p) const;
    //! The one prefix covering exactly the union of both, if there is one;
    //! otherwise (false, 255.255.255.255/32).
    std::pair<bool, Ipv4Prefix> Combine(const Ipv4Prefix & p) const;

    //! The next block of the same length; unchanged when this one ends at
    //! 255.255.255.255.
    Ipv4Prefix & operator++();
    Ipv4Prefix   operator++(int);
    //! The previous block of the same length; unchanged at 0.0.0.0.
    Ipv4Prefix & operator--();
    Ipv4Prefix   operator--(int);

    //! "a.b.c.d/len"
    std::string ToString() const;
    //! Only the octets the length reaches: "10/8", "10.1/16", "10.128/9".
    std::string ToShortString() const;

  private:
    //! Host-order netmasks for lengths 0 to 32.
    static constexpr uint32_t _masks[33] = {
      0x00000000u, 0x80000000u, 0xC0000000u, 0xE0000000u, 0xF0000000u,
      0xF8000000u, 0xFC000000u, 0xFE000000u, 0xFF000000u, 0xFF800000u,
      0xFFC00000u, 0xFFE00000u, 0xFFF00000u, 0xFFF80000u, 0xFFFC0000u,
      0xFFFE0000u, 0xFFFF0000u, 0xFFFF8000u, 0xFFFFC000u, 0xFFFFE000u,
      0xFFFFF000u, 0xFFFFF800u, 0xFFFFFC00u, 0xFFFFFE00u, 0xFFFFFF00u,
      0xFFFFFF80u, 0xFFFFFFC0u, 0xFFFFFFE0u, 0xFFFFFFF0u, 0xFFFFFFF8u,
      0xFFFFFFFCu, 0xFFFFFFFEu, 0xFFFFFFFFu};

    void SetNetworkHost(uint32_t hostOrderNet)
    {
      ipv4addr_t a = htonl(hostOrderNet);
      memcpy(_data, &a, sizeof(a));
    }
    uint32_t NetworkHost() const { return ntohl(NetworkRaw()); }
    uint32_t LastHost() const { return NetworkHost() | ~_masks[_data[4]]; }
    //! Accepts 5 serialized bytes: false for a length over 32, otherwise
    //! stores them with the network masked.
    bool Accept(const uint8_t * bytes);

    uint8_t _data[5];
  };

  //! Inserts ToString() as one string (width and fill apply).
  std::ostream & operator<<(std::ostream & os, const Ipv4Prefix & prefix);

  //! The fewest prefixes, ascending, that together cover exactly the
  //! addresses from the lower to the higher of @c a and @c b (inclusive).
  std::vector<Ipv4Prefix> Ipv4RangePrefixes(const Ipv4Address & a,
                                            const Ipv4Address & b);

}  // namespace Vek

#endif  // VEK_IPV4PREFIX_H
