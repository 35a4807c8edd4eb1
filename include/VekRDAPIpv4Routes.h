//===========================================================================
// VekRDAPIpv4Routes.h
//===========================================================================
#ifndef VEK_RDAPIPV4ROUTES_H
#define VEK_RDAPIPV4ROUTES_H

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <map>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <bzlib.h>
#include <zlib.h>

#include "VekBZ2IO.h"
#include "VekBZ2Readable.h"
#include "VekBZ2Writable.h"
#include "VekDescriptorIO.h"
#include "VekFileIO.h"
#include "VekGZIO.h"
#include "VekGZReadable.h"
#include "VekGZWritable.h"
#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekPrefixMapsCodec.h"
#include "VekReadable.h"
#include "VekStreamIO.h"
#include "VekWritable.h"

namespace Vek {

  namespace RDAP {

    //! A table from IPv4 prefix to @c _valueT: one ordered map per mask
    //! length (0 to 32), keyed by network address, under one
    //! reader-writer mutex.  Lookups, listings, writes and length
    //! computations share the mutex; changes and reads from a medium hold
    //! it exclusively.  Every operation takes it once and hands out copies
    //! only.
    //!
    //! Serialized form, the same on all five media: the map count 33
    //! (uint32_t), then for mask length 0 to 32 the entry count (uint32_t)
    //! followed by each entry's 4-byte address and its value, in ascending
    //! address order.
    template <typename _valueT>
    class Ipv4Routes : public Vek::Readable,
                       public Vek::Writable,
                       public Vek::GZReadable,
                       public Vek::GZWritable,
                       public Vek::BZ2Readable,
                       public Vek::BZ2Writable
    {
    public:
      Ipv4Routes() : _maps(33) {}

      Ipv4Routes(const Ipv4Routes &) = delete;
      Ipv4Routes & operator=(const Ipv4Routes &) = delete;

      virtual ~Ipv4Routes() {}

      //-------------------------------------------------------------------
      // Serialization, in the interfaces' slot order.
      //-------------------------------------------------------------------
      //! Empties the table, then reads it.  Bytes read, or -1.
      ssize_t Read(int fd) override
      {
        int64_t n = ReadForm<Vek::DescriptorIO::Medium>(fd);
        return (n < 0) ? -1 : (ssize_t)n;
      }

      //! Length of the serialized form in bytes.
      uint32_t StreamedLength() const override
      {
        std::shared_lock<std::shared_mutex> lck(_mtx);
        return Codec::Length(_maps);
      }

      //! Empties the table, then reads it; the result shows in the
      //! stream's state (a map count other than 33 sets failbit).  A
      //! stream that has failed already is not read and keeps its state.
      std::istream & Read(std::istream & is) override
      {
        if (is.fail()) {
          Clear();
          return is;
        }
        if (ReadForm<Vek::StreamIO::Medium>(is) < 0) {
          is.setstate(std::ios_base::failbit);
        }
        return is;
      }

      std::ostream & Write(std::ostream & os) const override
      {
        WriteForm<Vek::StreamIO::Medium>(os);
        return os;
      }

      //! Empties the table, then reads it.  1 on success, 0 on failure.
      size_t Read(FILE * f) override
      {
        return (ReadForm<Vek::FileIO::Medium>(f) < 0) ? 0 : 1;
      }

      //! 1 on success, 0 on failure.
      size_t Write(FILE * f) const override
      {
        return (WriteForm<Vek::FileIO::Medium>(f) < 0) ? 0 : 1;
      }

      //! Bytes written (StreamedLength()), or -1.
      ssize_t Write(int fd) const override
      {
        int64_t n = WriteForm<Vek::DescriptorIO::Medium>(fd);
        return (n < 0) ? -1 : (ssize_t)n;
      }

      //! Empties the table, then reads it.  Uncompressed bytes read, or -1.
      int Read(gzFile gzf) override
      {
        return IntResult(ReadForm<Vek::GZIO::Medium>(gzf));
      }

      int Write(gzFile gzf) const override
      {
        return IntResult(WriteForm<Vek::GZIO::Medium>(gzf));
      }

      int BZRead(BZFILE * bzf) override
      {
        return IntResult(ReadForm<Vek::BZ2IO::Medium>(bzf));
      }

      int BZWrite(BZFILE * bzf) const override
      {
        return IntResult(WriteForm<Vek::BZ2IO::Medium>(bzf));
      }

      //-------------------------------------------------------------------
      // In-memory operations.
      //-------------------------------------------------------------------
      //! Stores a copy of @c value under @c prefix unless the prefix is
      //! already present (never overwrites).  True when stored.
      bool Add(const Ipv4Prefix & prefix, const _valueT & value)
      {
        uint8_t len = prefix.MaskLength();
        if (len > 32) {
          return false;
        }
        std::unique_lock<std::shared_mutex> lck(_mtx);
        return _maps[len].emplace(prefix.Network(), value).second;
      }

      //! Exact-prefix lookup.  On a hit @c match becomes a copy of the
      //! stored value; on a miss it is left alone.
      bool Find(const Ipv4Prefix & prefix, _valueT & match) const
      {
        uint8_t len = prefix.MaskLength();
        if (len > 32) {
          return false;
        }
        std::shared_lock<std::shared_mutex> lck(_mtx);
        auto it = _maps[len].find(prefix.Network());
        if (it == _maps[len].end()) {
          return false;
        }
        match = it->second;
        return true;
      }

      //! Removes exactly @c prefix.  True when it was present.
      bool Delete(const Ipv4Prefix & prefix)
      {
        uint8_t len = prefix.MaskLength();
        if (len > 32) {
          return false;
        }
        std::unique_lock<std::shared_mutex> lck(_mtx);
        return (_maps[len].erase(prefix.Network()) > 0);
      }

      //! Replaces @c target with every entry as (prefix, copy of value),
      //! ordered by network and then mask length, ascending or
      //! descending.  Keys read with host bits set are listed masked.
      void SortByKey(std::vector<std::pair<Ipv4Prefix, _valueT>> & target,
                     bool ascending) const
      {
        target.clear();
        std::shared_lock<std::shared_mutex> lck(_mtx);
        size_t                              count = 0;
        for (const auto & m : _maps) {
          count += m.size();
        }
        if (count == 0) {
          return;
        }
        //  Order small (prefix, pointer) pairs, then copy each value once.
        std::vector<std::pair<Ipv4Prefix, const _valueT *>> order;
        order.reserve(count);
        for (uint8_t len = 0; len <= 32; ++len) {
          for (const auto & e : _maps[len]) {
            order.emplace_back(Ipv4Prefix(e.first, len), &e.second);
          }
        }
        if (ascending) {
          std::stable_sort(order.begin(), order.end(), KeyLess());
        }
        else {
          std::stable_sort(order.begin(), order.end(), KeyGreater());
        }
        target.reserve(count);
        for (const auto & o : order) {
          target.emplace_back(o.first, *o.second);
        }
      }

      //! Empties all 33 maps.
      void Clear()
      {
        std::unique_lock<std::shared_mutex> lck(_mtx);
        for (auto & m : _maps) {
          m.clear();
        }
      }

      //! Number of entries in all maps.
      uint32_t Size() const
      {
        std::shared_lock<std::shared_mutex> lck(_mtx);
        uint32_t                            rc = 0;
        for (const auto & m : _maps) {
          rc += (uint32_t)m.size();
        }
        return rc;
      }

    protected:
      typedef std::map<Ipv4Address, _valueT> Map;

      std::vector<Map>          _maps;
      mutable std::shared_mutex _mtx;

      typedef Vek::PrefixMapsCodec<Map> Codec;

      //! Empties the table, then reads the form from @c h of medium M
      //! under the exclusive lock: the bytes read, or -1.  The entries
      //! emptied out lend their nodes to those read; the rest are freed
      //! once the lock is released.
      template <typename M>
      int64_t ReadForm(typename M::InHandle h)
      {
        typename Codec::Spare               spare;
        std::unique_lock<std::shared_mutex> lck(_mtx);
        spare.Adopt(_maps);
        return Codec::template Read<M>(h, _maps, &spare);
      }

      //! Writes the form to @c h of medium M under the shared lock: the
      //! bytes written, or -1.
      template <typename M>
      int64_t WriteForm(typename M::OutHandle h) const
      {
        std::shared_lock<std::shared_mutex> lck(_mtx);
        return Codec::template Write<M>(h, _maps);
      }

    private:
      //! Orders pairs by prefix only.
      struct KeyGreater
      {
        template <typename _pairT>
        bool operator()(const _pairT & a, const _pairT & b) const
        {
          return a.first > b.first;
        }
      };

      struct KeyLess
      {
        template <typename _pairT>
        bool operator()(const _pairT & a, const _pairT & b) const
        {
          return a.first < b.first;
        }
      };

      //! A byte count as an int result; sums beyond INT_MAX stay positive.
      static int IntResult(int64_t n)
      {
        if (n < 0) {
          return -1;
        }
        return (n > INT_MAX) ? INT_MAX : (int)n;
      }
    };

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPIPV4ROUTES_H
