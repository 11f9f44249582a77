import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { AccountView } from "../../../src/views/account/AccountView";
import { GeneralSettings } from "../../../src/views/account/GeneralSettings";
import { APP_DEVICE, initialsOf, sessionDevice } from "../../../src/views/account/account";
import { fakeService } from "../../fakeService";

const sessions = [
  { id: 1, token: "tok/current", current: true, userAgent: "WebKitGTK", ipAddress: "127.0.0.1", lastSeenAt: "2026-12-16T01:00:00Z" },
  { id: 2, token: "tok-other", current: false, userAgent: "", ipAddress: "", lastSeenAt: "2026-12-15T01:00:00Z" },
];

let usage: unknown;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("quillfen-token", "t");
  usage = undefined;
  setTransport({
    invoke: (command) => {
      if (command !== "get_system_usage") return Promise.resolve(null);
      return usage ? Promise.resolve(usage) : Promise.reject("This operation is not available yet");
    },
    listen: () => Promise.resolve(() => undefined),
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setTransport(undefined);
});

function accountService(deleteStatus = 204) {
  return fakeService({
    "GET /auth/me": () => ({ status: 200, body: { name: "Ada Lovelace", email: "ada@acme.example", role: "owner" } }),
    "GET /auth/sessions": () => ({ status: 200, body: sessions }),
    "DELETE /auth/sessions/tok%2Fcurrent": () => ({ status: deleteStatus }),
    "DELETE /auth/sessions/tok-other": () => ({ status: 204 }),
    "POST /auth/logout": () => new Promise(() => undefined),
  });
}

describe("Account view", () => {
  it("shows the profile and the sessions, and signs out at once without waiting for the service", async () => {
    const service = accountService();
    const logout = vi.fn();
    render(<AccountView logout={logout} onTabChange={() => undefined} projects={null} />);
    expect(await screen.findByText("Ada Lovelace")).toBeTruthy();
    expect(screen.getByText("AL")).toBeTruthy();
    expect(await screen.findByText("Unknown device")).toBeTruthy();
    expect(screen.getByText(APP_DEVICE)).toBeTruthy();
    expect(screen.getByText("IP unavailable")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(logout).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("quillfen-token")).toBeNull();
    expect(service.calls("POST /auth/logout")).toHaveLength(1);
  });

  it.each([
    ["signs out once the service confirmed the current session's deletion", 204, 1],
    ["does nothing when that deletion fails", 500, 0],
  ])("%s", async (_, status, signOuts) => {
    accountService(status);
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const logout = vi.fn();
    render(<AccountView logout={logout} onTabChange={() => undefined} projects={null} />);
    fireEvent.click(await screen.findByRole("button", { name: "Delete current session and sign out" }));
    expect(window.confirm).toHaveBeenCalledWith(
      "This is your current active session. Deleting it will sign you out. Continue?",
    );
    await new Promise((r) => setTimeout(r, 20));
    expect(logout).toHaveBeenCalledTimes(signOuts);
  });

  // The card's heading once stayed on "Loading…" for an account without a display name, and
  // for ever when the profile could not be read.
  it.each([
    ["the e-mail for an empty display name", { status: 200, body: { name: "", email: "zed@acme.example", role: "owner" } }, "zed@acme.example"],
    ["an honest word when the profile cannot be read", { status: 500, body: { error: "Database unavailable" } }, "Profile not loaded"],
  ])("the profile heading shows %s", async (_, me, heading) => {
    fakeService({ "GET /auth/me": () => me, "GET /auth/sessions": () => ({ status: 200, body: [] }) });
    render(<AccountView logout={() => undefined} onTabChange={() => undefined} projects={null} />);
    expect(await screen.findByRole("heading", { level: 2, name: heading })).toBeTruthy();
    expect(screen.queryByText("Loading…")).toBeNull();
  });

  it("checks the password confirmation before sending", async () => {
    const service = accountService();
    render(<AccountView logout={() => undefined} onTabChange={() => undefined} projects={null} />);
    fireEvent.click(screen.getByRole("tab", { name: "Change password" }));
    fireEvent.change(screen.getByLabelText("Current password"), { target: { value: "old-password" } });
    fireEvent.change(screen.getByLabelText("New password"), { target: { value: "Brand-new-pass-1" } });
    fireEvent.change(screen.getByLabelText("Confirm new password"), { target: { value: "Brand-new-pass-2" } });
    fireEvent.submit(screen.getByRole("button", { name: "Change password" }));
    expect(await screen.findByText("Passwords do not match")).toBeTruthy();
    expect(service.calls("PUT /auth/password")).toHaveLength(0);
  });

  it.each([
    ["Ada Lovelace King", "", "AL"],
    ["", "zed@example.com", "Z"],
    ["", "", "LV"],
  ])("initials of %j / %j are %s", (name, email, initials) => {
    expect(initialsOf(name, email)).toBe(initials);
  });
});

