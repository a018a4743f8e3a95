#pragma once

namespace quenlo::common {

// A program that holds a socket per module (or per probe) needs more descriptors than the usual
// soft limit of 1024, and the hard limit is its to take. Best effort: the limits stay as they are
// when the system refuses.
void RaiseDescriptorLimit();

} // namespace quenlo::common
