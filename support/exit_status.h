// The exit statuses of both programs, zeltrak and zeltrak-dump: the mail
// system's usual codes (sysexits.h), so that cron and systemd can tell a run
// to retry from one to look at. The same failure has the same status in both.
#pragma once

namespace zeltrak::exit_status {

inline constexpr int kOk = 0;  // posted (or shown, in a dry run); done, sound, all mended
// zeltrak-dump: --check found damage, --repair left some, --show found no such message, a
// look (the listing, --show, --all) met damage.
inline constexpr int kFound = 1;
inline constexpr int kUsage = 64;    // EX_USAGE: a bad command line
// EX_DATAERR: an input makes no sense (a log without a line of its format, a
// state file that cannot be read as one).
inline constexpr int kDataError = 65;
inline constexpr int kNoInput = 66;  // EX_NOINPUT: an input file (control file, log) cannot be opened
// EX_CANTCREAT: the message area cannot be opened (or, to create it, made).
inline constexpr int kNoArea = 73;
inline constexpr int kIoError = 74;  // EX_IOERR: a read or write error on the way
// EX_TEMPFAIL: another program holds what was wanted, or the message was not
// saved; nothing was changed, so running again later is safe.
inline constexpr int kTryLater = 75;
inline constexpr int kConfig = 78;  // EX_CONFIG: a control-file value makes no sense
// The control file's own: it passed the test but cannot be opened for reading.
inline constexpr int kControlFileUnreadable = 27;

}  // namespace zeltrak::exit_status
