//===========================================================================
// VekFileTemporary.h: the new file of a replacement (internal)
//===========================================================================
#ifndef VEK_FILETEMPORARY_H
#define VEK_FILETEMPORARY_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "VekFileReplace.h"
#include "VekFileTarget.h"

namespace Vek {

  namespace FileReplace {

    namespace Detail {

      //! Removes the temporaries of @c site's name that writers which died
      //! left: regular files that no one holds a lock on.  Every live
      //! writer holds an exclusive flock() on its own from before anyone
      //! else can open it, and checks that it still has its name.
      void RemoveStale(const Site & site);

      //! Where the new content is written: a new file beside the target,
      //! removed again unless it was put in place, or (for a write in
      //! place) an anonymous file in memory.
      class Temporary
      {
      public:
        Temporary() = default;
        Temporary(const Temporary &) = delete;
        Temporary & operator=(const Temporary &) = delete;
        ~Temporary() { Discard(); }

        //! A new file of @c mode (as a creating open gives it) beside
        //! @c site's name, locked exclusively before any other process
        //! can open it: made unnamed and then named where the system
        //! allows, else made by name without permissions, locked without
        //! waiting and then given its mode.  False (errno set) when none
        //! can be made.
        bool MakeBeside(const Site & site, mode_t mode);

        //! Gives the new file the owner, group, mode, ACL and extended
        //! attributes of the file @c fd, @c st; false (errno set) where
        //! any of them cannot be given.
        bool Adopt(int fd, const struct stat & st);

        //! An anonymous file in memory, in place of a new file beside;
        //! false (errno set) when none can be had.
        bool MakeInMemory();

        bool Beside() const { return (bool)_site.dir; }
        int  Get() const { return _fd.Get(); }

        //! Puts the new file in place of @c target's file, which its site
        //! must still name; false (errno set) otherwise.
        bool RenameOnto(const Target & target);

        //! Gives the new file @c site's name where no file has it yet;
        //! false (EEXIST) when one appeared meanwhile.
        bool Place(const Site & site);

        //! Closes the new file, reporting a failed close.
        bool Close() { return _fd.Close(); }

        //! The directory the new file is in.
        const Site & Where() const { return _site; }

      private:
        Fd          _fd;
        Site        _site;
        std::string _tempName;

        bool MakeUnnamed(mode_t mode);
        bool MakeNamed(mode_t mode);

        //! Gives the new file the mode and ACL a creating open of @c mode
        //! gives beside it.
        bool TakeCreationMode(mode_t mode);

        //! Removes the new file's name, if it has one, and closes it.
        void Discard();
      };

    }  // namespace Detail

  }  // namespace FileReplace

}  // namespace Vek

#endif  // VEK_FILETEMPORARY_H
