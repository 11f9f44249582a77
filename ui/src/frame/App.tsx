import { useEffect } from "react";
import { listen } from "../core/commands";
import { NoticeBar } from "./NoticeBar";

// The application root. The views, the sign-in gate and the shell layout mount here as they
// are built; for now it holds the frame around an empty content area.
export function App() {
  useEffect(() => {
    // A finished crawl makes every crawl-derived cached answer stale; the request cache that
    // drops them arrives with the data layer, the subscription lives for the root's whole life.
    let unlisten: (() => void) | undefined;
    let gone = false;
    listen("crawl-job-finished", () => undefined)
      .then((stop) => (gone ? stop() : (unlisten = stop)))
      .catch(() => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  return (
    <div className="app-shell">
      <aside className="sidebar">
        <div className="brand">
          <svg className="brand-logo" viewBox="0 0 32 32" width="32" height="32" aria-hidden="true">
            <rect width="32" height="32" rx="9" fill="var(--soft)" />
            <path d="M9 22 16 8l7 14" fill="none" stroke="var(--green)" strokeWidth="2.6" strokeLinecap="round" strokeLinejoin="round" />
            <circle cx="16" cy="19" r="2.4" fill="var(--green2)" />
          </svg>
          <div>
            <div className="brand-name">Larkspan</div>
            <div className="brand-caption">SEO intelligence</div>
          </div>
        </div>
      </aside>
      <div className="content-wrapper">
        <header className="top-bar" />
        <main className="content-area" />
      </div>
      <NoticeBar />
    </div>
  );
}
