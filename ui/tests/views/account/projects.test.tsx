import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearProjectLocalData } from "../../../src/data/storage";
import { ProjectsView } from "../../../src/views/account/ProjectsView";
import { nextSelection, propertyOptions } from "../../../src/views/account/projectsLogic";
import { fakeService } from "../../fakeService";

const acme = { id: 1, name: "Acme Shop", domain: "https://acme.example", language: "English", market: "Global" };
const birch = { id: 2, name: "Birch Books", domain: "https://birch.example", language: "English", market: "Global" };

let commands: { command: string; args: Record<string, unknown> }[];
let failures: Record<string, string>;
let selected: string;

beforeEach(() => {
  localStorage.clear();
  commands = [];
  failures = {};
  selected = "1";
  setTransport({
    invoke: (command, args) => {
      commands.push({ command, args });
      if (failures[command]) return Promise.reject(failures[command]);
      if (command === "load_selected_project") return Promise.resolve(selected);
      if (command === "load_project_google_properties")
        return Promise.resolve(args.projectId === "1" ? { gscProperty: "sc-domain:acme.example", ga4Property: " " } : { gscProperty: "", ga4Property: "" });
      if (command === "load_project_export_settings") return Promise.resolve({ saveToDirectory: false, directory: "" });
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

describe("Projects view", () => {
  it("shows each card's Google setup", async () => {
    fakeService({ "GET /projects": () => ({ status: 200, body: [acme, birch] }) });
    render(<ProjectsView />);
    await waitFor(() => expect(screen.getAllByText(/^[012]\/2$/).map((n) => n.textContent)).toEqual(["1/2", "0/2"]));
    expect(screen.getByRole("progressbar", { name: "Google setup for Acme Shop" }).getAttribute("aria-valuenow")).toBe("1");
    expect(screen.getAllByText("GSC").map((chip) => chip.className)).toEqual(["chip ready", "chip"]);
  });

  it("validates the new website and refuses a host that differs only in case, without a request", async () => {
    const service = fakeService({
      "GET /projects": () => ({ status: 200, body: [acme] }),
      "POST /projects": (body) => ({ status: 201, body: { ...(body as object), id: 3 } }),
    });
    const onListChange = vi.fn();
    render(<ProjectsView onListChange={onListChange} />);
    await screen.findByText("Acme Shop");
    fireEvent.click(screen.getByRole("button", { name: "Add project" }));
    const name = screen.getByPlaceholderText("My website");
    const url = screen.getByPlaceholderText("https://example.com");
    fireEvent.blur(name);
    expect(screen.getByText("Project name is required.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Create project" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(name, { target: { value: "Acme again" } });
    fireEvent.change(url, { target: { value: "ACME.example" } });
    expect((url as HTMLInputElement).value).toBe("acme.example");
    fireEvent.click(screen.getByRole("button", { name: "Create project" }));
    expect(await screen.findAllByText("A project with this website URL already exists in your account")).not.toHaveLength(0);
    expect(service.calls("POST /projects")).toHaveLength(0);
    fireEvent.change(url, { target: { value: "cedar.example" } });
    fireEvent.click(screen.getByRole("button", { name: "Create project" }));
    await screen.findByText("Acme again");
    expect(service.calls("POST /projects")[0]?.body).toEqual({
      name: "Acme again",
      domain: "https://cedar.example",
      language: "English",
      market: "Global",
    });
    expect(onListChange).toHaveBeenLastCalledWith([acme, expect.objectContaining({ id: 3 })]);
  });

  it("takes a site on this machine or network with a note saying who can reach it", async () => {
    const service = fakeService({
      "GET /projects": () => ({ status: 200, body: [acme] }),
      "POST /projects": (body) => ({ status: 201, body: { ...(body as object), id: 3 } }),
    });
    render(<ProjectsView />);
    await screen.findByText("Acme Shop");
    fireEvent.click(screen.getByRole("button", { name: "Add project" }));
    fireEvent.change(screen.getByPlaceholderText("My website"), { target: { value: "Local shop" } });
    const url = screen.getByPlaceholderText("https://example.com");
    const note = /only this computer or network can reach it/;
    fireEvent.change(url, { target: { value: "https://cedar.example" } });
    expect(screen.queryByText(note)).toBeNull();
    fireEvent.change(url, { target: { value: "http://127.0.0.1:18777/" } });
    expect(screen.getByText(note)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Create project" }));
    await screen.findByText("Local shop");
    expect((service.calls("POST /projects")[0]?.body as { domain: string }).domain).toBe("http://127.0.0.1:18777");
  });

  it("deletes the selected project: local data, the next selection and both events in order", async () => {
    fakeService({
      "GET /projects": () => ({ status: 200, body: [acme, birch] }),
      "DELETE /projects/1": () => ({ status: 204 }),
    });
    localStorage.setItem("tracked-keywords:1", "[]");
    localStorage.setItem("tracked-keywords:12", "[]");
    failures.delete_project_data = "database is locked";
    const events: [string, unknown][] = [];
    const record = (e: Event) => events.push([e.type, (e as CustomEvent).detail]);
    window.addEventListener("seo-project-deleted", record);
    window.addEventListener("larkspan-project-change", record);
    render(<ProjectsView />);
    fireEvent.click(await screen.findByRole("button", { name: "Delete Acme Shop" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete permanently" }));
    expect(
      await screen.findByText("Project was deleted, but some local data could not be removed: database is locked"),
    ).toBeTruthy();
    expect(events).toEqual([
      ["seo-project-deleted", { projectId: "1", nextProjectId: "2" }],
      ["larkspan-project-change", { projectId: "2" }],
    ]);
    expect(commands.find((c) => c.command === "save_selected_project")?.args).toEqual({ projectId: "2" });
    expect(localStorage.getItem("tracked-keywords:1")).toBeNull();
    expect(localStorage.getItem("tracked-keywords:12")).toBe("[]");
    expect(screen.queryByText("Acme Shop")).toBeNull();
    window.removeEventListener("seo-project-deleted", record);
    window.removeEventListener("larkspan-project-change", record);
  });

  it("touches nothing local when the service refuses the deletion", async () => {
    fakeService({
      "GET /projects": () => ({ status: 200, body: [acme] }),
      "DELETE /projects/1": () => ({ status: 500, body: { error: "Storage offline" } }),
    });
    render(<ProjectsView />);
    fireEvent.click(await screen.findByRole("button", { name: "Delete Acme Shop" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete permanently" }));
    expect(await screen.findByText("Storage offline")).toBeTruthy();
    expect(commands.map((c) => c.command)).not.toContain("delete_project_data");
    expect(commands.map((c) => c.command)).not.toContain("save_selected_project");
  });

  it("shows Google as not connected from the service and saves the edited project with its export folder", async () => {
    const service = fakeService({
      "GET /projects": () => ({ status: 200, body: [acme] }),
      "GET /integrations/google/status": () => ({ status: 200, body: { gsc: { connected: false }, ga4: { connected: false } } }),
      "PUT /projects/1": (body) => ({ status: 200, body }),
    });
    render(<ProjectsView />);
    fireEvent.click(await screen.findByRole("button", { name: "Configure Acme Shop" }));
    expect(await screen.findByText("Acme Shop settings")).toBeTruthy();
    expect(screen.getAllByText("Not connected")).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Connect Google" })).toBeTruthy();
    fireEvent.click(screen.getByRole("switch"));
    expect(screen.getByText("Yes")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save project settings" }));
    await waitFor(() => expect(screen.queryByText("Acme Shop settings")).toBeNull());
    expect(service.calls("PUT /projects/1")[0]?.body).toEqual(acme);
    expect(commands.find((c) => c.command === "save_project_export_settings")?.args).toEqual({
      projectId: "1",
      saveToDirectory: true,
      directory: "",
    });
  });
});

describe("project helpers", () => {
  it.each([
    ["keeps a selection that remains", [birch], "2", "1", "2"],
    ["takes the first remaining for the deleted one", [birch], "1", "1", "2"],
    ["takes the first remaining for a stale one", [birch], "9", "1", "2"],
    ["leaves none after the last", [], "1", "1", ""],
  ])("next selection %s", (_, remaining, current, deleted, next) => {
    expect(nextSelection(remaining, current, deleted)).toBe(next);
  });

  it("reads property lists of both services", () => {
    expect(propertyOptions("gsc", { siteEntry: [{ siteUrl: "https://a.example/", permissionLevel: "siteOwner" }] })).toEqual([
      { value: "https://a.example/", label: "https://a.example/", description: "siteOwner" },
    ]);
    expect(
      propertyOptions("ga4", {
        accountSummaries: [{ displayName: "Acme", propertySummaries: [{ property: "properties/7", displayName: "Shop" }] }],
      }),
    ).toEqual([{ value: "properties/7", label: "Shop", description: "Acme" }]);
  });

  it("clears a project's keys and trims shared records, keeping unreadable ones", () => {
    localStorage.setItem("seo-onboarding-status-v2-5", "{}");
    localStorage.setItem("seo-onboarding-draft-v1", JSON.stringify({ projectId: 5 }));
    localStorage.setItem("seo-local-lighthouse-results", JSON.stringify([{ projectId: "5" }, { projectId: 6 }]));
    clearProjectLocalData("5");
    expect(localStorage.getItem("seo-onboarding-status-v2-5")).toBeNull();
    expect(localStorage.getItem("seo-onboarding-draft-v1")).toBeNull();
    expect(localStorage.getItem("seo-local-lighthouse-results")).toBe('[{"projectId":6}]');
    localStorage.setItem("seo-onboarding-draft-v1", "{broken");
    localStorage.setItem("seo-local-lighthouse-results", "{broken");
    clearProjectLocalData("6");
    expect(localStorage.getItem("seo-onboarding-draft-v1")).toBe("{broken");
    expect(localStorage.getItem("seo-local-lighthouse-results")).toBe("{broken");
  });
});
