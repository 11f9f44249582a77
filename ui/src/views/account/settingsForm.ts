// The crawler defaults of the account settings: the form holds numbers as text while editing,
// and the save overlays the edited members on the whole object as loaded.

export type SettingsObject = Record<string, unknown>;

export interface SettingsForm {
  userAgent: string;
  timeout: string;
  maxUrls: string;
  respectRobots: boolean;
  includeRegex: string;
  excludeRegex: string;
  maxDepth: string;
  removeQuery: boolean;
  customHeaders: string;
}

const text = (value: unknown, fallback: string) => (typeof value === "string" ? value : fallback);
const numberText = (value: unknown, fallback: number) =>
  typeof value === "number" && Number.isFinite(value) ? String(value) : String(fallback);
const flag = (value: unknown, fallback: boolean) => (typeof value === "boolean" ? value : fallback);

export function formFromSettings(settings: SettingsObject): SettingsForm {
  return {
    userAgent: text(settings.userAgent, "Larkspan/0.1"),
    timeout: numberText(settings.timeout, 20),
    maxUrls: numberText(settings.maxUrls, 500),
    respectRobots: flag(settings.respectRobots, true),
    includeRegex: text(settings.includeRegex, ""),
    excludeRegex: text(settings.excludeRegex, ""),
    maxDepth: numberText(settings.maxDepth, 0),
    removeQuery: flag(settings.removeQuery, false),
    customHeaders: text(settings.customHeaders, ""),
  };
}

export function settingsFromForm(loaded: SettingsObject, form: SettingsForm): SettingsObject {
  const concurrency = typeof loaded.concurrency === "number" ? loaded.concurrency : 4;
  return {
    ...loaded,
    ...form,
    timeout: Number(form.timeout),
    maxUrls: Number(form.maxUrls),
    maxDepth: Number(form.maxDepth),
    concurrency,
  };
}

export function percentOf(part: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, (part / total) * 100));
}

export interface SystemUsage {
  processCpuPercent: number;
  logicalCpuCount: number;
  processMemoryBytes: number;
  systemMemoryUsedBytes: number;
  systemMemoryTotalBytes: number;
  localDatabaseBytes: number;
  appDataBytes: number;
  diskAvailableBytes: number;
  diskTotalBytes: number;
}

// A snapshot with every figure a finite number (0 where the core sent none).
export function usageOf(record: unknown): SystemUsage {
  const r = (typeof record === "object" && record !== null ? record : {}) as Record<string, unknown>;
  const n = (key: keyof SystemUsage) => {
    const value = r[key];
    return typeof value === "number" && Number.isFinite(value) ? value : 0;
  };
  return {
    processCpuPercent: n("processCpuPercent"),
    logicalCpuCount: n("logicalCpuCount"),
    processMemoryBytes: n("processMemoryBytes"),
    systemMemoryUsedBytes: n("systemMemoryUsedBytes"),
    systemMemoryTotalBytes: n("systemMemoryTotalBytes"),
    localDatabaseBytes: n("localDatabaseBytes"),
    appDataBytes: n("appDataBytes"),
    diskAvailableBytes: n("diskAvailableBytes"),
    diskTotalBytes: n("diskTotalBytes"),
  };
}
