//===========================================================================
// VekCountryCodes.h
//===========================================================================
#ifndef VEK_COUNTRYCODES_H
#define VEK_COUNTRYCODES_H

#include <map>
#include <string>
#include <vector>

#include "VekReadable.h"
#include "VekWritable.h"
#include "VekCountryCode.h"

namespace Vek {

  //! ISO 3166 countries indexed by alpha-2 and alpha-3 code.  Loaded from
  //! a JSON file or a serialized table; no built-in list.
  class CountryCodes : public Readable, public Writable
  {
  public:
    CountryCodes() = default;
    ~CountryCodes() override = default;

    //! Looks @c code up in upper case: 2 bytes by alpha-2, 3 by alpha-3.
    //! Returns the empty record when nothing matches.
    CountryCode FindByCode(const std::string & code) const;

    //! Every country whose name contains a match of the ECMAScript
    //! expression @c rgxp, in alpha-2 order.  Throws std::regex_error for
    //! an invalid expression.  Names longer than 1 KiB (no country's
    //! comes near) are not searched and never match: the library's
    //! matcher would overflow the stack on them.
    std::vector<CountryCode> FindByNameRegExp(const std::string & rgxp) const;

    //! Replaces the table with the countries of a JSON file
    //! ({"codes": [{"a2","a3","name"}, ...]}).  True when any was loaded.
    bool ReadJson(const std::string & fileName);

    //! Writes the table as a JSON file, replacing it atomically: a new
    //! file, synced and renamed over it (over the target of a symbolic
    //! link, dangling or not, so the link stays), then the directory
    //! synced.  The file keeps its owner, group, mode, ACL, attributes and
    //! links: where a new file cannot carry them, or cannot be made or
    //! renamed there, the file is written in place under an exclusive
    //! flock() (space reserved, write, truncate, fsync).  True when the
    //! text is in place.
    bool WriteJson(const std::string & filename) const;

    bool Empty() const { return _a2toCountryCode.empty(); }
    bool operator==(const CountryCodes & ccs) const
    {
      return _a2toCountryCode == ccs._a2toCountryCode;
    }

    ssize_t        Read(int fd) override;
    std::istream & Read(std::istream & is) override;
    size_t         Read(FILE * f) override;
    std::ostream & Write(std::ostream & os) const override;
    ssize_t        Write(int fd) const override;
    size_t         Write(FILE * f) const override;
    uint32_t       StreamedLength() const override;

  private:
    std::map<std::string, CountryCode> _a2toCountryCode;
    std::map<std::string, CountryCode> _a3toCountryCode;

    void RebuildAlpha3Index();
  };

}  // namespace Vek

#endif  // VEK_COUNTRYCODES_H
