//  Linked against libVekRDAP alone: loading it runs its static
//  initialisation (TLS client contexts, the default bootstrap load); then
//  the bootstrap registry named on the command line is loaded.
#include <cstdio>

#include "VekRDAPBootstrap.h"

int main(int argc, char **argv)
{
  bool  loaded = argc > 1 && Vek::RDAP::Bootstrap::Load(argv[1]);
  printf("%s\n", (loaded && ! Vek::RDAP::Bootstrap::Empty()) ? "loaded" : "empty");
  return loaded ? 0 : 1;
}
