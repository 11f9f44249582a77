import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { setTransport } from "../../../src/core/transport";
import { NetworkSettings, type NetworkFields } from "../../../src/views/network-settings/NetworkSettings";
import { scriptedCore, type Handler } from "../crawl/scriptedCore";

afterEach(() => {
  cleanup();
  setTransport(undefined);
});

let errorLine = "";
function Harness({ initial }: { initial: Partial<NetworkFields> }) {
  const [fields, setFields] = useState<NetworkFields>({ proxyUrl: "", pacScript: "", loginUrl: "", loginFields: "", cookies: "", ...initial });
  const [error, setError] = useState("");
  errorLine = error;
  return (
    <>
      <NetworkSettings projectId="p1" startUrl="https://site.test/" fields={fields} onChange={(patch) => setFields((f) => ({ ...f, ...patch }))} setError={setError} />
      <p data-testid="error">{error}</p>
      <pre data-testid="fields">{JSON.stringify(fields)}</pre>
    </>
  );
}

function mount(handlers: Record<string, Handler>, initial: Partial<NetworkFields> = {}) {
  const core = scriptedCore({ list_auth_profiles: () => [], ...handlers });
  render(<Harness initial={initial} />);
  return core;
}

const fieldsNow = () => JSON.parse(screen.getByTestId("fields").textContent ?? "{}") as NetworkFields;

describe("network and login settings", () => {
  it("tests the pool, lists reachable and failed rows, and scores 9 of 10 as good", async () => {
    const core = mount(
      {
        diagnose_proxy_pool: () => [
          { proxy: "http://127.0.0.1:8888", reachable: true, status: 200, latencyMs: 31, error: "" },
          { proxy: "socks5h://127.0.0.1:1", reachable: false, status: 0, latencyMs: 2, error: "connection refused" },
        ],
        list_proxy_health: () => [
          { proxy: "http://127.0.0.1:8888", attempts: 10, successes: 9, successRate: 90, averageLatencyMs: 30.4, lastStatus: 200, lastError: "" },
        ],
        clear_proxy_health: () => null,
      },
      { proxyUrl: "http://u:p@127.0.0.1:8888\nsocks5h://127.0.0.1:1" },
    );
    fireEvent.click(screen.getByRole("button", { name: "Test proxy pool" }));
    expect((await screen.findByText("HTTP 200 · 31 ms")).parentElement?.className).toBe("proxy-ok");
    expect(screen.getByText("connection refused").parentElement?.className).toBe("proxy-failed");
    expect(core.last("diagnose_proxy_pool")).toEqual({ projectId: "p1", proxyUrls: "http://u:p@127.0.0.1:8888\nsocks5h://127.0.0.1:1", targetUrl: "https://site.test/" });
    const rate = screen.getByText("90%");
    expect(rate.className).toBe("health-good");
    expect(screen.getByText("9/10 successful · 30 ms avg")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Reset history" }));
    await waitFor(() => expect(screen.queryByText("Persistent health score")).toBeNull());
  });

  it("a failed pool test keeps the health list unloaded", async () => {
    const core = mount({ diagnose_proxy_pool: () => Promise.reject("Add at least one HTTP(S), SOCKS5 or SOCKS5H proxy URL") }, { proxyUrl: "x" });
    fireEvent.click(screen.getByRole("button", { name: "Test proxy pool" }));
    expect(await screen.findByText("Add at least one HTTP(S), SOCKS5 or SOCKS5H proxy URL")).toBeTruthy();
    expect(core.count("list_proxy_health")).toBe(0);
  });

  it("shows a DIRECT-only PAC answer as the fallback", async () => {
    mount({ resolve_proxy_pac: () => ({ raw: "DIRECT", proxies: [], allowsDirect: true }) }, { pacScript: "function FindProxyForURL(){return 'DIRECT';}" });
    fireEvent.click(screen.getByRole("button", { name: "Test PAC for crawl URL" }));
    const status = await screen.findByRole("status");
    expect(status.textContent).toBe("DIRECT No proxy → DIRECT fallback");
  });

  it("Save securely shows the secure-store message and sends the parsed login fields", async () => {
    const core = mount(
      { save_auth_profile: () => Promise.reject("Secure authentication profiles need the desktop keyring, and no Secret Service is running: start GNOME Keyring or KWallet, then try again") },
      { loginUrl: "https://site.test/login", loginFields: "email = a@b.test\nbroken\npassword=x=y" },
    );
    fireEvent.change(screen.getByLabelText("New profile name"), { target: { value: "  staging " } });
    fireEvent.click(screen.getByRole("button", { name: "Save securely" }));
    expect(await screen.findByText("Secure authentication profiles need the desktop keyring, and no Secret Service is running: start GNOME Keyring or KWallet, then try again")).toBeTruthy();
    expect(core.last("save_auth_profile")).toEqual({
      profile: { projectId: "p1", name: "staging", loginUrl: "https://site.test/login", loginFields: { email: "a@b.test", password: "x=y" }, cookies: "" },
    });
  });

  it("a capture sets the Cookie header and empties the login fields", async () => {
    const core = mount(
      { capture_browser_session: () => ({ finalUrl: "https://site.test/dashboard", cookieHeader: "sid=1; theme=dark", cookieCount: 2, screenshotDataUrl: null }) },
      { loginUrl: "https://site.test/login", loginFields: "email=a@b.test" },
    );
    fireEvent.change(screen.getByLabelText("Multi-step browser login actions"), { target: { value: "fill | #q | a|b\nwait | 500" } });
    fireEvent.click(screen.getByRole("button", { name: "Run browser login & capture cookies" }));
    expect((await screen.findByRole("status")).textContent).toContain("2 cookies captured · https://site.test/dashboard");
    expect(fieldsNow()).toMatchObject({ cookies: "sid=1; theme=dark", loginFields: "" });
    expect(core.last("capture_browser_session")).toEqual({
      loginUrl: "https://site.test/login",
      actions: [{ type: "fill", selector: "#q", value: "a|b" }, { type: "wait", ms: 500 }],
      rendererUrl: null,
    });
  });

  it("a bad action line stops before the core and leaves the form as it was", async () => {
    const core = mount({}, { loginUrl: "https://site.test/login", loginFields: "email=a@b.test", cookies: "old=1" });
    fireEvent.change(screen.getByLabelText("Multi-step browser login actions"), { target: { value: "click | a\n\nscroll | x" } });
    fireEvent.click(screen.getByRole("button", { name: "Run browser login & capture cookies" }));
    expect(await screen.findByText("Session action 3 uses unsupported type “scroll”.")).toBeTruthy();
    expect(errorLine).toBe("Session action 3 uses unsupported type “scroll”.");
    expect(core.count("capture_browser_session")).toBe(0);
    expect(fieldsNow()).toMatchObject({ cookies: "old=1", loginFields: "email=a@b.test" });
  });
});
