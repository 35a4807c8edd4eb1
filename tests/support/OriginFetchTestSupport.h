//===========================================================================
// OriginFetchTestSupport.h
//===========================================================================
// Helpers for the originfetch tests: gzip texts, whole files and the
// files left in a folder.  Tests run in a VekTest::ScopedTempCwd.
#ifndef ORIGINFETCHTESTSUPPORT_H
#define ORIGINFETCHTESTSUPPORT_H

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_streambuf.hpp>

#include "VekTestFiles.h"

namespace VekTest {

  namespace OriginFetch {

    //! @c text as one gzip member.
    inline std::string Gzip(const std::string & text)
    {
      namespace bio = boost::iostreams;
      std::string out;
      {
        bio::filtering_streambuf<bio::output> chain;
        chain.push(bio::gzip_compressor());
        chain.push(bio::back_inserter(out));
        std::ostream os(&chain);
        os.write(text.data(), static_cast<std::streamsize>(text.size()));
      }
      return out;
    }

    //! The text of a gzip stream; @c ok false when it is not valid.
    inline std::string Gunzip(const std::string & bytes, bool * ok = nullptr)
    {
      namespace bio = boost::iostreams;
      std::string out;
      bool        good = true;
      try {
        std::istringstream                   src(bytes);
        bio::filtering_streambuf<bio::input> chain;
        chain.push(bio::gzip_decompressor());
        chain.push(src);
        std::istream       is(&chain);
        std::ostringstream os;
        os << is.rdbuf();
        out = os.str();
        good = ! is.bad();
      }
      catch (const std::exception &) {
        good = false;
      }
      if (ok) {
        *ok = good;
      }
      return out;
    }

    //! The start of a gzip member whose file name never ends: any bytes
    //! but NUL after it pass the gzip check as more of the name.
    inline std::string GzipHeadOpen()
    {
      return std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10);
    }

    using VekTest::ReadFile;
    using VekTest::WriteFile;

    inline bool Exists(const std::string & name)
    {
      struct stat st;
      return lstat(name.c_str(), &st) == 0;
    }

    //! Names in directory @c dir, sorted, without "." and "..".
    inline std::vector<std::string> ListDir(const std::string & dir = ".")
    {
      std::vector<std::string> names;
      if (DIR * d = opendir(dir.c_str())) {
        while (struct dirent * e = readdir(d)) {
          std::string n(e->d_name);
          if (n != "." && n != "..") {
            names.push_back(n);
          }
        }
        closedir(d);
      }
      std::sort(names.begin(), names.end());
      return names;
    }

    inline bool EndsWith(const std::string & s, const std::string & tail)
    {
      return s.size() >= tail.size() &&
             s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }

    //! The argument vector of a run: "originfetch", @c args, a null pointer.
    class Argv
    {
    public:
      explicit Argv(const std::vector<std::string> & args)
          : _words(1, "originfetch")
      {
        _words.insert(_words.end(), args.begin(), args.end());
        for (auto & w : _words) {
          _ptrs.push_back(&w[0]);
        }
        _ptrs.push_back(nullptr);
      }

      int     Count() const { return static_cast<int>(_words.size()); }
      char ** Get() { return _ptrs.data(); }

    private:
      std::vector<std::string> _words;
      std::vector<char *>      _ptrs;
    };

  }  // namespace OriginFetch

}  // namespace VekTest

#endif  // ORIGINFETCHTESTSUPPORT_H
