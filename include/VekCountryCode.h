//===========================================================================
// VekCountryCode.h
//===========================================================================
#ifndef VEK_COUNTRYCODE_H
#define VEK_COUNTRYCODE_H

#include <string>
#include <tuple>

#include <json/json.h>

#include "VekDescriptorIOCapable.h"
#include "VekFileIOCapable.h"
#include "VekStreamIOCapable.h"
#include "VekStreamedLengthCapable.h"

namespace Vek {

  //! One ISO 3166 country: alpha-2 code, alpha-3 code and name.  The empty
  //! record (all three empty) stands for "no country".
  class CountryCode : public DescriptorIOCapable,
                      public FileIOCapable,
                      public StreamIOCapable,
                      public StreamedLengthCapable
  {
  public:
    CountryCode() = default;

    //! Takes "a2" (2 bytes), "a3" (3 bytes) and "name" (non-empty) from
    //! @c jv, all or nothing; anything else gives the empty record.
    CountryCode(const Json::Value & jv);

    ~CountryCode() override = default;
    CountryCode(const CountryCode &) = default;
    CountryCode(CountryCode &&) = default;
    CountryCode & operator=(const CountryCode &) = default;
    CountryCode & operator=(CountryCode &&) = default;

    const std::string & Alpha2() const { return std::get<0>(_data); }
    //! Stores a code of exactly 2 bytes; other lengths are ignored.
    const std::string & Alpha2(const std::string & alpha2);

    const std::string & Alpha3() const { return std::get<1>(_data); }
    //! Stores a code of exactly 3 bytes; other lengths are ignored.
    const std::string & Alpha3(const std::string & alpha3);

    const std::string & Name() const { return std::get<2>(_data); }
    const std::string & Name(const std::string & name);

    //! True for a 2-byte alpha-2, a 3-byte alpha-3 and a non-empty name.
    bool IsValid() const;

    bool operator==(const CountryCode & cc) const { return _data == cc._data; }

    //! {"a2","a3","name"} for a valid record, JSON null otherwise.
    Json::Value Json() const;

    ssize_t        Read(int fd) override;
    std::istream & Read(std::istream & is) override;
    size_t         Read(FILE * f) override;
    std::ostream & Write(std::ostream & os) const override;
    ssize_t        Write(int fd) const override;
    size_t         Write(FILE * f) const override;
    uint32_t       StreamedLength() const override;

  private:
    std::tuple<std::string, std::string, std::string> _data;
  };

}  // namespace Vek

#endif  // VEK_COUNTRYCODE_H
