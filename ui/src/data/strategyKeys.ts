// Local-storage keys of the research views and the site strategy.

// The last SERP-overlap run: one {keyword, intent, urls} per keyword, in input order.
export const SERP_CLUSTERS_KEY = "quillfen-serp-clusters";
// The last ten SERP searches with their page analyses.
export const SERP_HISTORY_KEY = "velmora-serp-history";
