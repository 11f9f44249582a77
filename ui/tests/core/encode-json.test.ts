import { describe, expect, it } from "vitest";
import { encodeJson } from "../../src/core/encodeJson";
import { blobText } from "../fakeService";

const text = async (encoded: string | Blob) => (typeof encoded === "string" ? encoded : blobText(encoded));

describe("command arguments written in slices", () => {
  it.each([
    ["members left out or nulled as JSON.stringify does", { a: undefined, b: [undefined, () => 1, null], c: () => 1, d: 1 }],
    ["nested records and lists", { projectId: "7", findings: [{ source: "S", urls: ["https://a.test/é", 'q"\\\u2028'], n: 2.5 }, []], e: {} }],
    ["values JSON.stringify writes itself", { when: new Date(Date.UTC(2026, 0, 2)), nan: NaN, inf: -Infinity, t: true, s: "\u0000" }],
    ["a bare list and a bare text", [1, "two", [3, [4]]]],
  ])("%s", async (_what, value) => {
    const encoded = await encodeJson(value);
    expect(typeof encoded).toBe("string");
    expect(encoded).toBe(JSON.stringify(value));
  });

  it("answers a large text as a Blob of the same JSON", async () => {
    const value = { projectId: "1", findings: [{ name: "Missing", urls: Array.from({ length: 20000 }, (_, i) => `https://site.test/page-${i}`) }] };
    const encoded = await encodeJson(value);
    expect(encoded).toBeInstanceOf(Blob);
    expect(await text(encoded)).toBe(JSON.stringify(value));
  });
});
