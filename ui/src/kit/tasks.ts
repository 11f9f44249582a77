// Work over a large crawl's rows done in slices, so that the page's thread answers between
// them: a loop over a million rows in one task holds the window for a second or more.

// Resumes in a task of its own. A message is used rather than a timer, which the browser may
// hold back for a second or more in a window it does not show.
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// How long one slice may run before the thread is given back.
export const SLICE_MS = 25;

// Each item through `each`, in order, the thread given back whenever a slice has run SLICE_MS
// (the clock is read every 256 items, a slice costing far less than one reading each).
export async function forEachInSlices<T>(items: readonly T[], each: (item: T, index: number) => void): Promise<void> {
  let since = performance.now();
  for (let i = 0; i < items.length; i += 1) {
    each(items[i] as T, i);
    if ((i & 255) === 255 && performance.now() - since > SLICE_MS) {
      await nextTask();
      since = performance.now();
    }
  }
}

// `items.map(map)`, in slices.
export async function mapInSlices<T, U>(items: readonly T[], map: (item: T, index: number) => U): Promise<U[]> {
  const out: U[] = [];
  await forEachInSlices(items, (item, i) => {
    out.push(map(item, i));
  });
  return out;
}
