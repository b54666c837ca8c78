// The library's allocation never throws and reports failures as results;
// these tests ask for blocks no machine has. Under the sanitizers such a
// request must fail as it does without them, instead of stopping the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
