// Shared libraries loaded at run time (a ".dll" of the Windows programs is a
// ".so" here). A name without a separator is found by the system's own
// library search; other paths are the callers' texts, mapped as files are.
#pragma once

#include <string>

namespace platform {

// The loaded library, null when it cannot be loaded (*error, when given,
// receives the loader's message). Every symbol is bound at once, and none is
// offered to libraries loaded later.
void* loadModule(const char* path, std::string* error = nullptr);
// The address of an exported symbol, null when the module lacks it.
void* moduleSymbol(void* module, const char* name);
// 0, or -1 with *error set.
int freeModule(void* module, std::string* error = nullptr);

}  // namespace platform
