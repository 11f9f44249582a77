import { afterEach, describe, expect, it } from "vitest";
import { setTransport } from "../../src/core/transport";
import { CRAWL_PAGE_ROWS, readCrawlPages } from "../../src/data/crawlPages";
import { scriptedCore } from "../views/crawl/scriptedCore";

afterEach(() => setTransport(undefined));

const rows = Array.from({ length: 2 * CRAWL_PAGE_ROWS + 20 }, (_, i) => ({ url: `https://s.test/${i}` }));

function core() {
  return scriptedCore({
    load_crawl_page: (args) => {
      const offset = Number(args.offset);
      return { rows: rows.slice(offset, offset + Number(args.limit)), total: rows.length };
    },
  });
}

describe("reading a crawl a page at a time", () => {
  it("hands on every row in crawl order, asking for two pages ahead of the one it hands on", async () => {
    const scripted = core();
    const handed: string[] = [];
    const asked: number[] = [];
    const read = await readCrawlPages(7, (page, total) => {
      expect(total).toBe(rows.length);
      asked.push(scripted.count("load_crawl_page"));
      for (const row of page) handed.push(String(row.url));
    });
    expect(read).toBe(rows.length);
    expect(handed).toEqual(rows.map((r) => r.url));
    expect(asked).toEqual([3, 3, 3]);
    expect(scripted.calls.map((c) => [c.args.crawlId, c.args.tab, c.args.issueFilter, c.args.sort, c.args.offset, c.args.limit])).toEqual([
      [7, "Internal", "all", "", 0, CRAWL_PAGE_ROWS],
      [7, "Internal", "all", "", CRAWL_PAGE_ROWS, CRAWL_PAGE_ROWS],
      [7, "Internal", "all", "", 2 * CRAWL_PAGE_ROWS, CRAWL_PAGE_ROWS],
    ]);
  });

  it("asks for the named members of each row only", async () => {
    const scripted = scriptedCore({ load_crawl_page_members: (args) => ({ rows: [{ url: "u" }], total: 1, members: args.members }) });
    const handed: unknown[] = [];
    await readCrawlPages(7, (page) => handed.push(...page), () => true, ["url", "title"]);
    expect(handed).toEqual([{ url: "u" }]);
    expect(scripted.last("load_crawl_page_members")).toMatchObject({ crawlId: 7, tab: "Internal", offset: 0, members: "url,title" });
  });

  it("stops when its reader is gone", async () => {
    core();
    let pages = 0;
    const read = await readCrawlPages(7, () => (pages += 1), () => pages < 1);
    expect([pages, read]).toEqual([1, CRAWL_PAGE_ROWS]);
  });
});
