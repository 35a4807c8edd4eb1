//===========================================================================
// originfetch_archive.cc
//===========================================================================
//  originfetch_archive INDEX DATA COMMAND [ARGS...]
//
//  Inside the network test harness: serves the prefix-to-AS archive over
//  HTTPS on 127.0.0.1:443 under the archive's own host name and path, with
//  the file INDEX as its index and the file DATA under every path the index
//  names, runs COMMAND in the current directory, prints the requests the
//  archive answered and exits with COMMAND's status.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OriginFetchArchive.h"
#include "VekTestHttpServer.h"
#include "VekTestNet.h"

extern char ** environ;

int main(int argc, char ** argv)
{
  if (argc < 4) {
    fprintf(stderr, "usage: %s INDEX DATA COMMAND [ARGS...]\n",
            argc > 0 ? argv[0] : "originfetch_archive");
    return 2;
  }
  if (! VekTest::InsideNetns()) {
    fprintf(stderr,
            "%s: runs only inside the network test harness; start it "
            "through tests/net/run-in-netns\n",
            argv[0]);
    return 2;
  }
  const std::string index = VekTest::ReadFile(argv[1]);
  const std::string data = VekTest::ReadFile(argv[2]);
  if (index.empty() || data.empty()) {
    fprintf(stderr, "%s: cannot read %s or %s\n", argv[0], argv[1], argv[2]);
    return 2;
  }
  VekTest::HttpServer server(VekTest::OriginFetchArchive::ServerOptions());
  if (! server.Start()) {
    fprintf(stderr, "%s: cannot start the archive: %s\n", argv[0],
            server.LastError().c_str());
    return 2;
  }
  auto paths = VekTest::OriginFetchArchive::Route(server, index, data);
  printf("archive: %s on 127.0.0.1:443, index %s (%zu entries), "
         "every data path serves %s (%zu bytes)\n",
         VekTest::OriginFetchArchive::k_base.c_str(), argv[1], paths.size(),
         argv[2], data.size());
  fflush(stdout);

  pid_t pid;
  int   rc = posix_spawnp(&pid, argv[3], nullptr, nullptr, argv + 3, environ);
  if (rc != 0) {
    fprintf(stderr, "%s: cannot run %s\n", argv[0], argv[3]);
    return 2;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) {
    return 2;
  }
  server.Stop();
  for (const auto & r : server.Requests()) {
    printf("archive: %s https://%s%s\n", r.method.c_str(), r.host.c_str(),
           r.uri.c_str());
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
