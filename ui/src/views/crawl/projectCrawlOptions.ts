// The options a crawl of the project gets when nobody changed the Site Crawl form: the account
// settings, the project's extraction schemas, static rendering and the local site the person
// allowed. Crawls started elsewhere (the setup wizard) use them, so that Site Crawl's later
// crawls compare with theirs page by page.
import type { JsonRecord } from "../../core/commands";
import { readText, crawlLocalSiteKey } from "../../data/storage";
import { localOriginOf } from "../../kit";
import { apiRequest } from "../../service/api";
import { buildCrawlOptions, formOptionsFromSettings, headerTextFromSettings, type ExtractionSchema } from "./crawlOptions";

export async function projectCrawlOptions(projectId: string, startUrl: string, anyHost = false): Promise<JsonRecord> {
  const [settings, schemas] = await Promise.all([
    apiRequest<JsonRecord>("/settings"),
    apiRequest<ExtractionSchema[]>(`/extraction-schemas?projectId=${encodeURIComponent(projectId)}`),
  ]);
  const options = buildCrawlOptions(
    formOptionsFromSettings(settings),
    headerTextFromSettings(settings),
    "static",
    Array.isArray(schemas) ? schemas : [],
  );
  const origin = localOriginOf(startUrl, anyHost);
  if (origin !== null && readText(crawlLocalSiteKey(projectId)) === origin) options.allowedLocalOrigin = origin;
  return options;
}
