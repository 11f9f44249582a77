// Builds the strategy snapshot of a large crawl away from the page, from the pages the page sends
// as it reads the crawl, so a large crawl never freezes the view.
import { snapshotCollector, type CollectorMessage } from "./snapshotCollector";

const collect = snapshotCollector((answer) => self.postMessage(answer));

self.onmessage = (event: MessageEvent<CollectorMessage>) => collect(event.data);
