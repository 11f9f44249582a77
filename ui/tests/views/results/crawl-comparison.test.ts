import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { compareCrawls, type Row } from "../../../src/views/results/results";

// The pair the core's comparison is tested on (tests/lib/storage): the interface's own
// comparison of the same rows gives the answer the core must give.
const pair = JSON.parse(readFileSync(resolve(process.cwd(), "../tests/fixtures/comparison/crawl_pair.json"), "utf8")) as {
  baseline: Row[];
  current: Row[];
  expected: { added: number; removed: number; changed: number };
};

describe("comparison of two crawls", () => {
  it("counts the fixture's pair as the core is expected to", () => {
    expect(compareCrawls(pair.current, pair.baseline)).toEqual(pair.expected);
  });
});
