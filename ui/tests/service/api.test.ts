import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, apiRequest, checkServiceHealth, errorMessage, serviceUnreachable, unavailableText } from "../../src/service/api";
import { NOTICE_EVENT, type NoticeDetail } from "../../src/frame/notices";

function answer(status: number, body: string): Response {
  return new Response(status === 204 ? null : body, { status });
}

let notices: NoticeDetail[] = [];
let expired: unknown[] = [];
const onNotice = (e: Event) => notices.push((e as CustomEvent<NoticeDetail>).detail);
const onExpired = (e: Event) => expired.push((e as CustomEvent).detail);

beforeEach(() => {
  notices = [];
  expired = [];
  window.addEventListener(NOTICE_EVENT, onNotice);
  window.addEventListener("velmora:auth-expired", onExpired);
  localStorage.clear();
});
afterEach(() => {
  window.removeEventListener(NOTICE_EVENT, onNotice);
  window.removeEventListener("velmora:auth-expired", onExpired);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("errorMessage", () => {
  it.each([
    [400, '{"error":{"message":"Name is required"}}', "Name is required"],
    [409, '{"error":"Already exists"}', "Already exists"],
    [422, '{"message":"Only message"}', "Only message"],
    [500, "Plain failure text", "Plain failure text"],
    [502, "", "HTTP 502"],
    [400, '{"error":{"code":3}}', "HTTP 400"],
    [400, "[1,2]", "HTTP 400"],
  ])("status %i body %s gives %s", (status, body, expected) => {
    expect(errorMessage(status, body)).toBe(expected);
  });
});

describe("apiRequest", () => {
  it("sends the token, JSON and no-store, and resolves 204 with nothing", async () => {
    localStorage.setItem("quillfen-token", "tok");
    const fetchMock = vi.fn().mockResolvedValueOnce(answer(200, '{"a":1}')).mockResolvedValueOnce(answer(204, ""));
    vi.stubGlobal("fetch", fetchMock);
    await expect(apiRequest("/projects", { method: "GET", headers: { "X-Extra": "1" } })).resolves.toEqual({ a: 1 });
    const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(url).toBe("http://127.0.0.1:18080/api/larkspan/projects");
    expect(init.cache).toBe("no-store");
    expect(init.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer tok", "X-Extra": "1" });
    await expect(apiRequest("/notifications/read-all", { method: "POST" })).resolves.toBeUndefined();
  });

  it("rejects an empty 200 body with a parse error and no notice", async () => {
    vi.stubGlobal("fetch", vi.fn().mockResolvedValue(answer(200, "")));
    await expect(apiRequest("/settings")).rejects.toBeInstanceOf(SyntaxError);
    expect(notices).toEqual([]);
  });

  it.each([
    [404, "warning"],
    [500, "error"],
  ])("posts a notice by status (%i → %s) unless silenced", async (status, level) => {
    vi.stubGlobal("fetch", vi.fn().mockImplementation(async () => answer(status, '{"error":"Nope"}')));
    const failure = await apiRequest("/x").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect((failure as ApiError).status).toBe(status);
    expect((failure as ApiError).name).toBe("ApiError");
    expect(notices).toEqual([{ message: "Nope", level, action: undefined }]);
    await apiRequest("/x", { silent: true }).catch(() => undefined);
    await apiRequest("/x", { silentStatuses: [status] }).catch(() => undefined);
    expect(notices).toHaveLength(1);
  });

  it("signs out on a 401 with a token, but not on the login route or without a token", async () => {
    vi.stubGlobal("fetch", vi.fn().mockImplementation(async () => answer(401, '{"error":{"message":"Invalid email or password"}}')));
    localStorage.setItem("quillfen-token", "tok");
    localStorage.setItem("quillfen-password-change-required", "true");
    await expect(apiRequest("/auth/login", { method: "POST" })).rejects.toMatchObject({ status: 401 });
    expect(localStorage.getItem("quillfen-token")).toBe("tok");
    expect(expired).toEqual([]);
    expect(notices).toHaveLength(1);

    await expect(apiRequest("/projects")).rejects.toMatchObject({ status: 401 });
    expect(localStorage.getItem("quillfen-token")).toBeNull();
    expect(localStorage.getItem("quillfen-password-change-required")).toBeNull();
    expect(expired).toEqual([{ message: "Your session has expired or access was revoked. Please sign in again." }]);
    expect(notices).toHaveLength(1);

    // No token stored any more: a warning, no event.
    await expect(apiRequest("/projects")).rejects.toMatchObject({ status: 401 });
    expect(expired).toHaveLength(1);
    expect(notices).toHaveLength(2);
  });

  it("posts the unavailable text for each call in an outage and clears it with the first answer", async () => {
    const fetchMock = vi.fn().mockRejectedValue(new TypeError("Failed to fetch"));
    vi.stubGlobal("fetch", fetchMock);
    for (let i = 0; i < 3; i++) await expect(apiRequest("/projects")).rejects.toThrow(unavailableText());
    expect(serviceUnreachable()).toBe(true);
    expect(notices).toEqual(Array(3).fill({ message: unavailableText(), level: "error", action: undefined }));
    fetchMock.mockResolvedValue(answer(404, ""));
    await apiRequest("/projects", { silent: true }).catch(() => undefined);
    expect(serviceUnreachable()).toBe(false);
    expect(notices.at(-1)).toEqual({ clear: true });
  });
});

// The window's policy allows the service only at the origin the core was started with, so the
// page must use that one, not an address of its own.
describe("the service's address", () => {
  it.each([
    ["is the core's origin", () => Promise.resolve("http://localhost:43117"), "http://localhost:43117/api/larkspan"],
    ["falls back to the built-in one when no core answers", () => Promise.reject("The desktop bridge is not available"), "http://127.0.0.1:18080/api/larkspan"],
    ["ignores an answer that is no http origin", () => Promise.resolve(""), "http://127.0.0.1:18080/api/larkspan"],
  ])("%s, asked once", async (_, coreAnswer, base) => {
    vi.resetModules();
    const { setTransport } = await import("../../src/core/transport");
    const fresh = await import("../../src/service/api");
    const asked = vi.fn((command: string) => (command === "get_web_service_origin" ? coreAnswer() : Promise.reject("unexpected")));
    setTransport({ invoke: asked, listen: () => Promise.resolve(() => undefined) });
    const fetchMock = vi.fn(() => Promise.resolve(answer(200, "[]")));
    vi.stubGlobal("fetch", fetchMock);
    await fresh.apiRequest("/projects");
    await fresh.checkServiceHealth();
    expect((fetchMock.mock.calls as unknown as [string][]).map(([url]) => url)).toEqual([`${base}/projects`, `${base}/health`]);
    expect(asked).toHaveBeenCalledTimes(1);
    expect(fresh.unavailableText()).toContain(base);
    setTransport(undefined);
  });
});

describe("checkServiceHealth", () => {
  it("is true for 2xx, false for other statuses and failures, with no notice", async () => {
    vi.stubGlobal("fetch", vi.fn().mockResolvedValueOnce(answer(200, "{}")).mockResolvedValueOnce(answer(503, "")).mockRejectedValueOnce(new TypeError("x")));
    expect(await checkServiceHealth()).toBe(true);
    expect(await checkServiceHealth()).toBe(false);
    expect(await checkServiceHealth()).toBe(false);
    expect(notices).toEqual([]);
  });

  it("gives up after 3 seconds", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("fetch", vi.fn().mockImplementation((_url: string, init: RequestInit) =>
      new Promise((resolve, reject) => {
        const late = setTimeout(() => resolve(answer(200, "{}")), 4000);
        init.signal?.addEventListener("abort", () => {
          clearTimeout(late);
          reject(new DOMException("aborted", "AbortError"));
        });
      })));
    const result = checkServiceHealth();
    await vi.advanceTimersByTimeAsync(3000);
    expect(await result).toBe(false);
  });
});
