import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearProjectLocalData } from "../../../src/data/storage";
import { clearRequestCache } from "../../../src/data/requestCache";
import { CrawlView } from "../../../src/views/crawl/CrawlView";
import { scriptedCore, serviceAnswers } from "./scriptedCore";

const QUESTION = "This site is on your own machine or network. Allow crawling it?";

const core = () =>
  scriptedCore({
    list_crawl_views: () => [],
    list_crawl_config_profiles: () => [],
    get_crawl_progress: () => null,
    get_crawl_job: () => null,
    // As the core answers: a local start URL is refused until the crawl allows its host and port.
    start_crawl_job: (args) => {
      if (!("allowedLocalOrigin" in (args.options as object))) {
        throw "Private, local and special-use destinations are not allowed. To crawl a site on your own machine or network, allow it in the crawl options.";
      }
      return "crawl-1";
    },
  });

async function openView(projectId = "p1") {
  render(<CrawlView projectId={projectId} />);
  const input = screen.getByRole("textbox", { name: "Start URL" }) as HTMLInputElement;
  // The project's address arrives from the service after the first render.
  await waitFor(() => expect(screen.getByRole("button", { name: "Start crawl" }).hasAttribute("disabled")).toBe(false));
  return input;
}

beforeEach(() => {
  localStorage.clear();
  vi.stubGlobal("fetch", vi.fn(serviceAnswers()));
});

afterEach(() => {
  cleanup();
  clearRequestCache();
  setTransport(undefined);
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe("Site Crawl start URL", () => {
  it("keeps the URL last typed for the project across visits, and forgets it with the project", async () => {
    core();
    let input = await openView();
    expect(input.value).toBe("https://site.test/");
    fireEvent.change(input, { target: { value: "https://site.test/blog/" } });
    cleanup();

    input = await openView();
    expect(input.value).toBe("https://site.test/blog/");
    cleanup();

    clearProjectLocalData("p1");
    input = await openView();
    expect(input.value).toBe("https://site.test/");
  });
});

describe("local site permission", () => {
  it("asks in the options for a local start URL and sends only the allowed host and port", async () => {
    const calls = core();
    const input = await openView();
    fireEvent.change(input, { target: { value: "http://127.0.0.1:18777/" } });
    fireEvent.click(screen.getByRole("button", { name: "Advanced crawl configuration" }));
    const question = screen.getByRole("checkbox", { name: QUESTION }) as HTMLInputElement;
    expect(question.checked).toBe(false);

    // Not yet allowed: the crawl starts without the permission and the core refuses it.
    fireEvent.click(screen.getByRole("button", { name: "Start crawl" }));
    await waitFor(() => expect(calls.count("start_crawl_job")).toBe(1));
    expect("allowedLocalOrigin" in (calls.last("start_crawl_job")?.options as object)).toBe(false);

    fireEvent.click(question);
    expect(question.checked).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Start crawl" }));
    await waitFor(() => expect(calls.count("start_crawl_job")).toBe(2));
    expect((calls.last("start_crawl_job")?.options as Record<string, unknown>).allowedLocalOrigin).toBe("127.0.0.1:18777");
    cleanup();

    // The answer is kept for the next visit, for that host and port only.
    const again = await openView();
    expect(again.value).toBe("http://127.0.0.1:18777/");
    fireEvent.click(screen.getByRole("button", { name: "Advanced crawl configuration" }));
    expect((screen.getByRole("checkbox", { name: QUESTION }) as HTMLInputElement).checked).toBe(true);
    fireEvent.change(again, { target: { value: "http://127.0.0.1:18778/" } });
    expect((screen.getByRole("checkbox", { name: QUESTION }) as HTMLInputElement).checked).toBe(false);
    fireEvent.change(again, { target: { value: "https://example.com/" } });
    expect(screen.queryByRole("checkbox", { name: QUESTION })).toBeNull();
  });
});