describe("session device", () => {
  const linuxWebKit = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
  it.each([
    [linuxWebKit, APP_DEVICE],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", APP_DEVICE],
    ["WebKitGTK", APP_DEVICE],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36", "Chrome on Linux"],
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Mobile Safari/537.36", "Chrome on Android"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0", "Edge on Windows"],
    ["Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", "Firefox on Linux"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 Safari/605.1.15", "Safari on macOS"],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 Mobile/15E148 Safari/604.1", "Safari on iOS"],
    ["curl/8.5.0", "Other client"],
    ["   ", "Unknown device"],
    [undefined, "Unknown device"],
  ])("%j is shown as %s", (agent, shown) => {
    expect(sessionDevice(agent)).toBe(shown);
  });
});

describe("general settings", () => {
  it("keeps an unlisted URL limit, sends an emptied timeout as 0 and passes other members through", async () => {
    const service = fakeService({
      "GET /settings": () => ({ status: 200, body: { maxUrls: 1000, timeout: 30, gscProperty: "sc-domain:a.example", concurrency: 8 } }),
      "PUT /settings": (body) => ({ status: 200, body }),
    });
    render(<GeneralSettings embedded />);
    await waitFor(() => expect((screen.getByLabelText("Request timeout") as HTMLInputElement).value).toBe("30"));
    fireEvent.change(screen.getByLabelText("Request timeout"), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Save settings" }));
    expect(await screen.findByRole("button", { name: "Saved" })).toBeTruthy();
    expect(service.calls("PUT /settings")[0]?.body).toMatchObject({
      maxUrls: 1000,
      timeout: 0,
      maxDepth: 0,
      concurrency: 8,
      userAgent: "Larkspan/0.1",
      respectRobots: true,
      gscProperty: "sc-domain:a.example",
    });
    expect(await screen.findByText("This operation is not available yet")).toBeTruthy();
  });

  it("shows usage, with an empty disk bar and zero sizes when the disk total is 0", async () => {
    fakeService({ "GET /settings": () => ({ status: 200, body: {} }) });
    usage = {
      processCpuPercent: 12.34,
      logicalCpuCount: 8,
      processMemoryBytes: 1536,
      systemMemoryUsedBytes: 1024,
      systemMemoryTotalBytes: 4096,
      localDatabaseBytes: 512,
      appDataBytes: 10240,
      diskAvailableBytes: 0,
      diskTotalBytes: 0,
    };
    render(<GeneralSettings embedded />);
    expect(await screen.findByText("12.3%")).toBeTruthy();
    expect(screen.getByText("Application process · 8 logical cores")).toBeTruthy();
    expect(screen.getByText("0 B used of 0 B")).toBeTruthy();
    expect(screen.getByText("Total local app data: 10 KB")).toBeTruthy();
    const bars = [...document.querySelectorAll<HTMLElement>(".usage-bar span")].map((b) => b.style.width);
    expect(bars).toEqual(["12.34%", "25%", "0%"]);
  });
});
