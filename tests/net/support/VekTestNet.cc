//===========================================================================
// VekTestNet.cc
//===========================================================================
#include "VekTestNet.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace VekTest {

  bool InsideNetns()
  {
    // Only the exact value "1" counts; "true", "yes" or an empty value do not.
    const char * v = getenv("VEK_TEST_NETNS");
    return v && std::string(v) == "1";
  }

  std::string PkiDir()
  {
    const char * v = getenv("VEK_TEST_PKI_DIR");
    return v ? std::string(v) : std::string();
  }

  std::string PkiFile(const std::string & name)
  {
    std::string dir = PkiDir();
    // "/pki" and "server.crt" give "/pki/server.crt". An unset folder gives an empty string, never
    // a bare "/server.crt".
    return dir.empty() ? dir : dir + "/" + name;
  }

  std::string RunCommand(const std::string & command, int & status)
  {
    std::string out;
    // Stays -1 when popen fails, when pclose fails or when the command did not exit normally, for
    // example when killed by a signal.
    status = -1;
    FILE * p = popen(command.c_str(), "r");
    if (! p) {
      return out;
    }
    char   buf[4096];
    size_t n;
    // Reads to end of file before pclose, so the output is complete once pclose has waited for the
    // command.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
      out.append(buf, n);
    }
    int rc = pclose(p);
    if (rc != -1 && WIFEXITED(rc)) {
      status = WEXITSTATUS(rc);
    }
    return out;
  }

}  // namespace VekTest
