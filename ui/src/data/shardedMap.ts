// Maps and sets that hold a key for each row of a crawl (a million and more). One Map grows by
// moving every entry into a table twice the size at once: past half a million entries that is a
// single task of 100 ms and more, and each doubling costs twice the one before. Spread over many
// small maps, a doubling moves a few thousand entries whatever the crawl's size.
const SHARDS = 256;

// FNV-1a of the key's length and its last 24 UTF-16 units, folded to a shard: the addresses of
// one site share their start and differ towards the end, and hashing every unit of every key
// made a lookup two and a half times as long as the map's own.
const HASHED_UNITS = 24;
function shardOf(key: string): number {
  let hash = 2166136261 ^ key.length;
  for (let i = Math.max(0, key.length - HASHED_UNITS); i < key.length; i += 1) {
    hash ^= key.charCodeAt(i);
    hash = Math.imul(hash, 16777619);
  }
  return (hash ^ (hash >>> 16)) & (SHARDS - 1);
}

export class ShardedMap<V> {
  private readonly shards: Map<string, V>[] = Array.from({ length: SHARDS }, () => new Map<string, V>());
  private count = 0;

  get size(): number {
    return this.count;
  }

  get(key: string): V | undefined {
    return this.shards[shardOf(key)]!.get(key);
  }

  has(key: string): boolean {
    return this.shards[shardOf(key)]!.has(key);
  }

  set(key: string, value: V): this {
    const shard = this.shards[shardOf(key)]!;
    const before = shard.size;
    shard.set(key, value);
    this.count += shard.size - before;
    return this;
  }
}

export class ShardedSet {
  private readonly keys = new ShardedMap<true>();

  get size(): number {
    return this.keys.size;
  }

  has(key: string): boolean {
    return this.keys.has(key);
  }

  add(key: string): this {
    this.keys.set(key, true);
    return this;
  }
}
