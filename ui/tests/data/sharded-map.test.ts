import { describe, expect, it } from "vitest";
import { ShardedMap, ShardedSet } from "../../src/data/shardedMap";

describe("sharded map and set", () => {
  it("answer like a Map and a Set over many keys, counting each key once", () => {
    const keys = Array.from({ length: 3000 }, (_, i) => `https://site.test/${i % 5 === 0 ? "blog/" : ""}page-${i}${i % 3 === 0 ? "/" : ""}`);
    const map = new ShardedMap<number>();
    const set = new ShardedSet();
    keys.forEach((key, i) => {
      map.set(key, i);
      set.add(key);
    });
    // Setting a key again replaces its value and leaves the count.
    keys.slice(0, 100).forEach((key) => {
      map.set(key, -1);
      set.add(key);
    });
    expect([map.size, set.size]).toEqual([3000, 3000]);
    expect(keys.map((key) => map.get(key))).toEqual(keys.map((_, i) => (i < 100 ? -1 : i)));
    expect(keys.every((key) => set.has(key) && map.has(key))).toBe(true);
    for (const absent of ["", "https://site.test/page-3000", "https://site.test/page-1/"]) {
      expect([map.get(absent), map.has(absent), set.has(absent)]).toEqual([undefined, false, false]);
    }
  });
});
