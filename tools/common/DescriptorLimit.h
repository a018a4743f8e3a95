#pragma once

// One socket per module: a site of a thousand modules needs more descriptors than the usual
// soft limit of 1024, and the hard limit is ours to take.
void RaiseDescriptorLimit();
