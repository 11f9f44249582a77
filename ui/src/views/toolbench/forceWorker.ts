// Runs the force layout off the interface's thread: 500 nodes take 45 rounds of all pairs.
import { forceLayout, type GraphPage } from "./graph";

self.onmessage = (event: MessageEvent<{ id: number; pages: GraphPage[] }>) => {
  const { id, pages } = event.data;
  self.postMessage({ id, points: forceLayout(pages) });
};
