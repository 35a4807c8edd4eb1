//===========================================================================
// VekTricklePipe.h: a pipe whose reader gets one byte per read() call
//===========================================================================
//  Pipes and sockets may deliver a value in pieces.  A TricklePipe hands
//  its bytes over one at a time: a feeder thread writes the next byte only
//  after the reader has taken the previous one out of the pipe, so that
//  every read() returns at most one byte, however many were asked for.
#ifndef VEK_TRICKLEPIPE_H
#define VEK_TRICKLEPIPE_H

#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "VekMediaFixture.h"

namespace VekTest {

  class TricklePipe
  {
  public:
    //! Starts feeding @c bytes; the write end is closed after the last one,
    //! so a reader that wants more sees end of file.
    explicit TricklePipe(const std::string & bytes) : _fds{-1, -1}
    {
      if (pipe(_fds) == 0) {
        _feeder = std::thread([this, bytes] { Feed(bytes); });
      }
    }

    //! Stops a feeder whose reader gave up early (never by writing to a
    //! closed pipe, which would raise SIGPIPE), then closes the read end.
    ~TricklePipe()
    {
      _stop = true;
      if (_feeder.joinable()) {
        _feeder.join();
      }
      if (_fds[0] >= 0) {
        close(_fds[0]);
      }
    }

    TricklePipe(const TricklePipe &) = delete;
    TricklePipe & operator=(const TricklePipe &) = delete;

    //! The read end, or -1 when no pipe could be made.
    int ReadFd() const { return _fds[0]; }

    //! The bytes left up to end of file, once the reader is done.
    std::string Rest() const
    {
      std::string rest;
      char        byte;
      while (read(_fds[0], &byte, 1) == 1) {
        rest += byte;
      }
      return rest;
    }

  private:
    void Feed(const std::string & bytes)
    {
      for (char c : bytes) {
        if (_stop || write(_fds[1], &c, 1) != 1) {
          break;
        }
        //  Wait until the reader has taken the byte.
        int pending = 1;
        while (! _stop && ioctl(_fds[1], FIONREAD, &pending) == 0 &&
               pending > 0) {
          sched_yield();
        }
      }
      close(_fds[1]);
    }

    int               _fds[2];
    std::atomic<bool> _stop{false};
    std::thread       _feeder;
  };

  //! Reads @c value with its descriptor Read from a TricklePipe fed the
  //! bytes of @c fedHex; @c restHex receives the hex of the bytes the read
  //! left in the pipe.  The result is the read's.
  template <typename T>
  long long TrickleRead(const std::string & fedHex, T & value,
                        std::string & restHex)
  {
    TricklePipe pipe(Unhex(fedHex));
    if (pipe.ReadFd() < 0) {
      ADD_FAILURE() << "no pipe";
      return -2;
    }
    long long rc = value.Read(pipe.ReadFd());
    restHex = Hex(pipe.Rest());
    return rc;
  }

}  // namespace VekTest

#endif  // VEK_TRICKLEPIPE_H
