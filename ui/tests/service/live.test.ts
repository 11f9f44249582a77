// The client against the real local service (skipped when the service is not built).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { liveServiceBuilt, startLiveService, type LiveService } from "./liveService";
import { apiRequest, checkServiceHealth } from "../../src/service/api";

let service: LiveService | undefined;
let base = "";

async function post(path: string, body: unknown, token = ""): Promise<Response> {
  return fetch(`${base}${path}`, {
    method: path.startsWith("/auth/password") ? "PUT" : "POST",
    headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
}

describe.skipIf(!liveServiceBuilt)("the client against the local service", () => {
  beforeAll(async () => {
    service = await startLiveService();
    base = service.base;
  });
  afterAll(async () => {
    await service?.stop();
    delete window.__LARKSPAN_SERVICE_BASE__;
  });

  it("signs in, and a revoked token ends the session with the expired event", async () => {
    const made = (await (await post("/test/accounts", { email: "live@example.com" })).json()) as { temporaryPassword: string };
    const login = await apiRequest<{ token: string; user: { mustChangePassword: boolean } }>("/auth/login", {
      method: "POST",
      body: JSON.stringify({ email: "live@example.com", password: made.temporaryPassword }),
    });
    expect(login.user.mustChangePassword).toBe(true);
    localStorage.setItem("quillfen-token", login.token);
    await apiRequest("/auth/password", {
      method: "PUT",
      body: JSON.stringify({ currentPassword: made.temporaryPassword, newPassword: "Live password 1" }),
    });
    await expect(apiRequest("/projects")).resolves.toEqual([]);

    // A wrong password at sign-in is a 401 that removes nothing.
    await expect(
      apiRequest("/auth/login", { method: "POST", body: JSON.stringify({ email: "live@example.com", password: "nope" }), silent: true }),
    ).rejects.toMatchObject({ status: 401, message: "Invalid email or password" });
    expect(localStorage.getItem("quillfen-token")).toBe(login.token);

    const expired: unknown[] = [];
    const onExpired = (e: Event) => expired.push((e as CustomEvent).detail);
    window.addEventListener("velmora:auth-expired", onExpired);
    await apiRequest("/auth/logout-all", { method: "POST" });
    await expect(apiRequest("/projects")).rejects.toMatchObject({ status: 401 });
    window.removeEventListener("velmora:auth-expired", onExpired);
    expect(expired).toHaveLength(1);
    expect(localStorage.getItem("quillfen-token")).toBeNull();
  });

  it("reports health while up and false once stopped", async () => {
    expect(await checkServiceHealth()).toBe(true);
    await service?.stop();
    expect(await checkServiceHealth()).toBe(false);
  });
});
