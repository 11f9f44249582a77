import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { App } from "../../src/frame/App";
import { setTransport } from "../../src/core/transport";
import { clearRequestCache } from "../../src/data/requestCache";
import { fakeService } from "../fakeService";

const projects = [
  { id: 1, name: "Acme Shop", domain: "https://acme.example", language: "English", market: "Global" },
  { id: 2, name: "Birch Books", domain: "https://birch.example", language: "English", market: "Global" },
];

let commands: { command: string; args: Record<string, unknown> }[];
let selected: string;

function workspaceService(
  me: Record<string, unknown> = { name: "Ada", email: "ada@acme.example", mustChangePassword: false },
  notifications: Record<string, unknown>[] = [],
) {
  return fakeService({
    "GET /notifications": () => ({ status: 200, body: notifications }),
    "POST /notifications/1/read": () => ({ status: 204 }),
    "GET /auth/me": () => ({ status: 200, body: me }),
    "GET /auth/sessions": () => ({ status: 200, body: [] }),
    "GET /projects": () => ({ status: 200, body: projects }),
    "GET /settings": () => ({ status: 200, body: { userAgent: "UA", gscProperty: "old" } }),
    "PUT /settings": () => ({ status: 200, body: {} }),
    "GET /health": () => ({ status: 200, body: { ok: true } }),
  });
}

