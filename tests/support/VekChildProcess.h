//===========================================================================
// VekChildProcess.h
//===========================================================================
//  Child processes for tests: one under a file size limit, and the reaping
//  of several that run meanwhile (no GoogleTest).
#ifndef VEK_CHILDPROCESS_H
#define VEK_CHILDPROCESS_H

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace VekTest {

  //! Runs @c body in a child process whose files may not grow beyond
  //! @c limit bytes: with @c killed, writing beyond kills it (SIGXFSZ, no
  //! core file), otherwise the write fails.  The child exits with what
  //! @c body returns.  The child's wait status, or -1 when there is none.
  inline int RunWithFileSizeLimit(rlim_t limit, bool killed,
                                  const std::function<int()> & body)
  {
    pid_t pid = fork();
    if (pid == 0) {
      signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
      struct rlimit core = {0, 0};
      setrlimit(RLIMIT_CORE, &core);
      struct rlimit rl = {limit, limit};
      setrlimit(RLIMIT_FSIZE, &rl);
      _exit(body());
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
      return -1;
    }
    return status;
  }

  //! Reaps those of @c kids that have ended, setting each to -1.  How many
  //! of them did not exit with 0.
  inline int ReapEnded(std::vector<pid_t> & kids)
  {
    int failed = 0;
    for (pid_t & pid : kids) {
      int status = 0;
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        failed += ! (WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid = -1;
      }
    }
    return failed;
  }

  //! How many of @c kids have not been reaped.
  inline size_t Running(const std::vector<pid_t> & kids)
  {
    size_t n = 0;
    for (pid_t pid : kids) {
      n += pid > 0;
    }
    return n;
  }

}  // namespace VekTest

#endif  // VEK_CHILDPROCESS_H
