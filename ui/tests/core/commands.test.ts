// @vitest-environment node
import { describe, expect, it } from "vitest";
import { fileURLToPath } from "node:url";
import { COMMANDS } from "../../src/core/commands";
// @ts-expect-error: a plain script of the build, without type declarations
import { commandListing, readCommandListing } from "../../scripts/command-listing.mjs";

type Listing = Record<string, { mode: string; args: Record<string, string> }>;
const table = fileURLToPath(new URL("../../../src/lib/shell/command_table.cpp", import.meta.url));

describe("the typed command map", () => {
  it("lists exactly the core's commands, in order, with their modes, argument keys and kinds", () => {
    const listing = readCommandListing(table) as Listing;
    const ours = Object.fromEntries(
      Object.entries(COMMANDS).map(([name, spec]) => [name, { mode: spec.mode, args: { ...spec.args } }]),
    );
    expect(Object.keys(ours)).toEqual(Object.keys(listing));
    expect(ours).toEqual(listing);
  });

  it("reads argument keys, shared readers and modes from the table's source", () => {
    const source = `
      {"first", M::Sync, [](Call& c) -> Outcome {
         TRY(auto a, c.text("projectId"));
         TRY(auto b, c.list<analysis::CrawlRow>("rows", reader));
         TRY(auto again, c.text("projectId"));
      }},
      {"second", M::Async, [](Call& c) -> Outcome {
         TRY(auto options, crawl_options_arg(c));
         TRY(auto n, c.unsigned_integer("limit"));
      }},`;
    expect(commandListing(source)).toEqual({
      first: { mode: "sync", args: { projectId: "text", rows: "list" } },
      second: { mode: "async", args: { limit: "count", options: "optionalRecord" } },
    });
  });
});
