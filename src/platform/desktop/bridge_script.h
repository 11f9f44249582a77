#pragma once
// The bridge scripts the shell injects at document start into the top frame of its own pages.

namespace lk::desktop {

// The isolated world that alone can reach the script message handler.
inline constexpr const char* kBridgeWorld = "larkspan-bridge";
inline constexpr const char* kBridgeHandler = "larkspan";

// Runs in the page's world: defines window.__LARKSPAN_BRIDGE__ (invoke, transformCallback,
// unregisterCallback) on top of DOM events.
extern const char* const kPageBridgeScript;
// Runs in the bridge world: forwards calls to the shell, answers and events back to the page.
extern const char* const kWorldBridgeScript;

}  // namespace lk::desktop
