// Gumbo 0.10.1 leaks the strings of a doctype token that it ignores inside a noscript in head.
// The leak is the library's, not ours; only string copies are excused, so a document that is
// never destroyed (its nodes) is still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:gumbo_copy_stringz\nleak:gumbo_string_buffer_to_string\n";
}
