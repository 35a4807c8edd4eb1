//===========================================================================
// VekTestNetMain.cc
//===========================================================================
//  main() of every network test program: refuses to run test cases outside
//  the harness's namespace, where they could reach real hosts.
#include <cstdio>

#include <gtest/gtest.h>

#include "VekTestNet.h"

int main(int argc, char ** argv)
{
  testing::InitGoogleTest(&argc, argv);
  if (! GTEST_FLAG_GET(list_tests) && ! VekTest::InsideNetns()) {
    fprintf(stderr,
            "%s: network tests run only inside the test harness's network "
            "namespace; start them through tests/net/run-in-netns (ctest does "
            "this)\n",
            argc > 0 ? argv[0] : "test");
    return 1;
  }
  return RUN_ALL_TESTS();
}
