import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { OnboardingWizard } from "../../../src/views/onboarding/OnboardingWizard";
import {
  propertyOptions,
  readGoogleConnections,
  readOnboardingDraft,
} from "../../../src/views/onboarding/onboardingState";
import { fakeService } from "../../fakeService";

let selected: string;
let job: Record<string, unknown> | null;
let commands: { command: string; args: Record<string, unknown> }[];
let projects: Record<string, unknown>[];

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("quillfen-token", "t");
  selected = "";
  job = null;
  commands = [];
  projects = [];
  setTransport({
    invoke: (command, args) => {
      commands.push({ command, args });
      if (command === "load_selected_project") return Promise.resolve(selected);
      if (command === "save_selected_project") {
        selected = String(args.projectId);
        return Promise.resolve(null);
      }
      if (command === "load_project_google_properties") return Promise.resolve({ gscProperty: "", ga4Property: "" });
      if (command === "save_project_google_properties") return Promise.resolve(null);
      if (command === "load_latest_crawl") return Promise.resolve(null);
      if (command === "get_crawl_job") return Promise.resolve(job);
      if (command === "start_crawl_job") {
        job = { jobId: "j1", state: "completed", urlCount: 2, crawlId: 5 };
        return Promise.resolve("j1");
      }
      if (command === "load_crawl") return Promise.resolve([{ url: "https://a.example/" }, { url: "https://a.example/b" }]);
      return Promise.reject(`Command ${command} not found`);
    },
    listen: () => Promise.resolve(() => undefined),
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  setTransport(undefined);
});

function service(googleConfigured: boolean, searchState: string) {
  return fakeService({
    "GET /projects": () => ({ status: 200, body: projects }),
    "POST /projects": (body) => {
      const project = { id: 7, ...(body as object) };
      projects = [project as Record<string, unknown>];
      return { status: 201, body: project };
    },
    "GET /settings": () => ({ status: 200, body: {} }),
    "PUT /settings": () => ({ status: 200, body: {} }),
    "GET /integrations/google/status": () => ({
      status: 200,
      body: { gsc: { connected: false }, ga4: { connected: false }, available: googleConfigured, configured: googleConfigured },
    }),
    "GET /integrations": () => ({ status: 200, body: { providers: [{ provider: "search", state: searchState }] } }),
    "GET /serp/search": () => ({ status: 200, body: { organic: [] } }),
  });
}

