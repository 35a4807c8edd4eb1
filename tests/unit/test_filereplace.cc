//===========================================================================
// test_filereplace.cc
//===========================================================================
//  Safe replacement of files over what a deployment meets: regular files,
//  missing ones, links of every kind, links, files and FIFOs planted by
//  another user, FIFOs and devices, full devices, file size limits, folders
//  that cannot be written, sticky folders, writers that are not the owner,
//  ACLs and attributes, hard links, bind-mounted files, file systems
//  without a free inode, no /proc, another user's locks on new names,
//  writers that are killed and writers that run at once.  Each case runs
//  in a child process of its own, in a private mount namespace, where it
//  may mount what it needs and act as another user (by its effective ids);
//  the kernel's protections of links and creating opens are on, as
//  distributions ship them.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OriginFetchTestSupport.h"
#include "VekChildProcess.h"
#include "VekCountryCodes.h"
#include "VekFileReplace.h"
#include "VekIpv4CountryDb.h"
#include "VekKernelSettings.h"
#include "VekLogCapture.h"
#include "VekTempDir.h"
#include "VekTestFiles.h"
#include "VekWriteAll.h"
#include "originfetch.h"

namespace {

  namespace FR = Vek::FileReplace;
  using FR::Result;
  using VekTest::ReadFile;
  using VekTest::TempDir;
  using VekTest::WriteFile;

  const size_t      k_tmpfsBytes = 64 * 1024;
  const std::string k_tmpfs = "size=" + std::to_string(k_tmpfsBytes);

  //! Seconds a case may take before it counts as stalled.
  const unsigned k_stalled = 20;

  std::string Bytes(size_t n, char c)
  {
    std::string s(n, c);
    for (size_t i = 0; i < n; i += 64) {
      s[i] = '\n';
    }
    return s;
  }

  const std::string k_old = Bytes(8 * 1024, 'o');
  const std::string k_new = Bytes(12 * 1024, 'n');
  const std::string k_big = Bytes(100 * 1024, 'b');
  const std::string k_short = "short\n";

  struct passwd * Nobody()
  {
    static struct passwd * pw = getpwnam("nobody");
    return pw;
  }

  //! Who writes: effective ids and supplementary groups.
  struct User
  {
    uid_t              uid;
    gid_t              gid;
    std::vector<gid_t> groups;
  };

  User NobodyUser()
  {
    return User{Nobody()->pw_uid, Nobody()->pw_gid, {}};
  }

  //! Acts as @c u by the effective ids and groups, which decide every
  //! access, until destroyed.
  class AsUser
  {
  public:
    explicit AsUser(const User & u)
    {
      _ok = setgroups(u.groups.size(), u.groups.data()) == 0 &&
            setegid(u.gid) == 0 && seteuid(u.uid) == 0;
    }
    ~AsUser()
    {
      if (seteuid(0) != 0 || setegid(0) != 0 || setgroups(0, nullptr) != 0) {
        _exit(99);
      }
    }
    bool Ok() const { return _ok; }

  private:
    bool _ok;
  };

  //! Acts as "nobody".
  class AsNobody : public AsUser
  {
  public:
    AsNobody() : AsUser(NobodyUser()) {}
  };

  struct stat Stat(const std::string & path)
  {
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
  }

  //-------------------------------------------------------------------------
  // ACLs and extended attributes, as the kernel stores them
  //-------------------------------------------------------------------------
  struct AclEntry
  {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
  };

  const uint16_t k_userObj = 0x01, k_user = 0x02, k_groupObj = 0x04,
                 k_group = 0x08, k_mask = 0x10, k_other = 0x20;
  const uint32_t k_noId = 0xFFFFFFFFu;

  //! An ACL in the kernel's extended attribute form (entries in order).
  std::string Acl(const std::vector<AclEntry> & entries)
  {
    const uint32_t version = 2;
    std::string    s(reinterpret_cast<const char *>(&version), 4);
    for (const AclEntry & e : entries) {
      s.append(reinterpret_cast<const char *>(&e.tag), 2);
      s.append(reinterpret_cast<const char *>(&e.perm), 2);
      s.append(reinterpret_cast<const char *>(&e.id), 4);
    }
    return s;
  }

  //! A file's ACL: its owner may read and write, user 1001 and its group
  //! read, everyone else nothing (mode 0640).
  const std::string k_fileAcl = Acl({{k_userObj, 6, k_noId},
                                     {k_user, 4, 1001},
                                     {k_groupObj, 4, k_noId},
                                     {k_mask, 4, k_noId},
                                     {k_other, 0, k_noId}});

  //! A folder's default ACL that gives group 2000 all.
  const std::string k_folderDefaultAcl = Acl({{k_userObj, 7, k_noId},
                                              {k_groupObj, 5, k_noId},
                                              {k_group, 7, 2000},
                                              {k_mask, 7, k_noId},
                                              {k_other, 5, k_noId}});

  std::map<std::string, std::string> Attributes(const std::string & path)
  {
    std::map<std::string, std::string> rc;
    char                               names[4096];
    ssize_t n = llistxattr(path.c_str(), names, sizeof(names));
    for (ssize_t at = 0; at < n; at += (ssize_t)strlen(names + at) + 1) {
      char    value[4096];
      ssize_t v = lgetxattr(path.c_str(), names + at, value, sizeof(value));
      rc[names + at] = v >= 0 ? std::string(value, (size_t)v) : "?";
    }
    return rc;
  }

  bool SetAttribute(const std::string & path, const char * name,
                    const std::string & value)
  {
    return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
  }

  //! What a case finds wrong, collected in the child.
  struct Findings
  {
    std::string text;
    void        Expect(bool ok, const std::string & what)
    {
      if (! ok) {
        text += what + "\n";
      }
    }
  };

