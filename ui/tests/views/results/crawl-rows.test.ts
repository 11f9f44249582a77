import { describe, expect, it } from "vitest";
import { allPages } from "../../../src/views/results/crawlRows";
import type { Row } from "../../../src/views/results/results";

const rows = (from: number, n: number): Row[] => Array.from({ length: n }, (_, i) => ({ url: `u${from + i}` }));

describe("every page of one request", () => {
  it.each([
    // total, page size, offsets asked for
    [0, 500, [0]],
    [15, 10, [0, 10]],
    [1000, 500, [0, 500]],
    [1001, 500, [0, 500, 1000]],
  ])("%i rows by %i", async (total, limit, offsets) => {
    const asked: number[] = [];
    const got = await allPages(async (offset, size) => {
      asked.push(offset);
      return { rows: rows(offset, Math.max(0, Math.min(size, total - offset))), total };
    }, limit);
    expect(asked).toEqual(offsets);
    expect(got).toHaveLength(total);
  });

  it("steps by the page size when a page leaves out a row that does not read", async () => {
    const asked: number[] = [];
    // The core counts 12 rows; position 3 is unreadable, so the first page answers 9.
    const got = await allPages(async (offset, size) => {
      asked.push(offset);
      const page = rows(offset, Math.min(size, 12 - offset)).filter((r) => r.url !== "u3");
      return { rows: page, total: 12 };
    }, 10);
    expect(asked).toEqual([0, 10]);
    expect(got.map((r) => r.url)).toEqual(["u0", "u1", "u2", "u4", "u5", "u6", "u7", "u8", "u9", "u10", "u11"]);
  });
});
