//===========================================================================
// test_rdaplinking.cc
//===========================================================================
//  libVekRDAP.so.1 names its real dependencies, so a program that links it
//  alone loads and runs.
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

  //  Output and exit status of a shell command.
  std::pair<std::string, int> Shell(const std::string & cmd)
  {
    // popen runs the command through the shell and reads only its standard output, so callers that
    // want error text append "2>&1" to the command.
    std::string out;
    FILE *      p = popen(cmd.c_str(), "r");
    // If the pipe cannot be opened, the result is empty output with status -1.
    if (! p) {
      return {out, -1};
    }
    char   buf[4096];
    size_t n;
    // Reads until fread returns 0 at end of stream; appending exactly n bytes keeps a short last
    // chunk intact.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
      out.append(buf, n);
    }
    int rc = pclose(p);
    // pclose gives a wait status; a command that did not exit normally, such as one killed by a
    // signal, maps to -1, which no real exit code (0 to 255) can equal.
    return {out, WIFEXITED(rc) ? WEXITSTATUS(rc) : -1};
  }

  //  The DT_NEEDED names (with any version suffix cut after ".so").
  std::set<std::string> Needed(const std::string & file, std::string & soname)
  {
    std::set<std::string> rc;
    // Scans the readelf -d text for each bracketed value, e.g. the line "(NEEDED) Shared library:
    // [libVek.so.0]" yields "libVek.so.0", stored as "libVek.so".
    auto                  r = Shell("readelf -d '" + file + "'");
    EXPECT_EQ(0, r.second) << file;
    size_t pos = 0;
    while ((pos = r.first.find('[', pos)) != std::string::npos) {
      size_t      end = r.first.find(']', pos);
      size_t      lineStart = r.first.rfind('\n', pos);
      // The line runs from its start up to and including the '[', so the tag must come before the
      // bracket on the same line.
      std::string line = r.first.substr(lineStart + 1, pos - lineStart);
      std::string name = r.first.substr(pos + 1, end - pos - 1);
      if (line.find("(NEEDED)") != std::string::npos) {
        rc.insert(name.substr(0, name.find(".so") + 3));
      }
      else if (line.find("(SONAME)") != std::string::npos) {
        soname = name;
      }
      // The next search starts at this ']'; if no ']' is found, pos becomes npos and the loop
      // ends.
      pos = end;
    }
    return rc;
  }

  // Both paths are later placed inside single quotes in shell commands.
  const std::string k_lib = VEK_RDAP_SHARED;
  const std::string k_probe = VEK_LINKPROBE_PROGRAM;

}  // namespace

TEST(RDAPLinking, LibraryNamesItsDependencies)
{
  std::string           soname;
  std::set<std::string> needed = Needed(k_lib, soname);
  EXPECT_EQ("libVekRDAP.so.1", soname);
  for (const char * lib : {"libVek.so", "libPocoFoundation.so", "libPocoNet.so",
                           "libPocoNetSSL.so", "libjsoncpp.so"}) {
    // Needed strips versions, so each dependency is checked by its base name.
    EXPECT_EQ(1u, needed.count(lib)) << lib;
  }
  // grep -F looks for the full versioned name that Needed cuts off; grep exits 0 only when a line
  // matches.
  auto r =
    Shell("readelf -d '" + k_lib + "' | grep NEEDED | grep -F libVek.so.0");
  EXPECT_EQ(0, r.second) << "libVek is not needed by its so-name libVek.so.0";
}

TEST(RDAPLinking, ProgramLinkingOnlyTheLibraryRuns)
{
  std::string           soname;
  std::set<std::string> needed = Needed(k_probe, soname);
  EXPECT_EQ(1u, needed.count("libVekRDAP.so"));
  for (const char * lib : {"libVek.so", "libPocoFoundation.so", "libPocoNet.so",
                           "libPocoNetSSL.so", "libjsoncpp.so"}) {
    // The probe must get its dependencies only through the library's own NEEDED entries, which is
    // what makes the run below meaningful.
    EXPECT_EQ(0u, needed.count(lib))
      << lib << " is linked into the probe itself";
  }

  auto good = Shell("'" + k_probe +
                    "' 'file://" VEK_REALDATA_DIR "/bootstrap/ipv4.json' 2>&1");
  EXPECT_EQ(0, good.second) << good.first;
  EXPECT_EQ("loaded\n", good.first);
  // A bootstrap file that cannot be read must give exit status 1 and the output "empty".
  auto none = Shell("'" + k_probe + "' 'file:///nonexistent/ipv4.json' 2>&1");
  EXPECT_EQ(1, none.second) << none.first;
  EXPECT_EQ("empty\n", none.first);
}
