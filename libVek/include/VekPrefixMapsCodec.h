//===========================================================================
// VekPrefixMapsCodec.h
//===========================================================================
// The serialized form of a prefix table kept as one map per mask length,
// written once for every map type (hash or ordered) and every medium:
//
//   map count      uint32_t, always 33
//   33 records     mask length 0 first; each the entry count (uint32_t),
//                  then per entry the network address (4 bytes) and the
//                  value in its own form, in the map's iteration order
//
// A medium is a traits class M, as the counted forms of the serializers
// see it (VekStreamIO::Medium, VekFileIO::Medium, ...):
//   InHandle, OutHandle                    the handles of reads and writes
//   static bool Usable(handle);
//   static int64_t Read(InHandle, V &);    the medium's form of V, as an
//   static int64_t Write(OutHandle, const V &);  outcome: > 0 is success
// Outcomes are byte counts on the media that count bytes; the codec sums
// them and leaves the medium's own result to the table.  A value read that
// succeeds replaces the whole value (reads may reuse the values they
// replace).
//===========================================================================
#ifndef VEK_PREFIXMAPSCODEC_H
#define VEK_PREFIXMAPSCODEC_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "VekIOUtils.h"

namespace Vek {

  template <typename _mapT>
  class PrefixMapsCodec
  {
  public:
    typedef std::vector<_mapT>          Maps;
    typedef typename _mapT::key_type    Key;
    typedef typename _mapT::mapped_type Value;
    typedef typename _mapT::node_type   Node;

    static constexpr uint32_t k_numMaps = 33;

    PrefixMapsCodec() = delete;

    //! The entries a read replaces.  Their nodes serve the entries read;
    //! what is left is freed with the Spare, so an owner that declares it
    //! before taking its lock frees the old entries after releasing it.
    class Spare
    {
    public:
      Spare() : _maps(k_numMaps), _next(0) {}

      Spare(const Spare &) = delete;
      Spare & operator=(const Spare &) = delete;

      //! Takes the entries of @c maps, leaving it 33 empty maps.
      void Adopt(Maps & maps)
      {
        _maps.swap(maps);
        _next = 0;
      }

      //! A node to reuse, or an empty handle when none is left.
      Node Take()
      {
        if (! _held.empty()) {
          return std::move(_held);
        }
        while (_next < _maps.size() && _maps[_next].empty()) {
          ++_next;
        }
        if (_next == _maps.size()) {
          return Node();
        }
        Node node = _maps[_next].extract(_maps[_next].begin());
        if (! _maps[_next].empty()) {
          Prefetch(*_maps[_next].begin());
        }
        return node;
      }

      //! Gives back a node that was not inserted.
      void Give(Node && node) { _held = std::move(node); }

    private:
      Maps   _maps;
      size_t _next;
      Node   _held;
    };

    //! Reads the form into @c maps, which holds 33 empty maps.  Each
    //! record is read into a fresh map that replaces its map only when the
    //! record is complete, so after a failure the records read before it
    //! stay and the others are empty.  An address repeated within a record
    //! keeps its first value; the later one still counts.  The sum of the
    //! outcomes, or -1.
    template <typename M>
    static int64_t Read(typename M::InHandle h, Maps & maps,
                        Spare * spare = nullptr)
    {
      assert(maps.size() == k_numMaps);
      if (! M::Usable(h)) {
        return -1;
      }
      uint32_t count = 0;
      int64_t  total = M::Read(h, count);
      if (total <= 0 || count != k_numMaps) {
        return -1;
      }
      Value scratch{};
      for (_mapT & target : maps) {
        uint32_t entries = 0;
        int64_t  r = M::Read(h, entries);
        if (r <= 0) {
          return -1;
        }
        total += r;
        _mapT m;
        for (uint32_t i = 0; i < entries; ++i) {
          if ((r = ReadEntry<M>(h, m, spare, scratch)) <= 0) {
            return -1;
          }
          total += r;
        }
        target.swap(m);
      }
      return total;
    }

    //! Writes the form; stops at the first part that fails.  The sum of
    //! the outcomes, or -1.
    template <typename M>
    static int64_t Write(typename M::OutHandle h, const Maps & maps)
    {
      if (! M::Usable(h)) {
        return -1;
      }
      int64_t total = M::Write(h, (uint32_t)maps.size());
      if (total <= 0) {
        return -1;
      }
      for (const _mapT & m : maps) {
        if (m.size() > UINT32_MAX) {
          return -1;
        }
        int64_t r = M::Write(h, (uint32_t)m.size());
        if (r <= 0) {
          return -1;
        }
        total += r;
        for (auto it = m.begin(); it != m.end();) {
          //  The walk waits on memory; the next entry is fetched while
          //  this one is written.
          auto next = std::next(it);
          if (next != m.end()) {
            Prefetch(*next);
          }
          if ((r = M::Write(h, it->first)) <= 0) {
            return -1;
          }
          total += r;
          if ((r = M::Write(h, it->second)) <= 0) {
            return -1;
          }
          total += r;
          it = next;
        }
      }
      return total;
    }

    //! Bytes that a write emits, in 32-bit arithmetic.
    static uint32_t Length(const Maps & maps)
    {
      uint32_t rc = 4;
      for (const _mapT & m : maps) {
        rc += 4;
        for (const auto & e : m) {
          rc += IOUtils::StreamedLength(e.first) +
                IOUtils::StreamedLength(e.second);
        }
      }
      return rc;
    }

  private:
    //! Asks for the cache lines of @c e ahead of their use.
    template <typename _entryT>
    static void Prefetch(const _entryT & e)
    {
      const char * p = reinterpret_cast<const char *>(&e);
      for (size_t at = 0; at < sizeof(e); at += 64) {
        __builtin_prefetch(p + at);
      }
    }

    //! One entry into @c m, in a spare node when there is one, else
    //! through @c scratch.  A value read that succeeds replaces the whole
    //! value, so neither needs resetting first.
    template <typename M>
    static int64_t ReadEntry(typename M::InHandle h, _mapT & m, Spare * spare,
                             Value & scratch)
    {
      Key     key{};
      int64_t rk = M::Read(h, key);
      if (rk <= 0) {
        return -1;
      }
      Node node;
      if (spare) {
        node = spare->Take();
      }
      if (node) {
        int64_t rv = M::Read(h, node.mapped());
        if (rv > 0) {
          node.key() = std::move(key);
          m.insert(m.end(), std::move(node));
        }
        if (node) {
          spare->Give(std::move(node));
        }
        return (rv > 0) ? rk + rv : -1;
      }
      int64_t rv = M::Read(h, scratch);
      if (rv <= 0) {
        return -1;
      }
      m.emplace_hint(m.end(), std::move(key), std::move(scratch));
      return rk + rv;
    }
  };

}  // namespace Vek

#endif  // VEK_PREFIXMAPSCODEC_H
