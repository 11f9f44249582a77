#pragma once
// Debian's Gumbo is built with its assertions on, and a hostile page can still reach one that
// fails; left alone, that ends the whole application mid-crawl. A call made through
// call_recovering_from_abort comes back instead, reporting the abort, and the caller reads the
// page another way.

namespace lk::html {

// Calls fn(context) and returns true, or returns false when the call aborted (a failed assertion
// raises SIGABRT). The call is then abandoned where it stood: nothing it was doing unwinds, so
// it must be C code whose memory the caller can reclaim without it (Gumbo with an arena). An
// abort anywhere else still ends the process as before.
bool call_recovering_from_abort(void (*fn)(void*), void* context);

}  // namespace lk::html
