//===========================================================================
// consumer_rdap.cc
//===========================================================================
//  A program built against the installed libraries that names only
//  libVekRDAP's classes: a country code table read from a JSON file,
//  written to a second file and read back.  It does not list libVek among
//  its needed libraries, so it starts only if libVekRDAP finds libVek
//  itself.  The argument names a folder for the two files.  Prints "ok"
//  and exits 0 when all agree.
#include <cstdio>
#include <string>

#include "VekCountryCodes.h"

int main(int argc, char ** argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string in = std::string(argv[1]) + "/codes.json";
  const std::string out = std::string(argv[1]) + "/codes-written.json";
  FILE *            f = fopen(in.c_str(), "w");
  if (! f) {
    fprintf(stderr, "cannot write %s\n", in.c_str());
    return 1;
  }
  fputs(
    "{\"codes\": [{\"a2\": \"NL\", \"a3\": \"NLD\", \"name\": \"Netherlands\"},"
    " {\"a2\": \"SE\", \"a3\": \"SWE\", \"name\": \"Sweden\"}]}\n",
    f);
  fclose(f);

  Vek::CountryCodes codes;
  if (! codes.ReadJson(in) || codes.FindByCode("NL").Name() != "Netherlands" ||
      codes.FindByCode("SWE").Alpha2() != "SE") {
    fprintf(stderr, "%s does not read back\n", in.c_str());
    return 1;
  }
  Vek::CountryCodes again;
  if (! codes.WriteJson(out) || ! again.ReadJson(out) || ! (again == codes)) {
    fprintf(stderr, "%s does not hold the table\n", out.c_str());
    return 1;
  }
  printf("ok\n");
  return 0;
}
