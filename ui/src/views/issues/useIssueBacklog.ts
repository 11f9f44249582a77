// Loading the backlog's evidence for a project: the newest stored crawl with its stored groups
// (or the running crawl's live rows), the crawl before it as the baseline, and the rows reduced
// to what the backlog reads. Rows come a page at a time and are marked as they arrive, so a
// crawl of 100,000 rows never sits in the page whole and no single task parses all of it; the
// stored groups show as soon as the crawl list is in, the row-derived figures once the rows are.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, messageOf, type JsonRecord } from "../../core/commands";
import { cachedRequest, listCrawlViews } from "../../data/requestCache";
import { showNotice } from "../../frame/notices";
import { markRow, readIssueGroup, readIssueRow, type IssueGroup, type IssueRow, type MarkedRow } from "./issueEngine";
import { retestUrls, type RetestResult } from "./retest";

// 250 rows of about 1.6 KB each: one page's answer parses in a short task even on a loaded machine.
const PAGE = 250;
const LIVE_STATES = new Set(["running", "paused", "interrupted"]);

type PageSource = (offset: number) => Promise<{ rows: unknown[]; total: number }>;

function pageOf(answer: unknown): { rows: unknown[]; total: number } {
  const page = (answer ?? {}) as JsonRecord;
  return { rows: Array.isArray(page.rows) ? page.rows : [], total: typeof page.total === "number" ? page.total : 0 };
}

// Walks the pages up to the total the first page names (a running crawl keeps growing: the
// backlog is of the rows there were when it opened). A page with no rows ends the walk.
async function markPages(source: PageSource, first?: { rows: unknown[]; total: number }): Promise<MarkedRow[]> {
  const marked: MarkedRow[] = [];
  const shared = new Map<string, string>();
  let page = first ?? (await source(0));
  const total = page.total;
  let offset = 0;
  for (;;) {
    for (const row of page.rows) marked.push(markRow(readIssueRow(row), shared));
    offset += PAGE;
    if (page.rows.length === 0 || offset >= total) return marked;
    page = await source(offset);
  }
}

const storedPages = (crawlId: number): PageSource => async (offset) =>
  pageOf(
    await invoke("load_crawl_page", {
      crawlId,
      tab: "Internal",
      issueFilter: "all",
      query: "",
      sort: "",
      direction: "asc",
      segment: "all",
      offset,
      limit: PAGE,
    }),
  );

const livePages = (projectId: string): PageSource => async (offset) =>
  pageOf(await invoke("get_live_crawl_page", { projectId, offset, limit: PAGE }));

// A stored crawl's marks are kept like its rows: a stored crawl changes only through a retest,
// which loads them again with force.
export function crawlMarks(crawlId: number, force = false): Promise<MarkedRow[]> {
  return cachedRequest(`local:crawl:${crawlId}:issue-marks`, () => markPages(storedPages(crawlId)), undefined, force);
}

interface CrawlSummary {
  id: number;
  urlCount: number;
}

// The crawl list without facet positions or URL lists: a few kilobytes whatever the crawl's size.
async function listedCrawls(projectId: string, force = false): Promise<CrawlSummary[]> {
  const answer: unknown = await listCrawlViews(projectId, force);
  if (!Array.isArray(answer)) return [];
  return answer.map((item) => {
    const c = (item ?? {}) as JsonRecord;
    return { id: typeof c.id === "number" ? c.id : 0, urlCount: typeof c.urlCount === "number" ? c.urlCount : 0 };
  });
}

// A stored crawl's groups come without their URL lists (`count` says how many there are); the
// lists are read when a retest or an export needs them.
async function storedGroups(projectId: string, crawlId: number): Promise<IssueGroup[]> {
  const answer: unknown = await invoke("list_issue_groups", { projectId, crawlId });
  return Array.isArray(answer) ? answer.map(readIssueGroup) : [];
}

export interface BacklogData {
  rows: MarkedRow[] | null; // null while the rows are still being read
  baseline: MarkedRow[] | null;
  rowCount: number;
  liveState: string | null;
  crawlId: number;
  stored: IssueGroup[];
}

const EMPTY: BacklogData = { rows: [], baseline: [], rowCount: 0, liveState: null, crawlId: 0, stored: [] };

export interface RetestRun {
  group: IssueGroup;
  results: RetestResult[];
  checked: number;
  total: number;
  notFixedGlobally: boolean;
  running: boolean;
}