describe("onboarding wizard", () => {
  it("ends in the workspace with Google and search shown as not set up when no provider is configured", async () => {
    service(false, "not_configured");
    const gate = vi.fn();
    const navigate = vi.fn();
    render(<OnboardingWizard onGateChange={gate} navigate={navigate} />);
    await screen.findByRole("heading", { name: "Create your project" });
    expect(gate).toHaveBeenLastCalledWith(true);
    fireEvent.change(screen.getByLabelText("Project name"), { target: { value: " Acme " } });
    fireEvent.change(screen.getByLabelText("Website domain"), { target: { value: "A.Example" } });
    fireEvent.click(screen.getByRole("button", { name: "Create project" }));

    await screen.findByRole("heading", { name: "Connect Google data" });
    expect(screen.getAllByText("Not set up on this installation").length).toBeGreaterThan(0);
    fireEvent.click(screen.getByRole("button", { name: "Open Integrations" }));
    expect(navigate).toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));

    await screen.findByRole("heading", { name: "Run the first site crawl" });
    fireEvent.click(screen.getByRole("button", { name: "Run crawl in background" }));
    // The crawl completes; the search step is not set up either, so the setup is complete.
    await waitFor(() => expect(gate).toHaveBeenLastCalledWith(false), { timeout: 4000 });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(JSON.parse(localStorage.getItem("seo-onboarding-status-v2-7") ?? "{}")).toMatchObject({ complete: true, projectId: 7 });
    expect(localStorage.getItem("seo-onboarding-draft-v1")).toBeNull();
    const start = commands.find((c) => c.command === "start_crawl_job");
    expect(start?.args).toMatchObject({ projectId: "7", startUrl: "https://a.example", limit: 10000, options: null });
  });

  it("keeps the search step required once a search provider is configured", async () => {
    service(false, "configured");
    projects = [{ id: 7, name: "Acme", domain: "https://a.example" }];
    selected = "7";
    localStorage.setItem("seo-onboarding-draft-v1", JSON.stringify({ projectId: 7, step: 2 }));
    const gate = vi.fn();
    render(<OnboardingWizard onGateChange={gate} navigate={vi.fn()} />);
    await screen.findByRole("heading", { name: "Run the first site crawl" });
    fireEvent.click(screen.getByRole("button", { name: "Run crawl in background" }));
    await screen.findByRole("heading", { name: "Collect live SERP evidence" }, { timeout: 4000 });
    expect(gate).toHaveBeenLastCalledWith(true);
    fireEvent.change(screen.getByLabelText("Representative keyword"), { target: { value: "  seo audit " } });
    fireEvent.click(screen.getByRole("button", { name: "Analyze SERP" }));
    await waitFor(() => expect(gate).toHaveBeenLastCalledWith(false));
    expect(localStorage.getItem("seo-onboarding-serp-7")).toBe("true");
  });

  it("never shows when another project completed onboarding earlier", async () => {
    service(true, "configured");
    projects = [
      { id: 1, name: "A", domain: "https://a.example" },
      { id: 2, name: "B", domain: "https://b.example" },
    ];
    selected = "2";
    localStorage.setItem("seo-onboarding-status-v2-1", JSON.stringify({ complete: true }));
    localStorage.setItem("seo-onboarding-draft-v1", JSON.stringify({ step: 1 }));
    const gate = vi.fn();
    render(<OnboardingWizard onGateChange={gate} navigate={vi.fn()} />);
    await waitFor(() => expect(localStorage.getItem("seo-onboarding-draft-v1")).toBeNull());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(gate).not.toHaveBeenCalledWith(true);
  });
});

describe("onboarding storage", () => {
  it.each([
    ["missing", null, { step: 0, projectName: "" }],
    ["unreadable", "{", { step: 0 }],
    ["step 9", JSON.stringify({ step: 9, projectId: 7 }), { step: 3, projectId: 7 }],
    ["step not a number", JSON.stringify({ step: "2", projectId: "7", domain: 5 }), { step: 0, domain: "" }],
    ["negative step", JSON.stringify({ step: -4, projectName: "Acme" }), { step: 0, projectName: "Acme" }],
  ])("reads a %s draft", (_, stored, expected) => {
    if (stored !== null) localStorage.setItem("seo-onboarding-draft-v1", stored);
    const draft = readOnboardingDraft();
    expect(draft).toMatchObject(expected);
    if (stored?.includes('"7"')) expect(draft.projectId).toBeUndefined();
  });

  it("takes a connection as made only when stored as exactly true", () => {
    localStorage.setItem("seo-onboarding-google-connections-v1-3", JSON.stringify({ gsc: "true", ga4: true }));
    expect(readGoogleConnections(3)).toEqual({ gsc: false, ga4: true });
    localStorage.setItem("seo-onboarding-google-connections-v1-3", "[");
    expect(readGoogleConnections(3)).toEqual({ gsc: false, ga4: false });
  });

  it("offers Search Console sites and every Analytics property of every account", () => {
    expect(propertyOptions("gsc", { siteEntry: [{ siteUrl: "sc-domain:a.example", permissionLevel: "siteOwner" }, { siteUrl: "" }] })).toEqual([
      { value: "sc-domain:a.example", label: "sc-domain:a.example", description: "siteOwner" },
    ]);
    expect(
      propertyOptions("ga4", {
        accountSummaries: [
          { displayName: "Acme", propertySummaries: [{ property: "properties/1", displayName: "Shop" }, { property: "properties/2", displayName: "Blog" }] },
          { displayName: "Empty" },
        ],
      }),
    ).toEqual([
      { value: "properties/1", label: "Shop", description: "Acme" },
      { value: "properties/2", label: "Blog", description: "Acme" },
    ]);
  });
});
