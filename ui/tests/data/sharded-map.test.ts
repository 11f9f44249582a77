import { describe, expect, it } from "vitest";
import { ShardedMap } from "../../src/data/shardedMap";

describe("sharded map", () => {
  it("answers like a Map over many keys, counting each key once", () => {
    const keys = Array.from({ length: 3000 }, (_, i) => `https://site.test/${i % 5 === 0 ? "blog/" : ""}page-${i}${i % 3 === 0 ? "/" : ""}`);
    const map = new ShardedMap<number>();
    keys.forEach((key, i) => {
      map.set(key, i);
    });
    // Setting a key again replaces its value and leaves the count.
    keys.slice(0, 100).forEach((key) => {
      map.set(key, -1);
    });
    expect(map.size).toBe(3000);
    expect(keys.map((key) => map.get(key))).toEqual(keys.map((_, i) => (i < 100 ? -1 : i)));
    expect(keys.every((key) => map.has(key))).toBe(true);
    for (const absent of ["", "https://site.test/page-3000", "https://site.test/page-1/"]) {
      expect([map.get(absent), map.has(absent)]).toEqual([undefined, false]);
    }
  });
});
