//===========================================================================
// test_filereplace.cc
//===========================================================================
//  Safe replacement of files over what a deployment meets: regular files,
//  missing ones, links of every kind, links planted by another user, FIFOs
//  and devices, full devices, file size limits, folders that cannot be
//  written, sticky folders, writers that are killed and writers that run
//  at the same time.  Each case runs in a child process of its own, which
//  may mount a small tmpfs in a private mount namespace and act as
//  "nobody" (by its effective ids) where another user is needed.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VekChildProcess.h"
#include "VekFileReplace.h"
#include "VekTempDir.h"
#include "VekTestFiles.h"
#include "VekWriteAll.h"

namespace {

  namespace FR = Vek::FileReplace;
  using FR::Result;
  using VekTest::ReadFile;
  using VekTest::TempDir;
  using VekTest::WriteFile;

  const size_t k_tmpfsBytes = 64 * 1024;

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

  //! Acts as "nobody" by the effective ids, which decide every access,
  //! until destroyed.
  class AsNobody
  {
  public:
    AsNobody()
    {
      _ok = setegid(Nobody()->pw_gid) == 0 && seteuid(Nobody()->pw_uid) == 0;
    }
    ~AsNobody()
    {
      if (seteuid(0) != 0 || setegid(0) != 0) {
        _exit(99);
      }
    }
    bool Ok() const { return _ok; }

  private:
    bool _ok;
  };

  //! Turns the kernel's protection of links in sticky folders on for the
  //! object's life, as distributions ship it.
  class ProtectedSymlinks
  {
  public:
    ProtectedSymlinks() : _old(ReadFile(k_path))
    {
      _ok = ! _old.empty() && WriteFile(k_path, "1\n");
    }
    ~ProtectedSymlinks()
    {
      if (_ok) {
        WriteFile(k_path, _old);
      }
    }
    bool Ok() const { return _ok; }

  private:
    static constexpr const char * k_path = "/proc/sys/fs/protected_symlinks";
    std::string                   _old;
    bool                          _ok;
  };

  struct stat Stat(const std::string & path)
  {
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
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
  //! One deployment: the folder @c dir is made (0755, root's) and
  //! @c prepare lays out the scene in it and gives the path to replace
  //! (by default "f"); the replacement of @c content runs as @c nobody or
  //! root, under a file size limit when @c fsize is not 0, in a folder on
  //! a tmpfs of k_tmpfsBytes with @c tmpfs; then @c check looks.
  struct Scene
  {
    std::string dir;
    std::string Path(const std::string & name) const
    {
      return dir + "/" + name;
    }
  };

  struct Deployment
  {
    const char *                                                        name;
    std::function<std::string(const Scene &)>                           prepare;
    std::string                                                         content;
    bool                                                                lock;
    bool                                                                inPlace;
    bool                                                                nobody;
    rlim_t                                                              fsize;
    bool                                                                tmpfs;
    Result                                                              want;
    std::function<void(const Scene &, const struct stat &, Findings &)> check;
  };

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