  //! Runs @c body in a child process and returns what it found wrong
  //! (or how it ended, when it did not end normally).
  std::string InChild(const std::function<void(Findings &)> & body)
  {
    int p[2];
    if (pipe(p) != 0) {
      return "no pipe";
    }
    pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      Findings f;
      body(f);
      if (! f.text.empty() && write(p[1], f.text.data(), f.text.size()) < 0) {
        _exit(3);
      }
      _exit(0);
    }
    close(p[1]);
    std::string text;
    char        buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof(buf))) > 0;) {
      text.append(buf, (size_t)n);
    }
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (! WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      text += "child ended with status " + std::to_string(status) + "\n";
    }
    return text;
  }

  //-------------------------------------------------------------------------
  // The table
  //-------------------------------------------------------------------------
  //! The folder @c dir of a case (0755, root's), and the processes that
  //! the case started beside the writer.
  struct Scene
  {
    std::string        dir;
    std::vector<pid_t> helpers;
    std::string        Path(const std::string & name) const
    {
      return dir + "/" + name;
    }
  };

  typedef std::function<void(const Scene &, const struct stat &, Findings &)>
    Check;

  //! One deployment: @c prepare lays out the scene in the folder and
  //! gives the path to replace; the replacement of @c content runs as
  //! @c as, under a file size limit when @c fsize is not 0, in a folder on
  //! a tmpfs mounted with @c tmpfs when it is not empty, without /proc
  //! with @c noProc; then @c check looks.  Set by name, from Row().
  struct Deployment
  {
    const char *                        name = "";
    std::function<std::string(Scene &)> prepare;
    std::string                         content = k_new;
    bool                                lock = false;
    bool                                inPlace = false;
    User                                as{0, 0, {}};
    rlim_t                              fsize = 0;
    std::string                         tmpfs;
    bool                                noProc = false;
    mode_t                              umask = 027;
    Result                              want = Result::Done;
    Check                               check;

    Deployment & Prepare(std::function<std::string(Scene &)> p)
    {
      prepare = std::move(p);
      return *this;
    }
    Deployment & Writes(const std::string & c)
    {
      content = c;
      return *this;
    }
    Deployment & Locked()
    {
      lock = true;
      return *this;
    }
    Deployment & InPlaceFallback()
    {
      inPlace = true;
      return *this;
    }
    Deployment & As(const User & u)
    {
      as = u;
      return *this;
    }
    Deployment & FileSizeLimit(rlim_t n)
    {
      fsize = n;
      return *this;
    }
    Deployment & OnTmpfs(const std::string & options = k_tmpfs)
    {
      tmpfs = options;
      return *this;
    }
    Deployment & WithoutProc()
    {
      noProc = true;
      return *this;
    }
    Deployment & Umask(mode_t m)
    {
      umask = m;
      return *this;
    }
    Deployment & Wants(Result r)
    {
      want = r;
      return *this;
    }
    Deployment & Checks(Check c)
    {
      check = std::move(c);
      return *this;
    }
  };

  Deployment Row(const char * name)
  {
    Deployment d;
    d.name = name;
    return d;
  }

  std::ostream & operator<<(std::ostream & os, const Deployment & d)
  {
    return os << d.name;
  }

  //! An old file "f" of @c owner (root or nobody).
  std::string OldFile(const Scene & s, bool nobodys, mode_t mode = 0644)
  {
    WriteFile(s.Path("f"), k_old);
    chmod(s.Path("f").c_str(), mode);
    if (nobodys &&
        chown(s.Path("f").c_str(), Nobody()->pw_uid, Nobody()->pw_gid) != 0) {
      return "";
    }
    return s.Path("f");
  }

  //! A sticky, world-writable folder "t" (root's).
  void StickyFolder(const Scene & s)
  {
    mkdir(s.Path("t").c_str(), 0777);
    chmod(s.Path("t").c_str(), 01777);
  }

  //! A sticky, world-writable folder "t" with a link "db" to @c to that
  //! "nobody" planted.
  std::string PlantedLink(const Scene & s, const std::string & to)
  {
    StickyFolder(s);
    AsNobody as;
    if (! as.Ok() || symlink(to.c_str(), s.Path("t/db").c_str()) != 0) {
      return "";
    }
    return s.Path("t/db");
  }

  //! "nobody" watches the folder and opens every new name in it the
  //! moment it appears, taking a shared lock on it where it can; it runs
  //! first on the writer's CPU, as a stalling user would.
  std::string LockEachNewName(Scene & s)
  {
    cpu_set_t cpu;
    CPU_ZERO(&cpu);
    CPU_SET(sched_getcpu(), &cpu);
    if (sched_setaffinity(0, sizeof(cpu), &cpu) != 0) {
      return "";
    }
    //  The helper ends when the case does: "life" reads end of file then.
    int ready[2], life[2];
    if (pipe(ready) != 0 || pipe(life) != 0) {
      return "";
    }
    pid_t pid = fork();
    if (pid == 0) {
      close(life[1]);
      struct sched_param prio = {};
      prio.sched_priority = 1;
      int w = inotify_init1(0);
      if (sched_setscheduler(0, SCHED_FIFO, &prio) != 0 || w < 0 ||
          inotify_add_watch(w, s.dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0 ||
          setgroups(0, nullptr) != 0 || setgid(Nobody()->pw_gid) != 0 ||
          setuid(Nobody()->pw_uid) != 0 || write(ready[1], "r", 1) != 1) {
        _exit(1);
      }
      std::vector<int> held;
      char             buf[4096]
        __attribute__((aligned(__alignof__(struct inotify_event))));
      struct pollfd watch[2] = {{w, POLLIN, 0}, {life[0], POLLIN, 0}};
      while (poll(watch, 2, -1) >= 0 && ! watch[1].revents) {
        ssize_t n = watch[0].revents ? read(w, buf, sizeof(buf)) : 0;
        for (ssize_t at = 0; at < n;) {
          const auto * ev = reinterpret_cast<const inotify_event *>(buf + at);
          int fd = open(s.Path(ev->name).c_str(), O_RDONLY | O_NONBLOCK);
          if (fd >= 0) {
            flock(fd, LOCK_SH | LOCK_NB);
            held.push_back(fd);
          }
          at += (ssize_t)(sizeof(inotify_event) + ev->len);
        }
      }
      _exit(0);
    }
    char c;
    close(ready[1]);
    close(life[0]);
    bool ok = pid > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (pid > 0) {
      s.helpers.push_back(pid);
    }
    return ok ? s.Path("f") : "";
  }

  void ExpectFile(const Scene & s, const std::string & name,
                  const std::string & bytes, Findings & f)
  {
    f.Expect(ReadFile(s.Path(name)) == bytes,
             name + " holds " + std::to_string(ReadFile(s.Path(name)).size()) +
               " bytes, not the " + std::to_string(bytes.size()) + " expected");
  }

  void ExpectEntries(const Scene & s, const std::set<std::string> & want,
                     Findings & f, const std::string & sub = "")
  {
    std::set<std::string> got =
      VekTest::EntriesOf(sub.empty() ? s.dir : s.Path(sub));
    std::string text;
    for (const auto & n : got) {
      text += " " + n.substr(0, 40);
    }
    f.Expect(got == want, "entries:" + text);
  }

  void ExpectLink(const Scene & s, const std::string & name, Findings & f)
  {
    f.Expect(S_ISLNK(Stat(s.Path(name)).st_mode), name + " is no link");
  }

  void ExpectSameInode(const std::string & path, const struct stat & before,
                       Findings & f)
  {
    f.Expect(Stat(path).st_ino == before.st_ino, "not written in place");
  }

  void ExpectOwner(const std::string & path, uid_t uid, gid_t gid, mode_t mode,
                   Findings & f)
  {
    struct stat st = Stat(path);
    f.Expect(st.st_uid == uid && st.st_gid == gid,
             "owner " + std::to_string(st.st_uid) + ":" +
               std::to_string(st.st_gid));
    f.Expect((st.st_mode & 07777) == mode,
             "mode " + std::to_string(st.st_mode & 07777));
  }

  //! Scenes and checks that many rows share.
  std::string RootsFile(const Scene & s)
  {
    return OldFile(s, false);
  }

  std::string NobodysFile(const Scene & s)
  {
    return OldFile(s, true);
  }

  //! The old file "f" stays, alone.
  void OldFileStays(const Scene & s, const struct stat &, Findings & f)
  {
    ExpectFile(s, "f", k_old, f);
    ExpectEntries(s, {"f"}, f);
  }

  //! "f" holds @c bytes, written in place.
  Check InPlace(const std::string & bytes)
  {
    return [bytes](const Scene & s, const struct stat & before, Findings & f) {
      ExpectFile(s, "f", bytes, f);
      ExpectSameInode(s.Path("f"), before, f);
    };
  }

  //! Root's file "f" (0666) in the folder made sticky and world-writable.
  std::string RootsFileInStickyFolder(const Scene & s)
  {
    chmod(s.dir.c_str(), 01777);
    return OldFile(s, false, 0666);
  }

  void RootsFileWrittenInPlace(const Scene & s, const struct stat & before,
                               Findings & f)
  {
    InPlace(k_new)(s, before, f);
    f.Expect(Stat(s.Path("f")).st_uid == 0, "owner changed");
    ExpectEntries(s, {"f"}, f);
  }

  //! Root's file "f" with another file bind-mounted on it, as a one-file
  //! volume is.
  std::string BindMountedFile(const Scene & s)
  {
    std::string p = OldFile(s, false);
    return WriteFile(s.dir + "-volume", k_old) &&
               mount((s.dir + "-volume").c_str(), p.c_str(), nullptr, MS_BIND,
                     nullptr) == 0
             ? p
             : "";
  }

  //! A reader of @c path that keeps what it read.
  struct FifoReader
  {
    std::string got;
    std::thread t;
    explicit FifoReader(const std::string & path)
        : t([this, path] { got = ReadFile(path); })
    {}
  };

  const Deployment k_deployments[] = {
    Row("RegularFile")
      .Prepare([](const Scene & s) {
        std::string p = OldFile(s, false, 0640);
        return chown(p.c_str(), 12345, 54321) == 0 ? p : "";
      })
      .Locked()
      .Checks([](const Scene & s, const struct stat & before, Findings & f) {
        ExpectFile(s, "f", k_new, f);
        ExpectOwner(s.Path("f"), 12345, 54321, 0640, f);
        f.Expect(Stat(s.Path("f")).st_ino != before.st_ino,
                 "not replaced by rename");
        ExpectEntries(s, {"f"}, f);
      }),
    Row("NoFileYet")
      .Prepare([](const Scene & s) { return s.Path("f"); })
      .Locked()
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectFile(s, "f", k_new, f);
        f.Expect((Stat(s.Path("f")).st_mode & 07777) == 0640,
                 "mode is not 0666 under the umask 027");
        ExpectEntries(s, {"f"}, f);
      }),
    Row("RelativeLink")
      .Prepare([](const Scene & s) {
        OldFile(s, false);
        return symlink("f", s.Path("l").c_str()) == 0 ? s.Path("l") : "";
      })
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectFile(s, "f", k_new, f);
        ExpectLink(s, "l", f);
        ExpectEntries(s, {"f", "l"}, f);
      }),
    Row("AbsoluteLinkIntoAnotherFolder")
      .Prepare([](const Scene & s) {
        mkdir(s.Path("sub").c_str(), 0755);
        WriteFile(s.Path("sub/f"), k_old);
        return symlink(s.Path("sub/f").c_str(), s.Path("l").c_str()) == 0
                 ? s.Path("l")
                 : "";
      })
      .Locked()
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectFile(s, "sub/f", k_new, f);
        ExpectLink(s, "l", f);
        ExpectEntries(s, {"sub", "l"}, f);
        ExpectEntries(s, {"f"}, f, "sub");
      }),
    Row("ChainedLinks")
      .Prepare([](const Scene & s) {
        mkdir(s.Path("sub").c_str(), 0755);
        WriteFile(s.Path("sub/f"), k_old);
        symlink("sub/f", s.Path("l2").c_str());
        return symlink("l2", s.Path("l1").c_str()) == 0 ? s.Path("l1") : "";
      })
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectFile(s, "sub/f", k_new, f);
        ExpectLink(s, "l1", f);
        ExpectLink(s, "l2", f);
        ExpectEntries(s, {"f"}, f, "sub");
      }),
    Row("DanglingLink")
      .Prepare([](const Scene & s) {
        mkdir(s.Path("sub").c_str(), 0755);
        return symlink("sub/made", s.Path("l").c_str()) == 0 ? s.Path("l") : "";
      })
      .Locked()
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectFile(s, "sub/made", k_new, f);
        ExpectLink(s, "l", f);
        ExpectEntries(s, {"made"}, f, "sub");
      }),
    //  A first write behind a dangling link that fails leaves no target.
    Row("DanglingLinkFailedWrite")
      .Prepare([](const Scene & s) {
        mkdir(s.Path("sub").c_str(), 0755);
        return symlink("sub/made", s.Path("l").c_str()) == 0 ? s.Path("l") : "";
      })
      .Writes(k_big)
      .Locked()
      .FileSizeLimit(50000)
      .Wants(Result::FillFailed)
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectLink(s, "l", f);
        ExpectEntries(s, {}, f, "sub");
      }),
    Row("LoopingLink")
      .Prepare([](const Scene & s) {
        return symlink("l", s.Path("l").c_str()) == 0 ? s.Path("l") : "";
      })
      .Locked()
      .Wants(Result::OpenFailed)
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectLink(s, "l", f);
        ExpectEntries(s, {"l"}, f);
      }),
    //  Root saves through a link "nobody" planted in a sticky folder: the
    //  kernel refuses to follow it, so nothing elsewhere is overwritten
    //  or made.
    Row("PlantedLinkInStickyFolder")
      .Prepare([](const Scene & s) {
        WriteFile(s.Path("roots"), k_old);
        return PlantedLink(s, s.Path("roots"));
      })
      .Locked()
      .Wants(Result::OpenFailed)
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectFile(s, "roots", k_old, f);
        ExpectLink(s, "t/db", f);
        ExpectEntries(s, {"db"}, f, "t");
      }),
    Row("PlantedDanglingLinkInStickyFolder")
      .Prepare([](const Scene & s) { return PlantedLink(s, s.Path("made")); })
      .Wants(Result::OpenFailed)
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectEntries(s, {"t"}, f);
        ExpectEntries(s, {"db"}, f, "t");
      }),
    //  Root saves to a file or FIFO that "nobody" made at the name in a
    //  sticky folder: a creating open is refused there, and so is the
    //  save, which leaves the file as it was.
    Row("PlantedFileInStickyFolder")
      .Prepare([](const Scene & s) {
        StickyFolder(s);
        AsNobody as;
        return as.Ok() && WriteFile(s.Path("t/db"), k_old) &&
                   chmod(s.Path("t/db").c_str(), 0666) == 0
                 ? s.Path("t/db")
                 : "";
      })
      .Locked()
      .Wants(Result::OpenFailed)
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectFile(s, "t/db", k_old, f);
        ExpectOwner(s.Path("t/db"), Nobody()->pw_uid, Nobody()->pw_gid, 0666,
                    f);
        ExpectEntries(s, {"db"}, f, "t");
      }),
    Row("PlantedFifoInStickyFolder")
      .Prepare([](const Scene & s) {
        StickyFolder(s);
        AsNobody as;
        return as.Ok() && mkfifo(s.Path("t/db").c_str(), 0666) == 0
                 ? s.Path("t/db")
                 : "";
      })
      .Locked()
      .Wants(Result::OpenFailed)
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        f.Expect(S_ISFIFO(Stat(s.Path("t/db")).st_mode), "no longer a FIFO");
        int  fd = open(s.Path("t/db").c_str(), O_RDONLY | O_NONBLOCK);
        char c;
        f.Expect(fd >= 0 && read(fd, &c, 1) <= 0, "the FIFO was written");
        close(fd);
        ExpectEntries(s, {"db"}, f, "t");
      }),
    Row("Fifo")
      .Prepare([](const Scene & s) {
        return mkfifo(s.Path("f").c_str(), 0644) == 0 ? s.Path("f") : "";
      })
      .Writes(k_big)
      .Locked()
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        f.Expect(S_ISFIFO(Stat(s.Path("f")).st_mode), "no longer a FIFO");
        ExpectEntries(s, {"f"}, f);
      }),
    Row("FullDevice")
      .Prepare([](const Scene &) { return std::string("/dev/full"); })
      .Locked()
      .InPlaceFallback()
      .Wants(Result::WriteFailed)
      .Checks([](const Scene &, const struct stat &, Findings & f) {
        f.Expect(S_ISCHR(Stat("/dev/full").st_mode), "/dev/full changed");
      }),
    //  By rename, the new file cannot be written (the writes are the
    //  fill's).
    Row("FullFolder")
      .Prepare(RootsFile)
      .Writes(k_big)
      .Locked()
      .InPlaceFallback()
      .OnTmpfs()
      .Wants(Result::FillFailed)
      .Checks(OldFileStays),
    //  In place, a full device fails before anything is overwritten.
    Row("FullFolderWrittenInPlace")
      .Prepare(NobodysFile)
      .Writes(k_big)
      .Locked()
      .InPlaceFallback()
      .As(NobodyUser())
      .OnTmpfs()
      .Wants(Result::WriteFailed)
      .Checks(InPlace(k_old)),
    //  No inode is left for a new file: the file is written in place.
    Row("NoFreeInode")
      .Prepare([](const Scene & s) {
        std::string p = OldFile(s, false);
        for (int i = 0; i < 100; ++i) {
          int fd = open(s.Path("i" + std::to_string(i)).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL, 0644);
          if (fd < 0) {
            return errno == ENOSPC ? p : "";
          }
          close(fd);
        }
        return std::string();
      })
      .Locked()
      .InPlaceFallback()
      .OnTmpfs(k_tmpfs + ",nr_inodes=8")
      .Checks(InPlace(k_new)),
    Row("FileSizeLimit")
      .Prepare(RootsFile)
      .Writes(k_big)
      .Locked()
      .InPlaceFallback()
      .FileSizeLimit(50000)
      .Wants(Result::FillFailed)
      .Checks(OldFileStays),
    Row("FileSizeLimitInPlace")
      .Prepare(NobodysFile)
      .Writes(k_big)
      .InPlaceFallback()
      .As(NobodyUser())
      .FileSizeLimit(50000)
      .Wants(Result::FillFailed)
      .Checks(InPlace(k_old)),
    Row("FolderThatCannotBeWritten")
      .Prepare(NobodysFile)
      .Locked()
      .As(NobodyUser())
      .Wants(Result::WriteFailed)
      .Checks(OldFileStays),
    Row("FolderThatCannotBeWrittenInPlace")
      .Prepare(NobodysFile)
      .InPlaceFallback()
      .As(NobodyUser())
      .Checks([](const Scene & s, const struct stat & before, Findings & f) {
        ExpectFile(s, "f", k_new, f);
        ExpectSameInode(s.Path("f"), before, f);
        f.Expect(Stat(s.Path("f")).st_uid == Nobody()->pw_uid, "owner changed");
      }),
    Row("FolderThatCannotBeWrittenInPlaceShorter")
      .Prepare(NobodysFile)
      .Writes(k_short)
      .Locked()
      .InPlaceFallback()
      .As(NobodyUser())
      .Checks(InPlace(k_short)),
    Row("FolderThatCannotBeWrittenNewFile")
      .Prepare([](const Scene & s) { return s.Path("f"); })
      .Locked()
      .InPlaceFallback()
      .As(NobodyUser())
      .Wants(Result::OpenFailed)
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectEntries(s, {}, f);
      }),
    //  A sticky folder lets "nobody" write root's file but not rename
    //  over it; no new file could carry root's ownership anyway.
    Row("StickyFolder")
      .Prepare(RootsFileInStickyFolder)
      .Locked()
      .InPlaceFallback()
      .As(NobodyUser())
      .Checks(RootsFileWrittenInPlace),
    Row("StickyFolderWithoutInPlace")
      .Prepare(RootsFileInStickyFolder)
      .As(NobodyUser())
      .Checks(RootsFileWrittenInPlace),
    //  A writer that is not the owner, in a folder it may write, keeps the
    //  file's owner and group: it writes in place.
    Row("WriterThatIsNotTheOwner")
      .Prepare([](const Scene & s) {
        std::string p = OldFile(s, false, 0660);
        return chown(s.dir.c_str(), 0, 2000) == 0 &&
                   chmod(s.dir.c_str(), 0775) == 0 &&
                   chown(p.c_str(), 1000, 2000) == 0
                 ? p
                 : "";
      })
      .Locked()
      .As(User{1001, 100, {2000}})
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectFile(s, "f", k_new, f);
        ExpectOwner(s.Path("f"), 1000, 2000, 0660, f);
        ExpectEntries(s, {"f"}, f);
      }),
    //  The file's ACL and attributes stay, and the folder's default ACL is
    //  not taken.
    Row("AclAndAttributes")
      .Prepare([](const Scene & s) {
        std::string p = OldFile(s, false, 0640);
        return SetAttribute(s.dir, "system.posix_acl_default",
                            k_folderDefaultAcl) &&
                   SetAttribute(p, "system.posix_acl_access", k_fileAcl) &&
                   SetAttribute(p, "user.origin", "registry")
                 ? p
                 : "";
      })
      .Locked()
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectFile(s, "f", k_new, f);
        f.Expect(Attributes(s.Path("f")) ==
                   std::map<std::string, std::string>{
                     {"system.posix_acl_access", k_fileAcl},
                     {"user.origin", "registry"}},
                 "ACL or attributes not kept");
        ExpectOwner(s.Path("f"), 0, 0, 0640, f);
        ExpectEntries(s, {"f"}, f);
      }),
    Row("NoAclInAFolderWithADefaultAcl")
      .Prepare([](const Scene & s) {
        std::string p = OldFile(s, false, 0640);
        return SetAttribute(s.dir, "system.posix_acl_default",
                            k_folderDefaultAcl)
                 ? p
                 : "";
      })
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectFile(s, "f", k_new, f);
        f.Expect(Attributes(s.Path("f")).empty(), "an ACL was taken");
        ExpectOwner(s.Path("f"), 0, 0, 0640, f);
      }),
    //  Both names of a file with two links get the new content.
    Row("TwoLinks")
      .Prepare([](const Scene & s) {
        std::string p = OldFile(s, false);
        return link(p.c_str(), s.Path("g").c_str()) == 0 ? p : "";
      })
      .Locked()
      .Checks([](const Scene & s, const struct stat & before, Findings & f) {
        ExpectFile(s, "f", k_new, f);
        ExpectFile(s, "g", k_new, f);
        ExpectSameInode(s.Path("g"), before, f);
        ExpectEntries(s, {"f", "g"}, f);
      }),
    //  A file bind-mounted at the name (a one-file volume) cannot be
    //  renamed over: it is written in place.
    Row("BindMountedFile")
      .Prepare(BindMountedFile)
      .Locked()
      .InPlaceFallback()
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectFile(s, "f", k_new, f);
        ExpectEntries(s, {"f"}, f);
      }),
    Row("BindMountedFileWithoutInPlace")
      .Prepare(BindMountedFile)
      .Locked()
      .Wants(Result::WriteFailed)
      .Checks(OldFileStays),
    //  Without /proc, a save through a link still finds the file's
    //  folder, as root and as a user without privileges.
    Row("LinkWithoutProc")
      .Prepare([](const Scene & s) {
        OldFile(s, false);
        return symlink("f", s.Path("l").c_str()) == 0 ? s.Path("l") : "";
      })
      .Locked()
      .WithoutProc()
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectFile(s, "f", k_new, f);
        ExpectLink(s, "l", f);
        ExpectEntries(s, {"f", "l"}, f);
      }),
    Row("LinkWithoutProcAsAUser")
      .Prepare([](const Scene & s) {
        std::string p = OldFile(s, true);
        return chown(s.dir.c_str(), Nobody()->pw_uid, Nobody()->pw_gid) == 0 &&
                   symlink("f", s.Path("l").c_str()) == 0
                 ? s.Path("l")
                 : "";
      })
      .Locked()
      .As(NobodyUser())
      .WithoutProc()
      .Checks([](const Scene & s, const struct stat & before, Findings & f) {
        ExpectFile(s, "f", k_new, f);
        ExpectLink(s, "l", f);
        ExpectOwner(s.Path("f"), Nobody()->pw_uid, Nobody()->pw_gid, 0644, f);
        f.Expect(Stat(s.Path("f")).st_ino != before.st_ino,
                 "not replaced by rename");
        ExpectEntries(s, {"f", "l"}, f);
      }),
    //  Another user who may read the folder opens each new name as it
    //  appears and locks it: no save waits for that user.
    Row("FirstSaveWithAnotherUsersLockOnEachNewName")
      .Prepare(LockEachNewName)
      .Locked()
      .Umask(022)
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectFile(s, "f", k_new, f);
        ExpectEntries(s, {"f"}, f);
      }),
    //  The same where the new file cannot be made unnamed and then
    //  named (no /proc, no privilege): it is made without permissions.
    Row("FirstSaveWithAnotherUsersLockOnEachNewNameWithoutProc")
      .Prepare([](Scene & s) {
        return chown(s.dir.c_str(), 1002, 1002) == 0 ? LockEachNewName(s) : "";
      })
      .Locked()
      .As(User{1002, 1002, {}})
      .WithoutProc()
      .Umask(022)
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectFile(s, "f", k_new, f);
        ExpectOwner(s.Path("f"), 1002, 1002, 0644, f);
        ExpectEntries(s, {"f"}, f);
      }),
    Row("SaveWithAnotherUsersLockOnEachNewName")
      .Prepare([](Scene & s) {
        return OldFile(s, false).empty() ? "" : LockEachNewName(s);
      })
      .Locked()
      .Umask(022)
      .Checks([](const Scene & s, const struct stat &, Findings & f) {
        ExpectFile(s, "f", k_new, f);
        ExpectEntries(s, {"f"}, f);
      }),
  };

  class FileReplaceDeployment : public ::testing::TestWithParam<Deployment>
  {};

  TEST_P(FileReplaceDeployment, KeepsOrReplacesWholeAsTheKernelAllows)
  {
    const Deployment & d = GetParam();
    ASSERT_EQ(0u, geteuid()) << "needs root";
    ASSERT_NE(nullptr, Nobody());
    VekTest::KernelSettings protect(
      {"fs/protected_symlinks", "fs/protected_regular", "fs/protected_fifos"},
      "1");
    ASSERT_TRUE(protect.Ok());
    TempDir top;
    ASSERT_EQ(0, chmod(top.Path().c_str(), 0755));
    const std::string text = InChild([&d, &top](Findings & f) {
      Scene s{top / "d", {}};
      mkdir(s.dir.c_str(), 0755);
      if (unshare(CLONE_NEWNS) != 0 ||
          mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        f.Expect(false, "no private mount namespace");
        return;
      }
      if (! d.tmpfs.empty()) {
        if (mount("tmpfs", s.dir.c_str(), "tmpfs", 0, d.tmpfs.c_str()) != 0) {
          f.Expect(false, "no tmpfs");
          return;
        }
        chmod(s.dir.c_str(), 0755);
      }
      umask(d.umask);
      const std::string path = d.prepare(s);
      if (path.empty()) {
        f.Expect(false, "scene not made");
        return;
      }
      if (d.noProc &&
          mount("tmpfs", "/proc", "tmpfs", 0, k_tmpfs.c_str()) != 0) {
        f.Expect(false, "/proc not hidden");
        return;
      }
      const struct stat before = Stat(path);
      FR::Options       opt;
      opt.lock = d.lock;
      opt.inPlaceFallback = d.inPlace;
      opt.createMode = 0666;
      Result rc;
      {
        std::unique_ptr<AsUser>     as(d.as.uid ? new AsUser(d.as) : nullptr);
        std::unique_ptr<FifoReader> reader(S_ISFIFO(before.st_mode) &&
                                               d.want == Result::Done
                                             ? new FifoReader(path)
                                             : nullptr);
        if (d.fsize) {
          signal(SIGXFSZ, SIG_IGN);
          struct rlimit rl = {d.fsize, d.fsize};
          setrlimit(RLIMIT_FSIZE, &rl);
        }
        alarm(k_stalled);
        rc = FR::Replace(path, d.content, opt).result;
        alarm(0);
        struct rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &none);
        if (reader) {
          reader->t.join();
          f.Expect(reader->got == d.content,
                   "the FIFO's reader got " +
                     std::to_string(reader->got.size()) + " bytes");
        }
      }
      for (pid_t pid : s.helpers) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      f.Expect(rc == d.want, "result " + std::to_string((int)rc));
      d.check(s, before, f);
    });
    EXPECT_EQ("", text);
  }

  INSTANTIATE_TEST_SUITE_P(Deployments, FileReplaceDeployment,
                           ::testing::ValuesIn(k_deployments),
                           [](const ::testing::TestParamInfo<Deployment> & i) {
                             return std::string(i.param.name);
                           });

  //-------------------------------------------------------------------------
  // The callers' messages
  //-------------------------------------------------------------------------
  //! Root writing to files that "nobody" planted at the names in a sticky
  //! folder, as each caller of the piece does: each refuses, as a creating
  //! open is refused there, says so in its own words and leaves the file.
  class FileReplaceCallers : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      ASSERT_EQ(0u, geteuid()) << "needs root";
      ASSERT_NE(nullptr, Nobody());
      _protect.reset(new VekTest::KernelSettings(
        {"fs/protected_symlinks", "fs/protected_regular", "fs/protected_fifos"},
        "1"));
      ASSERT_TRUE(_protect->Ok());
      ASSERT_EQ(0, chmod(_top.Path().c_str(), 0755));
      ASSERT_EQ(0, mkdir(Sticky().c_str(), 0777));
      ASSERT_EQ(0, chmod(Sticky().c_str(), 01777));
    }

    std::string Sticky() const { return _top / "t"; }

    //! A file "nobody" made at @c name in the sticky folder.
    std::string Planted(const std::string & name)
    {
      const std::string path = Sticky() + "/" + name;
      AsNobody          as;
      EXPECT_TRUE(as.Ok());
      EXPECT_TRUE(WriteFile(path, k_planted));
      EXPECT_EQ(0, chmod(path.c_str(), 0666));
      return path;
    }

    const std::string k_planted = "planted\n";

  private:
    std::unique_ptr<VekTest::KernelSettings> _protect;
    TempDir                                  _top;
  };

  TEST_F(FileReplaceCallers, DatabaseSave)
  {
    const std::string  path = Planted("db");
    Vek::Ipv4CountryDb db(path);
    db.Add(Vek::Ipv4Prefix("10.0.0.0/8"),
           Vek::Ipv4CountryDbValue("US", Vek::TimeValue64(2, 0),
                                   Vek::TimeValue64(1, 0)));
    VekTest::LogCapture log;
    EXPECT_FALSE(db.Save());
    EXPECT_EQ(
      std::vector<std::string>{"[E] Failed to open database '" + path + "'"},
      log.Messages(LOG_ERR));
    EXPECT_EQ(k_planted, ReadFile(path));
  }

  TEST_F(FileReplaceCallers, CountryCodesFile)
  {
    const std::string path = Planted("codes.json");
    const std::string source = Sticky() + "/source.json";
    ASSERT_TRUE(WriteFile(
      source, R"({"codes":[{"a2":"FR","a3":"FRA","name":"France"}]})"));
    Vek::CountryCodes ccs;
    ASSERT_TRUE(ccs.ReadJson(source));
    EXPECT_FALSE(ccs.WriteJson(path));
    EXPECT_EQ(k_planted, ReadFile(path));
  }

  TEST_F(FileReplaceCallers, OriginFetchOutput)
  {
    const std::string in = Sticky() + "/data.gz";
    const std::string out = Planted("data_coalesced.gz");
    ASSERT_TRUE(WriteFile(in, VekTest::OriginFetch::Gzip("10.0.0.0 8 1\n")));
    std::string name;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CoalesceFile(in, name));
    EXPECT_EQ("Cannot write " + out + ": " + strerror(EACCES) + "\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(k_planted, ReadFile(out));
  }

  //-------------------------------------------------------------------------
  // Writers that die, and writers that run at once
  //-------------------------------------------------------------------------
  struct KilledCase
  {
    const char * name;
    bool         lock;
    bool         fileBefore;
  };

  std::ostream & operator<<(std::ostream & os, const KilledCase & c)
  {
    return os << c.name;
  }

  class FileReplaceKilledWriter : public ::testing::TestWithParam<KilledCase>
  {};

  //  A writer killed while it fills leaves the old file (or none) and at
  //  most its own temporary, which the next writer removes.
  TEST_P(FileReplaceKilledWriter, LeavesTheOldFileOrNoneAndItsTemporaryGoes)
  {
    const KilledCase & c = GetParam();
    TempDir            dir;
    const std::string  path = dir / "f";
    if (c.fileBefore) {
      ASSERT_TRUE(WriteFile(path, k_old));
    }
    FR::Options opt;
    opt.lock = c.lock;
    for (int round = 0; round < 3; ++round) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        FR::Replace(
          path,
          [](int fd) {
            if (write(fd, k_new.data(), 100) != 100) {
              _exit(1);
            }
            kill(getpid(), SIGKILL);
            return true;
          },
          opt);
        _exit(2);
      }
      int status = 0;
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      std::set<std::string> entries = dir.Entries();
      EXPECT_EQ(c.fileBefore ? 2u : 1u, entries.size()) << "round " << round;
      EXPECT_EQ(c.fileBefore ? 1u : 0u, entries.count("f"))
        << "round " << round;
      if (c.fileBefore) {
        EXPECT_EQ(k_old, ReadFile(path));
      }
    }
    EXPECT_EQ(Result::Done, FR::Replace(path, k_new, opt).result);
    EXPECT_EQ((std::set<std::string>{"f"}), dir.Entries());
    EXPECT_EQ(k_new, ReadFile(path));
  }

  INSTANTIATE_TEST_SUITE_P(
    Writers, FileReplaceKilledWriter,
    ::testing::Values(KilledCase{"Locked", true, true},
                      KilledCase{"Unlocked", false, true},
                      KilledCase{"LockedFirst", true, false},
                      KilledCase{"UnlockedFirst", false, false}),
    [](const ::testing::TestParamInfo<KilledCase> & i) {
      return std::string(i.param.name);
    });

  //  A writer still filling keeps its temporary while another replaces the
  //  same file; both end in place, the later one last.
  TEST(FileReplaceWriters, ALiveWritersTemporaryIsNotRemoved)
  {
    for (bool lock : {false, true}) {
      SCOPED_TRACE(lock ? "locked" : "unlocked");
      TempDir           dir;
      const std::string path = dir / "f";
      ASSERT_TRUE(WriteFile(path, k_old));
      FR::Options opt;
      opt.lock = lock;
      std::mutex              m;
      std::condition_variable cv;
      bool                    filling = false, go = false;
      Result                  slow = Result::OpenFailed;
      std::thread             t([&] {
        slow =
          FR::Replace(
                        path,
                        [&](int fd) {
              std::unique_lock<std::mutex> lck(m);
              filling = true;
              cv.notify_all();
              cv.wait(lck, [&] { return go; });
              return Vek::Internal::WriteAll(fd, k_big.data(), k_big.size());
            },
                        opt)
            .result;
      });
      {
        std::unique_lock<std::mutex> lck(m);
        cv.wait(lck, [&] { return filling; });
      }
      if (! lock) {
        //  Unlocked, the other writer runs now, beside the filling one.
        EXPECT_EQ(Result::Done, FR::Replace(path, k_new, opt).result);
        EXPECT_EQ(k_new, ReadFile(path));
        EXPECT_EQ(2u, dir.Entries().size());
      }
      std::thread other;
      if (lock) {
        //  Locked, it waits for the filling one.
        other = std::thread([&] {
          EXPECT_EQ(Result::Done, FR::Replace(path, k_new, opt).result);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      {
        std::lock_guard<std::mutex> lck(m);
        go = true;
        cv.notify_all();
      }
      t.join();
      EXPECT_EQ(Result::Done, slow);
      if (other.joinable()) {
        other.join();
        EXPECT_EQ(k_new, ReadFile(path));
      }
      else {
        EXPECT_EQ(k_big, ReadFile(path));
      }
      EXPECT_EQ((std::set<std::string>{"f"}), dir.Entries());
    }
  }

  //  Processes replacing one file under the lock while this one opens it
  //  shared: every open succeeds and finds one whole content, and no
  //  temporary is left.
  TEST(FileReplaceWriters, ConcurrentWritersAndReaders)
  {
    TempDir           dir;
    const std::string path = dir / "f";
    const std::string contents[] = {Bytes(300000, 'a'), Bytes(200000, 'b'),
                                    Bytes(100, 'c')};
    ASSERT_TRUE(WriteFile(path, contents[0]));
    std::vector<pid_t> kids;
    for (int k = 0; k < 3; ++k) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        FR::Options opt;
        opt.lock = true;
        int failures = 0;
        for (int i = 0; i < 40; ++i) {
          failures += ! FR::Replace(path, contents[k], opt).Done();
        }
        _exit(failures ? 1 : 0);
      }
      kids.push_back(pid);
    }
    int reads = 0;
    while (VekTest::Running(kids) > 0) {
      ++reads;
      FR::Fd fd = FR::OpenShared(path);
      ASSERT_TRUE(fd) << "open " << reads << ": " << strerror(errno);
      std::string got;
      char        buf[65536];
      for (ssize_t n; (n = read(fd.Get(), buf, sizeof(buf))) > 0;) {
        got.append(buf, (size_t)n);
      }
      ASSERT_TRUE(got == contents[0] || got == contents[1] ||
                  got == contents[2])
        << "read " << reads << " got " << got.size() << " bytes";
      EXPECT_EQ(0, VekTest::ReapEnded(kids));
    }
    EXPECT_EQ((std::set<std::string>{"f"}), dir.Entries());
  }

  //  A shared open waits for an exclusive holder, and a replacement for a
  //  shared holder; OpenShared of a missing file says ENOENT.
  TEST(FileReplaceWriters, SharedAndExclusiveLocksExcludeEachOther)
  {
    TempDir           dir;
    const std::string path = dir / "f";
    errno = 0;
    EXPECT_FALSE(FR::OpenShared(path));
    EXPECT_EQ(ENOENT, errno);
    ASSERT_TRUE(WriteFile(path, k_old));
    FR::Fd held = FR::OpenShared(path);
    ASSERT_TRUE(held);
    std::atomic<bool> done{false};
    FR::Options       opt;
    opt.lock = true;
    std::thread t([&] {
      EXPECT_EQ(Result::Done, FR::Replace(path, k_new, opt).result);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load()) << "did not wait for the shared lock";
    held.Reset();
    t.join();
    EXPECT_EQ(k_new, ReadFile(path));
  }

}  // namespace
