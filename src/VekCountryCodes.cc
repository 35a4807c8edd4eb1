//===========================================================================
// VekCountryCodes.cc
//===========================================================================
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>

#include "VekBoundedRegex.h"
#include "VekIO.h"
#include "VekSvnTag.h"
#include "VekCountryCodes.h"
#include "VekFileReplace.h"

static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekCountryCodes 8916 $");

namespace Vek {

  //--------------------------------------------------------------------------
  CountryCode CountryCodes::FindByCode(const std::string & code) const
  {
    // Upper-cases the key so lookups ignore case. The cast to unsigned char keeps toupper defined
    // for bytes above 127. The key's length selects the index: "deu" becomes "DEU" and is searched
    // in the alpha-3 map. Any other length finds nothing.
    std::string key(code);
    for (auto & c : key) {
      c = (char)toupper((unsigned char)c);
    }
    const std::map<std::string, CountryCode> * index = nullptr;
    if (key.size() == 2) {
      index = &_a2toCountryCode;
    }
    else if (key.size() == 3) {
      index = &_a3toCountryCode;
    }
    if (index) {
      auto it = index->find(key);
      if (it != index->end()) {
        return it->second;
      }
    }
    // When nothing matches, a default CountryCode is returned, and callers can tell it apart with
    // IsValid.
    return CountryCode();
  }

  //--------------------------------------------------------------------------
  std::vector<CountryCode>
  CountryCodes::FindByNameRegExp(const std::string & rgxp) const
  {
    // An invalid pattern makes this constructor throw std::regex_error. Matches are collected in
    // alpha-2 order, and names longer than k_maxRegexSubject never match.
    std::regex rgx(rgxp, std::regex::ECMAScript | std::regex::optimize);
    std::vector<CountryCode> rc;
    for (const auto & entry : _a2toCountryCode) {
      if (BoundedRegexSearch(entry.second.Name(), rgx)) {
        rc.push_back(entry.second);
      }
    }
    return rc;
  }

  //--------------------------------------------------------------------------
  bool CountryCodes::ReadJson(const std::string & fileName)
  {
    // Both indexes are emptied first, so every failure below leaves an empty table rather than the
    // previous one.
    _a2toCountryCode.clear();
    _a3toCountryCode.clear();
    std::ifstream is(fileName);
    if (! is) {
      return false;
    }
    Json::Value doc;
    try {
      Json::Reader reader;
      if (! reader.parse(is, doc, true)) {
        return false;
      }
      if (! doc.isObject()) {
        return false;
      }
      static const char   k_codes[] = "codes";
      // find() returns null for an absent "codes" member, so a missing member and a non-array one
      // are both rejected.
      const Json::Value * codes =
        doc.find(k_codes, k_codes + sizeof(k_codes) - 1);
      if ((! codes) || (! codes->isArray())) {
        return false;
      }
      // Invalid elements are skipped. A later element with the same alpha-2 or alpha-3 code
      // overwrites the earlier one in that index only, so the two maps can end up holding
      // different entries.
      for (const auto & elem : *codes) {
        CountryCode cc(elem);
        if (cc.IsValid()) {
          _a2toCountryCode[cc.Alpha2()] = cc;
          _a3toCountryCode[cc.Alpha3()] = cc;
        }
      }
    }
    catch (const std::exception &) {
      // Entries stored before the exception are dropped as well.
      _a2toCountryCode.clear();
      _a3toCountryCode.clear();
      return false;
    }
    // True only when at least one valid entry was loaded, so a file with an empty "codes" array
    // reports false.
    return (! _a2toCountryCode.empty());
  }

  //--------------------------------------------------------------------------
  bool CountryCodes::WriteJson(const std::string & filename) const
  {
    Json::Value doc;
    doc["description"] = "ISO country codes";
    Json::ArrayIndex i = 0;
    for (const auto & entry : _a2toCountryCode) {
      // Elements are written in alpha-2 order. With an empty table, "codes" is never created, and
      // ReadJson rejects the resulting file.
      doc["codes"][i++] = entry.second.Json();
    }
    Json::StyledWriter writer;
    const std::string  text = writer.write(doc);
    //  Replaced whole, through a symbolic link as the link's target;
    //  where no new file can replace it (a directory this process may not
    //  write, a sticky one), written in place under an exclusive lock.
    FileReplace::Options opt;
    opt.inPlaceFallback = true;
    return FileReplace::Replace(filename, text, opt).Done();
  }

  //--------------------------------------------------------------------------
  void CountryCodes::RebuildAlpha3Index()
  {
    // Does not clear the alpha-3 map, so the callers clear it first. Only the alpha-2 map is
    // serialized, and this index is derived from it.
    for (const auto & entry : _a2toCountryCode) {
      _a3toCountryCode[entry.second.Alpha3()] = entry.second;
    }
  }

  //--------------------------------------------------------------------------
  ssize_t CountryCodes::Read(int fd)
  {
    // The alpha-3 index is rebuilt even when the read fails, from whatever the alpha-2 map then
    // holds.
    _a3toCountryCode.clear();
    ssize_t rc = IO::Read(fd, _a2toCountryCode);
    RebuildAlpha3Index();
    return rc;
  }

  //--------------------------------------------------------------------------
  std::istream & CountryCodes::Read(std::istream & is)
  {
    _a3toCountryCode.clear();
    IO::Read(is, _a2toCountryCode);
    RebuildAlpha3Index();
    return is;
  }

  //--------------------------------------------------------------------------
  size_t CountryCodes::Read(FILE * f)
  {
    _a3toCountryCode.clear();
    size_t rc = IO::Read(f, _a2toCountryCode);
    RebuildAlpha3Index();
    return rc;
  }

  //--------------------------------------------------------------------------
  std::ostream & CountryCodes::Write(std::ostream & os) const
  {
    // Only the alpha-2 map is written, and Read rebuilds the alpha-3 map from it.
    return IO::Write(os, _a2toCountryCode);
  }

  //--------------------------------------------------------------------------
  ssize_t CountryCodes::Write(int fd) const
  {
    return IO::Write(fd, _a2toCountryCode);
  }

  //--------------------------------------------------------------------------
  size_t CountryCodes::Write(FILE * f) const
  {
    return IO::Write(f, _a2toCountryCode);
  }

  //--------------------------------------------------------------------------
  uint32_t CountryCodes::StreamedLength() const
  {
    // Must match the byte count that Write produces for the alpha-2 map.
    return IO::StreamedLength(_a2toCountryCode);
  }

}  // namespace Vek
