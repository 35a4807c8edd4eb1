//===========================================================================
// VekRDAPIpv4Routes.h
//===========================================================================
#ifndef _VekRDAPIpv4Routes_h_
#define _VekRDAPIpv4Routes_h_

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <iterator>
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
    class Ipv4Routes
      : public Vek::Readable, public Vek::Writable,
        public Vek::GZReadable, public Vek::GZWritable,
        public Vek::BZ2Readable, public Vek::BZ2Writable
    {
    public:
      Ipv4Routes()
        : _maps(33)
      { }

      Ipv4Routes(const Ipv4Routes &) = delete;
      Ipv4Routes & operator = (const Ipv4Routes &) = delete;

      virtual ~Ipv4Routes()
      { }

      //-------------------------------------------------------------------
      // Serialization, in the interfaces' slot order.
      //-------------------------------------------------------------------
      //! Empties the table, then reads it.  Bytes read, or -1.
      ssize_t Read(int fd) override
      {
        FdIn  m { fd };
        int64_t  n = ReadMaps(m);
        return (n < 0) ? -1 : (ssize_t)n;
      }

      //! Length of the serialized form in bytes.
      uint32_t StreamedLength() const override
      {
        std::shared_lock<std::shared_mutex>  lck(_mtx);
        uint32_t  rc = 4;
        for (const auto & m : _maps) {
          rc += 4;
          for (const auto & e : m) {
            rc += e.first.StreamedLength() + e.second.StreamedLength();
          }
        }
        return rc;
      }

      //! Empties the table, then reads it; the result shows in the
      //! stream's state (a map count other than 33 sets failbit).
      std::istream & Read(std::istream & is) override
      {
        StreamIn  m { is };
        ReadMaps(m);
        return is;
      }

      std::ostream & Write(std::ostream & os) const override
      {
        StreamOut  m { os };
        WriteMaps(m);
        return os;
      }

      //! Empties the table, then reads it.  1 on success, 0 on failure.
      size_t Read(FILE *f) override
      {
        FileIn  m { f };
        return (ReadMaps(m) < 0) ? 0 : 1;
      }

      //! 1 on success, 0 on failure.
      size_t Write(FILE *f) const override
      {
        FileOut  m { f };
        return (WriteMaps(m) < 0) ? 0 : 1;
      }

      //! Bytes written (StreamedLength()), or -1.
      ssize_t Write(int fd) const override
      {
        FdOut  m { fd };
        int64_t  n = WriteMaps(m);
        return (n < 0) ? -1 : (ssize_t)n;
      }

      //! Empties the table, then reads it.  Uncompressed bytes read, or -1.
      int Read(gzFile gzf) override
      {
        GZIn  m { gzf };
        return IntResult(ReadMaps(m));
      }

      int Write(gzFile gzf) const override
      {
        GZOut  m { gzf };
        return IntResult(WriteMaps(m));
      }

      int BZRead(BZFILE *bzf) override
      {
        BZIn  m { bzf };
        return IntResult(ReadMaps(m));
      }

      int BZWrite(BZFILE *bzf) const override
      {
        BZOut  m { bzf };
        return IntResult(WriteMaps(m));
      }

      //-------------------------------------------------------------------
      // In-memory operations.
      //-------------------------------------------------------------------
      //! Stores a copy of @c value under @c prefix unless the prefix is
      //! already present (never overwrites).  True when stored.
      bool Add(const Ipv4Prefix & prefix, const _valueT & value)
      {
        uint8_t  len = prefix.MaskLength();
        if (len > 32) {
          return false;
        }
        std::unique_lock<std::shared_mutex>  lck(_mtx);
        return _maps[len].emplace(prefix.Network(), value).second;
      }

      //! Exact-prefix lookup.  On a hit @c match becomes a copy of the
      //! stored value; on a miss it is left alone.
      bool Find(const Ipv4Prefix & prefix, _valueT & match) const
      {
        uint8_t  len = prefix.MaskLength();
        if (len > 32) {
          return false;
        }
        std::shared_lock<std::shared_mutex>  lck(_mtx);
        auto  it = _maps[len].find(prefix.Network());
        if (it == _maps[len].end()) {
          return false;
        }
        match = it->second;
        return true;
      }

      //! Removes exactly @c prefix.  True when it was present.
      bool Delete(const Ipv4Prefix & prefix)
      {
        uint8_t  len = prefix.MaskLength();
        if (len > 32) {
          return false;
        }
        std::unique_lock<std::shared_mutex>  lck(_mtx);
        return (_maps[len].erase(prefix.Network()) > 0);
      }

      //! Replaces @c target with every entry as (prefix, copy of value),
      //! ordered by network and then mask length, ascending or
      //! descending.  Keys read with host bits set are listed masked.
      void SortByKey(std::vector<std::pair<Ipv4Prefix,_valueT>> & target,
                     bool ascending) const
      {
        target.clear();
        std::shared_lock<std::shared_mutex>  lck(_mtx);
        size_t  count = 0;
        for (const auto & m : _maps) {
          count += m.size();
        }
        if (count == 0) {
          return;
        }
        //  Order small (prefix, pointer) pairs, then copy each value once.
        std::vector<std::pair<Ipv4Prefix,const _valueT *>>  order;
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
        std::unique_lock<std::shared_mutex>  lck(_mtx);
        for (auto & m : _maps) {
          m.clear();
        }
      }

      //! Number of entries in all maps.
      uint32_t Size() const
      {
        std::shared_lock<std::shared_mutex>  lck(_mtx);
        uint32_t  rc = 0;
        for (const auto & m : _maps) {
          rc += (uint32_t)m.size();
        }
        return rc;
      }

    protected:
      typedef std::map<Ipv4Address,_valueT>  Map;

      std::vector<Map>           _maps;
      mutable std::shared_mutex  _mtx;

      //! The entries a read has emptied the table of.  A medium may reuse
      //! their nodes for the entries it reads; the rest are freed once the
      //! read has released the lock.
      class Spare
      {
      public:
        Spare()
          : _maps(33), _next(0)
        { }

        //! Takes the table's entries, leaving it 33 empty maps.
        void Adopt(std::vector<Map> & maps)
        { _maps.swap(maps); }

        //! A node to reuse, or an empty handle when none is left.
        typename Map::node_type Take()
        {
          if (! _held.empty()) {
            return std::move(_held);
          }
          while (_next < _maps.size() && _maps[_next].empty()) {
            ++_next;
          }
          if (_next == _maps.size()) {
            return typename Map::node_type();
          }
          typename Map::node_type  node =
            _maps[_next].extract(_maps[_next].begin());
          if (! _maps[_next].empty()) {
            Prefetch(*_maps[_next].begin());
          }
          return node;
        }

        //! Gives back a node that was not inserted.
        void Give(typename Map::node_type && node)
        { _held = std::move(node); }

      private:
        std::vector<Map>         _maps;
        size_t                   _next;
        typename Map::node_type  _held;
      };

      //! Empties the table, then reads the form map by map, each record
      //! into a fresh map that replaces the table's map only when the
      //! record is complete.  Duplicate addresses keep the first value.
      //! Returns the bytes read, or -1.
      //!
      //! The medium @c in provides Usable(), Count(uint32_t&), BadCount()
      //! and Entry(Map&, Spare&), which reads one entry, inserts it at the
      //! end of the map unless the address is present, and returns its
      //! bytes or -1.
      template <typename _inT>
      int64_t ReadMaps(_inT & in)
      {
        Spare  spare;
        std::unique_lock<std::shared_mutex>  lck(_mtx);
        spare.Adopt(_maps);
        if (! in.Usable()) {
          return -1;
        }
        uint32_t  mapCount = 0;
        int64_t   total = in.Count(mapCount);
        if (total < 0) {
          return -1;
        }
        if (mapCount != 33) {
          in.BadCount();
          return -1;
        }
        for (uint8_t len = 0; len <= 32; ++len) {
          uint32_t  entries = 0;
          int64_t   r = in.Count(entries);
          if (r < 0) {
            return -1;
          }
          total += r;
          Map  m;
          for (uint32_t i = 0; i < entries; ++i) {
            if ((r = in.Entry(m, spare)) < 0) {
              return -1;
            }
            total += r;
          }
          _maps[len].swap(m);
        }
        return total;
      }

      //! Writes the form; stops at the first part that fails.  Returns the
      //! bytes written, or -1.  The medium @c out provides Usable(),
      //! Count(uint32_t), Address(const Ipv4Address&) and
      //! Value(const _valueT&), each returning its bytes or -1.
      template <typename _outT>
      int64_t WriteMaps(_outT & out) const
      {
        std::shared_lock<std::shared_mutex>  lck(_mtx);
        if (! out.Usable()) {
          return -1;
        }
        int64_t  total = out.Count(33);
        if (total < 0) {
          return -1;
        }
        for (const auto & m : _maps) {
          int64_t  r = out.Count((uint32_t)m.size());
          if (r < 0) {
            return -1;
          }
          total += r;
          for (auto it = m.begin(); it != m.end(); ) {
            //  The walk waits on memory; the next entry is fetched while
            //  this one is written.
            auto  next = std::next(it);
            if (next != m.end()) {
              Prefetch(*next);
            }
            if ((r = out.Address(it->first)) < 0) {
              return -1;
            }
            total += r;
            if ((r = out.Value(it->second)) < 0) {
              return -1;
            }
            total += r;
            it = next;
          }
        }
        return total;
      }

    private:
      //! Orders pairs by prefix only.
      struct KeyGreater
      {
        template <typename _pairT>
        bool operator () (const _pairT & a, const _pairT & b) const
        { return a.first > b.first; }
      };

      struct KeyLess
      {
        template <typename _pairT>
        bool operator () (const _pairT & a, const _pairT & b) const
        { return a.first < b.first; }
      };

      //-------------------------------------------------------------------
      // One adaptor per medium and direction.  Each step returns the
      // bytes it moved, or -1; a count must move all 4 bytes.
      //-------------------------------------------------------------------
      struct FdIn
      {
        int  fd;
        bool Usable() const  { return fd >= 0; }
        int64_t Count(uint32_t & n)
        { return (Vek::DescriptorIO::Read(fd, n) == 4) ? 4 : -1; }
        int64_t Address(Ipv4Address & a)
        { return (a.Read(fd) == 4) ? 4 : -1; }
        int64_t Value(_valueT & v)
        { ssize_t  r = v.Read(fd); return (r > 0) ? r : -1; }
        int64_t Entry(Map & m, Spare &)  { return FieldEntry(*this, m); }
        void BadCount()  { }
      };

      struct FdOut
      {
        int  fd;
        bool Usable() const  { return fd >= 0; }
        int64_t Count(uint32_t n)
        { return (Vek::DescriptorIO::Write(fd, n) == 4) ? 4 : -1; }
        int64_t Address(const Ipv4Address & a)
        { return (a.Write(fd) == 4) ? 4 : -1; }
        int64_t Value(const _valueT & v)
        { ssize_t  r = v.Write(fd); return (r > 0) ? r : -1; }
      };

      struct FileIn
      {
        FILE  *f;
        bool Usable() const  { return f != nullptr; }
        int64_t Count(uint32_t & n)
        { return (Vek::FileIO::Read(f, n) != 0) ? 4 : -1; }
        int64_t Address(Ipv4Address & a)
        { return (a.Read(f) != 0) ? 4 : -1; }
        int64_t Value(_valueT & v)
        { return (v.Read(f) != 0) ? 1 : -1; }
        int64_t Entry(Map & m, Spare &)  { return FieldEntry(*this, m); }
        void BadCount()  { }
      };

      struct FileOut
      {
        FILE  *f;
        bool Usable() const  { return f != nullptr; }
        int64_t Count(uint32_t n)
        { return (Vek::FileIO::Write(f, n) != 0) ? 4 : -1; }
        int64_t Address(const Ipv4Address & a)
        { return (a.Write(f) != 0) ? 4 : -1; }
        int64_t Value(const _valueT & v)
        { return (v.Write(f) != 0) ? 1 : -1; }
      };

      struct StreamIn
      {
        std::istream  &is;
        bool Usable() const  { return ! is.fail(); }
        int64_t Count(uint32_t & n)
        { Vek::StreamIO::Read(is, n); return is.fail() ? -1 : 4; }
        int64_t Address(Ipv4Address & a)
        { a.Read(is); return is.fail() ? -1 : 4; }
        int64_t Value(_valueT & v)
        { v.Read(is); return is.fail() ? -1 : 1; }
        int64_t Entry(Map & m, Spare &)  { return FieldEntry(*this, m); }
        void BadCount()  { is.setstate(std::ios_base::failbit); }
      };

      struct StreamOut
      {
        std::ostream  &os;
        bool Usable() const  { return ! os.fail(); }
        int64_t Count(uint32_t n)
        { Vek::StreamIO::Write(os, n); return os.fail() ? -1 : 4; }
        int64_t Address(const Ipv4Address & a)
        { a.Write(os); return os.fail() ? -1 : 4; }
        int64_t Value(const _valueT & v)
        { v.Write(os); return os.fail() ? -1 : 1; }
      };

      struct GZIn
      {
        gzFile  gzf;
        bool Usable() const  { return gzf != nullptr; }
        int64_t Count(uint32_t & n)
        { return (Vek::GZIO::Read(gzf, n) == 4) ? 4 : -1; }
        int64_t Address(Ipv4Address & a)
        { return (a.Read(gzf) == 4) ? 4 : -1; }
        int64_t Value(_valueT & v)
        { int  r = v.Read(gzf); return (r > 0) ? r : -1; }
        int64_t Entry(Map & m, Spare &)  { return FieldEntry(*this, m); }
        void BadCount()  { }
      };

      struct GZOut
      {
        gzFile  gzf;
        bool Usable() const  { return gzf != nullptr; }
        int64_t Count(uint32_t n)
        { return (Vek::GZIO::Write(gzf, n) == 4) ? 4 : -1; }
        int64_t Address(const Ipv4Address & a)
        { return (a.Write(gzf) == 4) ? 4 : -1; }
        int64_t Value(const _valueT & v)
        { int  r = v.Write(gzf); return (r > 0) ? r : -1; }
      };

      struct BZIn
      {
        BZFILE  *bzf;
        bool Usable() const  { return bzf != nullptr; }
        int64_t Count(uint32_t & n)
        { return (Vek::BZ2IO::BZRead(bzf, n) == 4) ? 4 : -1; }
        int64_t Address(Ipv4Address & a)
        { return (a.BZRead(bzf) == 4) ? 4 : -1; }
        int64_t Value(_valueT & v)
        { int  r = v.BZRead(bzf); return (r > 0) ? r : -1; }
        int64_t Entry(Map & m, Spare &)  { return FieldEntry(*this, m); }
        void BadCount()  { }
      };

      struct BZOut
      {
        BZFILE  *bzf;
        bool Usable() const  { return bzf != nullptr; }
        int64_t Count(uint32_t n)
        { return (Vek::BZ2IO::BZWrite(bzf, n) == 4) ? 4 : -1; }
        int64_t Address(const Ipv4Address & a)
        { return (a.BZWrite(bzf) == 4) ? 4 : -1; }
        int64_t Value(const _valueT & v)
        { int  r = v.BZWrite(bzf); return (r > 0) ? r : -1; }
      };

      //! A byte count as an int result; sums beyond INT_MAX stay positive.
      static int IntResult(int64_t n)
      {
        if (n < 0) {
          return -1;
        }
        return (n > INT_MAX) ? INT_MAX : (int)n;
      }

      //! Asks for the cache lines of @c e ahead of their use.
      template <typename _entryT>
      static void Prefetch(const _entryT & e)
      {
        const char  *p = reinterpret_cast<const char *>(&e);
        for (size_t at = 0; at < sizeof(e); at += 64) {
          __builtin_prefetch(p + at);
        }
      }

      //! One entry of a medium read field by field into a fresh value.
      template <typename _inT>
      static int64_t FieldEntry(_inT & in, Map & m)
      {
        Ipv4Address  addr;
        int64_t      a = in.Address(addr);
        if (a < 0) {
          return -1;
        }
        _valueT  value;
        int64_t  v = in.Value(value);
        if (v < 0) {
          return -1;
        }
        m.emplace_hint(m.end(), addr, std::move(value));
        return a + v;
      }
    };

  }  // namespace RDAP

}  // namespace Vek

#endif  // _VekRDAPIpv4Routes_h_
