//===========================================================================
// VekKernelSettings.h
//===========================================================================
//  Machine-wide kernel settings changed for a test and put back.  Every
//  test that changes one holds the CTest resource lock
//  "kernel_fs_protections" (see tests/unit/CMakeLists.txt), so no two of
//  them read or restore a value at once.
#ifndef VEK_KERNELSETTINGS_H
#define VEK_KERNELSETTINGS_H

#include <string>
#include <utility>
#include <vector>

#include "VekTestFiles.h"

namespace VekTest {

  //! Sets each of @c names (under /proc/sys, e.g. "fs/protected_regular")
  //! to @c value for the object's life, and puts back what it read.
  class KernelSettings
  {
  public:
    KernelSettings(const std::vector<std::string> & names,
                   const std::string &              value)
    {
      for (const auto & name : names) {
        const std::string path = "/proc/sys/" + name;
        const std::string old = ReadFile(path);
        if (old.empty() || ! WriteFile(path, value + "\n")) {
          _ok = false;
          return;
        }
        _saved.emplace_back(path, old);
      }
    }
    ~KernelSettings()
    {
      for (auto it = _saved.rbegin(); it != _saved.rend(); ++it) {
        WriteFile(it->first, it->second);
      }
    }
    KernelSettings(const KernelSettings &) = delete;
    KernelSettings & operator=(const KernelSettings &) = delete;

    bool Ok() const { return _ok; }

  private:
    std::vector<std::pair<std::string, std::string>> _saved;
    bool                                             _ok = true;
  };

}  // namespace VekTest

#endif  // VEK_KERNELSETTINGS_H
