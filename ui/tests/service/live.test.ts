// The client against the real local service (skipped when the service is not built).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer } from "node:net";
import { resolve } from "node:path";
import { apiRequest, checkServiceHealth } from "../../src/service/api";

const binary =
  process.env.LARKSPAN_WEB_BINARY ?? resolve(process.cwd(), "../build/ci/services/web/larkspan-web");
const available = existsSync(binary);

let service: ChildProcess | undefined;
let base = "";

function freePort(): Promise<number> {
  return new Promise((done) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address() as { port: number };
      s.close(() => done(port));
    });
  });
}

async function post(path: string, body: unknown, token = ""): Promise<Response> {
  return fetch(`${base}${path}`, {
    method: path.startsWith("/auth/password") ? "PUT" : "POST",
    headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
}

describe.skipIf(!available)("the client against the local service", () => {
  beforeAll(async () => {
    const port = await freePort();
    base = `http://127.0.0.1:${port}/api/larkspan`;
    window.__LARKSPAN_SERVICE_BASE__ = base;
    service = spawn(binary, ["--test", "--port", String(port)], { stdio: ["ignore", "pipe", "ignore"] });
    await new Promise<void>((ready) => service?.stdout?.on("data", (d) => String(d).includes("listening") && ready()));
  });
  afterAll(() => {
    service?.kill("SIGTERM");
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
    service?.kill("SIGTERM");
    await new Promise((done) => service?.once("exit", done));
    expect(await checkServiceHealth()).toBe(false);
  });
});
