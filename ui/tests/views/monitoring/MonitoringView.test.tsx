import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { MonitoringView, VIEW_DUE_PASS_MS } from "../../../src/views/monitoring/MonitoringView";
import { fakeService } from "../../fakeService";
import { scriptedCore, type Handler } from "../crawl/scriptedCore";

afterEach(() => {
  cleanup();
  setTransport(undefined);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const recently = new Date(Date.now() - 3 * 60_000).toISOString().slice(0, 19).replace("T", " ");
const redirect = { id: 11, status: 301, responseMs: 87, contentHash: "a", noindex: false, error: "", createdAt: recently, changed: false };
const MONITORS = [
  { id: 1, projectId: "p1", name: "Old pricing", url: "https://site.test/old", expectedStatus: 301, intervalMinutes: 60, alertChannels: ["email", "slack"], latest: redirect },
  { id: 2, projectId: "p1", name: "Health", url: "https://site.test/health", expectedStatus: 200, intervalMinutes: 15, alertChannels: [], latest: null },
];

function mount(extra: Record<string, Handler> = {}) {
  fakeService({ "GET /projects": () => ({ status: 200, body: [{ id: "p1", domain: "https://site.test/" }] }) });
  let monitors = MONITORS;
  const core = scriptedCore({
    load_selected_project: () => "p1",
    list_local_monitors: () => monitors,
    local_monitor_history: ({ monitorId }) => (monitorId === 1 ? [redirect] : Promise.reject("gone")),
    list_local_rank_trackers: () => [],
    delete_local_monitor: ({ monitorId }) => {
      monitors = monitors.filter((m) => m.id !== monitorId);
      return null;
    },
    ...extra,
  });
  render(<MonitoringView />);
  return core;
}

describe("Technical Monitoring", () => {
  it("shows figures, rows and activity from the stored snapshots; a failed history counts as empty", async () => {
    mount();
    const table = within(await screen.findByRole("table"));
    await table.findByText("301 OK");
    expect(table.getByText("Pending")).toBeTruthy();
    expect(screen.getByText("100.00%")).toBeTruthy();
    // The monitor never checked is no incident, but is listed under Issues.
    expect(screen.getByText("All systems operational")).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Issues 0" })).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Issues 0" }));
    expect(table.queryByText("Old pricing")).toBeNull();
    expect(table.getByText("Health")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Search monitors…"), { target: { value: "nothing" } });
    expect(table.getByText("No monitors match this view.")).toBeTruthy();
    expect(screen.getByText("1 evidence snapshots")).toBeTruthy();
    expect(screen.getByText("Latest 1 checks")).toBeTruthy();
    expect(within(screen.getByText("E-mail").closest("li") as HTMLElement).getByText("Enabled")).toBeTruthy();
    expect(within(screen.getByText("Webhook").closest("li") as HTMLElement).getByText("Not configured")).toBeTruthy();
    // Only the bell is told; the other channels say plainly that nothing is delivered.
    expect(within(screen.getByText("In-app").closest("li") as HTMLElement).getByText("Shown in the bell on this installation")).toBeTruthy();
    expect(within(screen.getByText("Slack").closest("li") as HTMLElement).getByText("Not delivered by this installation")).toBeTruthy();
  });

  it("creates a monitor named after its host and checks it before the list reloads", async () => {
    const core = mount({ create_local_monitor: () => 3, run_local_monitor: () => ({}) });
    await screen.findByText("301 OK");
    fireEvent.click(screen.getByRole("button", { name: "Add monitor" }));
    const drawer = within(screen.getByRole("dialog", { name: "Add monitor" }));
    fireEvent.click(drawer.getByRole("button", { name: "Create monitor" }));
    expect(drawer.getByText("Select a project and enter a URL.")).toBeTruthy();
    fireEvent.change(drawer.getByPlaceholderText("https://example.com/health"), { target: { value: " https://shop.test/status " } });
    fireEvent.click(drawer.getByRole("button", { name: "Redirect" }));
    fireEvent.click(drawer.getByRole("checkbox", { name: "Webhook" }));
    fireEvent.click(drawer.getByRole("button", { name: "Create monitor" }));
    await screen.findByText("Monitor created. Its history is stored only on this device.");
    expect(core.last("create_local_monitor")).toEqual({
      input: { projectId: "p1", name: "shop.test", url: "https://shop.test/status", expectedStatus: 301, intervalMinutes: 15, alertChannels: ["in-app", "email", "webhook"] },
    });
    const order = core.calls.map((c) => c.command);
    expect(order.indexOf("run_local_monitor")).toBeGreaterThan(order.indexOf("create_local_monitor"));
    expect(order.lastIndexOf("list_local_monitors")).toBeGreaterThan(order.indexOf("run_local_monitor"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the core's message when a check fails, and deletes only when confirmed", async () => {
    const core = mount({ run_local_monitor: () => Promise.reject("Local monitor not found") });
    await screen.findByText("301 OK");
    fireEvent.click(screen.getAllByRole("button", { name: /View/ })[0] as HTMLElement);
    await screen.findByText("Local monitor not found");

    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    fireEvent.click(screen.getByRole("button", { name: "Delete Old pricing" }));
    expect(confirm).toHaveBeenLastCalledWith("Delete local monitor “Old pricing” and its snapshots?");
    expect(core.count("delete_local_monitor")).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: "Delete Old pricing" }));
    await waitFor(() => expect(screen.queryByText("Old pricing")).toBeNull());
    expect(core.last("delete_local_monitor")).toEqual({ monitorId: 1 });
  });

  it("checks the monitors due at its 30-second pass and reloads; the one checked minutes ago waits", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      const intervals = vi.spyOn(globalThis, "setInterval");
      const core = mount({ run_local_monitor: () => ({}) });
      await screen.findByText("301 OK");
      expect(core.count("run_local_monitor")).toBe(0);
      const lists = core.count("list_local_monitors");
      // The pass is set up by an effect of the render that knows the project, which may run a
      // moment after the monitors show (vi.waitFor polls on real timers).
      await vi.waitFor(() => expect(intervals).toHaveBeenCalledWith(expect.any(Function), VIEW_DUE_PASS_MS), { timeout: 30_000 });
      vi.advanceTimersByTime(VIEW_DUE_PASS_MS);
      await waitFor(() => expect(core.count("list_local_monitors")).toBe(lists + 2));
      expect(core.calls.filter((c) => c.command === "run_local_monitor").map((c) => c.args)).toEqual([{ monitorId: 2 }]);
    } finally {
      vi.useRealTimers();
    }
  });
});
