//===========================================================================
// consumer.cc
//===========================================================================
//  A program built against the installed libraries only: a prefix from
//  libVek, a country database from libVekRDAP saved to the file named by
//  the argument and loaded back.  Prints "ok" and exits 0 when all agree.
#include <cstdio>
#include <string>

#include "VekIpv4CountryDb.h"
#include "VekIpv4Prefix.h"
#include "VekTimeValue64.h"

// Built by CMake, the program asked for the standard VEK_CONSUMER_STANDARD:
// the package raises an older one to the C++17 its headers need and keeps
// a newer one.
#ifdef VEK_CONSUMER_STANDARD
static_assert(__cplusplus >= (VEK_CONSUMER_STANDARD > 17 ? 202002L : 201703L),
              "the package lowered the standard the program asked for");
#endif

int main(int argc, char ** argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: %s DATABASE-FILE\n", argv[0]);
    return 2;
  }
  const Vek::Ipv4Prefix prefix(std::string("192.0.2.77/24"));
  if (prefix.ToString() != "192.0.2.0/24") {
    fprintf(stderr, "prefix reads as %s\n", prefix.ToString().c_str());
    return 1;
  }
  const Vek::TimeValue64 when(1577934240, 0);
  {
    Vek::Ipv4CountryDb db(argv[1]);
    if (! db.Add(prefix, Vek::Ipv4CountryDbValue("NL", when, when)) ||
        ! db.Save()) {
      fprintf(stderr, "database %s not saved\n", argv[1]);
      return 1;
    }
  }
  const Vek::Ipv4CountryDb loaded(argv[1]);
  Vek::Ipv4CountryDbValue  value;
  if (! loaded.Find(prefix, value) || value.Code() != "NL") {
    fprintf(stderr, "database %s does not hold %s NL\n", argv[1],
            prefix.ToString().c_str());
    return 1;
  }
  printf("ok\n");
  return 0;
}
