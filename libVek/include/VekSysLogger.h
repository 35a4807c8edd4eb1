//===========================================================================
// VekSysLogger.h
//===========================================================================
#ifndef VEK_SYSLOGGER_H
#define VEK_SYSLOGGER_H

#include <string>
#include <syslog.h>

namespace Vek {

  //! Process-wide front end to syslog.  Lines carry a priority tag and
  //! optionally the caller's function and file location, and are filtered
  //! by a minimum priority.  Nothing is sent until Open() succeeds.
  //!
  //! All operations are static and may be called from any thread, also
  //! from static initialisers and destructors: the state is never
  //! destroyed.
  class SysLogger
  {
  public:
    //! Receiver of finished lines: the priority as the caller gave it and
    //! the complete text.  The default hands the line to syslog.
    using SinkFunction = void (*)(int priority, const char * line);

    SysLogger() = delete;

    //! Opens the logger.  @c facility must be LOG_USER, LOG_AUTH,
    //! LOG_DAEMON or LOG_LOCAL0..LOG_LOCAL7; @c options may only hold
    //! LOG_PID, LOG_CONS, LOG_NDELAY, LOG_NOWAIT and LOG_PERROR.  Fails
    //! when already open.  A null @c ident lets syslog choose.
    static bool Open(const char * ident, int options, int facility);
    //! As above, with the facility given by name ("user", "auth",
    //! "daemon", "local0" .. "local7"; exact match).
    static bool Open(const char * ident, int options,
                     const std::string & facility);
    //! Stops sending lines; the syslog connection itself stays open.
    //! Always true.
    static bool Close();

    //! Logs a line without location.  True when the logger is open
    //! (also when the line is dropped by the minimum priority).
    static bool Log(int priority, const char * format, ...)
      __attribute__((format(printf, 2, 3)));
    //! Logs a line with the caller's file (cut after its last "/"), line
    //! and function.  The file and function texts are printed literally.
    static bool Log(const char * file, int line, const char * function,
                    int priority, const char * format, ...)
      __attribute__((format(printf, 5, 6)));
    static bool Log(const std::string & file, int line,
                    const std::string & function, int priority,
                    const char * format, ...)
      __attribute__((format(printf, 5, 6)));

    //! "[M]" .. "[D]" for priorities 0..7, empty otherwise.
    static std::string PriorityTag(int priority);
    //! The priority of "emergency" .. "debug"; 7 for any other name.
    static int PriorityValue(const std::string & name);

    static bool ShowPriorities();
    static bool ShowPriorities(bool show);
    static bool ShowFileLocation();
    static bool ShowFileLocation(bool show);
    static bool ShowFunction();
    static bool ShowFunction(bool show);

    static int MinimumPriority();
    static int MinimumPriority(int priority);
    //! Sets the minimum by name and returns it; an unknown name changes
    //! nothing and returns the current minimum.
    static int MinimumPriority(const std::string & name);

    //! The receiver of finished lines; setting null restores the syslog
    //! receiver.  The setter returns the receiver now in use.
    static SinkFunction Sink();
    static SinkFunction Sink(SinkFunction sink);

    //! The default receiver: syslog(priority, "%s", line).
    static void SyslogSink(int priority, const char * line);
  };

}  // namespace Vek

#endif  // VEK_SYSLOGGER_H
