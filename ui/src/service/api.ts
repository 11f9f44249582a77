// The one way to call the web service: base address, bearer token, JSON, no caching, error
// messages taken from the answer, notices, and the expired-session rule, the same for every
// caller.
import { AUTH_EXPIRED_EVENT, clearNotice, showNotice } from "../frame/notices";
import { PASSWORD_CHANGE_KEY, TOKEN_KEY, readText, removeKey } from "../data/storageKeys";
import { invoke } from "../core/commands";

declare global {
  interface Window {
    // Set by the end-to-end harness to point the interface at a service on another port.
    __LARKSPAN_SERVICE_BASE__?: string;
  }
}

const SERVICE_PATH = "/api/larkspan";

// Only where no core answers (component tests, a bare browser): the build setting
// (VITE_LARKSPAN_SERVICE_BASE), by default the local service.
const BUILT_BASE: string =
  (import.meta.env.VITE_LARKSPAN_SERVICE_BASE as string | undefined) ?? `http://127.0.0.1:18080${SERVICE_PATH}`;

let coreBase: string | undefined;
let asked: Promise<void> | undefined;
let answered = false;

// The core names the service's origin (its LARKSPAN_WEB_SERVICE setting, checked at start), and
// the window's connect-src allows that origin alone: asking the core keeps the two the same.
function askCore(): Promise<void> {
  if (typeof window !== "undefined" && window.__LARKSPAN_SERVICE_BASE__) return Promise.resolve();
  asked ??= invoke("get_web_service_origin", {}).then(
    (origin) => {
      if (typeof origin === "string" && origin.startsWith("http://")) coreBase = `${origin}${SERVICE_PATH}`;
    },
    () => undefined,
  ).finally(() => {
    answered = true;
  });
  return asked;
}

export function serviceBase(): string {
  return (typeof window !== "undefined" && window.__LARKSPAN_SERVICE_BASE__) || coreBase || BUILT_BASE;
}

export class ApiError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

export interface ApiRequestOptions extends Omit<RequestInit, "headers" | "cache"> {
  silent?: boolean;
  silentStatuses?: number[];
  headers?: Record<string, string>;
}

let unreachable = false;

// Whether the last request got no answer (cleared by the next answer of any call).
export function serviceUnreachable(): boolean {
  return unreachable;
}

export function authToken(): string {
  return readText(TOKEN_KEY);
}

export function unavailableText(): string {
  return `Larkspan API is unavailable at ${serviceBase()}. Check the service connection and try again.`;
}

// The message of an error answer: `error` as text, `error.message`, `message`, the plain text
// body, or "HTTP <status>".
export function errorMessage(status: number, text: string): string {
  const fallback = `HTTP ${status}`;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return text !== "" ? text : fallback;
  }
  if (parsed !== null && typeof parsed === "object") {
    const body = parsed as { error?: unknown; message?: unknown };
    if (typeof body.error === "string") return body.error;
    if (body.error !== null && typeof body.error === "object") {
      const inner = (body.error as { message?: unknown }).message;
      if (typeof inner === "string") return inner;
    }
    if (typeof body.message === "string") return body.message;
  }
  return fallback;
}

// The account's crawler User-Agent as the window last read or wrote it with the settings, so
// the core's site tools send it too.
let userAgentSetting: string | undefined;
let settingsNoted = false;
let settingsAsked: Promise<unknown> | undefined;
// The saved User-Agent, the settings read first when nothing has read them yet: the first
// checks after a start run before any view has asked for the settings, and would otherwise go
// out with the application's own User-Agent. An unreadable answer leaves it unset (the core's
// default) and the next caller asks again.
export async function configuredUserAgent(): Promise<string | undefined> {
  if (!settingsNoted) {
    settingsAsked ??= apiRequest("/settings", { silent: true })
      .catch(() => undefined)
      .finally(() => {
        settingsAsked = undefined;
      });
    await settingsAsked;
  }
  return userAgentSetting;
}
function noteSettings(settings: unknown): void {
  if (!settings || typeof settings !== "object") return;
  settingsNoted = true;
  const agent = (settings as Record<string, unknown>).userAgent;
  if (typeof agent === "string") userAgentSetting = agent.trim() !== "" ? agent : undefined;
}
function sentJson(body: unknown): unknown {
  if (typeof body !== "string") return undefined;
  try {
    return JSON.parse(body);
  } catch {
    return undefined;
  }
}

export async function apiRequest<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<T> {
  const { silent = false, silentStatuses = [], headers = {}, ...init } = options;
  // Once the core has answered, a request leaves at once (a sign-out must not wait a turn).
  if (!answered) await askCore();
  let response: Response;
  try {
    response = await fetch(`${serviceBase()}${path}`, {
      ...init,
      cache: "no-store",
      headers: {
        "Content-Type": "application/json",
        Authorization: `Bearer ${authToken()}`,
        ...headers,
      },
    });
  } catch {
    unreachable = true;
    const text = unavailableText();
    if (!silent) showNotice(text, "error");
    throw new Error(text);
  }
  if (unreachable) {
    unreachable = false;
    clearNotice();
  }
  if (response.status < 200 || response.status > 299) {
    const message = errorMessage(response.status, await response.text().catch(() => ""));
    if (response.status === 401 && authToken() !== "" && !path.startsWith("/auth/login")) {
      removeKey(TOKEN_KEY);
      removeKey(PASSWORD_CHANGE_KEY);
      window.dispatchEvent(
        new CustomEvent(AUTH_EXPIRED_EVENT, {
          detail: { message: "Your session has expired or access was revoked. Please sign in again." },
        }),
      );
    } else if (!silent && !silentStatuses.includes(response.status)) {
      showNotice(message, response.status >= 500 ? "error" : "warning");
    }
    throw new ApiError(message, response.status);
  }
  const settings = path === "/settings";
  const method = (init.method ?? "GET").toUpperCase();
  if (settings && method === "PUT") noteSettings(sentJson(init.body));
  if (response.status === 204) return undefined as T;
  const answer = JSON.parse(await response.text()) as T;
  if (settings && method === "GET") noteSettings(answer);
  return answer;
}

// Whether the service answers /health with 2xx within 3 seconds. No notice, no flag change.
export async function checkServiceHealth(): Promise<boolean> {
  if (!answered) await askCore();
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), 3000);
  try {
    const response = await fetch(`${serviceBase()}/health`, { cache: "no-store", signal: controller.signal });
    return response.ok;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}
