import { afterEach, describe, expect, it, vi } from "vitest";
import { siteAccess } from "../../src/data/siteAccess";
import { crawlLocalSiteKey } from "../../src/data/storage";
import { apiRequest } from "../../src/service/api";
import { fakeService } from "../fakeService";

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe("site access", () => {
  // Runs first: nothing in this file has read the settings yet, as after a start.
  it("reads the saved settings before the first request when nothing has read them", async () => {
    let answer: { status: number; body?: unknown } = { status: 503, body: { error: "Starting" } };
    const service = fakeService({ "GET /settings": () => answer });
    // Unreadable: the core's own User-Agent this time, and the next request asks again.
    expect(await siteAccess("p1")).toEqual({});
    answer = { status: 200, body: { userAgent: "SavedAgent/3" } };
    const [first, second] = await Promise.all([siteAccess("p1"), siteAccess("p2")]);
    expect(first).toEqual({ userAgent: "SavedAgent/3" });
    expect(second).toEqual({ userAgent: "SavedAgent/3" });
    await siteAccess("p1");
    expect(service.calls("GET /settings")).toHaveLength(2);
  });

  it("sends the project's allowed local site and the User-Agent last read or written with the settings", async () => {
    localStorage.setItem(crawlLocalSiteKey("p1"), "127.0.0.1:8080");
    let agent = "AcmeAudit/2.0";
    fakeService({
      "GET /settings": () => ({ status: 200, body: { userAgent: agent, timeout: 20 } }),
      "PUT /settings": () => ({ status: 204 }),
    });
    await apiRequest("/settings");
    expect(await siteAccess("p1")).toEqual({ allowedLocalOrigin: "127.0.0.1:8080", userAgent: "AcmeAudit/2.0" });
    // Another project has no permission of its own; the User-Agent is the account's.
    expect(await siteAccess("p2")).toEqual({ userAgent: "AcmeAudit/2.0" });
    expect(await siteAccess("")).toEqual({ userAgent: "AcmeAudit/2.0" });

    await apiRequest("/settings", { method: "PUT", body: JSON.stringify({ userAgent: "Other/1.0" }) });
    expect((await siteAccess("p2")).userAgent).toBe("Other/1.0");
    // A blank one leaves the core's own.
    agent = "  ";
    await apiRequest("/settings");
    expect(await siteAccess("p2")).toEqual({});
  });
});