  //! A sticky, world-writable folder "t" with a link "db" to @c to that
  //! "nobody" planted.
  std::string PlantedLink(const Scene & s, const std::string & to)
  {
    mkdir(s.Path("t").c_str(), 0777);
    chmod(s.Path("t").c_str(), 01777);
    AsNobody as;
    if (! as.Ok() || symlink(to.c_str(), s.Path("t/db").c_str()) != 0) {
      return "";
    }
    return s.Path("t/db");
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
    {"RegularFile",
     [](const Scene & s) {
       std::string p = OldFile(s, false, 0640);
       return chown(p.c_str(), 12345, 54321) == 0 ? p : "";
     },
     k_new, true, false, false, 0, false, Result::Done,
     [](const Scene & s, const struct stat & before, Findings & f) {
       ExpectFile(s, "f", k_new, f);
       struct stat st = Stat(s.Path("f"));
       f.Expect((st.st_mode & 07777) == 0640, "mode not kept");
       f.Expect(st.st_uid == 12345 && st.st_gid == 54321, "owner not kept");
       f.Expect(st.st_ino != before.st_ino, "not replaced by rename");
       ExpectEntries(s, {"f"}, f);
     }},
    {"NoFileYet", [](const Scene & s) { return s.Path("f"); }, k_new, true,
     false, false, 0, false, Result::Done,
     [](const Scene & s, const struct stat &, Findings & f) {
       ExpectFile(s, "f", k_new, f);
       f.Expect((Stat(s.Path("f")).st_mode & 07777) == 0640,
                "mode is not 0666 under the umask 027");
       ExpectEntries(s, {"f"}, f);
     }},
    {"RelativeLink",
     [](const Scene & s) {
       OldFile(s, false);
       return symlink("f", s.Path("l").c_str()) == 0 ? s.Path("l") : "";
     },
     k_new, false, false, false, 0, false, Result::Done,
     [](const Scene & s, const struct stat &, Findings & f) {
       ExpectFile(s, "f", k_new, f);
       ExpectLink(s, "l", f);
       ExpectEntries(s, {"f", "l"}, f);
     }},
    {"AbsoluteLinkIntoAnotherFolder",
     [](const Scene & s) {
       mkdir(s.Path("sub").c_str(), 0755);
       WriteFile(s.Path("sub/f"), k_old);
       return symlink(s.Path("sub/f").c_str(), s.Path("l").c_str()) == 0
                ? s.Path("l")
                : "";
     },
     k_new, true, false, false, 0, false, Result::Done,
     [](const Scene & s, const struct stat &, Findings & f) {
       ExpectFile(s, "sub/f", k_new, f);
       ExpectLink(s, "l", f);
       ExpectEntries(s, {"sub", "l"}, f);
       ExpectEntries(s, {"f"}, f, "sub");
     }},
    {"ChainedLinks",
     [](const Scene & s) {
       mkdir(s.Path("sub").c_str(), 0755);
       WriteFile(s.Path("sub/f"), k_old);
       symlink("sub/f", s.Path("l2").c_str());
       return symlink("l2", s.Path("l1").c_str()) == 0 ? s.Path("l1") : "";
     },
     k_new, false, false, false, 0, false, Result::Done,
     [](const Scene & s, const struct stat &, Findings & f) {
       ExpectFile(s, "sub/f", k_new, f);
       ExpectLink(s, "l1", f);
       ExpectLink(s, "l2", f);
       ExpectEntries(s, {"f"}, f, "sub");
     }},
    {"DanglingLink",
     [](const Scene & s) {
       mkdir(s.Path("sub").c_str(), 0755);
       return symlink("sub/made", s.Path("l").c_str()) == 0 ? s.Path("l") : "";
     },
     k_new, true, false, false, 0, false, Result::Done,
     [](const Scene & s, const struct stat &, Findings & f) {
       ExpectFile(s, "sub/made", k_new, f);
       ExpectLink(s, "l", f);
       ExpectEntries(s, {"made"}, f, "sub");
     }},
    //  A first write behind a dangling link that fails leaves no target.
    {"DanglingLinkFailedWrite",
     [](const Scene & s) {
       mkdir(s.Path("sub").c_str(), 0755);
       return symlink("sub/made", s.Path("l").c_str()) == 0 ? s.Path("l") : "";
     },
     k_big, true, false, false, 50000, false, Result::FillFailed,
     [](const Scene & s, const struct stat &, Findings & f) {
       ExpectLink(s, "l", f);
       ExpectEntries(s, {}, f, "sub");
     }},
    {"LoopingLink",
     [](const Scene & s) {
       return symlink("l", s.Path("l").c_str()) == 0 ? s.Path("l") : "";
     },
     k_new, true, false, false, 0, false, Result::OpenFailed,
     [](const Scene & s, const struct stat &, Findings & f) {
       ExpectLink(s, "l", f);
       ExpectEntries(s, {"l"}, f);
     }},
    //  Root saves through a link "nobody" planted in a sticky folder: the
    //  kernel refuses to follow it, so nothing elsewhere is overwritten
    //  or made.
    {"PlantedLinkInStickyFolder",
     [](const Scene & s) {
       WriteFile(s.Path("roots"), k_old);
       return PlantedLink(s, s.Path("roots"));
     },
     k_new, true, false, false, 0, false, Result::OpenFailed,
     [](const Scene & s, const struct stat &, Findings & f) {
       ExpectFile(s, "roots", k_old, f);
       ExpectLink(s, "t/db", f);
       ExpectEntries(s, {"db"}, f, "t");
     }},
    {"PlantedDanglingLinkInStickyFolder",
     [](const Scene & s) { return PlantedLink(s, s.Path("made")); }, k_new,
     false, false, false, 0, false, Result::OpenFailed,
     [](const Scene & s, const struct stat &, Findings & f) {
       ExpectEntries(s, {"t"}, f);
       ExpectEntries(s, {"db"}, f, "t");
     }},
    {"Fifo",
     [](const Scene & s) {
       return mkfifo(s.Path("f").c_str(), 0644) == 0 ? s.Path("f") : "";
     },
     k_big, true, false, false, 0, false, Result::Done,
     [](const Scene & s, const struct stat &, Findings & f) {
       f.Expect(S_ISFIFO(Stat(s.Path("f")).st_mode), "no longer a FIFO");
       ExpectEntries(s, {"f"}, f);
     }},
    {"FullDevice", [](const Scene &) { return std::string("/dev/full"); },
     k_new, true, true, false, 0, false, Result::WriteFailed,
     [](const Scene &, const struct stat &, Findings & f) {
       f.Expect(S_ISCHR(Stat("/dev/full").st_mode), "/dev/full changed");
     }},
    //  By rename, the new file cannot be written (the writes are the
    //  fill's).
    {"FullFolder", [](const Scene & s) { return OldFile(s, false); }, k_big,
     true, true, false, 0, true, Result::FillFailed,
     [](const Scene & s, const struct stat &, Findings & f) {
       ExpectFile(s, "f", k_old, f);
       ExpectEntries(s, {"f"}, f);
     }},
    //  In place, a full device fails before anything is overwritten.
    {"FullFolderWrittenInPlace",
     [](const Scene & s) { return OldFile(s, true); }, k_big, true, true, true,
     0, true, Result::WriteFailed,
     [](const Scene & s, const struct stat & before, Findings & f) {
       ExpectFile(s, "f", k_old, f);
       ExpectSameInode(s.Path("f"), before, f);
     }},
    {"FileSizeLimit", [](const Scene & s) { return OldFile(s, false); }, k_big,
     true, true, false, 50000, false, Result::FillFailed,
     [](const Scene & s, const struct stat &, Findings & f) {
       ExpectFile(s, "f", k_old, f);
       ExpectEntries(s, {"f"}, f);
     }},
    {"FileSizeLimitInPlace", [](const Scene & s) { return OldFile(s, true); },
     k_big, false, true, true, 50000, false, Result::FillFailed,
     [](const Scene & s, const struct stat & before, Findings & f) {
       ExpectFile(s, "f", k_old, f);
       ExpectSameInode(s.Path("f"), before, f);
     }},
    {"FolderThatCannotBeWritten",
     [](const Scene & s) { return OldFile(s, true); }, k_new, true, false, true,
     0, false, Result::WriteFailed,
     [](const Scene & s, const struct stat &, Findings & f) {
       ExpectFile(s, "f", k_old, f);
       ExpectEntries(s, {"f"}, f);
     }},
    {"FolderThatCannotBeWrittenInPlace",
     [](const Scene & s) { return OldFile(s, true); }, k_new, false, true, true,
     0, false, Result::Done,
     [](const Scene & s, const struct stat & before, Findings & f) {
       ExpectFile(s, "f", k_new, f);
       ExpectSameInode(s.Path("f"), before, f);
       f.Expect(Stat(s.Path("f")).st_uid == Nobody()->pw_uid, "owner changed");
     }},
    {"FolderThatCannotBeWrittenInPlaceShorter",
     [](const Scene & s) { return OldFile(s, true); }, k_short, true, true,
     true, 0, false, Result::Done,
     [](const Scene & s, const struct stat & before, Findings & f) {
       ExpectFile(s, "f", k_short, f);
       ExpectSameInode(s.Path("f"), before, f);
     }},
    {"FolderThatCannotBeWrittenNewFile",
     [](const Scene & s) { return s.Path("f"); }, k_new, true, true, true, 0,
     false, Result::OpenFailed,
     [](const Scene & s, const struct stat &, Findings & f) {
       ExpectEntries(s, {}, f);
     }},
    //  A sticky folder lets "nobody" write root's file but not rename
    //  over it.
    {"StickyFolder",
     [](const Scene & s) {
       chmod(s.dir.c_str(), 01777);
       return OldFile(s, false, 0666);
     },
     k_new, true, true, true, 0, false, Result::Done,
     [](const Scene & s, const struct stat & before, Findings & f) {
       ExpectFile(s, "f", k_new, f);
       ExpectSameInode(s.Path("f"), before, f);
       f.Expect(Stat(s.Path("f")).st_uid == 0, "owner changed");
       ExpectEntries(s, {"f"}, f);
     }},
    {"StickyFolderWithoutInPlace",
     [](const Scene & s) {
       chmod(s.dir.c_str(), 01777);
       return OldFile(s, false, 0666);
     },
     k_new, false, false, true, 0, false, Result::WriteFailed,
     [](const Scene & s, const struct stat &, Findings & f) {
       ExpectFile(s, "f", k_old, f);
       ExpectEntries(s, {"f"}, f);
     }},
  };

