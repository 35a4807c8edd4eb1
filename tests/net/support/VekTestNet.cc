#include "VekTestNet.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Vek {

  namespace Test {

    bool InsideNetns()
    {
      const char  *v = getenv("VEK_TEST_NETNS");
      return v && std::string(v) == "1";
    }

    std::string PkiDir()
    {
      const char  *v = getenv("VEK_TEST_PKI_DIR");
      return v ? std::string(v) : std::string();
    }

    std::string PkiFile(const std::string & name)
    {
      std::string  dir = PkiDir();
      return dir.empty() ? dir : dir + "/" + name;
    }

    std::string ReadFile(const std::string & path)
    {
      std::ifstream  is(path, std::ios::binary);
      if (! is)
        return std::string();
      std::ostringstream  os;
      os << is.rdbuf();
      return os.str();
    }

  }  // namespace Test

}  // namespace Vek
