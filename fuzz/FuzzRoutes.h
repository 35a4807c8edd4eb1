//===========================================================================
// FuzzRoutes.h
//===========================================================================
//  The three routing table instances of the system, with a look at the
//  map count, for the routing table fuzz targets.
#ifndef FUZZROUTES_H
#define FUZZROUTES_H

#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VekIpv4Routes.h"

namespace Fuzz {

  template <typename _valueT>
  class RoutesProbe : public Vek::Ipv4Routes<_valueT>
  {
  public:
    size_t Maps() const { return this->_hashMaps.size(); }

    //  Every prefix a listing gives has a length of 0 to 32.
    void CheckInvariants() const
    {
      FUZZ_CHECK(Maps() == 33);
      std::vector<std::pair<Vek::Ipv4Prefix, _valueT>> entries;
      this->SortByKey(entries, true);
      FUZZ_CHECK(entries.size() == this->Size());
      for (const auto & e : entries) {
        FUZZ_CHECK(e.first.MaskLength() <= 32);
      }
    }

    //  The stream form of the table; its length is StreamedLength().
    std::string Bytes() const
    {
      std::ostringstream os;
      this->Write(os);
      FUZZ_CHECK(! os.fail());
      std::string rc = os.str();
      FUZZ_CHECK(rc.size() == this->StreamedLength());
      return rc;
    }

    //  Reads @c bytes from a stream; true on success.
    bool FromBytes(const std::string & bytes)
    {
      std::istringstream is(bytes);
      this->Read(is);
      CheckInvariants();
      return ! is.fail();
    }
  };

  //  Calls @c body with an empty RoutesProbe of the instance that @c pick
  //  selects: strings, unsigned ints or string vectors.
  template <typename _bodyT>
  void WithInstance(uint8_t pick, _bodyT body)
  {
    switch (pick % 3) {
    case 0: {
      RoutesProbe<std::string> t;
      body(t);
      break;
    }
    case 1: {
      RoutesProbe<unsigned int> t;
      body(t);
      break;
    }
    default: {
      RoutesProbe<std::vector<std::string>> t;
      body(t);
      break;
    }
    }
  }

}  // namespace Fuzz

#endif  // FUZZROUTES_H
