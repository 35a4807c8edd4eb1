//===========================================================================
// VekTestSeam.cc
//===========================================================================
#include "VekTestSeam.h"

#include <atomic>
#include <cstdint>

#include "VekHttpExchange.h"

namespace Vek {

  namespace TestSeam {

    namespace {

      // Starts at the shipped window, stored as a microsecond count in an atomic so that a test
      // thread may set it while other threads read it.
      std::atomic<int64_t> g_lowSpeedWindowUs(Http::k_lowSpeedWindow.count());

    }

    std::chrono::microseconds LowSpeedWindow()
    {
      return std::chrono::microseconds(g_lowSpeedWindowUs.load());
    }

    void SetLowSpeedWindow(std::chrono::microseconds window)
    {
      // Any count is stored unchecked, zero or negative included.
      g_lowSpeedWindowUs = window.count();
    }

  }  // namespace TestSeam

}  // namespace Vek
