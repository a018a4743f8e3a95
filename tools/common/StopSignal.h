#pragma once

namespace quenlo::common {

// SIGINT and SIGTERM, from now on, make the returned descriptor readable instead of ending the
// program, so that an event loop watching it ends in an orderly way, never mid-write. Call it
// before starting any thread: the signals are blocked in the calling thread only, and threads
// started later inherit that. The caller owns the descriptor. When the system refuses one, the
// signals are unblocked again and std::system_error is thrown: every program then says so on
// stderr and exits 1 (ExitCode::Failed) rather than run on with no way to stop it.
int OpenStopSignalDescriptor();
// SIGHUP, which would end the program too, makes this other descriptor readable: a daemon's
// reload (`systemctl reload`). The same rules as above.
int OpenReloadSignalDescriptor();
// Takes every signal waiting on such a descriptor, so that it is not readable again for them;
// the number of the last one taken (0: none), for the log.
int DrainSignalDescriptor(int fd);

} // namespace quenlo::common
