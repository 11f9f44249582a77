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

// `anyHost`: the start URL's host need not look local (its crawl was refused as private).
export function useLocalSitePermission(projectId: string, startUrl: string, anyHost = false): LocalSitePermission {
  const key = crawlLocalSiteKey(projectId);
  // Kept with its key: the setup wizard has no project when it mounts, and the answer of the
  // project it then creates is read from storage, not carried over.
  const [stored, setStored] = useState(() => ({ key, value: readText(key) }));
  const value = stored.key === key ? stored.value : readText(key);
  const origin = localOriginOf(startUrl, anyHost);
  const setAllowed = useCallback(
    (allowed: boolean) => {
      const next = allowed && origin !== null ? origin : "";
      setStored({ key, value: next });
      if (next === "") removeKey(key);
      else writeText(key, next);
    },
    [key, origin],
  );
  return { origin, allowed: origin !== null && value === origin, setAllowed };
}

// The option that lets the crawl reach the allowed site; nothing when none is allowed.
export function localSiteOption(permission: LocalSitePermission): { allowedLocalOrigin?: string } {
  return permission.allowed && permission.origin !== null ? { allowedLocalOrigin: permission.origin } : {};
}

export const LOCAL_SITE_QUESTION = "This site is on your own machine or network. Allow crawling it?";
