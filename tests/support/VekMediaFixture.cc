//===========================================================================
// VekMediaFixture.cc
//===========================================================================
#include <cstdlib>
#include <sstream>
#include <unistd.h>

#include "VekMediaFixture.h"

namespace VekTest {

  namespace {

    //! A descriptor on a fresh temporary file, already unlinked.
    int TempFd()
    {
      // The temporary file goes under TMPDIR when it is set and not empty, otherwise under /tmp.
      const char * dir = getenv("TMPDIR");
      std::string  path =
        std::string(dir && *dir ? dir : "/tmp") + "/vekmediaXXXXXX";
      // mkstemp replaces the six trailing X's inside the string's own buffer, so on failure the
      // message shows the template, and on success the path names the file just made.
      int fd = mkstemp(&path[0]);
      if (fd < 0) {
        ADD_FAILURE() << "mkstemp failed for " << path;
        return -1;
      }
      // Unlinking at once leaves the descriptor as the only way to reach the file, so it
      // disappears when the last descriptor on it closes.
      unlink(path.c_str());
      return fd;
    }

    //! Everything still readable through @c readSome (which returns the
    //! byte count of one chunk, 0 or less at the end).
    template <typename Fn>
    std::string Drain(Fn readSome)
    {
      std::string s;
      char        buf[4096];
      // The loop ends at the first count of 0 or less, so a read error ends the text just as the
      // end of data does, and what was read before it is returned.
      for (;;) {
        long long n = readSome(buf, sizeof(buf));
        if (n <= 0) {
          break;
        }
        s.append(buf, (size_t)n);
      }
      return s;
    }

    std::string DrainFd(int fd)
    {
      return Drain(
        [fd](char * b, size_t n) { return (long long)read(fd, b, n); });
    }

    std::string DrainGz(gzFile gz)
    {
      return Drain(
        [gz](char * b, size_t n) { return (long long)gzread(gz, b, n); });
    }

    std::string DrainBz(BZFILE * bz)
    {
      return Drain([bz](char * b, size_t n) {
        return (long long)BZ2_bzread(bz, b, (int)n);
      });
    }

    std::string DrainFile(FILE * f)
    {
      return Drain(
        [f](char * b, size_t n) { return (long long)fread(b, 1, n, f); });
    }

    //! Stores @c bytes, compressed as medium @c m wants, in a fresh
    //! temporary file and returns its descriptor positioned at the start.
    int TempFdHolding(Medium m, const std::string & bytes)
    {
      int fd = TempFd();
      if (fd < 0) {
        return -1;
      }
      // Each compressed writer gets a dup of the descriptor, so closing the writer closes only the
      // duplicate and leaves fd open for the caller.
      if (m == Medium::GZip) {
        gzFile gz = gzdopen(dup(fd), "wb");
        if (! bytes.empty()) {
          gzwrite(gz, bytes.data(), (unsigned)bytes.size());
        }
        gzclose(gz);
      }
      else if (m == Medium::BZip2) {
        BZFILE *    bz = BZ2_bzdopen(dup(fd), "wb");
        // BZ2_bzwrite takes a non-const buffer, so it is given a copy rather than the caller's
        // string.
        std::string copy(bytes);
        if (! copy.empty()) {
          BZ2_bzwrite(bz, &copy[0], (int)copy.size());
        }
        BZ2_bzclose(bz);
      }
      else if (! bytes.empty()) {
        if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) {
          ADD_FAILURE() << "could not fill the temporary file";
        }
      }
      // The dup shares the file offset with fd, so after any of the writes it sits at the end;
      // seeking back lets the reader start at byte 0.
      lseek(fd, 0, SEEK_SET);
      return fd;
    }

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  const char * MediumName(Medium m)
  {
    switch (m) {
    case Medium::Stream: return "stream";
    case Medium::Stdio: return "stdio";
    case Medium::Descriptor: return "descriptor";
    case Medium::GZip: return "gzip";
    case Medium::BZip2: return "bzip2";
    }
    return "?";
  }

  //--------------------------------------------------------------------------
  bool Succeeded(Medium m, long long result)
  {
    // For Stream and Stdio, any non-zero result counts as success, negative ones included; the
    // other media need a result above zero.
    if (m == Medium::Stream || m == Medium::Stdio) {
      return result != 0;
    }
    return result > 0;
  }

  //--------------------------------------------------------------------------
  std::string Hex(const std::string & bytes)
  {
    static const char digits[] = "0123456789ABCDEF";
    std::string       s;
    // Upper-case pairs joined by single spaces, e.g. bytes 0x01 and 0xA0 give "01 A0".
    for (unsigned char c : bytes) {
      if (! s.empty()) {
        s += ' ';
      }
      s += digits[c >> 4];
      s += digits[c & 0xF];
    }
    return s;
  }

