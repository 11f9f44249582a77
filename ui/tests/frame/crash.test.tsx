import { afterEach, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { App } from "../../src/frame/App";
import { ErrorBoundary } from "../../src/frame/ErrorBoundary";
import { setTransport } from "../../src/core/transport";
import { fakeService } from "../fakeService";

// One view that breaks while rendering; every other name renders its title.
let broken = true;
vi.mock("../../src/frame/ViewContent", () => ({
  ViewContent: ({ view }: { view: string }) => {
    if (view === "Reports" && broken) throw new Error("chart exploded");
    return <h1>{view}</h1>;
  },
}));

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  setTransport(undefined);
});

it("replaces the window with the crash card and comes back to the stored view after a reload", async () => {
  const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
  localStorage.setItem("quillfen-token", "t");
  localStorage.setItem("quillfen-active-view", "Reports");
  fakeService({ "GET /auth/me": () => ({ status: 200, body: { mustChangePassword: false } }) });
  setTransport({ invoke: () => Promise.resolve(""), listen: () => Promise.resolve(() => undefined) });
  let reloads = 0;
  const tree = () => (
    <ErrorBoundary key={reloads} reload={() => (reloads += 1)}>
      <App />
    </ErrorBoundary>
  );
  const { rerender } = render(tree());
  expect(await screen.findByText("This view could not be displayed")).toBeTruthy();
  expect(screen.queryByRole("navigation")).toBeNull();
  broken = false;
  fireEvent.click(screen.getByRole("button", { name: "Reload application" }));
  expect(reloads).toBe(1);
  rerender(tree());
  expect(await screen.findByRole("heading", { name: "Reports" })).toBeTruthy();
  log.mockRestore();
});
