import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { LineChart, miniBarValues } from "../../src/kit";

afterEach(cleanup);

describe("charts", () => {
  it("moves a tooltip along the points by keyboard from the newest", () => {
    render(
      <LineChart
        width={100}
        height={50}
        ariaLabel="Checks"
        series={[{ className: "a", label: "A", points: [{ x: 0, y: 10 }, { x: 50, y: 20 }, { x: 100, y: 30 }] }]}
        tooltip={(i) => `point ${i}`}
      />,
    );
    const chart = screen.getByRole("group", { name: "Checks" });
    fireEvent.focus(chart);
    expect(screen.getByRole("status").textContent).toBe("point 2");
    fireEvent.keyDown(chart, { key: "ArrowLeft" });
    fireEvent.keyDown(chart, { key: "ArrowLeft" });
    fireEvent.keyDown(chart, { key: "ArrowLeft" });
    expect(screen.getByRole("status").textContent).toBe("point 0");
    fireEvent.blur(chart);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each([
    [[], Array(10).fill(0)],
    [[1, 0, 1], [1, 0, 1]],
    [Array.from({ length: 15 }, (_, i) => i % 2), Array.from({ length: 12 }, (_, i) => (i + 3) % 2)],
  ])("bar strip of %j", (values, shown) => {
    expect(miniBarValues(values)).toEqual(shown);
  });
});
