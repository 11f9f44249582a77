import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ExportMenu } from "../../src/export/ExportMenu";

afterEach(cleanup);

describe("ExportMenu", () => {
  it("offers the four formats in order and closes on a choice or an outside press", () => {
    const onExport = vi.fn();
    render(<ExportMenu onExport={onExport} />);
    const trigger = screen.getByRole("button", { name: /Export/ });
    expect(trigger.getAttribute("aria-haspopup")).toBe("menu");
    fireEvent.click(trigger);
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["CSV", "XLS", "JSON", "HTML"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "JSON" }));
    expect(onExport).toHaveBeenCalledWith("json");
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(trigger);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("keeps the label as tooltip in the compact form and can be disabled", () => {
    render(<ExportMenu onExport={() => undefined} compact label="Export issues" disabled />);
    const trigger = screen.getByRole("button", { name: "Export issues" });
    expect(trigger.getAttribute("title")).toBe("Export issues");
    expect((trigger as HTMLButtonElement).disabled).toBe(true);
  });
});
