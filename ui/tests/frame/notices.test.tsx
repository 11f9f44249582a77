import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";

const api = vi.hoisted(() => ({ apiRequest: vi.fn() }));
const opener = vi.hoisted(() => ({ openUrl: vi.fn() }));
vi.mock("../../src/service/api", async (original) => ({
  ...(await original<typeof import("../../src/service/api")>()),
  apiRequest: api.apiRequest,
}));
vi.mock("../../src/core/commands", () => ({ openUrl: opener.openUrl }));

import { NoticeBar } from "../../src/frame/NoticeBar";
import { NotificationsPanel } from "../../src/frame/NotificationsPanel";
import { clearNotice, showNotice } from "../../src/frame/notices";
import { ApiError } from "../../src/service/api";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  api.apiRequest.mockReset();
  opener.openUrl.mockReset();
});

describe("NoticeBar", () => {
  it("keeps a newer success notice its full 5 seconds", () => {
    render(<NoticeBar />);
    act(() => showNotice("Export saved", "success"));
    act(() => vi.advanceTimersByTime(3000));
    act(() => showNotice("Crawl started", "success"));
    act(() => vi.advanceTimersByTime(4000));
    expect(screen.getByRole("alert").textContent).toContain("Crawl started");
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps a warning until dismissed; clears, ignores empty messages and runs the action", () => {
    const onClick = vi.fn();
    render(<NoticeBar />);
    act(() => showNotice("Service slow", "warning", { label: "Retry", onClick }));
    act(() => vi.advanceTimersByTime(60_000));
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(onClick).toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toContain("Service slow");
    act(() => showNotice(""));
    expect(screen.getByRole("alert").textContent).toContain("Service slow");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss notification" }));
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => showNotice("Plain"));
    expect(screen.getByRole("alert").className).toContain("notice-info");
    act(() => clearNotice());
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

function notification(i: number, extra: Record<string, unknown> = {}) {
  return { id: i, kind: "info", title: `Note ${i}`, message: "m", createdAt: "2026-12-01T10:00:00Z", readAt: null, ...extra };
}

async function flush() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

describe("NotificationsPanel", () => {
  it("shows 99+ for 120 unread and marks all read", async () => {
    const list = Array.from({ length: 120 }, (_, i) => notification(i));
    api.apiRequest.mockImplementation(async (path: string) => (path === "/notifications" ? list : undefined));
    render(<NotificationsPanel onNavigate={() => undefined} />);
    await flush();
    const bell = screen.getByRole("button", { name: "Notifications, 120 unread" });
    expect(bell.textContent).toBe("99+");
    fireEvent.click(bell);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Mark all as read" }));
    await flush();
    expect(api.apiRequest).toHaveBeenCalledWith("/notifications/read-all", { method: "POST" });
    expect(screen.getByText("You're all caught up")).toBeTruthy();
  });

  it("stops asking after a 404 for the page's life", async () => {
    api.apiRequest.mockRejectedValue(new ApiError("Not found", 404));
    render(<NotificationsPanel onNavigate={() => undefined} />);
    await flush();
    expect(api.apiRequest).toHaveBeenCalledTimes(1);
    expect(api.apiRequest).toHaveBeenCalledWith("/notifications", { silentStatuses: [404] });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(90_000);
    });
    window.dispatchEvent(new Event("focus"));
    fireEvent.click(screen.getByRole("button", { name: "Notifications" }));
    await flush();
    expect(api.apiRequest).toHaveBeenCalledTimes(1);
    expect(screen.getByText("No notifications")).toBeTruthy();
  });

  it("opens app: links in the interface and other links in the browser", async () => {
    const list = [notification(1, { actionUrl: "app:Site Crawl" }), notification(2, { actionUrl: "https://example.com/news", readAt: "2026-12-01T11:00:00Z" })];
    api.apiRequest.mockImplementation(async (path: string) => (path === "/notifications" ? list : undefined));
    opener.openUrl.mockResolvedValue(undefined);
    const onNavigate = vi.fn();
    render(<NotificationsPanel onNavigate={onNavigate} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Notifications, 1 unread" }));
    await flush();
    fireEvent.click(screen.getByText("Note 2"));
    await flush();
    expect(opener.openUrl).toHaveBeenCalledWith("https://example.com/news");
    expect(screen.getByText("Clear all")).toBeTruthy();
    fireEvent.click(screen.getByText("Note 1"));
    await flush();
    expect(api.apiRequest).toHaveBeenCalledWith("/notifications/1/read", { method: "POST" });
    expect(onNavigate).toHaveBeenCalledWith("Site Crawl");
    expect(screen.queryByText("Clear all")).toBeNull();
  });

  it("deletes an item and keeps the list when a call fails", async () => {
    const list = [notification(1), notification(2)];
    api.apiRequest.mockImplementation(async (path: string, options?: { method?: string }) => {
      if (path === "/notifications" && !options?.method) return list;
      if (path === "/notifications" && options?.method === "DELETE") throw new ApiError("Server down", 500);
      return undefined;
    });
    render(<NotificationsPanel onNavigate={() => undefined} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Notifications, 2 unread" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Delete Note 1" }));
    await flush();
    expect(screen.queryByText("Note 1")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Clear all" }));
    await flush();
    expect(screen.getByText("Note 2")).toBeTruthy();
  });
});
