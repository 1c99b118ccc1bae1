// The sanitizer settings every fuzz target runs with, also when started by
// hand on one input: any report ends the run, and the faults listed in
// known.supp (being mended elsewhere) are let through.
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:suppressions=" VEXMOR_FUZZ_SUPPRESSIONS;
}

extern "C" const char* __asan_default_options() { return "detect_leaks=1:allocator_may_return_null=1"; }
