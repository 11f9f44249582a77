// Reading a whole stored crawl without holding it: the rows come a page at a time (every row of
// the crawl in crawl order, the "Internal" tab), each page is handed on as it arrives and can be
// dropped after. One answer with a large crawl's every row is parsed in one piece and holds the
// page for seconds; a page of 500 rows is parsed in a few milliseconds. A reader that needs only
// some members of each row names them, and the rows come with those members alone: receiving
// the text costs the page in proportion to its length, and the members a view does not read
// are most of a row.
import { invoke, type CrawlRow } from "../core/commands";
import { listCrawlViews } from "./requestCache";

export const CRAWL_PAGE_ROWS = 500;

// The id of the project's newest stored crawl, or 0 when it has none; `force` asks the core again
// rather than taking the list read before.
export async function newestCrawlId(projectId: string, force = false): Promise<number> {
  const views = await listCrawlViews(projectId, force);
  const newest = Array.isArray(views) ? views[0] : undefined;
  return typeof newest?.id === "number" ? newest.id : 0;
}

// Hands every page of the crawl to `onPage` in order, with the crawl's row count, until the last
// page or until `current()` turns false; with `members`, each row holds those members only. Two pages are asked for ahead of the one being handed
// on, so the core reads the next while this page's answer is parsed and handled. A page handed
// on is waited for when `onPage` answers a promise (a reader that writes each page somewhere
// holds no more than those pages). Answers the number of rows handed on.
export async function readCrawlPages(
  crawlId: number,
  onPage: (rows: CrawlRow[], total: number) => unknown,
  current: () => boolean = () => true,
  members?: readonly string[],
): Promise<number> {
  const request = (offset: number) => {
    const page = { crawlId, tab: "Internal", issueFilter: "all", query: "", sort: "", direction: "asc", segment: "", offset, limit: CRAWL_PAGE_ROWS };
    const answer = members ? invoke("load_crawl_page_members", { ...page, members: members.join(",") }) : invoke("load_crawl_page", page);
    // Not awaited when the reader stops first.
    answer.catch(() => undefined);
    return answer;
  };
  const ahead = new Map<number, ReturnType<typeof request>>([[0, request(0)]]);
  let handed = 0;
  for (let offset = 0; ; offset += CRAWL_PAGE_ROWS) {
    const page = await (ahead.get(offset) ?? request(offset));
    ahead.delete(offset);
    if (!current()) return handed;
    const total = typeof page.total === "number" ? page.total : 0;
    for (let next = offset + CRAWL_PAGE_ROWS; next < total && next <= offset + 2 * CRAWL_PAGE_ROWS; next += CRAWL_PAGE_ROWS) {
      if (!ahead.has(next)) ahead.set(next, request(next));
    }
    const rows = Array.isArray(page.rows) ? (page.rows as CrawlRow[]) : [];
    handed += rows.length;
    await onPage(rows, total);
    if (offset + CRAWL_PAGE_ROWS >= total) return handed;
  }
}