beforeEach(() => {
  localStorage.clear();
  // A workspace whose first project finished the first-run wizard earlier.
  localStorage.setItem("seo-onboarding-status-v2-1", JSON.stringify({ complete: true, projectId: 1, domain: "https://acme.example" }));
  clearRequestCache();
  commands = [];
  selected = "1";
  setTransport({
    invoke: (command, args) => {
      commands.push({ command, args });
      if (command === "load_selected_project") return Promise.resolve(selected);
      if (command === "save_selected_project") {
        selected = String(args.projectId);
        return Promise.resolve(null);
      }
      if (command === "load_project_google_properties") return Promise.resolve({ gscProperty: "", ga4Property: "" });
      if (command === "get_system_usage") return Promise.reject("This operation is not available yet");
      return Promise.reject(`Command ${command} not found`);
    },
    listen: () => Promise.resolve(() => undefined),
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  setTransport(undefined);
});

describe("application root", () => {
  it("shows sign-in without a token", () => {
    workspaceService();
    render(<App />);
    expect(screen.getByRole("heading", { name: "Welcome back." })).toBeTruthy();
  });

  // A view reached only through links inside other views opens again as it was left.
  it.each([
    ["Monitoring", "Monitoring", "Technical Monitoring"],
    ["Automation", "Automation", "Schedules & Alerts"],
  ])("a stored %s opens %s and is written back", async (stored, view, heading) => {
    localStorage.setItem("quillfen-token", "t");
    localStorage.setItem("quillfen-active-view", stored);
    workspaceService();
    render(<App />);
    expect(await screen.findByRole("heading", { name: heading, level: 1 })).toBeTruthy();
    // Kept by an effect of the render that shows the view, which may run a moment after it.
    await waitFor(() => expect(localStorage.getItem("quillfen-active-view")).toBe(view));
  });

  it("covers the account check with the loader and then switches to the forced password change", async () => {
    localStorage.setItem("quillfen-token", "t");
    localStorage.setItem("quillfen-active-view", "Reports");
    workspaceService({ name: "Ada", email: "a@b.example", mustChangePassword: true });
    render(<App />);
    expect(screen.getByText("Opening Reports")).toBeTruthy();
    expect(await screen.findByRole("heading", { name: "Change the temporary password." })).toBeTruthy();
    expect(localStorage.getItem("quillfen-password-change-required")).toBe("true");
  });

  it("returns to sign-in with the expiry message when the session is revoked", async () => {
    localStorage.setItem("quillfen-token", "t");
    workspaceService();
    render(<App />);
    await screen.findByRole("heading", { name: "Acme Shop" });
    act(() => {
      window.dispatchEvent(
        new CustomEvent("velmora:auth-expired", {
          detail: { message: "Your session has expired or access was revoked. Please sign in again." },
        }),
      );
    });
    const block = screen.getByRole("alert");
    expect(block.textContent).toContain("You were signed out");
    expect(block.textContent).toContain("Your session has expired or access was revoked. Please sign in again.");
  });

  it("switches views through the loader, ignores the active one, and maps account tabs to view names", async () => {
    localStorage.setItem("quillfen-token", "t");
    workspaceService();
    render(<App />);
    await screen.findByRole("heading", { name: "Acme Shop" });
    const nav = within(document.querySelector(".nav") as HTMLElement);
    fireEvent.click(nav.getByRole("button", { name: "Overview" }));
    expect(screen.queryByText("Opening Overview")).toBeNull();
    fireEvent.click(nav.getByRole("button", { name: "Site Crawl" }));
    expect(await screen.findByRole("heading", { name: "Site Crawl" })).toBeTruthy();
    fireEvent.click(nav.getByRole("button", { name: "Projects" }));
    expect(screen.getByText("Opening Projects")).toBeTruthy();
    expect(await screen.findByText("Manage the websites available in your SEO workspace.")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Settings" }));
    await waitFor(() => expect(localStorage.getItem("quillfen-active-view")).toBe("Settings"));
    expect(await screen.findByText("This operation is not available yet")).toBeTruthy();
  });

  it("saves a new selection, rewrites the Google properties and remounts the view", async () => {
    localStorage.setItem("quillfen-token", "t");
    localStorage.setItem("quillfen-active-view", "Settings");
    const service = workspaceService();
    const changes: unknown[] = [];
    const onChange = (e: Event) => changes.push((e as CustomEvent).detail);
    window.addEventListener("larkspan-project-change", onChange);
    render(<App />);
    const before = await screen.findByRole("heading", { name: "Crawler defaults" });
    const switcher = await screen.findByRole("button", { name: "Current project" });
    await waitFor(() => expect(switcher.textContent).toContain("Acme Shop"));
    fireEvent.click(switcher);
    fireEvent.click(screen.getByRole("option", { name: /Birch Books/ }));
    await waitFor(() => expect(changes).toEqual([{ projectId: "2" }]));
    expect(commands.filter((c) => c.command === "save_selected_project").map((c) => c.args)).toEqual([{ projectId: "2" }]);
    const puts = service.calls("PUT /settings").map((r) => r.body as Record<string, unknown>);
    expect(puts.at(-1)).toMatchObject({ userAgent: "UA", gscProperty: "", ga4Property: "" });
    await waitFor(() => expect(screen.getByRole("heading", { name: "Crawler defaults" })).not.toBe(before));
    window.removeEventListener("larkspan-project-change", onChange);
  });

  // The views without a sidebar entry open by their names; a notification's "app:" link is the
  // way the frame names them, so a name that mounts the wrong view (or the placeholder) shows here.
  it.each([
    ["Toolbench", "SEO Toolbench"],
    ["Content Grade", "Content Grade & Brand Voice"],
    ["Experiments", "Content Refresh Experiments"],
    ["Content", "AI Content Optimizer"],
    ["SEO AI Autopilot", "SEO AI Autopilot"],
    ["Automation", "Schedules & Alerts"],
    ["Monitoring", "Technical Monitoring"],
  ])("a notification linking to app:%s opens its view", async (view, heading) => {
    localStorage.setItem("quillfen-token", "t");
    workspaceService(undefined, [
      { id: 1, kind: "info", title: "Go there", message: "", createdAt: "2026-12-01T10:00:00Z", readAt: null, actionUrl: `app:${view}` },
    ]);
    render(<App />);
    await screen.findByRole("heading", { name: "Acme Shop" });
    expect(within(document.querySelector(".nav") as HTMLElement).queryByRole("button", { name: view })).toBeNull();
    fireEvent.click(await screen.findByRole("button", { name: "Notifications, 1 unread" }));
    fireEvent.click(await screen.findByText("Go there"));
    expect(await screen.findByRole("heading", { name: heading, level: 1 })).toBeTruthy();
    // Kept by an effect of the render that shows the view, which may run a moment after it.
    await waitFor(() => expect(localStorage.getItem("quillfen-active-view")).toBe(view));
  });
});
