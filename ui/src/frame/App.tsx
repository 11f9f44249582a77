import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "../core/commands";
import { dropCrawlEntries, dropRemoteEntries } from "../data/requestCache";
import { ACTIVE_VIEW_KEY, PASSWORD_CHANGE_KEY, TOKEN_KEY, readText, removeKey, writeText } from "../data/storage";
import { apiRequest } from "../service/api";
import { SignInScreen } from "../views/signin/SignInScreen";
import { ForcedPasswordChange } from "../views/signin/ForcedPasswordChange";
import { DueCheckRunner } from "./DueCheckRunner";
import { Shell } from "./Shell";
import { initialView, navigationTarget } from "./views";

const EXPIRED_DEFAULT = "Your session has expired. Please sign in again.";

interface Me {
  mustChangePassword?: boolean;
}

// The application root: who may see the workspace, which view it shows, and the switch between
// views, which lets the loader paint for two frames before a heavy view mounts.
export function App() {
  const [signedIn, setSignedIn] = useState(() => Boolean(readText(TOKEN_KEY)));
  const [signOutMessage, setSignOutMessage] = useState("");
  const [passwordChangeRequired, setPasswordChangeRequired] = useState(() => readText(PASSWORD_CHANGE_KEY) === "true");
  const [activeView, setActiveView] = useState(() => initialView(readText(ACTIVE_VIEW_KEY)));
  const [mobileNavOpen, setMobileNavOpen] = useState(false);
  const [accountCheckRunning, setAccountCheckRunning] = useState(false);
  const [viewReady, setViewReady] = useState(true);
  const frameRequest = useRef<number | undefined>(undefined);
  const activeRef = useRef(activeView);

  useEffect(() => {
    writeText(ACTIVE_VIEW_KEY, activeView);
  }, [activeView]);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    listen("crawl-job-finished", () => dropCrawlEntries())
      .then((stop) => (gone ? stop() : (unlisten = stop)))
      .catch(() => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  useEffect(() => {
    const onExpired = (event: Event) => {
      const detail = (event as CustomEvent<{ message?: unknown } | null>).detail;
      const message = typeof detail?.message === "string" && detail.message ? detail.message : EXPIRED_DEFAULT;
      setSignOutMessage(message);
      setPasswordChangeRequired(false);
      setSignedIn(false);
    };
    window.addEventListener("velmora:auth-expired", onExpired);
    return () => window.removeEventListener("velmora:auth-expired", onExpired);
  }, []);

  useEffect(() => {
    if (!signedIn) return;
    let current = true;
    setAccountCheckRunning(true);
    apiRequest<Me>("/auth/me")
      .then((me) => {
        if (!current) return;
        const required = me?.mustChangePassword === true;
        setPasswordChangeRequired(required);
        writeText(PASSWORD_CHANGE_KEY, required ? "true" : "false");
      })
      .catch(() => undefined)
      .finally(() => {
        if (current) setAccountCheckRunning(false);
      });
    return () => {
      current = false;
    };
  }, [signedIn]);

  useEffect(
    () => () => {
      if (frameRequest.current !== undefined) cancelAnimationFrame(frameRequest.current);
    },
    [],
  );

  const navigate = useCallback((requested: string) => {
    const name = navigationTarget(requested);
    if (name === activeRef.current) return;
    if (frameRequest.current !== undefined) cancelAnimationFrame(frameRequest.current);
    activeRef.current = name;
    setViewReady(false);
    setActiveView(name);
    setMobileNavOpen(false);
    frameRequest.current = requestAnimationFrame(() => {
      frameRequest.current = requestAnimationFrame(() => {
        frameRequest.current = undefined;
        setViewReady(true);
      });
    });
  }, []);

  const signOut = useCallback(() => {
    dropRemoteEntries();
    removeKey(TOKEN_KEY);
    removeKey(PASSWORD_CHANGE_KEY);
    setSignOutMessage("");
    setSignedIn(false);
  }, []);

  if (!signedIn) {
    return (
      <SignInScreen
        logoutMessage={signOutMessage}
        onLogin={(mustChange) => {
          dropRemoteEntries();
          setSignOutMessage("");
          setSignedIn(true);
          setPasswordChangeRequired(mustChange);
          writeText(PASSWORD_CHANGE_KEY, mustChange ? "true" : "false");
        }}
      />
    );
  }
  if (passwordChangeRequired) {
    return (
      <ForcedPasswordChange
        onChanged={() => {
          setPasswordChangeRequired(false);
          removeKey(PASSWORD_CHANGE_KEY);
        }}
      />
    );
  }
  return (
    <>
      <DueCheckRunner />
      <Shell
        activeView={activeView}
        loading={accountCheckRunning || !viewReady}
        navigate={navigate}
        signOut={signOut}
        mobileNavOpen={mobileNavOpen}
        setMobileNavOpen={setMobileNavOpen}
      />
    </>
  );
}
