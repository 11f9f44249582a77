import { useEffect, useState } from "react";
import { forceLayout, type GraphPage, type Point } from "./graph";

// Positions of the force layout for the given pages, computed in a worker; null until they
// arrive. Without workers (the unit-test DOM) it is computed in place.
export function useForceLayout(pages: readonly GraphPage[], active: boolean): Point[] | null {
  const [result, setResult] = useState<{ pages: readonly GraphPage[]; points: Point[] } | null>(null);
  useEffect(() => {
    if (!active) return;
    if (typeof Worker === "undefined") {
      setResult({ pages, points: forceLayout(pages) });
      return;
    }
    const worker = new Worker(new URL("./forceWorker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (event: MessageEvent<{ points: Point[] }>) => setResult({ pages, points: event.data.points });
    worker.postMessage({ id: 0, pages });
    return () => worker.terminate();
  }, [pages, active]);
  return active && result && result.pages === pages ? result.points : null;
}
