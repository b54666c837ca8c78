// Under AddressSanitizer, a block larger than 256 MB is refused as a system
// out of memory would refuse it, so that the damaged files of the reader's
// tests (a flipped bit in a count asks for gigabytes) take the path of a
// failed allocation instead of costing minutes of shadow memory.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=256"; }
