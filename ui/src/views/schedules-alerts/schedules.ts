// The Schedules & Alerts form's choices and how a schedule reads in the list.

export const WORKFLOWS = [
  { value: "crawl", label: "Crawl reminder" },
  { value: "report", label: "Generate report review" },
  { value: "performance-review", label: "GSC/GA4 performance review" },
  { value: "content-refresh", label: "Content refresh review" },
  { value: "publishing-review", label: "Publishing review" },
];

export const CADENCES = [
  { value: "daily", label: "Daily" },
  { value: "weekly", label: "Weekly" },
  { value: "monthly", label: "Monthly" },
  { value: "7-days", label: "7-day check" },
  { value: "30-days", label: "30-day check" },
  { value: "90-days", label: "90-day check" },
];

export const CRAWL_SIZES = [
  { value: "100", label: "100 URLs" },
  { value: "500", label: "500 URLs" },
  { value: "1000", label: "1,000 URLs" },
  { value: "5000", label: "5,000 URLs" },
  { value: "0", label: "Unlimited" },
];

export const RENDER_MODES = [
  { value: "static", label: "Static HTML" },
  { value: "javascript", label: "JavaScript", description: "Requires the renderer service" },
];

export interface ScheduleForm {
  name: string;
  workflow: string;
  cadence: string;
  size: string;
  rendering: string;
}

export const INITIAL_FORM: ScheduleForm = { name: "SEO performance review", workflow: "performance-review", cadence: "30-days", size: "500", rendering: "static" };

type Record_ = Record<string, unknown>;
const isRecord = (value: unknown): value is Record_ => value !== null && typeof value === "object" && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === "string" ? value : value === undefined || value === null ? "" : String(value));

// Only a crawl carries a size and a rendering mode; every other workflow sends an empty config,
// whatever was chosen before switching.
export function scheduleBody(form: ScheduleForm, projectId: string) {
  return {
    projectId: Number(projectId),
    name: form.name,
    cadence: form.cadence,
    action: form.workflow,
    config: form.workflow === "crawl" ? { limit: Number(form.size), renderMode: form.rendering } : {},
  };
}

export function localTime(value: unknown): string {
  const t = Date.parse(text(value));
  return Number.isFinite(t) ? new Date(t).toLocaleString() : text(value);
}

// "{action} · {cadence} · next {time}", and for a crawl its size and rendering mode.
export function scheduleLine(schedule: Record_): string {
  const line = `${text(schedule.action)} · ${text(schedule.cadence)} · next ${localTime(schedule.nextRun)}`;
  if (schedule.action !== "crawl") return line;
  const config = isRecord(schedule.config) ? schedule.config : {};
  const limit = config.limit;
  const size = limit === 0 ? "unlimited" : `${typeof limit === "number" && limit > 0 ? limit : 500} URLs`;
  return `${line} · ${size} · ${text(config.renderMode) || "static"}`;
}
