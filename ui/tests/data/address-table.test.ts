import { describe, expect, it } from "vitest";
import { AddressTable } from "../../src/data/addressTable";

describe("address table", () => {
  it("numbers each address once in arrival order and gives back its text and tag across blocks", () => {
    // Past several blocks of 1,024 and several doublings of the index; "" and a repeat of every
    // seventh address among them.
    const addresses = ["", ...Array.from({ length: 5000 }, (_, i) => `https://site.test/${i % 3 ? "blog/" : ""}p${i}?q=${"x".repeat(i % 11)}`)];
    const table = new AddressTable();
    const numbers = addresses.map((address, i) => {
      const n = table.add(address);
      table.setTag(n, i * 2);
      if (i % 7 === 0) expect(table.add(address)).toBe(n);
      return n;
    });
    expect(numbers).toEqual(addresses.map((_, i) => i));
    expect(table.size).toBe(addresses.length);
    expect(addresses.every((address, n) => table.at(n) === address && table.find(address) === n && table.tag(n) === n * 2)).toBe(true);
    for (const absent of ["https://site.test/p1", "https://site.test/blog/p1?q=", "https://site.test/"]) expect(table.find(absent)).toBe(-1);
    // Every address's characters, where they are kept, in number order.
    const texts: string[] = [];
    table.forEachText((text, start, end, n) => {
      expect(n).toBe(texts.length);
      texts.push(text.slice(start, end));
    });
    expect(texts).toEqual(addresses);
  });
});