  //--------------------------------------------------------------------------
  std::string Unhex(const std::string & hex)
  {
    std::string s, digits;
    for (char c : hex) {
      if (c != ' ') {
        digits += c;
      }
    }
    // Spaces are dropped before pairing, and a last unpaired digit is ignored, e.g. "0 1A 2" gives
    // the bytes 0x01 and 0xA2.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
      s += (char)strtoul(digits.substr(i, 2).c_str(), nullptr, 16);
    }
    return s;
  }

  //--------------------------------------------------------------------------
  long long WriteRaw(Medium m, const HandleFn & fn, std::string & bytes)
  {
    // fn writes through a handle of medium m; afterwards bytes holds what reached the medium,
    // decompressed for gzip and bzip2, so tests compare plain content whatever the medium.
    MediaHandle h;
    h.medium = m;
    long long rc = 0;
    bytes.clear();
    if (m == Medium::Stream) {
      std::ostringstream os;
      h.os = &os;
      rc = fn(h);
      bytes = os.str();
      return rc;
    }
    if (m == Medium::Stdio) {
      h.file = tmpfile();
      if (! h.file) {
        ADD_FAILURE() << "tmpfile failed";
        return -1;
      }
      rc = fn(h);
      // Buffered output must reach the file before rewind, or the read-back would miss it.
      fflush(h.file);
      rewind(h.file);
      bytes = DrainFile(h.file);
      fclose(h.file);
      return rc;
    }
    int fd = TempFd();
    if (fd < 0) {
      return -1;
    }
    if (m == Medium::Descriptor) {
      h.fd = fd;
      rc = fn(h);
      lseek(fd, 0, SEEK_SET);
      bytes = DrainFd(fd);
    }
    else if (m == Medium::GZip) {
      h.gz = gzdopen(dup(fd), "wb");
      rc = fn(h);
      // Closing the writer first flushes the rest of the compressed stream, so the reader opened
      // on a new dup sees a complete file.
      gzclose(h.gz);
      lseek(fd, 0, SEEK_SET);
      gzFile in = gzdopen(dup(fd), "rb");
      bytes = DrainGz(in);
      gzclose(in);
    }
    else {
      h.bz = BZ2_bzdopen(dup(fd), "wb");
      rc = fn(h);
      BZ2_bzclose(h.bz);
      lseek(fd, 0, SEEK_SET);
      BZFILE * in = BZ2_bzdopen(dup(fd), "rb");
      bytes = DrainBz(in);
      BZ2_bzclose(in);
    }
    close(fd);
    return rc;
  }

  //--------------------------------------------------------------------------
  long long ReadRaw(Medium m, const std::string & bytes, const HandleFn & fn,
                    size_t * leftover)
  {
    // bytes is placed in the medium (compressed for gzip and bzip2), fn reads through the handle,
    // and whatever fn leaves unread is drained into rest.
    MediaHandle h;
    h.medium = m;
    long long   rc = 0;
    std::string rest;
    if (m == Medium::Stream) {
      std::istringstream is(bytes);
      h.is = &is;
      rc = fn(h);
      is.clear();
      rest.assign(std::istreambuf_iterator<char>(is),
                  std::istreambuf_iterator<char>());
    }
    else if (m == Medium::Stdio) {
      h.file = tmpfile();
      if (! h.file) {
        ADD_FAILURE() << "tmpfile failed";
        return -1;
      }
      if (! bytes.empty()) {
        fwrite(bytes.data(), 1, bytes.size(), h.file);
      }
      rewind(h.file);
      rc = fn(h);
      rest = DrainFile(h.file);
      fclose(h.file);
    }
    else {
      // Everything but the stream and stdio media reads a temporary file that TempFdHolding has
      // filled and positioned at its start.
      int fd = TempFdHolding(m, bytes);
      if (fd < 0) {
        return -1;
      }
      if (m == Medium::Descriptor) {
        h.fd = fd;
        rc = fn(h);
        rest = DrainFd(fd);
      }
      else if (m == Medium::GZip) {
        h.gz = gzdopen(dup(fd), "rb");
        rc = fn(h);
        rest = DrainGz(h.gz);
        gzclose(h.gz);
      }
      else {
        h.bz = BZ2_bzdopen(dup(fd), "rb");
        rc = fn(h);
        rest = DrainBz(h.bz);
        BZ2_bzclose(h.bz);
      }
      close(fd);
    }
    // leftover counts plain bytes, so for gzip and bzip2 it is measured after decompression, not
    // in file bytes.
    if (leftover) {
      *leftover = rest.size();
    }
    return rc;
  }

}  // namespace VekTest
