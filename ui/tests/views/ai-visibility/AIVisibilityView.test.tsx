import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { AIVisibilityView } from "../../../src/views/ai-visibility/AIVisibilityView";
import { fakeService } from "../../fakeService";
import { scriptedCore } from "../crawl/scriptedCore";

afterEach(() => {
  cleanup();
  clearRequestCache();
  setTransport(undefined);
});

const prompts = [
  { id: 1, projectId: 5, prompt: "Best crawler for agencies?", engines: ["openai", "gemini"], competitors: [] },
  { id: 2, projectId: 6, prompt: "Other project's prompt", engines: ["openai"], competitors: ["Acme"] },
];
const results = [
  { id: 9, engine: "openai", answer: "Larkwell is great.", citations: ["https://larkwell.example/"], competitorMentions: [], mentioned: true, sentiment: "positive", sentimentMethod: "lexicon", createdAt: "2026-03-02T10:00:00Z" },
  { id: 8, engine: "gemini", error: "gemini is not set up on this service", createdAt: "2026-03-02T10:00:00Z" },
];

const ALL = ["openai", "perplexity", "gemini", "claude", "copilot", "google-ai-overview"];
const engineStates = (configured: string[]) =>
  ALL.map((engine) => ({ engine, configured: configured.includes(engine), setupMessage: configured.includes(engine) ? undefined : `${engine} is not set up` }));

describe("AI Visibility", () => {
  it("tracks a prompt with trimmed brands, runs it, and reports a missing provider by its setting", async () => {
    scriptedCore({ load_selected_project: () => "5" });
    const service = fakeService({
      "GET /visibility/prompts": () => ({ status: 200, body: prompts }),
      "GET /visibility/results": () => ({ status: 200, body: results }),
      "POST /visibility/prompts": () => ({ status: 201, body: {} }),
      "POST /visibility/prompts/1/run": () => ({ status: 409, body: { error: { message: "AI assistants are not set up: add an AI provider in Settings → Integrations" } } }),
      "GET /visibility/engines": () => ({ status: 200, body: { engines: engineStates(["openai", "claude"]) } }),
    });
    render(<AIVisibilityView />);
    expect(await screen.findByText("Best crawler for agencies?")).toBeTruthy();
    expect(screen.queryByText("Other project's prompt")).toBeNull();
    expect(screen.getByText("AI assistant")).toBeTruthy();
    // Only set-up assistants are preselected; the others are marked.
    expect(await screen.findByText("openai · gemini (not set up) · competitors: none")).toBeTruthy();
    expect((screen.getByRole("checkbox", { name: "AI assistant" }) as HTMLInputElement).checked).toBe(true);
    const perplexity = screen.getByRole("checkbox", { name: "perplexity" }) as HTMLInputElement;
    expect(perplexity.checked).toBe(false);
    expect(screen.getAllByText("not set up")).toHaveLength(4);
    // The failed run counts nowhere but stays in the archive.
    expect(screen.getByText("1").nextSibling?.textContent).toBe("successful observed runs");
    expect(screen.getAllByText("100%")).toHaveLength(3);
    expect(document.querySelector(".visibility-result.failed")?.textContent).toContain("Configuration/error");

    fireEvent.change(screen.getByLabelText("Prompt"), { target: { value: "Which SEO suite?" } });
    fireEvent.change(screen.getByLabelText("Competitor brands"), { target: { value: " Acme ,, Globex , " } });
    fireEvent.click(screen.getByRole("checkbox", { name: "claude" }));
    fireEvent.click(screen.getByRole("button", { name: "Track prompt" }));
    await waitFor(() => expect(service.calls("POST /visibility/prompts")).toHaveLength(1));
    expect(service.calls("POST /visibility/prompts")[0]?.body).toEqual({
      projectId: 5,
      prompt: "Which SEO suite?",
      engines: ["openai", "claude"],
      competitors: ["Acme", "Globex"],
    });
    await waitFor(() => expect((screen.getByLabelText("Prompt") as HTMLInputElement).value).toBe(""));
    expect((screen.getByLabelText("Competitor brands") as HTMLInputElement).value).toBe(" Acme ,, Globex , ");

    fireEvent.click(screen.getByRole("button", { name: "Run now" }));
    expect(await screen.findByText(/AI assistants are not set up/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Run now" })).toBeTruthy();
  });

  it("disables tracking once every assistant is unticked, and shows a failed load as its error", async () => {
    scriptedCore({ load_selected_project: () => "5" });
    fakeService({
      "GET /visibility/prompts": () => ({ status: 500, body: { error: { message: "Storage failed" } } }),
      "GET /visibility/results": () => ({ status: 200, body: [] }),
      "GET /visibility/engines": () => ({ status: 200, body: { engines: engineStates(["openai", "perplexity"]) } }),
    });
    render(<AIVisibilityView />);
    expect(await screen.findByText("ApiError: Storage failed")).toBeTruthy();
    expect(screen.getByText("Run tracked prompts on multiple dates to build an observed trend.")).toBeTruthy();
    const track = screen.getByRole("button", { name: "Track prompt" }) as HTMLButtonElement;
    await waitFor(() => expect(track.disabled).toBe(false));
    fireEvent.click(screen.getByRole("checkbox", { name: "AI assistant" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "perplexity" }));
    expect(track.disabled).toBe(true);
  });

  it("preselects nothing while it cannot tell which assistants are set up, and says when none is", async () => {
    scriptedCore({ load_selected_project: () => "5" });
    fakeService({
      "GET /visibility/prompts": () => ({ status: 200, body: [] }),
      "GET /visibility/results": () => ({ status: 200, body: [] }),
    });
    render(<AIVisibilityView />);
    expect(await screen.findByText("Add a real buyer question to establish an observed baseline.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Track prompt" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByText("not set up")).toBeNull();
    cleanup();

    fakeService({
      "GET /visibility/prompts": () => ({ status: 200, body: [] }),
      "GET /visibility/results": () => ({ status: 200, body: [] }),
      "GET /visibility/engines": () => ({ status: 200, body: { engines: engineStates([]) } }),
    });
    render(<AIVisibilityView onNav={() => undefined} />);
    expect(await screen.findByText(/No AI assistant is set up/)).toBeTruthy();
    expect(screen.getAllByText("not set up")).toHaveLength(6);
    // Nothing measured: the four figures are unknown, not 0 and 0 %.
    expect(screen.getAllByText("—")).toHaveLength(4);
    expect(screen.queryByText("0%")).toBeNull();
    expect(screen.getAllByRole("button", { name: "Open Settings → Integrations" }).length).toBeGreaterThan(0);
  });
});
