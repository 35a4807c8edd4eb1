//===========================================================================
// test_rdapfetcherdetail.cc
//===========================================================================
//  The daemon client's session-key wipe, which no caller can see: the key
//  is overwritten where it lies, whatever its length and bytes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekRDAPFetcherDetail.h"

using Vek::RDAP::FetcherDetail::WipeKey;

TEST(FetcherKeyWipe, OverwritesInPlaceKeepingTheLength)
{
  const std::vector<std::string> keys = {
    "",
    "k",
    std::string("short\0key", 9),        // held inside the string
    "0123456789abcdef0123456789abcdef",  // a session key's size
    std::string(4096, '\xa5'),
  };
  for (const auto & original : keys) {
    SCOPED_TRACE(original.size());
    std::string  key = original;
    const char * where = key.data();
    WipeKey(key);
    EXPECT_EQ(key.data(), where);  // no new buffer, no old copy left behind
    EXPECT_EQ(key, std::string(original.size(), '\0'));
    WipeKey(key);  // wiping twice is harmless
    EXPECT_EQ(key, std::string(original.size(), '\0'));
  }
}
