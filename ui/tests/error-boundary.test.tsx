import { afterEach, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ErrorBoundary } from "../src/frame/ErrorBoundary";

afterEach(cleanup);

function Broken({ error }: { error: unknown }): never {
  throw error;
}

it("replaces the failed tree with the crash screen and reloads on demand", () => {
  const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
  const reload = vi.fn();
  render(
    <ErrorBoundary reload={reload}>
      <Broken error={new Error("row renderer exploded")} />
    </ErrorBoundary>,
  );
  const card = screen.getByRole("alert");
  expect(card.textContent).toContain("APPLICATION ERROR");
  expect(screen.getByRole("heading").textContent).toBe("This view could not be displayed");
  expect(card.textContent).toContain(
    "An unexpected interface error occurred. Reload the application to restore the current workspace.",
  );
  expect(screen.getByText("Technical details")).toBeTruthy();
  expect(screen.getByText("row renderer exploded")).toBeTruthy();
  expect(log.mock.calls.some((call) => call[0] === "Application view failed")).toBe(true);
  fireEvent.click(screen.getByRole("button", { name: "Reload application" }));
  expect(reload).toHaveBeenCalledTimes(1);
  log.mockRestore();
});

it.each([
  ["a thrown string", "Unknown rendering error"],
  [new Error(""), "Unknown rendering error"],
  [undefined, "Unknown rendering error"],
  [{ message: 42 }, "Unknown rendering error"],
  [{ message: "plain object failed" }, "plain object failed"],
])("shows the detail for %s", (thrown, detail) => {
  const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
  render(
    <ErrorBoundary>
      <Broken error={thrown} />
    </ErrorBoundary>,
  );
  expect(screen.getByText(detail)).toBeTruthy();
  log.mockRestore();
});
