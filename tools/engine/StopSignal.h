#pragma once

#include "FileDescriptor.h"

namespace quenlo::engine {

// Blocks SIGINT and SIGTERM and makes them readable on the returned descriptor, so that a
// program's loop ends between two events, with its work whole. Call it before any thread
// starts: threads inherit the blocked signals and leave them to the descriptor.
FileDescriptor StopSignalDescriptor();

} // namespace quenlo::engine