  class FileReplaceDeployment : public ::testing::TestWithParam<Deployment>
  {};

  TEST_P(FileReplaceDeployment, KeepsOrReplacesWholeAsTheKernelAllows)
  {
    const Deployment & d = GetParam();
    ASSERT_EQ(0u, geteuid()) << "needs root";
    ASSERT_NE(nullptr, Nobody());
    ProtectedSymlinks protect;
    ASSERT_TRUE(protect.Ok());
    TempDir top;
    ASSERT_EQ(0, chmod(top.Path().c_str(), 0755));
    const std::string text = InChild([&d, &top](Findings & f) {
      Scene s{top / "d"};
      mkdir(s.dir.c_str(), 0755);
      if (d.tmpfs) {
        const std::string opts = "size=" + std::to_string(k_tmpfsBytes);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", s.dir.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
          f.Expect(false, "no tmpfs");
          return;
        }
        chmod(s.dir.c_str(), 0755);
      }
      umask(027);
      const std::string path = d.prepare(s);
      if (path.empty()) {
        f.Expect(false, "scene not made");
        return;
      }
      const struct stat before = Stat(path);
      FR::Options       opt;
      opt.lock = d.lock;
      opt.inPlaceFallback = d.inPlace;
      opt.createMode = 0666;
      Result rc;
      {
        std::unique_ptr<AsNobody>   as(d.nobody ? new AsNobody : nullptr);
        std::unique_ptr<FifoReader> reader(
          S_ISFIFO(before.st_mode) ? new FifoReader(path) : nullptr);
        if (d.fsize) {
          signal(SIGXFSZ, SIG_IGN);
          struct rlimit rl = {d.fsize, d.fsize};
          setrlimit(RLIMIT_FSIZE, &rl);
        }
        rc = FR::Replace(path, d.content, opt);
        struct rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &none);
        if (reader) {
          reader->t.join();
          f.Expect(reader->got == d.content,
                   "the FIFO's reader got " +
                     std::to_string(reader->got.size()) + " bytes");
        }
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
    EXPECT_EQ(Result::Done, FR::Replace(path, k_new, opt));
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
        slow = FR::Replace(
                      path,
                      [&](int fd) {
            std::unique_lock<std::mutex> lck(m);
            filling = true;
            cv.notify_all();
            cv.wait(lck, [&] { return go; });
            return Vek::Internal::WriteAll(fd, k_big.data(), k_big.size());
          },
                      opt);
      });
      {
        std::unique_lock<std::mutex> lck(m);
        cv.wait(lck, [&] { return filling; });
      }
      if (! lock) {
        //  Unlocked, the other writer runs now, beside the filling one.
        EXPECT_EQ(Result::Done, FR::Replace(path, k_new, opt));
        EXPECT_EQ(k_new, ReadFile(path));
        EXPECT_EQ(2u, dir.Entries().size());
      }
      std::thread other;
      if (lock) {
        //  Locked, it waits for the filling one.
        other = std::thread(
          [&] { EXPECT_EQ(Result::Done, FR::Replace(path, k_new, opt)); });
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
          failures += FR::Replace(path, contents[k], opt) != Result::Done;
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
      EXPECT_EQ(Result::Done, FR::Replace(path, k_new, opt));
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load()) << "did not wait for the shared lock";
    held.Reset();
    t.join();
    EXPECT_EQ(k_new, ReadFile(path));
  }

}  // namespace
