//===========================================================================
// VekFileReplace.h: locked opening and safe replacement of files (internal)
//===========================================================================
#ifndef VEK_FILEREPLACE_H
#define VEK_FILEREPLACE_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace Vek {

  namespace FileReplace {

    //! Bytes that a temporary name adds to the part of the target's name
    //! it keeps: '.', 8 hex digits of the whole name's hash, '.', 16 hex
    //! random digits.  Every temporary name fits within NAME_MAX.
    const size_t k_tempSuffixLength = 26;

    //! A descriptor that closes itself, leaving errno as it was.
    class Fd
    {
    public:
      Fd() = default;
      explicit Fd(int fd) : _fd(fd) {}
      ~Fd() { Reset(); }

      Fd(const Fd &) = delete;
      Fd & operator=(const Fd &) = delete;
      Fd(Fd && other) noexcept : _fd(other.Release()) {}
      Fd & operator=(Fd && other) noexcept
      {
        if (this != &other) {
          Reset(other.Release());
        }
        return *this;
      }

      int      Get() const { return _fd; }
      explicit operator bool() const { return _fd >= 0; }

      //! Gives the descriptor up without closing it.
      int Release()
      {
        int fd = _fd;
        _fd = -1;
        return fd;
      }

      //! Closes the descriptor held, if any, and holds @c fd.
      void Reset(int fd = -1);

      //! Closes the descriptor; false (errno set) when close() fails.
      bool Close();

    private:
      int _fd = -1;
    };

    //! Opens @c path read-only (close-on-exec) under a shared whole-file
    //! flock(), waiting for an exclusive holder.  Symbolic links are
    //! followed by the kernel, under its link protections.  When the file
    //! was replaced while the lock was awaited, the new one is opened, a
    //! bounded number of times; after that the file held is taken: every
    //! file a replacement put in place is whole.  An empty Fd when the
    //! file cannot be opened (errno tells why; ENOENT when there is none).
    Fd OpenShared(const std::string & path);

    //! How Replace ended.
    enum class Result
    {
      Done,         //!< the new content is in place
      OpenFailed,   //!< the file could not be opened, locked or created;
                    //!< untouched
      WriteFailed,  //!< writing, syncing or renaming the new content
                    //!< failed; the old content stays
      FillFailed    //!< the caller's build or fill failed; the old
                    //!< content stays
    };

    //! What Replace did, and why it failed.
    struct Outcome
    {
      Result result = Result::Done;
      //! The errno of the failure, taken where it happened (for
      //! FillFailed as the caller's functions left it); 0 when Done.
      int error = 0;

      bool Done() const { return result == Result::Done; }
    };

    //! How Replace goes about it.
    struct Options
    {
      //! Hold an exclusive flock() on the file from before @c build until
      //! the new content is in place, so that OpenShared and other
      //! lockers wait; the new content is made under the lock.
      bool lock = false;
      //! Mode of a file that did not exist (under the umask, or the
      //! directory's default ACL, as a creating open gives it).
      mode_t createMode = 0644;
      //! When no new file can be put at the name (the directory may not
      //! be written, a sticky directory refuses the rename, the name is a
      //! mount point or on another device, no inode or quota is left for
      //! a new file), write the regular file in place instead, as below.
      bool inPlaceFallback = false;
    };

    //! Replaces the content of @c path with what @c fill writes to a
    //! descriptor (open read-write, at offset 0).  @c build, when given,
    //! runs first (under the lock with Options::lock).  @c fill runs at
    //! most once.
    //!
    //! The path is opened as a creating open does, so the kernel follows
    //! symbolic links or refuses to, and refuses another user's file or
    //! FIFO in a sticky directory where its protections say so.  The file
    //! opened keeps everything an open and write of it would keep: its
    //! owner, group, mode, ACL, extended attributes and every hard link.
    //! So it is replaced by a new file only where the new file carries
    //! all of these: one link, owner and group that this process may give
    //! it, ACL and attributes copied.  That new file is made beside the
    //! file opened (in its directory, so a link stays a link), locked
    //! before anyone else can open it (made unnamed and then named, or,
    //! where the system cannot name it, made without permissions until
    //! then), filled, synced and renamed onto exactly that file; the
    //! directory is then synced.  A missing file
    //! is made the same way (with Options::createMode) and placed only
    //! where no file appeared meanwhile, so no empty or partial file is
    //! ever at the name.
    //!
    //! Otherwise (and for a device or FIFO) the file is written in place
    //! under an exclusive flock(): the new content is made aside, the new
    //! length of a regular file is reserved first, so a full device fails
    //! with the old content whole, then it is overwritten, cut and
    //! synced.  Nothing protects an in-place write from a crash: one can
    //! leave the new content up to some point and the old after it.
    //!
    //! On any failure the old content stays.  New files beside the
    //! target that writers which died left are removed; a live writer's
    //! are not (it holds a lock on its own).  No wait for a lock is ever
    //! on a new file, so no other user can stall a replacement that way.
    Outcome Replace(const std::string &              path,
                    const std::function<bool()> &    build,
                    const std::function<bool(int)> & fill, const Options & opt);

    //! Replace without a build step.
    Outcome Replace(const std::string &              path,
                    const std::function<bool(int)> & fill, const Options & opt);

    //! Replace with the bytes of @c content.
    Outcome Replace(const std::string & path, const std::string & content,
                    const Options & opt);

  }  // namespace FileReplace

}  // namespace Vek

#endif  // VEK_FILEREPLACE_H
