// What the site tools send so that they reach the project's site as Site Crawl does: the one
// local site ("host:port") the person allowed for the project, and the User-Agent of the
// account's crawler settings. Both are optional for the core: without them only public
// addresses pass and the application's own User-Agent is sent.
import { configuredUserAgent } from "../service/api";
import { crawlLocalSiteKey, readText } from "./storage";

export interface SiteAccessArgs {
  allowedLocalOrigin?: string;
  userAgent?: string;
}

// The project's allowed local origin, or nothing.
export function allowedLocalOrigin(projectId: string): string | undefined {
  if (projectId === "") return undefined;
  const stored = readText(crawlLocalSiteKey(projectId));
  return stored === "" ? undefined : stored;
}

// Reads the account settings first when the window has not read them yet, so that the first
// request after a start carries the saved User-Agent too.
export async function siteAccess(projectId: string): Promise<SiteAccessArgs> {
  const args: SiteAccessArgs = {};
  const origin = allowedLocalOrigin(projectId);
  if (origin !== undefined) args.allowedLocalOrigin = origin;
  const userAgent = await configuredUserAgent();
  if (userAgent !== undefined) args.userAgent = userAgent;
  return args;
}
