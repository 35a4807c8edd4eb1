//===========================================================================
// VekTestFiles.h
//===========================================================================
//  Whole-file reads and writes for tests and benchmarks (no GoogleTest).
#ifndef VEK_TESTFILES_H
#define VEK_TESTFILES_H

#include <fstream>
#include <sstream>
#include <string>

namespace VekTest {

  //! The bytes of the file @c path; "" when it cannot be read.
  inline std::string ReadFile(const std::string & path)
  {
    std::ifstream      in(path, std::ios::binary);
    std::ostringstream os;
    if (in) {
      os << in.rdbuf();
    }
    return os.str();
  }

  //! Replaces the file @c path by @c bytes; false when that failed.
  inline bool WriteFile(const std::string & path, const std::string & bytes)
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
  }

}  // namespace VekTest

#endif  // VEK_TESTFILES_H
