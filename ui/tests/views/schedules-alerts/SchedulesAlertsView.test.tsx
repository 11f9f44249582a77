import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { SchedulesAlertsView } from "../../../src/views/schedules-alerts/SchedulesAlertsView";
import { scheduleLine } from "../../../src/views/schedules-alerts/schedules";
import { fakeService } from "../../fakeService";
import { scriptedCore } from "../crawl/scriptedCore";

afterEach(() => {
  cleanup();
  setTransport(undefined);
  vi.unstubAllGlobals();
});

const choose = (select: string, option: string) => {
  fireEvent.click(screen.getByRole("button", { name: select }));
  fireEvent.click(screen.getByRole("option", { name: new RegExp(`^${option}`) }));
};

function mount() {
  let schedules: Record<string, unknown>[] = [
    { id: 1, projectId: 9, name: "Other project crawl", action: "crawl", cadence: "weekly", config: {}, nextRun: "2027-01-01T08:00:00Z" },
    { id: 2, projectId: 7, name: "SEO Autopilot full audit", action: "seo-autopilot", cadence: "weekly", nextRun: "2027-01-01T08:00:00Z", lastRun: "2026-12-25T08:00:00Z" },
  ];
  let alerts = [
    { id: 5, kind: "schedule-failed", message: "Nightly failed: DNS lookup failed", createdAt: "2026-12-16T08:00:00Z", read: false },
    { id: 6, kind: "experiment-measured", message: "14-day outcome measured", createdAt: "2026-12-15T08:00:00Z", read: true },
  ];
  const service = fakeService({
    "GET /schedules": () => ({ status: 200, body: schedules }),
    "GET /alerts": () => ({ status: 200, body: alerts }),
    "POST /schedules": (body) => {
      schedules = [...schedules, { id: 3, nextRun: "2027-01-02T08:00:00Z", ...(body as object) }];
      return { status: 201, body: schedules.at(-1) };
    },
    "DELETE /schedules/2": () => {
      schedules = schedules.filter((s) => s.id !== 2);
      return { status: 204 };
    },
    "POST /alerts/5/read": () => {
      alerts = alerts.map((a) => (a.id === 5 ? { ...a, read: true } : a));
      return { status: 204 };
    },
  });
  scriptedCore({ load_selected_project: () => "7" });
  render(<SchedulesAlertsView />);
  return service;
}

it.each([
  [{ action: "crawl", cadence: "weekly", config: { limit: 0, renderMode: "javascript" } }, " · unlimited · javascript"],
  [{ action: "crawl", cadence: "weekly" }, " · 500 URLs · static"],
  [{ action: "report", cadence: "7-days", config: {} }, ""],
])("a schedule's line: %o", (schedule, tail) => {
  const line = scheduleLine({ ...schedule, nextRun: "2027-01-01T08:00:00Z" });
  expect(line.startsWith(`${schedule.action} · ${schedule.cadence} · next `)).toBe(true);
  expect(line.endsWith(tail || new Date("2027-01-01T08:00:00Z").toLocaleString())).toBe(true);
});

describe("Schedules & Alerts", () => {
  it("lists every schedule of the account and creates an unlimited JavaScript crawl", async () => {
    const service = mount();
    expect(await screen.findByText("Other project crawl")).toBeTruthy();
    expect(screen.getByText("SEO Autopilot full audit")).toBeTruthy();
    expect(screen.getByText(/^Last completed /)).toBeTruthy();

    choose("Workflow", "Crawl reminder");
    choose("Scheduled crawl size", "Unlimited");
    choose("Scheduled crawl rendering", "JavaScript");
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "Full crawl" } });
    fireEvent.click(screen.getByRole("button", { name: /Add schedule/ }));
    await screen.findByText("Full crawl");
    expect(service.calls("POST /schedules")[0]?.body).toEqual({
      projectId: 7,
      name: "Full crawl",
      cadence: "30-days",
      action: "crawl",
      config: { limit: 0, renderMode: "javascript" },
    });
    expect(screen.getByText(/crawl · 30-days · next .* · unlimited · javascript/)).toBeTruthy();
  });

  it("sends an empty config for any other workflow, even after crawl fields were chosen", async () => {
    const service = mount();
    await screen.findByText("Other project crawl");
    choose("Workflow", "Crawl reminder");
    choose("Scheduled crawl size", "Unlimited");
    choose("Workflow", "Publishing review");
    expect(screen.queryByRole("button", { name: "Scheduled crawl size" })).toBeNull();
    choose("Cadence", "90-day check");
    fireEvent.click(screen.getByRole("button", { name: /Add schedule/ }));
    await waitFor(() => expect(service.calls("POST /schedules")).toHaveLength(1));
    expect(service.calls("POST /schedules")[0]?.body).toMatchObject({ action: "publishing-review", cadence: "90-days", config: {} });
  });

  it("deletes the Autopilot schedule and marks an alert read", async () => {
    mount();
    fireEvent.click(await screen.findByRole("button", { name: "Delete SEO Autopilot full audit" }));
    await waitFor(() => expect(screen.queryByText("SEO Autopilot full audit")).toBeNull());

    const alert = screen.getByText("schedule-failed").closest("li")!;
    expect(screen.getAllByRole("button", { name: /Read/ })).toHaveLength(1);
    fireEvent.click(within(alert as HTMLElement).getByRole("button", { name: /Read/ }));
    await waitFor(() => expect(screen.queryByRole("button", { name: /Read/ })).toBeNull());
  });

  it("shows a failed load in the error line", async () => {
    fakeService({ "GET /schedules": () => ({ status: 500, body: { error: { message: "Storage failed" } } }), "GET /alerts": () => ({ status: 200, body: [] }) });
    scriptedCore({ load_selected_project: () => "" });
    render(<SchedulesAlertsView />);
    expect(await screen.findByRole("alert")).toBeTruthy();
    expect((screen.getByRole("button", { name: /Add schedule/ }) as HTMLButtonElement).disabled).toBe(true);
  });
});
