//===========================================================================
// vekrdap_linkprobe.cc
//===========================================================================
//  Linked against libVekRDAP alone: loading it runs its static
//  initialisation (TLS client contexts, the default bootstrap load).  With
//  an argument, the bootstrap registry it names is loaded; without one, the
//  table is reported as the library's load left it.
#include <cstdio>

#include "VekRDAPBootstrap.h"

int main(int argc, char ** argv)
{
  bool loaded = (argc > 1) ? Vek::RDAP::Bootstrap::Load(argv[1])
                           : ! Vek::RDAP::Bootstrap::Empty();
  printf("%s\n",
         (loaded && ! Vek::RDAP::Bootstrap::Empty()) ? "loaded" : "empty");
  return loaded ? 0 : 1;
}
