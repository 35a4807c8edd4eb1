//===========================================================================
// VekCountryCode.cc
//===========================================================================
#include <cstring>

#include "VekIO.h"
#include "VekCountryCode.h"

namespace Vek {

  namespace {

    // find() returns null for an absent member, so a missing key and a value of the wrong type
    // both give false. size() counts bytes, not characters.
    bool IsStringOfLength(const Json::Value & jv, const char * member,
                          size_t len)
    {
      const Json::Value * v = jv.find(member, member + strlen(member));
      return (v && v->isString() && v->asString().size() == len);
    }

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  CountryCode::CountryCode(const Json::Value & jv)
  {
    // For input that is not an object, _data keeps the value the member initialisation gave it.
    if (! jv.isObject()) {
      return;
    }
    static const char   k_name[] = "name";
    const Json::Value * name = jv.find(k_name, k_name + sizeof(k_name) - 1);
    // All three checks must pass or nothing is stored. {"a2":"DE","a3":"DEU","name":"Germany"} is
    // taken, but an "a2" of "DEU" or an empty "name" leaves the entry unset.
    if (IsStringOfLength(jv, "a2", 2) && IsStringOfLength(jv, "a3", 3) &&
        name && name->isString() && (! name->asString().empty())) {
      _data = std::make_tuple(jv["a2"].asString(), jv["a3"].asString(),
                              name->asString());
    }
  }

  //--------------------------------------------------------------------------
  const std::string & CountryCode::Alpha2(const std::string & alpha2)
  {
    // Acts as a setter and a getter in one: an argument that is not exactly 2 bytes is ignored.
    // The stored value is returned either way, and its case is kept as given.
    if (alpha2.size() == 2) {
      std::get<0>(_data) = alpha2;
    }
    return std::get<0>(_data);
  }

  //--------------------------------------------------------------------------
  const std::string & CountryCode::Alpha3(const std::string & alpha3)
  {
    if (alpha3.size() == 3) {
      std::get<1>(_data) = alpha3;
    }
    return std::get<1>(_data);
  }

  //--------------------------------------------------------------------------
  const std::string & CountryCode::Name(const std::string & name)
  {
    // Any name is stored, including an empty one, and an empty name makes IsValid false.
    std::get<2>(_data) = name;
    return std::get<2>(_data);
  }

  //--------------------------------------------------------------------------
  bool CountryCode::IsValid() const
  {
    return ((Alpha2().size() == 2) && (Alpha3().size() == 3) &&
            (! Name().empty()));
  }

  //--------------------------------------------------------------------------
  Json::Value CountryCode::Json() const
  {
    // An invalid entry yields a default (null) Json::Value and not an object.
    Json::Value jv;
    if (IsValid()) {
      jv["a2"] = Alpha2();
      jv["a3"] = Alpha3();
      jv["name"] = Name();
    }
    return jv;
  }

  //--------------------------------------------------------------------------
  ssize_t CountryCode::Read(int fd)
  {
    // The reads and writes pass the whole tuple to IO, so the lengths that IsValid checks are not
    // enforced on data read this way.
    return IO::Read(fd, _data);
  }

  //--------------------------------------------------------------------------
  std::istream & CountryCode::Read(std::istream & is)
  {
    return IO::Read(is, _data);
  }

  //--------------------------------------------------------------------------
  size_t CountryCode::Read(FILE * f)
  {
    return IO::Read(f, _data);
  }

  //--------------------------------------------------------------------------
  std::ostream & CountryCode::Write(std::ostream & os) const
  {
    return IO::Write(os, _data);
  }

  //--------------------------------------------------------------------------
  ssize_t CountryCode::Write(int fd) const
  {
    return IO::Write(fd, _data);
  }

  //--------------------------------------------------------------------------
  size_t CountryCode::Write(FILE * f) const
  {
    return IO::Write(f, _data);
  }

  //--------------------------------------------------------------------------
  uint32_t CountryCode::StreamedLength() const
  {
    return IO::StreamedLength(_data);
  }

}  // namespace Vek
