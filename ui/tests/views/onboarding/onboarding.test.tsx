import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { OnboardingWizard } from "../../../src/views/onboarding/OnboardingWizard";
import { LOCAL_SITE_QUESTION } from "../../../src/views/crawl/localSite";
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
// What start_crawl_job answers instead of starting, when set.
let refusal: string | null;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("quillfen-token", "t");
  selected = "";
  job = null;
  commands = [];
  projects = [];
  refusal = null;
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
      // The stored crawl appears in the list once the job has stored it.
      if (command === "list_crawl_views") return Promise.resolve(job?.crawlId === 5 ? [{ id: 5, urlCount: 2 }] : []);
      if (command === "get_crawl_job") return Promise.resolve(job);
      if (command === "start_crawl_job") {
        if (refusal !== null) return Promise.reject(refusal);
        job = { jobId: "j1", state: "completed", urlCount: 2, crawlId: 5 };
        return Promise.resolve("j1");
      }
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
    "GET /settings": () => ({ status: 200, body: { concurrency: 2 } }),
    "GET /extraction-schemas": () => ({ status: 200, body: [{ id: 1, name: "Price", mode: "css", expression: ".price" }] }),
    "PATCH /projects/7": (body) => {
      const project = { ...projects[0], ...(body as object) };
      projects = [project];
      return { status: 200, body: project };
    },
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
    const { rerender } = render(<OnboardingWizard onGateChange={gate} navigate={navigate} activeView="Site Crawl" />);
    await screen.findByRole("heading", { name: "Create your project" });
    await waitFor(() => expect(gate).toHaveBeenLastCalledWith(true));
    fireEvent.change(screen.getByLabelText("Project name"), { target: { value: " Acme " } });
    fireEvent.change(screen.getByLabelText("Website domain"), { target: { value: "A.Example" } });
    fireEvent.click(screen.getByRole("button", { name: "Create project" }));

    await screen.findByRole("heading", { name: "Connect Google data" });
    expect(screen.getAllByText("Not set up on this installation").length).toBeGreaterThan(0);
    // Integrations would open under the dialog: the wizard steps aside until asked back.
    fireEvent.click(screen.getByRole("button", { name: "Open Integrations" }));
    expect(navigate).toHaveBeenCalledWith("Settings/Integrations");
    rerender(<OnboardingWizard onGateChange={gate} navigate={navigate} activeView="Settings/Integrations" />);
    await waitFor(() => expect(gate).toHaveBeenLastCalledWith(false));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Resume setup" }));
    await screen.findByRole("heading", { name: "Connect Google data" });
    await waitFor(() => expect(gate).toHaveBeenLastCalledWith(true));
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));

    await screen.findByRole("heading", { name: "Run the first site crawl" });
    fireEvent.click(screen.getByRole("button", { name: "Run crawl in background" }));
    // The crawl completes; the search step is not set up either, so the setup is complete.
    await waitFor(() => expect(gate).toHaveBeenLastCalledWith(false));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(JSON.parse(localStorage.getItem("seo-onboarding-status-v2-7") ?? "{}")).toMatchObject({ complete: true, projectId: 7 });
    expect(localStorage.getItem("seo-onboarding-draft-v1")).toBeNull();
    // Closed, the wizard leaves the workspace where it was before Integrations was opened.
    expect(navigate).toHaveBeenLastCalledWith("Site Crawl");
    // The crawl's page count came from the crawl list, not from its rows.
    expect(commands.filter((c) => c.command === "load_crawl" || c.command === "load_latest_crawl")).toEqual([]);
    // The crawl gets the options a Site Crawl crawl of the project would: the account settings,
    // the form's defaults and the project's extraction schemas.
    const start = commands.find((c) => c.command === "start_crawl_job");
    expect(start?.args).toMatchObject({
      projectId: "7",
      startUrl: "https://a.example",
      limit: 10000,
      options: {
        concurrency: 2,
        excludeContentSelectors: ["nav", "footer", "aside", ".cookie-banner"],
        renderJavascript: false,
        customExtractions: [{ name: "Price", mode: "css", expression: ".price" }],
      },
    });
    expect(start?.args.options).not.toHaveProperty("allowedLocalOrigin");
  });

  it("lets a mistyped address be corrected and asks the local-site question inside the wizard", async () => {
    const calls = service(false, "not_configured");
    projects = [{ id: 7, name: "Acme", domain: "https://a.example" }];
    selected = "7";
    localStorage.setItem("seo-onboarding-draft-v1", JSON.stringify({ projectId: 7, step: 0 }));
    const gate = vi.fn();
    render(<OnboardingWizard onGateChange={gate} navigate={vi.fn()} />);
    await screen.findByRole("heading", { name: "Create your project" });
    fireEvent.change(screen.getByLabelText("Website domain"), { target: { value: "http://127.0.0.1:8080" } });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await screen.findByRole("heading", { name: "Connect Google data" });
    expect(calls.calls("PATCH /projects/7")[0]?.body).toEqual({ name: "Acme", domain: "http://127.0.0.1:8080" });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));

    await screen.findByRole("heading", { name: "Run the first site crawl" });
    const question = screen.getByRole("checkbox", { name: LOCAL_SITE_QUESTION });
    expect((question as HTMLInputElement).checked).toBe(false);
    // Not yet allowed: the core's refusal points at the question on this step, not at options
    // the dialog covers.
    refusal = "Private, local and special-use destinations are not allowed. To crawl a site on your own machine or network, allow it in the crawl options.";
    fireEvent.click(screen.getByRole("button", { name: "Run crawl in background" }));
    const refused = "Private, local and special-use destinations are not allowed. To crawl this site, answer the question above: “Allow crawling it?”";
    await screen.findByText(refused);
    // The refusal is the crawl step's own: the step before shows none of it, and it is there
    // again on return.
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await screen.findByRole("heading", { name: "Connect Google data" });
    expect(screen.queryByText(refused)).toBeNull();
    expect(screen.queryByRole("button", { name: "Open Settings → Integrations" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await screen.findByText(refused);
    refusal = null;
    fireEvent.click(screen.getByRole("checkbox", { name: LOCAL_SITE_QUESTION }));
    fireEvent.click(screen.getByRole("button", { name: "Run crawl in background" }));
    await waitFor(() => expect(gate).toHaveBeenLastCalledWith(false));
    const start = commands.filter((c) => c.command === "start_crawl_job").pop();
    expect(start?.args).toMatchObject({ startUrl: "http://127.0.0.1:8080", options: { allowedLocalOrigin: "127.0.0.1:8080" } });
    // Site Crawl reads the same answer for the project.
    expect(localStorage.getItem("crawl-allowed-local-origin:7")).toBe("127.0.0.1:8080");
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
    await screen.findByRole("heading", { name: "Collect live SERP evidence" });
    await waitFor(() => expect(gate).toHaveBeenLastCalledWith(true));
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
