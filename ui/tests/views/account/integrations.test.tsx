import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { IntegrationsSection } from "../../../src/views/account/integrations/IntegrationsSection";
import { accountTabOf, viewOfAccountTab, INTEGRATIONS_VIEW } from "../../../src/frame/views";
import { fakeService } from "../../fakeService";

const searchFields = [
  { name: "endpoint", label: "API endpoint", kind: "url", required: true, secret: false },
  { name: "apiKey", label: "API key", kind: "secret", required: true, secret: true },
];

function entry(provider: string, label: string, state: string, extra: Record<string, unknown> = {}) {
  return { provider, label, state, settings: {}, secrets: {}, lastError: null, stateAt: null, updatedAt: null,
    setupMessage: `${label} are not set up`, fields: provider === "search" ? searchFields : [], ...extra };
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("quillfen-token", "t");
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("Settings → Integrations", () => {
  it("is its own view name on the Account view", () => {
    expect(accountTabOf(INTEGRATIONS_VIEW)).toBe("integrations");
    expect(viewOfAccountTab("integrations")).toBe(INTEGRATIONS_VIEW);
  });

  it("keeps a stored secret when its field is left empty, and shows a failing provider's error", async () => {
    const stored = entry("search", "Search results", "failing", {
      settings: { endpoint: "https://serp.example/search.json" },
      secrets: { apiKey: true },
      lastError: "The search provider quota is used up",
    });
    const service = fakeService({
      "GET /integrations": () => ({ status: 200, body: { providers: [entry("google", "Google", "not_configured"), stored] } }),
      "PUT /integrations/search": () => ({ status: 200, body: stored }),
    });
    render(<IntegrationsSection />);
    expect(await screen.findByText("The search provider quota is used up")).toBeTruthy();
    const key = screen.getByLabelText("API key") as HTMLInputElement;
    expect(key.type).toBe("password");
    expect(key.value).toBe("");
    expect(key.placeholder).toBe("Stored · leave empty to keep");
    fireEvent.change(screen.getByLabelText("API endpoint"), { target: { value: " https://other.example/s " } });
    fireEvent.click(screen.getAllByRole("button", { name: "Save" })[1]!);
    await waitFor(() => expect(service.calls("PUT /integrations/search")).toHaveLength(1));
    expect(service.calls("PUT /integrations/search")[0]!.body).toEqual({ endpoint: "https://other.example/s" });
  });

  it("keeps what was typed when the service refuses a save, and shows its sentence", async () => {
    const refusal = "API endpoint points at this Larkspan web service itself. Enter the address of the provider's own server.";
    const service = fakeService({
      "GET /integrations": () => ({ status: 200, body: { providers: [entry("search", "Search results", "not_configured")] } }),
      "PUT /integrations/search": () => ({ status: 400, body: { error: { message: refusal } } }),
    });
    render(<IntegrationsSection />);
    const endpoint = (await screen.findByLabelText("API endpoint")) as HTMLInputElement;
    fireEvent.change(endpoint, { target: { value: "http://127.0.0.1:18080/" } });
    fireEvent.change(screen.getByLabelText("API key"), { target: { value: "typed-key" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText(refusal)).toBeTruthy();
    expect(service.calls("GET /integrations").length).toBe(1);
    expect((screen.getByLabelText("API endpoint") as HTMLInputElement).value).toBe("http://127.0.0.1:18080/");
    expect((screen.getByLabelText("API key") as HTMLInputElement).value).toBe("typed-key");
  });
});
