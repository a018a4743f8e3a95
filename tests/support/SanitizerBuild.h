#pragma once

// True in a build under AddressSanitizer or ThreadSanitizer. Their runtimes keep freed memory
// resident for a while (so resident size says nothing about what a program holds) and open
// descriptors of their own (so a process left without any cannot run them).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool UnderSanitizer = true;
#else
inline constexpr bool UnderSanitizer = false;
#endif
