//===========================================================================
// VekTempDir.h
//===========================================================================
//  A private temporary folder for one test: made with mkdtemp under the
//  temporary location ($TMPDIR, else /tmp) and removed with everything in
//  it when the object goes.  A folder that cannot be made ends the test
//  with an exception, so no test ever writes beside an empty path.  No
//  GoogleTest here: the benchmarks use it too.
#ifndef VEK_TEMPDIR_H
#define VEK_TEMPDIR_H

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

namespace VekTest {

  //! The names in the folder @c dir, without "." and "..".
  inline std::set<std::string> EntriesOf(const std::string & dir)
  {
    std::set<std::string> names;
    std::error_code       ec;
    for (const auto & e : std::filesystem::directory_iterator(dir, ec)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  class TempDir
  {
  public:
    //! A new folder whose name starts with @c stem.
    explicit TempDir(const std::string & stem = "vektest")
    {
      std::error_code ec;
      std::string     tmpl =
        (std::filesystem::temp_directory_path(ec) / (stem + ".XXXXXX"))
          .string();
      if (ec) {
        tmpl = "/tmp/" + stem + ".XXXXXX";
      }
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (! mkdtemp(buf.data())) {
        throw std::system_error(errno, std::generic_category(),
                                "mkdtemp " + tmpl);
      }
      _path = buf.data();
    }

    ~TempDir()
    {
      std::error_code ec;
      std::filesystem::remove_all(_path, ec);
    }

    TempDir(const TempDir &) = delete;
    TempDir & operator=(const TempDir &) = delete;

    const std::string & Path() const { return _path; }

    //! The path of @c name inside the folder.
    std::string operator/(const std::string & name) const
    {
      return _path + "/" + name;
    }

    //! The names in the folder, without "." and "..".
    std::set<std::string> Entries() const { return EntriesOf(_path); }

  private:
    std::string _path;
  };

  //! The working directory moved into a new TempDir for the object's life.
  class ScopedTempCwd
  {
  public:
    explicit ScopedTempCwd(const std::string & stem = "vektest")
        : _old(std::filesystem::current_path()), _dir(stem)
    {
      std::filesystem::current_path(_dir.Path());
    }

    ~ScopedTempCwd()
    {
      std::error_code ec;
      std::filesystem::current_path(_old, ec);
    }

    ScopedTempCwd(const ScopedTempCwd &) = delete;
    ScopedTempCwd & operator=(const ScopedTempCwd &) = delete;

    const TempDir & Dir() const { return _dir; }

  private:
    std::filesystem::path _old;
    TempDir               _dir;
  };

}  // namespace VekTest

#endif  // VEK_TEMPDIR_H
