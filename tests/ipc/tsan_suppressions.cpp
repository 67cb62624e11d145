// Read by ThreadSanitizer builds only. GLib's queues and slice allocator synchronise on futexes
// the tool cannot see; only GLib's own frames are silenced, never ours.
extern "C" const char* __tsan_default_suppressions() { return "race:libglib-2.0.so\n"; }
