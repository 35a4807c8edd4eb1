//===========================================================================
// VekTestSeam.h  (internal)
//===========================================================================
//  The one seam through which tests change the shipped behaviour: the
//  low-speed window of every exchange that StandardLimits() sets up, so
//  that tests of trickling and stalling servers run in moments.  The
//  shared library exports it; nothing else internal is reachable there.
#ifndef VEK_TEST_SEAM_H
#define VEK_TEST_SEAM_H

#include <chrono>

namespace Vek {

  namespace TestSeam {

    //  The low-speed window in force (the shipped one unless a test set
    //  another).
    __attribute__((visibility("default"))) std::chrono::microseconds
    LowSpeedWindow();

    //  Sets the window of the exchanges that start afterwards.
    __attribute__((visibility("default"))) void
    SetLowSpeedWindow(std::chrono::microseconds window);

  }  // namespace TestSeam

}  // namespace Vek

#endif  // VEK_TEST_SEAM_H
