// The JSON text JSON.stringify makes of a command's arguments, written a slice at a time with the
// page's thread given back between slices: the analysis hands the core findings whose URL lists
// are tens of megabytes on a large crawl, and one JSON.stringify of them, then fetch()'s own
// encoding and copy of the string body, were tasks of over a second at a million rows. A large
// text is answered as a Blob, which fetch() sends as it is; a small one as the string.
import { SLICE_MS, nextTask } from "../kit/tasks";

const SMALL_CHARS = 256 * 1024;

const omitted = (v: unknown) => v === undefined || typeof v === "function" || typeof v === "symbol";
// Written whole by JSON.stringify itself: anything but a plain array or object (a Date and any
// other value with toJSON included).
const whole = (v: unknown) => v === null || typeof v !== "object" || typeof (v as { toJSON?: unknown }).toJSON === "function";

export async function encodeJson(value: unknown): Promise<string | Blob> {
  const parts: Blob[] = [];
  let batch: string[] = [];
  let chars = 0;
  let written = 0;
  let since = performance.now();
  const emit = (text: string) => {
    batch.push(text);
    chars += text.length;
  };
  const pause = async () => {
    written += 1;
    if ((written & 1023) !== 0 || performance.now() - since <= SLICE_MS) return;
    // One string a part: a Blob of the slice's hundred thousand small texts took 50 ms to make.
    parts.push(new Blob([batch.join("")]));
    batch = [];
    await nextTask();
    since = performance.now();
  };
  const write = async (v: unknown): Promise<void> => {
    if (whole(v)) {
      emit(JSON.stringify(v) ?? "null");
    } else if (Array.isArray(v)) {
      emit("[");
      for (let i = 0; i < v.length; i += 1) {
        if (i > 0) emit(",");
        const item: unknown = v[i];
        if (omitted(item)) emit("null");
        else if (whole(item)) emit(JSON.stringify(item));
        else await write(item);
        await pause();
      }
      emit("]");
    } else {
      emit("{");
      let first = true;
      for (const [key, item] of Object.entries(v as Record<string, unknown>)) {
        if (omitted(item)) continue;
        emit(first ? `${JSON.stringify(key)}:` : `,${JSON.stringify(key)}:`);
        first = false;
        await write(item);
        await pause();
      }
      emit("}");
    }
  };
  await write(value);
  if (parts.length === 0 && chars <= SMALL_CHARS) return batch.join("");
  parts.push(new Blob([batch.join("")]));
  return new Blob(parts, { type: "application/json" });
}
