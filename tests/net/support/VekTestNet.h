//===========================================================================
// VekTestNet.h
//===========================================================================
//  Helpers for tests that run inside the network test harness.
#ifndef VEK_TESTNET_H
#define VEK_TESTNET_H

#include <string>

#include "VekTestFiles.h"

namespace VekTest {

  //  True inside the harness's private network namespace.
  bool InsideNetns();

  //  The harness's PKI folder (VEK_TEST_PKI_DIR), empty when unset.
  std::string PkiDir();

  //  PkiDir() + "/" + name, empty when there is no PKI folder.
  std::string PkiFile(const std::string & name);

  //  Runs @c command with /bin/sh; its standard output, and in @c status
  //  its exit status (-1 when it did not exit normally, e.g. on a signal).
  std::string RunCommand(const std::string & command, int & status);

}  // namespace VekTest

#endif  // VEK_TESTNET_H
