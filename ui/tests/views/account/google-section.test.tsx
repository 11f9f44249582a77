import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { GoogleSection } from "../../../src/views/account/integrations/GoogleSection";
import { fakeService } from "../../fakeService";

const entry = {
  provider: "google", label: "Google", state: "connected" as const, settings: { clientId: "id.apps.test" }, secrets: { clientSecret: true },
  lastError: null, stateAt: null, updatedAt: null, setupMessage: "Google is not set up",
  fields: [
    { name: "clientId", label: "OAuth client ID", kind: "text" as const, required: true, secret: false },
    { name: "clientSecret", label: "OAuth client secret", kind: "secret" as const, required: true, secret: true },
  ],
};

let opened: string[];
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("quillfen-token", "t");
  opened = [];
  setTransport({
    invoke: (command, args) => {
      if (command === "plugin:opener|open_url") opened.push(String(args.url));
      return Promise.resolve(null);
    },
    listen: () => Promise.resolve(() => undefined),
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  setTransport(undefined);
});

describe("Google in Integrations", () => {
  it("shows the redirect address and each service, connects through the opener and disconnects one service", async () => {
    let gsc = true;
    const service = fakeService({
      "GET /integrations/google/status": () => ({
        status: 200,
        body: { gsc: { connected: gsc }, ga4: { connected: false }, configured: true, redirectUri: "http://127.0.0.1:18080/api/larkspan/integrations/google/callback" },
      }),
      "GET /integrations/google/start": () => ({ status: 200, body: { url: "https://accounts.example/auth?state=s" } }),
      "DELETE /integrations/google/gsc": () => {
        gsc = false;
        return { status: 204 };
      },
    });
    render(<GoogleSection entry={entry} onChanged={() => undefined} />);
    // The status has arrived once Search Console shows as connected (the redirect address shown
    // before it is the default, the same as the one answered here).
    const disconnect = await screen.findByRole("button", { name: "Disconnect" });
    expect(screen.getByText("http://127.0.0.1:18080/api/larkspan/integrations/google/callback")).toBeTruthy();
    expect(screen.getByText(/Google Analytics 4/).parentElement?.textContent).toContain("Not connected");
    fireEvent.click(disconnect);
    await waitFor(() => expect(service.calls("DELETE /integrations/google/gsc")).toHaveLength(1));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Disconnect" })).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Connect Google account" }));
    await waitFor(() => expect(opened).toEqual(["https://accounts.example/auth?state=s"]));
  });

  it("names the Google account the window's consent connected, and a refusal", async () => {
    let answer: Record<string, unknown> = {};
    fakeService({
      "GET /integrations/google/status": () => ({
        status: 200,
        body: { gsc: { connected: false }, ga4: { connected: false }, configured: true, ...answer },
      }),
      "GET /integrations/google/start": () => ({ status: 200, body: { url: "https://accounts.example/auth?state=s" } }),
    });
    render(<GoogleSection entry={entry} onChanged={() => undefined} />);
    answer = { consent: { connected: false, message: "Google access was not granted (access_denied). Connect again to try once more." } };
    fireEvent.click(await screen.findByRole("button", { name: "Connect Google account" }));
    expect(await screen.findByText(/access_denied/, {}, { timeout: 4000 })).toBeTruthy();
    answer = { gsc: { connected: true }, ga4: { connected: true }, account: "someone@else.test", consent: { connected: true } };
    fireEvent.click(screen.getByRole("button", { name: "Connect Google account" }));
    expect(
      await screen.findByText("Google account someone@else.test connected. If that is not your account, disconnect it and connect again.", {}, { timeout: 4000 }),
    ).toBeTruthy();
    expect(screen.getByText("someone@else.test", { selector: "strong" })).toBeTruthy();
  });
});
