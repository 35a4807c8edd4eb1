//===========================================================================
// VekIpv4Routes.h
//===========================================================================
#ifndef VEK_IPV4ROUTES_H
#define VEK_IPV4ROUTES_H

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <ostream>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <bzlib.h>
#include <sys/types.h>
#include <zlib.h>

#include "VekBZ2IO.h"
#include "VekBZ2IOCapable.h"
#include "VekDescriptorIO.h"
#include "VekDescriptorIOCapable.h"
#include "VekFileIO.h"
#include "VekFileIOCapable.h"
#include "VekGZIO.h"
#include "VekGZIOCapable.h"
#include "VekIOUtils.h"
#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekPrefixMapsCodec.h"
#include "VekStreamIO.h"
#include "VekStreamIOCapable.h"
#include "VekStreamedLengthCapable.h"

namespace Vek {

  //! Hash of an IPv4 address: its stored 32-bit value, unmixed.  Distinct
  //! networks of one mask length never share a hash value.  Being noexcept
  //! also lets the hash table skip caching hash codes in its nodes.
  struct OurIpv4AddressHash
  {
    size_t operator()(const Ipv4Address & addr) const noexcept
    {
      return static_cast<size_t>(addr.Raw());
    }
  };

  //! IPv4 routing table: one hash map per mask length (0 to 32), keyed by
  //! network address.  Longest-prefix match probes the maps from /32 down
  //! to /0, skipping empty ones.
  //!
  //! Serialized form, the same on every medium: the map count (33) as a
  //! 32-bit big-endian number, then each map in mask-length order as its
  //! entry count and (network address, value) pairs.  Reads accept only a
  //! map count of 33; whatever happens, the table keeps its 33 maps.
  template <typename _valueT>
  class Ipv4Routes : public DescriptorIOCapable,
                     public FileIOCapable,
                     public StreamIOCapable,
                     public StreamedLengthCapable,
                     public GZIOCapable,
                     public BZ2IOCapable
  {
  public:
    typedef std::unordered_map<Ipv4Address, _valueT, OurIpv4AddressHash>
      HashMap;

    static constexpr int   k_numMaps = 33;
    static constexpr float k_maxLoadFactor = 0.08f;

    Ipv4Routes() : _hashMaps(k_numMaps)
    {
      for (auto & hm : _hashMaps) {
        hm.max_load_factor(k_maxLoadFactor);
      }
    }

    Ipv4Routes(const Ipv4Routes &) = default;
    Ipv4Routes & operator=(const Ipv4Routes &) = default;

    ~Ipv4Routes() override = default;

    //! Replaces the contents with a table read from @c fd: 4 plus the sum
    //! of the map results, or -1.
    ssize_t Read(int fd) override
    {
      int64_t rc = ReadForm<DescriptorIO::Medium>(fd);
      return (rc > 0) ? static_cast<ssize_t>(rc) : -1;
    }

    //! Bytes that a write emits.
    uint32_t StreamedLength() const override
    {
      return Codec::Length(_hashMaps);
    }

    //! Replaces the contents with a table read from @c is; failbit is set
    //! when the read fails.
    std::istream & Read(std::istream & is) override
    {
      if (is.fail()) {
        Clear();
        return is;
      }
      EofGuard guard(is);
      if (ReadForm<StreamIO::Medium>(is) <= 0) {
        is.setstate(std::ios_base::failbit);
      }
      return is;
    }

    std::ostream & Write(std::ostream & os) const override
    {
      if (os.fail()) {
        return os;
      }
      EofGuard guard(os);
      Codec::template Write<StreamIO::Medium>(os, _hashMaps);
      return os;
    }

    //! Replaces the contents with a table read from @c f: 1, or 0.
    size_t Read(FILE * f) override
    {
      return (ReadForm<FileIO::Medium>(f) > 0) ? 1 : 0;
    }

    //! 1 when everything was written, else 0.
    size_t Write(FILE * f) const override
    {
      return (Codec::template Write<FileIO::Medium>(f, _hashMaps) > 0) ? 1 : 0;
    }

    //! 4 plus the sum of the map results, or -1.
    ssize_t Write(int fd) const override
    {
      int64_t rc = Codec::template Write<DescriptorIO::Medium>(fd, _hashMaps);
      return (rc > 0) ? static_cast<ssize_t>(rc) : -1;
    }

    //! As for a descriptor.
    int Read(gzFile gzf) override
    {
      return IntResult(ReadForm<GZIO::Medium>(gzf));
    }

    int Write(gzFile gzf) const override
    {
      return IntResult(Codec::template Write<GZIO::Medium>(gzf, _hashMaps));
    }

    //! As for a descriptor.
    int BZRead(BZFILE * bzf) override
    {
      return IntResult(ReadForm<BZ2IO::Medium>(bzf));
    }

    int BZWrite(BZFILE * bzf) const override
    {
      return IntResult(Codec::template Write<BZ2IO::Medium>(bzf, _hashMaps));
    }

    //! Removes every entry; the 33 maps and their load factors stay.
    void Clear()
    {
      for (auto & hm : _hashMaps) {
        hm.clear();
      }
    }

    bool Empty() const
    {
      for (const auto & hm : _hashMaps) {
        if (! hm.empty()) {
          return false;
        }
      }
      return true;
    }

    //! Number of entries over all mask lengths.
    uint32_t Size() const
    {
      uint32_t rc = 0;
      for (const auto & hm : _hashMaps) {
        rc += static_cast<uint32_t>(hm.size());
      }
      return rc;
    }

    //! Value stored for @c prefix, inserted value-initialized if absent.
    _valueT & operator[](const Ipv4Prefix & prefix)
    {
      uint8_t len = prefix.MaskLength();
      assert(len < k_numMaps);
      return _hashMaps[len][prefix.Network()];
    }

    //! Longest prefix containing @c ipAddr: the first hit from /32 towards
    //! /0, with empty lengths skipped before any masking or hashing.  On a
    //! miss, @c match is left as it was.
    bool FindLongest(const Ipv4Address &              ipAddr,
                     std::pair<Ipv4Prefix, _valueT> & match) const
    {
      const uint32_t host = ntohl(ipAddr.Raw());
      for (int len = 32; len >= 0; --len) {
        const HashMap & hm = _hashMaps[len];
        if (hm.empty()) {
          continue;
        }
        auto it = hm.find(Ipv4Address(htonl(host & NetMask(len))));
        if (it != hm.end()) {
          match.first = Ipv4Prefix(it->first, static_cast<uint8_t>(len));
          match.second = it->second;
          return true;
        }
      }
      return false;
    }

    //! Replaces @c vec with every (prefix, value) of the table, sorted by
    //! prefix, ascending or descending.
    void SortByKey(std::vector<std::pair<Ipv4Prefix, _valueT>> & vec,
                   bool ascending) const
    {
      vec.clear();
      vec.resize(Size());
      size_t i = 0;
      for (int len = 0; len < k_numMaps; ++len) {
        for (const auto & entry : _hashMaps[len]) {
          vec[i].first = Ipv4Prefix(entry.first, static_cast<uint8_t>(len));
          vec[i].second = entry.second;
          ++i;
        }
      }
      if (! vec.empty()) {
        if (ascending) {
          std::sort(vec.begin(), vec.end(), [](const auto & a, const auto & b) {
            return a.first < b.first;
          });
        }
        else {
          std::sort(vec.begin(), vec.end(), [](const auto & a, const auto & b) {
            return a.first > b.first;
          });
        }
      }
    }

    //! Shrinks the table without changing any longest match: first merges
    //! sibling halves with equal values into their parent (cascading from
    //! /32 towards /0), then drops each entry of length 2 to 32 whose
    //! nearest containing entry of length 1 or more has an equal value.
    //! An entry whose nearest cover differs is kept, so its addresses keep
    //! their answer.
    void Coalesce()
    {
      MergeSiblings();
      RemoveCoveredSpecifics();
    }

    bool operator==(const Ipv4Routes & other) const
    {
      return _hashMaps == other._hashMaps;
    }

    bool operator!=(const Ipv4Routes & other) const
    {
      return ! (*this == other);
    }

  protected:
    std::vector<HashMap> _hashMaps;

  private:
    //! Lifts a stale eofbit for the lifetime of the guard, so that element
    //! operations that test good() still run, and sets it again afterwards.
    class EofGuard
    {
    public:
      explicit EofGuard(std::ios & s) : _s(s), _eof(s.eof())
      {
        if (_eof) {
          _s.clear(_s.rdstate() & ~std::ios_base::eofbit);
        }
      }
      ~EofGuard()
      {
        if (_eof) {
          _s.setstate(std::ios_base::eofbit);
        }
      }
      EofGuard(const EofGuard &) = delete;
      EofGuard & operator=(const EofGuard &) = delete;

    private:
      std::ios & _s;
      bool       _eof;
    };

    typedef PrefixMapsCodec<HashMap> Codec;

    //! Empties the table, then reads the form from @c h: the sum of the
    //! outcomes, or -1.  The maps read carry the hash map's default load
    //! factor; those not reached stay empty, so the table keeps 33 maps.
    template <typename M>
    int64_t ReadForm(typename M::InHandle h)
    {
      Clear();
      return Codec::template Read<M>(h, _hashMaps);
    }

    //! A byte total as an int result: -1 beyond what an int holds.
    static int IntResult(int64_t rc)
    {
      return (rc > 0 && rc <= INT_MAX) ? static_cast<int>(rc) : -1;
    }

    static uint32_t NetMask(int len)
    {
      return len ? (0xFFFFFFFFu << (32 - len)) : 0u;
    }

    void MergeSiblings()
    {
      for (int len = 32; len >= 1; --len) {
        HashMap & hm = _hashMaps[len];
        HashMap & parents = _hashMaps[len - 1];
        uint32_t  halfBit = 1u << (32 - len);
        for (auto it = hm.begin(); it != hm.end();) {
          uint32_t net = ntohl(it->first.Raw()) & NetMask(len);
          //  Only a lower half starts a merge.  The last prefix of a
          //  length is always an upper half, so it is never paired.
          if (net & halfBit) {
            ++it;
            continue;
          }
          auto sib = hm.find(Ipv4Address(htonl(net | halfBit)));
          if (sib == hm.end() || ! (sib->second == it->second)) {
            ++it;
            continue;
          }
          hm.erase(sib);
          parents[Ipv4Address(htonl(net))] = std::move(it->second);
          it = hm.erase(it);
        }
      }
    }

    void RemoveCoveredSpecifics()
    {
      //  An entry of length 1 has no cover to look for.
      for (int len = 32; len >= 2; --len) {
        HashMap & hm = _hashMaps[len];
        for (auto it = hm.begin(); it != hm.end();) {
          uint32_t net = ntohl(it->first.Raw());
          bool     covered = false;
          for (int l = len - 1; l >= 1; --l) {
            const HashMap & cover = _hashMaps[l];
            if (cover.empty()) {
              continue;
            }
            auto cit = cover.find(Ipv4Address(htonl(net & NetMask(l))));
            if (cit != cover.end()) {
              covered = (cit->second == it->second);
              break;
            }
          }
          if (covered) {
            it = hm.erase(it);
          }
          else {
            ++it;
          }
        }
      }
    }
  };

}  // namespace Vek

#endif  // VEK_IPV4ROUTES_H
