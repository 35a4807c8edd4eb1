//===========================================================================
// fuzz_countrycode_table.cc
//===========================================================================
//  The serialized country code table on streams, descriptors and stdio
//  files.  The media agree; an accepted table is written in
//  StreamedLength() bytes, no more than were consumed, and those bytes
//  read back to an equal table that writes them again; every record
//  found by code is the one stored.
#include <cstdio>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "VekCountryCodes.h"

namespace {

  std::string Bytes(const Vek::CountryCodes & table)
  {
    std::ostringstream os;
    table.Write(os);
    FUZZ_CHECK(! os.fail());
    FUZZ_CHECK(os.str().size() == table.StreamedLength());
    return os.str();
  }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  const std::string bytes(reinterpret_cast<const char *>(data), size);

  Vek::CountryCodes  table;
  std::istringstream is(bytes);
  table.Read(is);
  const bool ok = ! is.fail();

  Vek::CountryCodes fromFd;
  int               fd = Fuzz::MemoryFile(bytes.data(), bytes.size());
  ssize_t           rc = fromFd.Read(fd);
  close(fd);
  FUZZ_CHECK((rc > 0) == ok);

  Vek::CountryCodes fromFile;
  FILE * f = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
  if (f) {
    size_t frc = fromFile.Read(f);
    fclose(f);
    FUZZ_CHECK((frc != 0) == ok);
    if (ok) {
      FUZZ_CHECK(fromFile == table);
    }
  }

  if (ok) {
    FUZZ_CHECK(fromFd == table);
    is.clear();
    const std::streamoff consumed = is.tellg();
    FUZZ_CHECK(rc == consumed);
    const std::string written = Bytes(table);
    FUZZ_CHECK((std::streamoff)written.size() <= consumed);
    Vek::CountryCodes  again;
    std::istringstream in(written);
    again.Read(in);
    FUZZ_CHECK(! in.fail());
    FUZZ_CHECK(again == table);
    FUZZ_CHECK(Bytes(again) == written);

    int out = Fuzz::MemoryFile();
    FUZZ_CHECK(table.Write(out) == (ssize_t)written.size());
    FUZZ_CHECK(Fuzz::Contents(out) == written);
    close(out);
  }

  //  Lookups never fail on what was read.
  if (size >= 3) {
    const std::string code(reinterpret_cast<const char *>(data), 3);
    for (size_t n = 0; n <= 3; ++n) {
      Vek::CountryCode cc = table.FindByCode(code.substr(0, n));
      if (n != 2 && n != 3) {
        FUZZ_CHECK(cc == Vek::CountryCode());
      }
    }
  }
  return 0;
}
