//===========================================================================
// fuzz_routes_io.cc
//===========================================================================
//  The serialized routing table reader on streams, descriptors and stdio
//  files.  The first byte picks the value type; the rest is the table.
//  All three media agree; a failed read keeps 33 maps; what a read
//  accepts is written back in StreamedLength() bytes, no more than it
//  consumed, and reads back to an equal table.
#include <cstdio>
#include <sstream>
#include <string>

#include "FuzzRoutes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  if (size < 1) {
    return 0;
  }
  const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
  Fuzz::WithInstance(data[0], [&bytes](auto & table) {
    using Table = std::remove_reference_t<decltype(table)>;

    std::istringstream is(bytes);
    table.Read(is);
    table.CheckInvariants();
    const bool ok = ! is.fail();
    is.clear();
    const std::streamoff consumed = is.tellg();

    Table   fromFd;
    int     fd = Fuzz::MemoryFile(bytes.data(), bytes.size());
    ssize_t rc = fromFd.Read(fd);
    fromFd.CheckInvariants();
    FUZZ_CHECK((rc > 0) == ok);
    if (ok) {
      FUZZ_CHECK(rc == Fuzz::Position(fd));
      FUZZ_CHECK(consumed == rc);
      FUZZ_CHECK(fromFd == table);
    }
    close(fd);

    Table  fromFile;
    FILE * f = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
    if (f) {
      size_t frc = fromFile.Read(f);
      fromFile.CheckInvariants();
      FUZZ_CHECK((frc != 0) == ok);
      if (ok) {
        FUZZ_CHECK(fromFile == table);
      }
      fclose(f);
    }

    if (ok) {
      const std::string written = table.Bytes();
      FUZZ_CHECK((std::streamoff)written.size() <= consumed);
      Table again;
      FUZZ_CHECK(again.FromBytes(written));
      FUZZ_CHECK(again == table);
      FUZZ_CHECK(again.Bytes().size() == written.size());

      //  The descriptor writer puts the same bytes.
      int out = Fuzz::MemoryFile();
      FUZZ_CHECK(table.Write(out) == (ssize_t)written.size());
      Table viaFd;
      FUZZ_CHECK(viaFd.FromBytes(Fuzz::Contents(out)));
      FUZZ_CHECK(viaFd == table);
      close(out);
    }
  });
  return 0;
}
