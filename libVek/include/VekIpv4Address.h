//===========================================================================
// VekIpv4Address.h
//===========================================================================
#ifndef VEK_IPV4ADDRESS_H
#define VEK_IPV4ADDRESS_H

#include <arpa/inet.h>
#include <cstdint>
#include <ostream>
#include <string>

#include "VekStreamIOCapable.h"
#include "VekFileIOCapable.h"
#include "VekDescriptorIOCapable.h"
#include "VekStreamedLengthCapable.h"
#include "VekGZIOCapable.h"
#include "VekBZ2IOCapable.h"

//! A raw IPv4 address in network byte order.
typedef uint32_t ipv4addr_t;

namespace Vek {

  //! Abstract base of IP address values.
  class IpAddress : public StreamIOCapable,
                    public FileIOCapable,
                    public DescriptorIOCapable,
                    public StreamedLengthCapable,
                    public GZIOCapable,
                    public BZ2IOCapable
  {
  public:
    virtual operator std::string() const = 0;
  };

  //! An IPv4 address, kept in network byte order and ordered by its
  //! host-order value.  Serialized as its 4 bytes as stored.
  //!
  //! The descriptor, gzip and bzip2 forms return 4 or -1, the stdio forms
  //! the item count 1 or 0; a read changes the address only when all 4
  //! bytes arrived.
  class Ipv4Address : public IpAddress
  {
  public:
    //! 0.0.0.0
    Ipv4Address() : _addr(0) {}
    //! @c addr in network byte order, stored unchanged.
    Ipv4Address(ipv4addr_t addr) : _addr(addr) {}
    //! 0.0.0.0 for empty text, otherwise what inet_addr() gives (which is
    //! 255.255.255.255 for text it rejects).
    Ipv4Address(const std::string & text)
        : _addr(text.empty() ? 0 : inet_addr(text.c_str()))
    {}
    Ipv4Address(const Ipv4Address &) = default;
    Ipv4Address(Ipv4Address &&) = default;
    Ipv4Address & operator=(const Ipv4Address &) = default;
    Ipv4Address & operator=(Ipv4Address &&) = default;

    ~Ipv4Address() override {}
    std::istream & Read(std::istream & is) override;
    //! Dotted-quad text.
                   operator std::string() const override;
    uint32_t       StreamedLength() const override { return 4; }
    std::ostream & Write(std::ostream & os) const override;
    ssize_t        Read(int fd) override;
    ssize_t        Write(int fd) const override;
    size_t         Read(FILE * f) override;
    size_t         Write(FILE * f) const override;
    int            Read(gzFile gzf) override;
    int            Write(gzFile gzf) const override;
    int            BZRead(BZFILE * bzf) override;
    int            BZWrite(BZFILE * bzf) const override;

    //! The stored value (network byte order).
    ipv4addr_t Raw() const { return _addr; }

    //! Sum of the upper and lower 16-bit halves of the stored value.
    uint32_t IpSum() const { return (_addr >> 16) + (_addr & 0xFFFF); }

    bool IsV6() const { return false; }

    bool operator<(const Ipv4Address & a) const
    {
      return ntohl(_addr) < ntohl(a._addr);
    }
    bool operator>(const Ipv4Address & a) const
    {
      return ntohl(_addr) > ntohl(a._addr);
    }
    bool operator<=(const Ipv4Address & a) const
    {
      return ntohl(_addr) <= ntohl(a._addr);
    }
    bool operator>=(const Ipv4Address & a) const
    {
      return ntohl(_addr) >= ntohl(a._addr);
    }
    bool operator==(const Ipv4Address & a) const { return _addr == a._addr; }
    bool operator!=(const Ipv4Address & a) const { return _addr != a._addr; }

    //! Steps by one in host order; stops at 255.255.255.255.
    Ipv4Address & operator++()
    {
      uint32_t h = ntohl(_addr);
      if (h != 0xFFFFFFFFu) {
        _addr = htonl(h + 1);
      }
      return *this;
    }
    //! Steps back by one in host order; stops at 0.0.0.0.
    Ipv4Address & operator--()
    {
      uint32_t h = ntohl(_addr);
      if (h != 0) {
        _addr = htonl(h - 1);
      }
      return *this;
    }
    Ipv4Address operator++(int)
    {
      Ipv4Address old(*this);
      ++(*this);
      return old;
    }
    Ipv4Address operator--(int)
    {
      Ipv4Address old(*this);
      --(*this);
      return old;
    }

    Ipv4Address & operator&=(const Ipv4Address & a)
    {
      _addr &= a._addr;
      return *this;
    }

    //! Adds in host order, stopping at 255.255.255.255.
    Ipv4Address & operator+=(uint32_t n)
    {
      uint64_t h = (uint64_t)ntohl(_addr) + n;
      _addr = htonl(h > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)h);
      return *this;
    }
    //! Subtracts in host order, stopping at 0.0.0.0.
    Ipv4Address & operator-=(uint32_t n)
    {
      uint32_t h = ntohl(_addr);
      _addr = htonl(h < n ? 0 : h - n);
      return *this;
    }

    //! Whether key bit @c bit is set; bit 0 is the most significant bit of
    //! the first octet.  False for bits outside 0 to 31.
    bool BitIsSet(int8_t bit) const
    {
      return (bit >= 0 && bit < 32) && ((ntohl(_addr) >> (31 - bit)) & 1);
    }
    //! Key bit @c bit as 0 or 1 (numbered as for BitIsSet()).
    int GetBit(int bit) const
    {
      return (bit >= 0 && bit < 32) ? (int)((ntohl(_addr) >> (31 - bit)) & 1)
                                    : 0;
    }
    static uint8_t MaxKeyBits() { return 32; }

  protected:
    uint32_t _addr;
  };

  //! Inserts the dotted-quad text as one string (width and fill apply).
  std::ostream & operator<<(std::ostream & os, const Ipv4Address & addr);

  //! Bitwise AND of the stored values.
  Ipv4Address operator&(const Ipv4Address & a, const Ipv4Address & b);

}  // namespace Vek

#endif  // VEK_IPV4ADDRESS_H
