//===========================================================================
// FuzzSupport.h
//===========================================================================
//  Small helpers shared by the fuzz targets: a private temporary folder,
//  files and in-memory descriptors holding the input, and a check that
//  stops the run with a message when an invariant fails.
#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Fuzz {

  //  Stops the run: libFuzzer reports the input that got here.
  [[noreturn]] inline void Fail(const char * what, const char * file, int line)
  {
    fprintf(stderr, "FUZZ INVARIANT FAILED: %s (%s:%d)\n", what, file, line);
    abort();
  }

#define FUZZ_CHECK(cond)                                                       \
  do {                                                                         \
    if (! (cond)) {                                                            \
      ::Fuzz::Fail(#cond, __FILE__, __LINE__);                                 \
    }                                                                          \
  } while (0)

  //  A folder of its own under $TMPDIR (or /tmp), made once per process
  //  and removed with its files at exit.
  inline const std::string & TempDir()
  {
    static std::string dir = [] {
      const char * base = getenv("TMPDIR");
      std::string  tmpl =
        std::string(base && *base ? base : "/tmp") + "/vekfuzz.XXXXXX";
      if (! mkdtemp(&tmpl[0])) {
        Fail("mkdtemp", __FILE__, __LINE__);
      }
      static std::string * removeAtExit = new std::string(tmpl);
      atexit([] {
        nftw(
          removeAtExit->c_str(),
          [](const char * path, const struct stat *, int, struct FTW *) {
            return remove(path);
          },
          16, FTW_DEPTH | FTW_PHYS);
      });
      return tmpl;
    }();
    return dir;
  }

  //  The path of @c name inside TempDir().
  inline std::string TempPath(const std::string & name)
  {
    return TempDir() + "/" + name;
  }

  //  Writes all the bytes to @c fd.
  inline void WriteAll(int fd, const void * data, size_t size)
  {
    const char * p = static_cast<const char *>(data);
    size_t       done = 0;
    while (done < size) {
      ssize_t n = write(fd, p + done, size - done);
      FUZZ_CHECK(n > 0);
      done += (size_t)n;
    }
  }

  //  Everything from the current offset of @c fd to its end.
  inline std::string ReadAll(int fd)
  {
    std::string rc;
    char        buf[8192];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof(buf));
      FUZZ_CHECK(n >= 0);
      if (n == 0) {
        break;
      }
      rc.append(buf, (size_t)n);
    }
    return rc;
  }

  //  Replaces the file at @c path with the given bytes.
  inline void WriteFile(const std::string & path, const uint8_t * data,
                        size_t size)
  {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    WriteAll(fd, data, size);
    FUZZ_CHECK(close(fd) == 0);
  }

  inline void WriteFile(const std::string & path, const std::string & bytes)
  {
    WriteFile(path, reinterpret_cast<const uint8_t *>(bytes.data()),
              bytes.size());
  }

  //  The whole content of the file at @c path.
  inline std::string ReadFile(const std::string & path)
  {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    std::string rc = ReadAll(fd);
    close(fd);
    return rc;
  }

  //  An anonymous in-memory file, empty, positioned at its start.
  inline int MemoryFile()
  {
    int fd = memfd_create("vekfuzz", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    return fd;
  }

  //  An in-memory file holding the bytes, positioned at its start.
  inline int MemoryFile(const void * data, size_t size)
  {
    int fd = MemoryFile();
    WriteAll(fd, data, size);
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    return fd;
  }

  //  Everything in the descriptor from its start.
  inline std::string Contents(int fd)
  {
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    return ReadAll(fd);
  }

  //  The current offset of @c fd.
  inline off_t Position(int fd)
  {
    return lseek(fd, 0, SEEK_CUR);
  }

}  // namespace Fuzz

#endif  // FUZZSUPPORT_H
