// LeakSanitizer's tracking of the thread-local blocks of libraries loaded at run time crashed its
// tracer at the exit of this program's OpenCL tests (PoCL loads LLVM); none of our allocations is
// held there. The environment's options still come after these.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
