import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { DataTable, Modal, Select, useEscape, useFindShortcut } from "../../src/kit";

afterEach(cleanup);

const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });

// A panel that opens a dialog holding a menu: the three layers Escape has to peel one by one.
function Layers() {
  const [panel, setPanel] = useState(true);
  const [dialog, setDialog] = useState(false);
  const [choice, setChoice] = useState("a");
  useEscape(() => setPanel(false), panel);
  return (
    <div>
      {panel && (
        <section aria-label="Options panel">
          <button type="button" onClick={() => setDialog(true)}>
            Open dialog
          </button>
        </section>
      )}
      {dialog && (
        <Modal title="Settings" close={() => setDialog(false)}>
          <input aria-label="Name" />
          <Select ariaLabel="Mode" value={choice} onChange={setChoice} options={[{ value: "a", label: "A" }, { value: "b", label: "B" }]} />
        </Modal>
      )}
    </div>
  );
}

describe("Escape", () => {
  it("closes the newest layer only: the menu, then the dialog, then the panel", () => {
    render(<Layers />);
    const opener = screen.getByRole("button", { name: "Open dialog" });
    opener.focus(); // a click focuses the button in a browser; jsdom's click does not
    fireEvent.click(opener);
    fireEvent.click(screen.getByRole("button", { name: "Mode" }));
    expect(screen.getByRole("listbox")).toBeTruthy();

    escape();
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByRole("dialog")).toBeTruthy();

    escape();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("region", { name: "Options panel" })).toBeTruthy();
    // The focus went back to the button that opened the dialog.
    expect(document.activeElement).toBe(opener);

    escape();
    expect(screen.queryByRole("region", { name: "Options panel" })).toBeNull();
  });

  it("leaves a key another handler has already taken", () => {
    const close = vi.fn();
    function Panel() {
      useEscape(close);
      return <input aria-label="Field" onKeyDown={(e) => e.key === "Escape" && e.preventDefault()} />;
    }
    render(<Panel />);
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "Escape" });
    expect(close).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(close).toHaveBeenCalledTimes(1);
  });
});

describe("modal dialog focus", () => {
  it("starts on the first field and keeps Tab inside the dialog", () => {
    render(
      <Modal title="Add" close={() => undefined}>
        <input aria-label="First" />
        <button type="button">Save</button>
      </Modal>,
    );
    const first = screen.getByRole("textbox", { name: "First" });
    const close = screen.getByRole("button", { name: "Close" });
    const save = screen.getByRole("button", { name: "Save" });
    expect(document.activeElement).toBe(first);
    save.focus();
    fireEvent.keyDown(save, { key: "Tab" });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(close, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(save);
  });
});

describe("Ctrl+F", () => {
  function Screen({ table, dialog }: { table: boolean; dialog?: boolean }) {
    useFindShortcut();
    const rows = [{ id: "1", url: "https://a.example/" }];
    const columns = [{ id: "url", label: "URL", render: (r: { url: string }) => r.url }];
    return (
      <div>
        <input aria-label="Start URL" />
        {table && <DataTable title="Pages" rows={rows} columns={columns} rowKey={(r) => r.id} searchableText={(r) => r.url} searchPlaceholder="Search pages…" />}
        {dialog && (
          <Modal title="Pick" close={() => undefined}>
            <DataTable rows={rows} columns={columns} rowKey={(r) => r.id} searchableText={(r) => r.url} searchPlaceholder="Search in dialog…" />
          </Modal>
        )}
      </div>
    );
  }

  it.each([
    ["the table's search field", { table: true }, "Search pages…"],
    ["the open dialog's field, not the page's", { table: true, dialog: true }, "Search in dialog…"],
  ])("focuses %s", (_name, props, field) => {
    render(<Screen {...props} />);
    screen.getByRole("textbox", { name: "Start URL" }).focus();
    const taken = !fireEvent.keyDown(document.activeElement!, { key: "f", ctrlKey: true });
    expect(taken).toBe(true);
    expect(document.activeElement).toBe(screen.getByRole("searchbox", { name: field }));
  });

  it("leaves the key alone where no table is shown", () => {
    render(<Screen table={false} />);
    const start = screen.getByRole("textbox", { name: "Start URL" });
    start.focus();
    expect(fireEvent.keyDown(start, { key: "f", ctrlKey: true })).toBe(true);
    expect(document.activeElement).toBe(start);
  });
});
