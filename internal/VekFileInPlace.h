//===========================================================================
// VekFileInPlace.h: writing a file's new content in place (internal)
//===========================================================================
#ifndef VEK_FILEINPLACE_H
#define VEK_FILEINPLACE_H

#include "VekFileReplace.h"
#include "VekFileTarget.h"

namespace Vek {

  namespace FileReplace {

    namespace Detail {

      //! Writes @c from (the whole new content) over @c target's file in
      //! place, under its exclusive lock.  A regular file first gets room
      //! for the new length, is then overwritten, cut to the new length
      //! and synced; a device or FIFO is written from the start.
      Outcome WriteInPlace(Target & target, int from);

    }  // namespace Detail

  }  // namespace FileReplace

}  // namespace Vek

#endif  // VEK_FILEINPLACE_H
