// The start URL Site Crawl remembers per project, and the permission to crawl a site on the
// person's own machine or network. Both live in local storage, so they stay with this machine.
import { useCallback, useState } from "react";
import { crawlLocalSiteKey, crawlStartUrlKey, readText, removeKey, writeText } from "../../data/storage";
import { localOriginOf } from "../../kit";

// The typed start URL, kept for the project; `offer` puts the project's address in place only
// while nothing was typed for it.
export function useRememberedStartUrl(projectId: string) {
  const key = crawlStartUrlKey(projectId);
  const [startUrl, setState] = useState(() => readText(key));
  const setStartUrl = useCallback(
    (text: string) => {
      setState(text);
      if (text === "") removeKey(key);
      else writeText(key, text);
    },
    [key],
  );
  const offer = useCallback((address: string) => setState((current) => (current === "" ? address : current)), []);
  return { startUrl, setStartUrl, offer };
}

export interface LocalSitePermission {
  origin: string | null; // "host:port" when the start URL is on a local host
  allowed: boolean; // the person allowed exactly that origin
  setAllowed: (allowed: boolean) => void;
}

export function useLocalSitePermission(projectId: string, startUrl: string): LocalSitePermission {
  const key = crawlLocalSiteKey(projectId);
  const [stored, setStored] = useState(() => readText(key));
  const origin = localOriginOf(startUrl);
  const setAllowed = useCallback(
    (allowed: boolean) => {
      const next = allowed && origin !== null ? origin : "";
      setStored(next);
      if (next === "") removeKey(key);
      else writeText(key, next);
    },
    [key, origin],
  );
  return { origin, allowed: origin !== null && stored === origin, setAllowed };
}

// The option that lets the crawl reach the allowed site; nothing when none is allowed.
export function localSiteOption(permission: LocalSitePermission): { allowedLocalOrigin?: string } {
  return permission.allowed && permission.origin !== null ? { allowedLocalOrigin: permission.origin } : {};
}

export const LOCAL_SITE_QUESTION = "This site is on your own machine or network. Allow crawling it?";
