import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { DataTable, Modal, MetricCard, ScoreLine, Select, ViewLoader, WorkspacePage, placeMenu, type TableColumn } from "../../src/kit";

afterEach(cleanup);

describe("Select", () => {
  const options = [
    { value: "100", label: "100" },
    { value: "500", label: "500", description: "Medium sites" },
  ];

  it("shows the raw value when no option matches, and the placeholder when empty", () => {
    const { rerender } = render(<Select value="1000" options={options} onChange={() => undefined} ariaLabel="URL limit" />);
    expect(screen.getByRole("button", { name: "URL limit" }).textContent).toBe("1000");
    rerender(<Select value="" options={options} onChange={() => undefined} ariaLabel="URL limit" />);
    expect(screen.getByRole("button", { name: "URL limit" }).textContent).toBe("Select an option");
  });

  it("opens in a portal, moves with the keys and chooses", () => {
    const onChange = vi.fn();
    render(<Select value="100" options={options} onChange={onChange} ariaLabel="URL limit" />);
    const trigger = screen.getByRole("button", { name: "URL limit" });
    fireEvent.keyDown(trigger, { key: "ArrowDown" });
    const menu = screen.getByRole("listbox");
    expect(menu.parentElement).toBe(document.body);
    expect(menu.className).toBe("select-menu select-menu-portal");
    fireEvent.keyDown(trigger, { key: "ArrowDown" });
    fireEvent.keyDown(trigger, { key: "ArrowDown" }); // clamped at the last option
    fireEvent.keyDown(trigger, { key: "Enter" });
    expect(onChange).toHaveBeenCalledWith("500");
    expect(screen.queryByRole("listbox")).toBeNull();

    fireEvent.click(trigger);
    expect(screen.getByRole("option", { name: /100/ }).getAttribute("aria-selected")).toBe("true");
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("shows the empty message and ignores keys when disabled", () => {
    render(<Select value="" options={[]} onChange={() => undefined} ariaLabel="Property" />);
    fireEvent.click(screen.getByRole("button", { name: "Property" }));
    expect(screen.getByText("No options available")).toBeTruthy();
    cleanup();
    render(<Select value="" options={options} onChange={() => undefined} ariaLabel="Property" disabled />);
    fireEvent.keyDown(screen.getByRole("button", { name: "Property" }), { key: "ArrowDown" });
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it.each([
    // 150 px below, 400 px above: upwards, clamped to 320 px.
    [{ top: 419, bottom: 459, left: 10, width: 200 }, 628, { upwards: true, maxHeight: 320, top: 412 }],
    [{ top: 100, bottom: 140, left: 10, width: 200 }, 900, { upwards: false, maxHeight: 320, top: 147 }],
    [{ top: 40, bottom: 80, left: 0, width: 100 }, 200, { upwards: false, maxHeight: 120, top: 87 }],
  ])("places the menu for %o in a window %i px high", (rect, height, expected) => {
    expect(placeMenu(rect, height)).toMatchObject(expected);
  });
});

interface Row {
  id: string;
  name: string;
  size: number;
}
const columns: TableColumn<Row>[] = [
  { id: "name", label: "Name", sortValue: (r) => r.name, render: (r) => r.name },
  { id: "size", label: "Size", sortValue: (r) => r.size, render: (r) => String(r.size) },
  { id: "note", label: "Note", render: () => "-" },
];
const rows: Row[] = Array.from({ length: 25 }, (_, i) => ({ id: String(i), name: `page-${String(i).padStart(2, "0")}`, size: (i * 7) % 25 }));

function bodyNames(): string[] {
  const body = document.querySelector("tbody") as HTMLElement;
  return within(body).queryAllByRole("row").map((tr) => tr.firstElementChild?.textContent ?? "");
}

describe("DataTable", () => {
  it("with no rows shows 0 items, 1 / 1 and disabled page buttons", () => {
    render(<DataTable rows={[] as Row[]} columns={columns} rowKey={(r) => r.id} empty="Nothing here" />);
    expect(screen.getByText("0 items")).toBeTruthy();
    expect(screen.getByText("1 / 1")).toBeTruthy();
    expect(screen.getByText("Nothing here")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Previous page" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Next page" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("pages, sorts by header and returns to page 1 when searching", () => {
    render(<DataTable title="Pages" rows={rows} columns={columns} rowKey={(r) => r.id} searchableText={(r) => r.name} />);
    expect(screen.getByText("1–10 of 25")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Next page" }));
    expect(screen.getByText("11–20 of 25")).toBeTruthy();
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "PAGE-1" } });
    expect(screen.getByText("1–10 of 10")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Sort by Name" }));
    expect(bodyNames()[0]).toBe("page-10");
    fireEvent.click(screen.getByRole("button", { name: "Sort by Name, currently ascending" }));
    expect(bodyNames()[0]).toBe("page-19");
    expect(screen.getByRole("button", { name: "Sort by Name, currently descending" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Sort by Note/ })).toBeNull();
  });

  it("in server mode shows rows as given and reports page, size, sort and query changes", () => {
    const onChange = vi.fn();
    const onSortChange = vi.fn();
    const onQueryChange = vi.fn();
    render(
      <DataTable rows={rows.slice(0, 10)} columns={columns} rowKey={(r) => r.id} searchableText={(r) => r.name}
        serverPagination={{ page: 2, pageSize: 10, total: 95, onChange, onSortChange, onQueryChange }} />,
    );
    expect(screen.getByText("11–20 of 95")).toBeTruthy();
    expect(screen.getByText("2 / 10")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Next page" }));
    expect(onChange).toHaveBeenLastCalledWith(3, 10);
    fireEvent.click(screen.getByRole("button", { name: "Rows per page" }));
    fireEvent.click(screen.getByRole("option", { name: "50" }));
    expect(onChange).toHaveBeenLastCalledWith(1, 50);
    fireEvent.click(screen.getByRole("button", { name: "Sort by Size" }));
    expect(onSortChange).toHaveBeenCalledWith("size", "asc");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "x" } });
    expect(onQueryChange).toHaveBeenCalledWith("x");
    expect(bodyNames()).toHaveLength(10);
  });
});

describe("small pieces", () => {
  it("Modal closes on the backdrop and the close button, not on the panel", () => {
    const close = vi.fn();
    render(<Modal title="Edit" close={close}><p>Body</p></Modal>);
    fireEvent.mouseDown(screen.getByText("Body"));
    expect(close).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.querySelector(".modal-backdrop") as Element);
    fireEvent.click(screen.getByText("×"));
    expect(close).toHaveBeenCalledTimes(2);
  });

  it("MetricCard marks a change only when there is one and draws only the series it is given", () => {
    const { container, rerender } = render(<MetricCard label="new issue groups" value="0" delta={0} />);
    expect(container.querySelector(".metric-delta")).toBeNull();
    expect(container.textContent).not.toContain("↗");
    rerender(<MetricCard label="clicks" value="40" delta="+4" series={[10, 20, 40]} />);
    expect(container.querySelector(".metric-delta")?.textContent).toBe("↗ +4");
    const bars = [...container.querySelectorAll<HTMLElement>(".metric-graph span")].map((b) => b.style.height);
    expect(bars).toEqual(["25%", "50%", "100%"]);
  });

  it("WorkspacePage, MetricCard, ScoreLine and ViewLoader show their texts", () => {
    render(
      <>
        <WorkspacePage title="Site Crawl" subtitle="Crawl a site"><p>child</p></WorkspacePage>
        <MetricCard label="Pages" value="12" suffix="k" delta="3 new" warning graph="up" />
        <ScoreLine label="Health" value={82} />
        <ViewLoader view="Overview" />
      </>,
    );
    expect(screen.getByText("LARKSPAN · VELMORA")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Site Crawl" })).toBeTruthy();
    expect(screen.getByText("! 3 new")).toBeTruthy();
    // No series given: no bars to suggest a trend that was never measured.
    expect(document.querySelectorAll(".metric-graph")).toHaveLength(0);
    expect(screen.getByText("82%")).toBeTruthy();
    const loader = screen.getByRole("main");
    expect(loader.getAttribute("aria-busy")).toBe("true");
    expect(loader.textContent).toContain("Opening Overview");
    expect(loader.textContent).toContain("Preparing the workspace and loading project data…");
  });
});
