// Builds the strategy snapshot of a large crawl away from the page, from the pages the page sends
// as it reads the crawl, so a large crawl never freezes the view.
import { snapshotCollector, type CollectorMessage } from "./snapshotCollector";

const collect = snapshotCollector();

self.onmessage = (event: MessageEvent<CollectorMessage>) => {
  const answer = collect(event.data);
  if (answer) self.postMessage(answer);
};
