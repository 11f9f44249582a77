// The distinct addresses of a crawl, each with a number (0, 1, … in the order they came) and a
// 32-bit tag, kept in a form the garbage collector sees as a few objects: their text joined in
// blocks of 1,024 addresses (one string each) with where each one ends in a typed array, and an
// open-addressing index of their hashes in typed arrays. A million addresses held as strings in
// maps and sets are millions of objects and entries for every collection to walk: on a
// million-row crawl the collector's pauses were most of a task of 300 ms and more.
const BLOCK_BITS = 10;
const BLOCK = 1 << BLOCK_BITS;

function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619);
  }
  return hash | 0;
}

function grown(array: Int32Array<ArrayBuffer>, length: number): Int32Array<ArrayBuffer> {
  const next = new Int32Array(length);
  next.set(array);
  return next;
}

export class AddressTable {
  private readonly blocks: string[] = [];
  private pending: string[] = [];
  // Per address: where its text ends in its block, its hash and its tag.
  private ends = new Int32Array(BLOCK);
  private hashes = new Int32Array(BLOCK);
  private tags = new Int32Array(BLOCK);
  // Address number + 1 at each slot, 0 where none; never more than half full.
  private slots = new Int32Array(2 * BLOCK);
  private count = 0;

  get size(): number {
    return this.count;
  }

  // The address numbered `n`.
  at(n: number): string {
    const block = n >> BLOCK_BITS;
    const first = block << BLOCK_BITS;
    if (block === this.blocks.length) return this.pending[n - first]!;
    return this.blocks[block]!.slice(n === first ? 0 : this.ends[n - 1]!, this.ends[n]!);
  }

  // Calls `each` with every address's block text and its place in it, in number order: a reader
  // of every address's characters (a hash) takes them where they are, making no string.
  forEachText(each: (text: string, start: number, end: number, n: number) => void): void {
    for (let n = 0; n < this.count; n += 1) {
      const block = n >> BLOCK_BITS;
      const first = block << BLOCK_BITS;
      if (block === this.blocks.length) {
        const address = this.pending[n - first]!;
        each(address, 0, address.length, n);
      } else {
        each(this.blocks[block]!, n === first ? 0 : this.ends[n - 1]!, this.ends[n]!, n);
      }
    }
  }

  // The number of `address`, or -1 when it is not held.
  find(address: string): number {
    const hash = fnv1a(address);
    const mask = this.slots.length - 1;
    for (let slot = hash & mask; ; slot = (slot + 1) & mask) {
      const held = this.slots[slot]!;
      if (held === 0) return -1;
      if (this.hashes[held - 1] === hash && this.at(held - 1) === address) return held - 1;
    }
  }

  // The number of `address`, which is added (with the tag 0) when it is not held yet.
  add(address: string): number {
    const hash = fnv1a(address);
    const mask = this.slots.length - 1;
    let slot = hash & mask;
    for (; ; slot = (slot + 1) & mask) {
      const held = this.slots[slot]!;
      if (held === 0) break;
      if (this.hashes[held - 1] === hash && this.at(held - 1) === address) return held - 1;
    }
    const n = this.count;
    if (n === this.ends.length) {
      this.ends = grown(this.ends, 2 * n);
      this.hashes = grown(this.hashes, 2 * n);
      this.tags = grown(this.tags, 2 * n);
    }
    const first = (n >> BLOCK_BITS) << BLOCK_BITS;
    this.ends[n] = (n === first ? 0 : this.ends[n - 1]!) + address.length;
    this.hashes[n] = hash;
    this.pending.push(address);
    if (this.pending.length === BLOCK) {
      this.blocks.push(this.pending.join(""));
      this.pending = [];
    }
    this.slots[slot] = n + 1;
    this.count = n + 1;
    if (2 * this.count > this.slots.length) this.rehash();
    return n;
  }

  tag(n: number): number {
    return this.tags[n]!;
  }

  setTag(n: number, value: number): void {
    this.tags[n] = value;
  }

  // Twice the slots; the kept hashes place every address again without reading its text.
  private rehash(): void {
    const slots = new Int32Array(2 * this.slots.length);
    const mask = slots.length - 1;
    for (let n = 0; n < this.count; n += 1) {
      let slot = this.hashes[n]! & mask;
      while (slots[slot] !== 0) slot = (slot + 1) & mask;
      slots[slot] = n + 1;
    }
    this.slots = slots;
  }
}
