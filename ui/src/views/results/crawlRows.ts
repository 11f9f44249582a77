// The rows of the crawl on screen, and every row of the current table, paged from the core, for
// the views that need more than the page the table shows.
import { invoke } from "../../core/commands";
import { readCrawlPages } from "../../data/crawlPages";
import { MAX_PAGE_SIZE, num, pageRequest, visibleRows, type Row, type TableState, type VisibleFilter } from "./results";

export type PageLoader = (offset: number, limit: number) => Promise<{ rows: readonly Row[]; total: number }>;

// Hands every page of one request to `take`, in order, until the total the core counts or until
// `take` answers false; the next page is asked for once `take` has resolved. Steps by the page
// size, not by the rows answered: a stored row that does not read is left out of its page while
// the total still counts it.
export async function eachPage(
  load: PageLoader,
  take: (rows: readonly Row[], total: number) => boolean | Promise<boolean>,
  limit = MAX_PAGE_SIZE,
): Promise<void> {
  for (let offset = 0; ; offset += limit) {
    const page = await load(offset, limit);
    if (!(await take(page.rows, page.total))) return;
    if (offset + limit >= page.total) return;
  }
}

// Every page of one request, in order, until the total the core counts.
export async function allPages(load: PageLoader, limit = MAX_PAGE_SIZE): Promise<Row[]> {
  const rows: Row[] = [];
  await eachPage(
    load,
    (page) => {
      rows.push(...page);
      return true;
    },
    limit,
  );
  return rows;
}

type Take = (rows: readonly Row[], total: number) => Promise<boolean>;

const pageOf = (answer: unknown) => {
  const page = answer as Row;
  return { rows: Array.isArray(page.rows) ? (page.rows as Row[]) : [], total: num(page.total) };
};

// The running (or interrupted) job's live rows a page at a time, up to the count the first page
// reports: the rows the job adds meanwhile are not part of the export, as they would not be in a
// list read at the same moment.
export async function livePages(projectId: string, take: Take): Promise<void> {
  let upTo: number | undefined;
  await eachPage(
    async (offset, limit) => {
      const page = pageOf(await invoke("get_live_crawl_page", { projectId, offset, limit }));
      upTo ??= page.total;
      return { rows: page.rows.slice(0, Math.max(0, upTo - offset)), total: upTo };
    },
    take,
  );
}

// The crawl on screen a page at a time: the live job's rows, else the stored crawl's in crawl order.
export function crawlPagesOnScreen(projectId: string, live: boolean, crawlId: number) {
  return async (take: Take): Promise<void> => {
    if (live) return livePages(projectId, take);
    if (crawlId === 0) return;
    let going = true;
    await readCrawlPages(
      crawlId,
      async (rows, total) => {
        going = await take(rows, total);
        return going;
      },
      () => going,
    );
  };
}

// The rows of the current table with nothing left out by paging, a page at a time: a stored
// crawl's every page of the table's tab, issue filter, search, sort and segment, then the filters
// the page applies itself (focus and saved segments); a live crawl's rows through the same
// filters as its page. The total handed on is the source's, before those filters.
export function currentTablePages(projectId: string, crawlId: number, state: TableState, filter: VisibleFilter) {
  return async (take: Take): Promise<void> => {
    const filtered: Take = (rows, total) => take(visibleRows(rows, filter), total);
    if (filter.crawling) return livePages(projectId, filtered);
    const base = pageRequest(crawlId, state);
    await eachPage(async (offset, limit) => pageOf(await invoke("load_crawl_page", { ...base, offset, limit })), filtered);
  };
}