export function useIssueBacklog(projectId: string | null) {
  const [data, setData] = useState<BacklogData>(EMPTY);
  const [loading, setLoading] = useState(true);
  const [retest, setRetest] = useState<RetestRun | null>(null);
  const generation = useRef(0);
  const alive = useRef(true);
  const dataRef = useRef(data);
  dataRef.current = data;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      generation.current += 1;
    };
  }, []);

  const load = useCallback(async (project: string | null) => {
    const mine = ++generation.current;
    const current = () => alive.current && generation.current === mine;
    setLoading(true);
    if (!project) {
      setData(EMPTY);
      setLoading(false);
      return;
    }
    try {
      const [crawls, job] = await Promise.all([listedCrawls(project), invoke("get_crawl_job", { projectId: project })]);
      const state = typeof job?.state === "string" ? job.state : "";
      const jobUrls = typeof job?.urlCount === "number" ? job.urlCount : 0;
      let firstLive: { rows: unknown[]; total: number } | null = null;
      if (LIVE_STATES.has(state) && jobUrls > 0) {
        firstLive = await livePages(project)(0);
      }
      const newest = crawls[0];
      const previous = crawls[1];
      const live = firstLive !== null && firstLive.total > 0;
      const stored = !live && newest ? await storedGroups(project, newest.id) : [];
      if (!current()) return;
      let rows: Promise<MarkedRow[]>;
      let baseline: Promise<MarkedRow[]>;
      let next: BacklogData;
      if (live && firstLive) {
        rows = markPages(livePages(project), firstLive);
        baseline = newest ? crawlMarks(newest.id) : Promise.resolve([]);
        next = { rows: null, baseline: null, rowCount: firstLive.total, liveState: state, crawlId: 0, stored: [] };
      } else {
        rows = newest ? crawlMarks(newest.id) : Promise.resolve([]);
        baseline = previous ? crawlMarks(previous.id) : Promise.resolve([]);
        next = {
          rows: null,
          baseline: null,
          rowCount: newest?.urlCount ?? 0,
          liveState: null,
          crawlId: newest?.id ?? 0,
          stored,
        };
      }
      setData(next);
      // Stored groups need no rows to be shown; derived ones do.
      if (next.stored.length > 0 || next.rowCount === 0) setLoading(false);
      const [rowMarks, baselineMarks] = await Promise.all([rows, baseline]);
      if (!current()) return;
      setData((d) => ({ ...d, rows: rowMarks, baseline: baselineMarks }));
    } catch (reason) {
      // Rows that could not be read stay unread ("…"), never a figure made from nothing.
      if (current()) showNotice(messageOf(reason), "error");
    } finally {
      if (current()) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load(projectId);
  }, [load, projectId]);

  // The newest crawl's groups as the core lists them now (after an ignore or a retest).
  const refreshStored = useCallback(async (project: string) => {
    const crawls = await listedCrawls(project, true);
    const newest = crawls[0];
    const stored = newest ? await storedGroups(project, newest.id) : [];
    if (alive.current) setData((d) => ({ ...d, stored }));
    return crawls;
  }, []);

  // The group with its URL list, read from the core when the group came without it.
  const withUrls = useCallback(
    async (group: IssueGroup, crawlId = dataRef.current.crawlId): Promise<IssueGroup> => {
      if (!projectId || crawlId === 0 || group.urls.length >= group.count) return group;
      const urls: unknown = await invoke("load_issue_group_urls", { projectId, crawlId, issueId: group.id });
      return { ...group, urls: Array.isArray(urls) ? urls.filter((u): u is string => typeof u === "string") : [] };
    },
    [projectId],
  );

  const setIgnored = useCallback(
    async (group: IssueGroup) => {
      if (!projectId) return;
      const ignored = group.status !== "ignored";
      try {
        await invoke("set_issue_ignored", { projectId, issueId: group.id, ignored });
        await refreshStored(projectId);
        showNotice(ignored ? "Issue ignored and removed from the dashboard." : "Issue restored to the active backlog.", "success");
      } catch (reason) {
        if (alive.current) showNotice(messageOf(reason), "error");
      }
    },
    [projectId, refreshStored],
  );

  const runRetest = useCallback(
    async (chosen: IssueGroup) => {
      if (!projectId) return;
      let group = chosen;
      let crawlId = dataRef.current.crawlId;
      try {
        const crawls = await listedCrawls(projectId, true);
        const first = crawls[0];
        if (first && first.id !== crawlId) {
          crawlId = first.id;
          const [stored, marks] = await Promise.all([storedGroups(projectId, first.id), crawlMarks(first.id, true)]);
          if (!alive.current) return;
          setData((d) => ({ ...d, crawlId: first.id, stored, rows: marks, rowCount: first.urlCount, liveState: null }));
          const same = stored.find((g) => g.id === chosen.id);
          if (!same) {
            showNotice("This issue is not present in the latest crawl.", "success");
            return;
          }
          group = same;
        }
        if (crawlId !== 0) group = await withUrls(group, crawlId);
      } catch (reason) {
        showNotice(`Could not refresh the latest crawl before retest: ${messageOf(reason)}`, "error");
        return;
      }
      if (crawlId === 0) {
        showNotice("No stored crawl is available for retest.", "error");
        return;
      }
      if (!alive.current) return;
      setRetest({ group, results: [], checked: 0, total: group.urls.length, notFixedGlobally: false, running: true });
      const replaceRow = (fresh: IssueRow) =>
        setData((d) => (d.rows ? { ...d, rows: d.rows.map((r) => (r.url === fresh.url ? markRow(fresh) : r)) } : d));
      const notFixed = await retestUrls(group, {
        check: (url) => invoke("retest_crawl_url", { projectId, crawlId, url }),
        alive: () => alive.current,
        onResult: (result, fresh, checked) => {
          if (!alive.current) return;
          if (fresh) replaceRow({ ...fresh, url: result.url });
          setRetest((run) => (run ? { ...run, results: [...run.results, result], checked } : run));
        },
      });
      if (!alive.current) return;
      if (notFixed) setRetest((run) => (run ? { ...run, notFixedGlobally: true } : run));
      try {
        await invoke("finalize_crawl_retest", { projectId, crawlId });
        const crawls = await refreshStored(projectId);
        const newest = crawls[0];
        const marks = newest ? await crawlMarks(newest.id, true) : [];
        if (alive.current) setData((d) => ({ ...d, rows: marks }));
      } catch (reason) {
        if (alive.current) showNotice(`Retest finished, but issue summaries could not be refreshed: ${messageOf(reason)}`, "error");
      } finally {
        if (alive.current) setRetest((run) => (run ? { ...run, running: false } : run));
      }
    },
    [projectId, refreshStored, withUrls],
  );

  return { data, loading, load, setIgnored, retest, runRetest, withUrls, closeRetest: () => setRetest(null) };
}
