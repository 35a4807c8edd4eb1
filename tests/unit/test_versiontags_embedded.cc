//  Every source file carries its keyword text in a file-static version
//  tag; this reads the built deliverables and looks for each one.  A row
//  is checked once its source file exists in the tree.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

  enum class Deliverable { Foundation, RDAPLibrary, Program };

  struct Row
  {
    Deliverable  deliverable;
    const char  *name;       // source file name without extension
    const char  *path;       // repository path
    const char  *revision;
  };

  const Row  k_rows[] = {
    { Deliverable::Foundation, "VekBZ2IO",
      "vek/libVek/tags/libVek-0.8.3/src/VekBZ2IO", "11088" },
    { Deliverable::Foundation, "VekDescriptorIO",
      "vek/libVek/tags/libVek-0.8.3/src/VekDescriptorIO", "11084" },
    { Deliverable::Foundation, "VekFileIO",
      "vek/libVek/tags/libVek-0.8.3/src/VekFileIO", "11084" },
    { Deliverable::Foundation, "VekGZIO",
      "vek/libVek/tags/libVek-0.8.3/src/VekGZIO", "11096" },
    { Deliverable::Foundation, "VekIpv4Address",
      "vek/libVek/tags/libVek-0.8.3/src/VekIpv4Address", "11099" },
    { Deliverable::Foundation, "VekIpv4Prefix",
      "vek/libVek/tags/libVek-0.8.3/src/VekIpv4Prefix", "11108" },
    { Deliverable::Foundation, "VekStreamIO",
      "vek/libVek/tags/libVek-0.8.3/src/VekStreamIO", "11134" },
    { Deliverable::Foundation, "VekStringUtils",
      "vek/libVek/tags/libVek-0.8.3/src/VekStringUtils", "11135" },
    { Deliverable::Foundation, "VekSvnTag",
      "vek/libVek/tags/libVek-0.8.3/src/VekSvnTag", "11138" },
    { Deliverable::Foundation, "VekSysLogger",
      "vek/libVek/tags/libVek-0.8.3/src/VekSysLogger", "11139" },
    { Deliverable::Foundation, "VekXDRUtils",
      "vek/libVek/tags/libVek-0.8.3/src/VekXDRUtils", "11084" },
    { Deliverable::RDAPLibrary, "VekCountryCodes",
      "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekCountryCodes", "8916" },
    { Deliverable::RDAPLibrary, "VekIpv4CountryDb",
      "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekIpv4CountryDb", "9458" },
    { Deliverable::RDAPLibrary, "VekRDAPBootstrap",
      "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPBootstrap", "9306" },
    { Deliverable::RDAPLibrary, "VekRDAPFetcher",
      "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPFetcher", "9458" },
    { Deliverable::RDAPLibrary, "VekRDAPQuery",
      "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPQuery", "8946" },
    { Deliverable::RDAPLibrary, "VekRDAPQuerySessions",
      "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPQuerySessions", "9306" },
    { Deliverable::RDAPLibrary, "VekRDAPRequestMessage",
      "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPRequestMessage", "8926" },
    { Deliverable::RDAPLibrary, "VekRDAPResponse",
      "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPResponse", "8926" },
    { Deliverable::RDAPLibrary, "VekRDAPResponseMessage",
      "vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPResponseMessage", "8926" },
    { Deliverable::Program, "originfetch",
      "vek/libVekRDAP/tags/libVekRDAP-0.2.1/apps/originfetch/originfetch", "9604" },
  };

  std::string Keyword(const Row & r)
  {
    return std::string("@(#) $VekPath: ") + r.path + " " + r.revision + " $";
  }

  fs::path SourceFile(const Row & r)
  {
    fs::path  root(VEK_SOURCE_DIR);
    switch (r.deliverable) {
      case Deliverable::Foundation:
        return root / "libVek" / "src" / (std::string(r.name) + ".cc");
      case Deliverable::RDAPLibrary:
        return root / "src" / (std::string(r.name) + ".cc");
      case Deliverable::Program:
        return root / "apps" / "originfetch" / "originfetch.cc";
    }
    return fs::path();
  }

  const char *FileNameOf(Deliverable d)
  {
    switch (d) {
      case Deliverable::Foundation:  return "libVek.so.0";
      case Deliverable::RDAPLibrary: return "libVekRDAP.so.1";
      case Deliverable::Program:     return "originfetch";
    }
    return "";
  }

  //  The built file of that name under the build directory (outside
  //  CMake's own folders); the shortest path when there are several.
  fs::path FindDeliverable(Deliverable d)
  {
    const std::string  name = FileNameOf(d);
    fs::path           found;
    std::error_code    ec;
    fs::recursive_directory_iterator  it(VEK_BINARY_DIR,
      fs::directory_options::skip_permission_denied, ec);
    for (; (! ec) && (it != fs::recursive_directory_iterator()); it.increment(ec)) {
      if (it->is_directory(ec)) {
        if (it->path().filename() == "CMakeFiles") {
          it.disable_recursion_pending();
        }
        continue;
      }
      if ((it->path().filename() == name) && it->is_regular_file(ec)) {
        if (found.empty()
            || (it->path().native().size() < found.native().size())) {
          found = it->path();
        }
      }
    }
    return found;
  }

  std::string Contents(const fs::path & p)
  {
    std::ifstream       in(p, std::ios::binary);
    std::ostringstream  ss;
    ss << in.rdbuf();
    return ss.str();
  }

  class VersionTagsEmbedded : public ::testing::Test
  {
  protected:
    //  Deliverable contents, read once per deliverable.
    const std::string *Binary(Deliverable d, fs::path & where)
    {
      auto  it = _binaries.find(d);
      if (it == _binaries.end()) {
        fs::path  p = FindDeliverable(d);
        _paths[d] = p;
        it = _binaries.emplace(d, p.empty() ? std::string() : Contents(p)).first;
      }
      where = _paths[d];
      return where.empty() ? nullptr : &it->second;
    }
  private:
    std::map<Deliverable, std::string>  _binaries;
    std::map<Deliverable, fs::path>     _paths;
  };

}  // anonymous namespace

TEST_F(VersionTagsEmbedded, EveryPresentSourceHasItsKeywordInItsDeliverable)
{
  int  checked = 0;
  for (const auto & r : k_rows) {
    if (! fs::exists(SourceFile(r))) {
      continue;
    }
    ++checked;
    fs::path            where;
    const std::string  *bin = Binary(r.deliverable, where);
    ASSERT_NE(nullptr, bin) << FileNameOf(r.deliverable) << " not found under "
                            << VEK_BINARY_DIR << " though " << SourceFile(r)
                            << " exists";
    EXPECT_NE(std::string::npos, bin->find(Keyword(r)))
      << "\"" << Keyword(r) << "\" missing from " << where;
  }
  //  The foundation's own tags are always there.
  EXPECT_GE(checked, 2);
}

TEST_F(VersionTagsEmbedded, CountryCodeRecordHasNoTag)
{
  if (! fs::exists(fs::path(VEK_SOURCE_DIR) / "src" / "VekCountryCode.cc")) {
    GTEST_SKIP() << "no country code record source yet";
  }
  fs::path            where;
  const std::string  *bin = Binary(Deliverable::RDAPLibrary, where);
  ASSERT_NE(nullptr, bin);
  EXPECT_EQ(std::string::npos, bin->find("/src/VekCountryCode "))
    << "the country code record carries no version tag";
}
