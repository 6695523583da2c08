// The program's exit statuses: the mail system's usual codes (sysexits.h), so
// that cron and systemd can tell a run to retry from one to look at.
#pragma once

namespace zeltrak::exit_status {

inline constexpr int kOk = 0;         // the report was posted (or shown, in a dry run)
inline constexpr int kUsage = 64;     // EX_USAGE: a bad command line
inline constexpr int kNoInput = 66;   // EX_NOINPUT: the control file or the log cannot be opened
inline constexpr int kNoArea = 73;    // EX_CANTCREAT: the message base cannot be opened
inline constexpr int kIoError = 74;   // EX_IOERR: the log cannot be read to its end
inline constexpr int kNotSaved = 75;  // EX_TEMPFAIL: the message was not saved; a retry is safe
inline constexpr int kConfig = 78;    // EX_CONFIG: a control-file value makes no sense
// The control file's own: it passed the test but cannot be opened for reading.
inline constexpr int kControlFileUnreadable = 27;

}  // namespace zeltrak::exit_status
