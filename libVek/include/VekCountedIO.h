//===========================================================================
// VekCountedIO.h
//===========================================================================
// Implementation detail of the serializers (VekStreamIO.h, VekFileIO.h,
// VekDescriptorIO.h, VekGZIO.h, VekBZ2IO.h): the counted sequences, pairs
// and tuples, written once for every medium.  Include a medium's header,
// not this one.
//
// A medium describes itself to Detail::CountedIO<M> with a traits class M:
//   InHandle, OutHandle, InResult, OutResult   handles and results of its
//                                              reads and writes
//   static constexpr int64_t k_maxTotal;       largest total a result holds
//   static constexpr bool k_tupleAttemptsAll;  every tuple element is tried
//   static bool Usable(handle);
//   static int64_t Read(InHandle, V &);        the medium's own form of V
//   static int64_t Write(OutHandle, const V &);  as an outcome: > 0 is
//                                              success, anything else failure
//   static InResult/OutResult Finish(handle, int64_t total);
//                                              the result for a total (one
//                                              that is not > 0 is a failure)
//   static OutResult Refuse(OutHandle);        a container too large for
//                                              its 32-bit count
// A count is checked like any element (its outcome > 0): every primitive
// gives its full width or fails.
//===========================================================================
#ifndef VEK_COUNTEDIO_H
#define VEK_COUNTEDIO_H

#include <cstdint>
#include <tuple>
#include <utility>

namespace Vek {

  namespace Detail {

    //! Result rules of the media that give byte counts (descriptor, gzip,
    //! bzip2): the total, or -1.
    template <typename HandleT, typename ResultT, int64_t MaxTotal>
    struct ByteCountedIO
    {
      typedef HandleT InHandle;
      typedef HandleT OutHandle;
      typedef ResultT InResult;
      typedef ResultT OutResult;

      static constexpr int64_t k_maxTotal = MaxTotal;

      static ResultT Finish(HandleT, int64_t total) { return (ResultT)total; }

      static ResultT Refuse(HandleT) { return -1; }
    };

    template <typename M>
    class CountedIO
    {
    public:
      typedef typename M::InHandle  InHandle;
      typedef typename M::OutHandle OutHandle;
      typedef typename M::InResult  InResult;
      typedef typename M::OutResult OutResult;

      //! first, then second (only if first was written).
      template <typename _firstT, typename _secondT>
      static OutResult WritePair(OutHandle                            h,
                                 const std::pair<_firstT, _secondT> & p)
      {
        int64_t r1 = M::Write(h, p.first);
        if (r1 <= 0) {
          return M::Finish(h, -1);
        }
        int64_t r2 = M::Write(h, p.second);
        if (r2 <= 0) {
          return M::Finish(h, -1);
        }
        return M::Finish(h, Total(r1 + r2));
      }

      template <typename T>
      static InResult ReadTuple(InHandle h, T & t)
      {
        return M::Finish(
          h, TupleTotal(t, [&h](auto & e) { return M::Read(h, e); }));
      }

      template <typename T>
      static OutResult WriteTuple(OutHandle h, const T & t)
      {
        return M::Finish(
          h, TupleTotal(t, [&h](const auto & e) { return M::Write(h, e); }));
      }

      template <typename _inputIteratorT>
      static OutResult Write(OutHandle h, _inputIteratorT first,
                             _inputIteratorT last)
      {
        return M::Finish(h, RangeTotal(h, first, last));
      }

      //! The elements appended to @c c until the first that fails.
      template <typename _containerT>
      static InResult ContainerRead(InHandle h, _containerT & c)
      {
        c.clear();
        return M::Finish(h, CountedTotal(h, [&h, &c]() -> int64_t {
                           typename _containerT::value_type val{};
                           int64_t                          r = M::Read(h, val);
                           if (r > 0) {
                             c.push_back(std::move(val));
                           }
                           return r;
                         }));
      }

      template <typename _containerT>
      static OutResult ContainerWrite(OutHandle h, const _containerT & c)
      {
        if (! M::Usable(h)) {
          return M::Finish(h, -1);
        }
        if (c.size() > UINT32_MAX) {
          return M::Refuse(h);
        }
        uint32_t count = (uint32_t)c.size();
        if (M::Write(h, count) <= 0) {
          return M::Finish(h, -1);
        }
        if (count == 0) {
          return M::Finish(h, 4);
        }
        int64_t r = RangeTotal(h, c.begin(), c.end());
        return M::Finish(h, (r < 0) ? -1 : Total(4 + r));
      }

      //! Key, then value; the map's unique insertion keeps the first of
      //! equal keys.  The entries inserted until the first that fails.
      template <typename _containerT>
      static InResult PairAssocContRead(InHandle h, _containerT & m)
      {
        if (! m.empty()) {
          m.clear();
        }
        return M::Finish(h, CountedTotal(h, [&h, &m]() -> int64_t {
                           typename _containerT::key_type key{};
                           int64_t                        rk = M::Read(h, key);
                           if (rk <= 0) {
                             return -1;
                           }
                           typename _containerT::mapped_type val{};
                           int64_t rv = M::Read(h, val);
                           if (rv <= 0) {
                             return -1;
                           }
                           m.emplace(std::move(key), std::move(val));
                           return rk + rv;
                         }));
      }

    private:
      //  A total, or -1 when the medium's result cannot hold it.
      static int64_t Total(int64_t sum)
      {
        return (sum > M::k_maxTotal) ? -1 : sum;
      }

      //  The sum of the element outcomes, or -1 at the first that fails.
      template <typename _inputIteratorT>
      static int64_t RangeTotal(OutHandle h, _inputIteratorT first,
                                _inputIteratorT last)
      {
        int64_t sum = 0;
        for (; first != last; ++first) {
          int64_t r = M::Write(h, *first);
          if (r <= 0) {
            return -1;
          }
          sum = Total(sum + r);
          if (sum < 0) {
            return -1;
          }
        }
        return sum;
      }

      //  The count, then as many elements through readOne: 4 plus their
      //  outcomes, or -1 at the first that fails.
      template <typename _readOneT>
      static int64_t CountedTotal(InHandle h, _readOneT readOne)
      {
        if (! M::Usable(h)) {
          return -1;
        }
        uint32_t count = 0;
        if (M::Read(h, count) <= 0) {
          return -1;
        }
        int64_t sum = 4;
        for (uint32_t i = 0; i < count; ++i) {
          int64_t r = readOne();
          if (r <= 0) {
            return -1;
          }
          sum += r;
        }
        return Total(sum);
      }

      //  Elements in order.  Unless the medium tries every element, the
      //  first failure ends the tuple with that element's own outcome
      //  (the first element) or -1 (a later one); otherwise a failure
      //  gives -1 after the rest were tried.
      template <typename T, typename _opT>
      static int64_t TupleTotal(T & t, _opT op)
      {
        int64_t sum = 0;
        int64_t failure = 1;
        bool    first = true;
        auto    step = [&](auto & e) {
          if (failure <= 0 && ! M::k_tupleAttemptsAll) {
            return;
          }
          int64_t r = op(e);
          if (r > 0) {
            sum += r;
          }
          else if (failure > 0) {
            failure = (first && ! M::k_tupleAttemptsAll) ? r : -1;
          }
          first = false;
        };
        std::apply([&step](auto &... e) { (step(e), ...); }, t);
        return (failure <= 0) ? failure : Total(sum);
      }
    };

  }  // namespace Detail

}  // namespace Vek

#endif  // VEK_COUNTEDIO_H
