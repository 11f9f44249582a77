// What the site tools send so that they reach the project's site as Site Crawl does: the one
// local site ("host:port") the person allowed for the project, and the User-Agent of the
// account's crawler settings. Both are optional for the core: without them only public
// addresses pass and the application's own User-Agent is sent.
import { apiRequest } from "../service/api";
import { cachedRemote } from "./requestCache";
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

// The configured User-Agent; nothing when the settings cannot be read (the core then sends its
// own), so a tool never fails for want of it.
async function configuredUserAgent(): Promise<string | undefined> {
  try {
    const settings = await cachedRemote("settings", () => apiRequest<Record<string, unknown> | null>("/settings", { silent: true }));
    const agent = settings?.userAgent;
    return typeof agent === "string" && agent.trim() !== "" ? agent : undefined;
  } catch {
    return undefined;
  }
}

export async function siteAccess(projectId: string): Promise<SiteAccessArgs> {
  const args: SiteAccessArgs = {};
  const origin = allowedLocalOrigin(projectId);
  if (origin !== undefined) args.allowedLocalOrigin = origin;
  const userAgent = await configuredUserAgent();
  if (userAgent !== undefined) args.userAgent = userAgent;
  return args;
}
