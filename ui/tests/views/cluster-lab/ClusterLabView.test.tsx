import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { ClusterLabView } from "../../../src/views/cluster-lab/ClusterLabView";
import { fakeService } from "../../fakeService";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

const organic = (ids: number[]) => ({ organic: ids.map((i) => ({ link: `https://r.test/${i}/` })) });

describe("Cluster Lab view", () => {
  it("asks one keyword at a time, stops at the first failure and keeps what it gathered", async () => {
    const answers: Record<string, { status: number; body: unknown }> = {
      alpha: { status: 200, body: organic([1, 2, 3, 4]) },
      beta: { status: 200, body: organic([1, 2, 3, 9]) },
      gamma: { status: 502, body: { error: "Provider quota exceeded" } },
    };
    const service = fakeService({
      "GET /serp/search": (_body, path) => answers[new URLSearchParams(path.split("?")[1]).get("q") ?? ""] ?? { status: 500 },
    });
    render(<ClusterLabView />);
    fireEvent.change(screen.getByLabelText("Keywords, one per line"), { target: { value: "alpha\nbeta; alpha, gamma\ndelta" } });
    fireEvent.click(screen.getByRole("button", { name: "Analyze live SERPs" }));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Provider quota exceeded");
    expect(service.sent.map((r) => r.path)).toEqual([
      "/serp/search?q=alpha&limit=10&singlePage=1",
      "/serp/search?q=beta&limit=10&singlePage=1",
      "/serp/search?q=gamma&limit=10&singlePage=1",
    ]);
    await waitFor(() => expect(screen.getByRole("button", { name: "Analyze live SERPs" })).toBeTruthy());
    expect(screen.getByText("2 keywords")).toBeTruthy();
    const stored = JSON.parse(window.localStorage.getItem("quillfen-serp-clusters") ?? "[]") as { keyword: string; urls: string[] }[];
    expect(stored.map((r) => r.keyword)).toEqual(["alpha", "beta"]);
    expect(stored[0]?.urls[0]).toBe("https://r.test/1");
    // A stricter threshold regroups without a request.
    fireEvent.change(screen.getByLabelText("Minimum shared TOP 10 URLs"), { target: { value: "4" } });
    expect(screen.getAllByText("1 keywords")).toHaveLength(2);
    expect(service.sent).toHaveLength(3);
  });
});
