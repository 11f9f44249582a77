// The core's command table as a listing: each command's name, mode and argument keys with the
// kind of reader the handler uses for each. Read from the table's source so that the
// interface's typed map is checked against what the core really decodes.
//
//   node scripts/command-listing.mjs [../src/lib/shell/command_table.cpp]   # prints JSON
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const KINDS = {
  text: "text",
  signed_integer: "integer",
  unsigned_integer: "count",
  boolean: "boolean",
  optional_text: "optionalText",
  record: "record",
  list: "list",
  value: "json",
  optional_record: "optionalRecord",
};
// Argument readers shared by several handlers, with the keys they read.
const HELPERS = {
  crawl_options_arg: [["options", "optionalRecord"]],
  site_access_arg: [
    ["allowedLocalOrigin", "optionalText"],
    ["userAgent", "optionalText"],
  ],
};

export function commandListing(source) {
  const entry = /\{"([a-z0-9_]+)", M::(Sync|Async)/g;
  const starts = [...source.matchAll(entry)];
  const listing = {};
  starts.forEach((match, i) => {
    const end = i + 1 < starts.length ? starts[i + 1].index : source.length;
    const body = source.slice(match.index + match[0].length, end);
    const args = {};
    for (const [, reader, key] of body.matchAll(/\bc\.([a-z_]+)(?:<[^>]*>)?\("([A-Za-z0-9_]+)"/g)) {
      if (!(key in args)) args[key] = KINDS[reader] ?? reader;
    }
    for (const [helper, keys] of Object.entries(HELPERS)) {
      if (body.includes(`${helper}(c)`)) for (const [key, kind] of keys) args[key] ??= kind;
    }
    listing[match[1]] = { mode: match[2].toLowerCase(), args };
  });
  return listing;
}

export function readCommandListing(path) {
  return commandListing(readFileSync(path, "utf8"));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const path = process.argv[2] ?? new URL("../../src/lib/shell/command_table.cpp", import.meta.url).pathname;
  console.log(JSON.stringify(readCommandListing(path), null, 2));
}
