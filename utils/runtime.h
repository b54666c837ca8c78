// Small run-time services: padded allocation, the process id, and keeping
// the C library's view of the environment in step with the process's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/threads.h"

namespace OrvoUtils {

// Allocates 4 bytes more than asked (callers may write one element past
// the end); release with freeExtra.
void* allocExtra(size_t n);
void* allocExtra(size_t a, size_t b);  // a x b; null on overflow
void freeExtra(void* block);

uint32_t getProcessId();

// Starts start(argument) on a new thread with the given stack size (0: the
// default); the handle is joined or detached through platform/threads.h.
// 0 or an error number.
int beginThreadEx(void (*start)(void*), void* argument, unsigned stackSize, platform::ThreadHandle* handle);

// Sets the C library's copy of every variable of the process environment
// that is missing there or differs (entries shorter than 32768 characters
// with a name). Returns the number of variables it had to set.
int syncRuntimeEnvironment();

}  // namespace OrvoUtils
