import { describe, expect, it } from "vitest";
import { NAV_GROUPS, VIEW_NAMES, initialView } from "../../src/frame/views";

describe("view names", () => {
  it("keeps the sidebar to its two groups and knows 24 names", () => {
    expect(NAV_GROUPS.map((g) => [g.title, g.items.length])).toEqual([
      ["Workspace", 12],
      ["Manage", 2],
    ]);
    expect(new Set(VIEW_NAMES).size).toBe(24);
  });

  // A stored "Monitoring" used to open the Overview, so a view left open came back as another.
  it.each(VIEW_NAMES.map((name) => [name]))("a stored %s opens that view", (name) => {
    expect(initialView(name)).toBe(name);
  });

  it.each([
    [null, "Overview"],
    ["", "Overview"],
    ["Recommendations", "AI Analysis"],
    ["Research", "SEO Opportunities"],
  ])("a stored %j opens %s", (stored, view) => {
    expect(initialView(stored)).toBe(view);
  });
});
