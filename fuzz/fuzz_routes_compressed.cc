//===========================================================================
// fuzz_routes_compressed.cc
//===========================================================================
//  The serialized routing table reader on the gzip and bzip2 media, over
//  in-memory files.  The first byte picks the value type (by 3) and the
//  mode (by 2, over 3): the rest is either the table, compressed here
//  before it is read, or the compressed file itself.  A table read from a
//  compressed copy equals the one read from the stream form; one read
//  from raw compressed bytes is written back and reads back equal.
#include <sstream>
#include <string>

#include <bzlib.h>
#include <zlib.h>

#include "FuzzRoutes.h"

namespace {

  //  The bytes, gzip- or bzip2-compressed into an in-memory file.
  int Compressed(const std::string & bytes, bool bzip2)
  {
    int fd = Fuzz::MemoryFile();
    int w = dup(fd);
    if (bzip2) {
      BZFILE * bz = BZ2_bzdopen(w, "wb");
      FUZZ_CHECK(bz);
      if (! bytes.empty()) {
        FUZZ_CHECK(BZ2_bzwrite(bz, const_cast<char *>(bytes.data()),
                               (int)bytes.size()) == (int)bytes.size());
      }
      BZ2_bzclose(bz);
    }
    else {
      gzFile gz = gzdopen(w, "wb");
      FUZZ_CHECK(gz);
      if (! bytes.empty()) {
        FUZZ_CHECK(gzwrite(gz, bytes.data(), (unsigned)bytes.size()) ==
                   (int)bytes.size());
      }
      FUZZ_CHECK(gzclose(gz) == Z_OK);
    }
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    return fd;
  }

  //  Reads the table from the compressed file @c fd; the reader's result.
  template <typename _tableT>
  int ReadCompressed(_tableT & table, int fd, bool bzip2)
  {
    int r = dup(fd);
    int rc;
    if (bzip2) {
      BZFILE * bz = BZ2_bzdopen(r, "rb");
      FUZZ_CHECK(bz);
      rc = table.BZRead(bz);
      BZ2_bzclose(bz);
    }
    else {
      gzFile gz = gzdopen(r, "rb");
      FUZZ_CHECK(gz);
      rc = table.Read(gz);
      gzclose(gz);
    }
    table.CheckInvariants();
    return rc;
  }

  //  Writes the table compressed into a new in-memory file.
  template <typename _tableT>
  int WriteCompressed(const _tableT & table, bool bzip2)
  {
    int fd = Fuzz::MemoryFile();
    int w = dup(fd);
    if (bzip2) {
      BZFILE * bz = BZ2_bzdopen(w, "wb");
      FUZZ_CHECK(bz);
      FUZZ_CHECK(table.BZWrite(bz) == (int)table.StreamedLength());
      BZ2_bzclose(bz);
    }
    else {
      gzFile gz = gzdopen(w, "wb");
      FUZZ_CHECK(gz);
      FUZZ_CHECK(table.Write(gz) == (int)table.StreamedLength());
      FUZZ_CHECK(gzclose(gz) == Z_OK);
    }
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    return fd;
  }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  if (size < 1) {
    return 0;
  }
  const uint8_t     mode = data[0] / 3;
  const bool        bzip2 = (mode & 1) != 0;
  const bool        raw = (mode & 2) != 0;
  const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
  Fuzz::WithInstance(data[0], [&](auto & table) {
    using Table = std::remove_reference_t<decltype(table)>;
    if (raw) {
      int fd = Fuzz::MemoryFile(bytes.data(), bytes.size());
      int rc = ReadCompressed(table, fd, bzip2);
      close(fd);
      if (rc > 0) {
        int   out = WriteCompressed(table, bzip2);
        Table again;
        FUZZ_CHECK(ReadCompressed(again, out, bzip2) ==
                   (int)table.StreamedLength());
        FUZZ_CHECK(again == table);
        close(out);
      }
      return;
    }
    Table      reference;
    const bool ok = reference.FromBytes(bytes);
    int        fd = Compressed(bytes, bzip2);
    int        rc = ReadCompressed(table, fd, bzip2);
    close(fd);
    FUZZ_CHECK((rc > 0) == ok);
    if (ok) {
      FUZZ_CHECK(table == reference);
      FUZZ_CHECK(table.Bytes().size() <= bytes.size());
    }
  });
  return 0;
}
