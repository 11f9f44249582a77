// The complete rows of the crawl on screen, and every row of the current table paged from the
// core, for the views that need more than the page the table shows.
import { invoke } from "../../core/commands";
import { loadCrawl } from "../../data/requestCache";
import { MAX_PAGE_SIZE, num, pageRequest, visibleRows, type Row, type TableState, type VisibleFilter } from "./results";

export async function storedRows(crawlId: number): Promise<Row[]> {
  // The core answers a stored crawl as the list of its rows.
  const rows: unknown = await loadCrawl(crawlId);
  return Array.isArray(rows) ? (rows as Row[]) : [];
}

// The running (or interrupted) job's live rows, else every row of the selected stored crawl.
export async function crawlRowsOnScreen(projectId: string, live: boolean, crawlId: number): Promise<Row[]> {
  if (live) {
    const rows: unknown = await invoke("get_live_crawl_rows", { projectId });
    return Array.isArray(rows) ? (rows as Row[]) : [];
  }
  return crawlId === 0 ? [] : storedRows(crawlId);
}

export type PageLoader = (offset: number, limit: number) => Promise<{ rows: readonly Row[]; total: number }>;

// Every page of one request, in order, until the total the core counts. Steps by the page size,
// not by the rows answered: a stored row that does not read is left out of its page while the
// total still counts it.
export async function allPages(load: PageLoader, limit = MAX_PAGE_SIZE): Promise<Row[]> {
  const rows: Row[] = [];
  for (let offset = 0; ; offset += limit) {
    const page = await load(offset, limit);
    rows.push(...page.rows);
    if (offset + limit >= page.total) return rows;
  }
}

// The rows of the current table with nothing left out by paging: a stored crawl's every page of
// the table's tab, issue filter, search, sort and segment, then the filters the page applies
// itself (focus and saved segments); a live crawl's rows through the same filters as its page.
export async function currentTableRows(
  projectId: string,
  crawlId: number,
  state: TableState,
  filter: VisibleFilter,
): Promise<Row[]> {
  if (filter.crawling) return visibleRows(await crawlRowsOnScreen(projectId, true, crawlId), filter);
  const base = pageRequest(crawlId, state);
  const rows = await allPages(async (offset, limit) => {
    const page = (await invoke("load_crawl_page", { ...base, offset, limit })) as Row;
    return { rows: Array.isArray(page.rows) ? (page.rows as Row[]) : [], total: num(page.total) };
  });
  return visibleRows(rows, filter);
}
