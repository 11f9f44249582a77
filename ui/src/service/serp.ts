// Live search results through the web service, which asks the search-results provider the user
// configured. Without one the service refuses: the caller learns that a provider is needed
// and nothing is recorded.
import { ApiError, apiRequest } from "./api";

export interface OrganicResult {
  link?: unknown;
  position?: unknown;
}

export interface SerpAnswer {
  organic?: unknown;
}

export const PROVIDER_NEEDED_TEXT =
  "Rank positions need a search-results provider. Set one up in Settings → Integrations, then check again.";

export class SearchProviderNeeded extends Error {
  constructor(message: string) {
    super(message);
    this.name = "SearchProviderNeeded";
  }
}

// 409 is the service's answer for a provider that is not configured (its message names the
// setting); 404 is a service without the search route at all. Both mean the same to the user,
// and neither is worth a notice on every background pass, so they stay silent here.
export async function searchResults(keyword: string, country: string, language: string): Promise<SerpAnswer> {
  const query = [
    `q=${encodeURIComponent(keyword)}`,
    `country=${encodeURIComponent(country)}`,
    `language=${encodeURIComponent(language)}`,
    "device=desktop",
  ].join("&");
  try {
    return (await apiRequest<SerpAnswer>(`/serp/search?${query}`, { silentStatuses: [404, 409] })) ?? {};
  } catch (reason) {
    if (reason instanceof ApiError && (reason.status === 409 || reason.status === 404)) {
      throw new SearchProviderNeeded(PROVIDER_NEEDED_TEXT);
    }
    throw reason;
  }
}
