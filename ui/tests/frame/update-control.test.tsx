import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { UpdateControl } from "../../src/frame/UpdateControl";
import { nextProgress, sharedUpdateCheck, versionLabel } from "../../src/frame/updates";
import { setTransport } from "../../src/core/transport";
import type { AppUpdate, DownloadEvent } from "../../src/core/updater";

const release: AppUpdate = { rid: 7, version: "v0.2.0", currentVersion: "0.1.0", date: "", body: "" };

// A shell whose answers the test releases by hand, with the download channel the page opens.
function fakeShell() {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const waiting = new Map<string, { resolve: (v: unknown) => void; reject: (r: unknown) => void }[]>();
  let channel: ((m: unknown) => void) | undefined;
  setTransport({
    invoke: (command, args) => {
      calls.push({ command, args });
      if (command === "plugin:resources|close") return Promise.resolve(null);
      return new Promise((resolve, reject) => {
        waiting.set(command, [...(waiting.get(command) ?? []), { resolve, reject }]);
      });
    },
    listen: () => Promise.resolve(() => undefined),
    channel: (handler) => {
      channel = handler;
      return { id: 42, close: () => (channel = undefined) };
    },
  });
  const take = (command: string) => {
    const list = waiting.get(command) ?? [];
    const first = list.shift();
    if (!first) throw new Error(`no pending ${command}`);
    return first;
  };
  return {
    calls,
    count: (command: string) => calls.filter((c) => c.command === command).length,
    answer: async (command: string, value: unknown) => act(async () => take(command).resolve(value)),
    refuse: async (command: string, reason: string) => act(async () => take(command).reject(reason)),
    send: (event: DownloadEvent) => act(() => channel?.(event)),
  };
}

const button = () => screen.getByRole("button");

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  setTransport(undefined);
});

describe("update control", () => {
  it("offers a found update, shows the download's progress and restarts when installed", async () => {
    const shell = fakeShell();
    render(<UpdateControl />);
    expect(button().textContent).toBe("Checking…");
    expect((button() as HTMLButtonElement).disabled).toBe(true);
    expect(shell.calls[0]).toEqual({ command: "plugin:updater|check", args: { timeout: 10_000 } });

    await shell.answer("plugin:updater|check", release);
    expect(button().textContent).toBe("Update to v.0.2.0");
    expect(button().title).toBe("Download and install Larkspan v.0.2.0");

    fireEvent.click(button());
    expect(button().textContent).toBe("Updating …");
    expect(shell.calls.at(-1)).toEqual({ command: "plugin:updater|download_and_install", args: { onEvent: 42, rid: 7 } });
    shell.send({ event: "Started", data: { contentLength: 400 } });
    shell.send({ event: "Progress", data: { chunkLength: 101 } });
    expect(button().textContent).toBe("Updating 25%");
    shell.send({ event: "Progress", data: { chunkLength: 299 } });
    expect(button().textContent).toBe("Updating 100%");

    await shell.answer("plugin:updater|download_and_install", null);
    expect(button().textContent).toBe("Restarting…");
    expect(shell.count("plugin:process|restart")).toBe(1);
  });

  it("says Up to date for no newer version and checks again on a click", async () => {
    const shell = fakeShell();
    render(<UpdateControl />);
    await shell.answer("plugin:updater|check", null);
    expect(button().textContent).toBe("Up to date");
    fireEvent.click(button());
    expect(button().textContent).toBe("Checking…");
    await shell.answer("plugin:updater|check", release);
    expect(button().textContent).toBe("Update to v.0.2.0");
  });

  it("shows Unavailable for four seconds after a failed download, forgetting the update", async () => {
    vi.useFakeTimers();
    const shell = fakeShell();
    render(<UpdateControl />);
    await shell.answer("plugin:updater|check", release);
    fireEvent.click(button());
    await shell.refuse("plugin:updater|download_and_install", "the package was refused: The signature does not match the file");
    expect(button().textContent).toBe("Unavailable");
    expect(button().title).toBe("The update service is temporarily unavailable");
    expect(console.warn).toHaveBeenCalledWith("Update check unavailable", expect.stringContaining("signature"));
    expect(shell.calls.at(-1)).toEqual({ command: "plugin:resources|close", args: { rid: 7 } });
    await act(async () => vi.advanceTimersByTime(4_000));
    expect(button().textContent).toBe("Check updates");
    fireEvent.click(button());
    // The failed update is forgotten: the click checks instead of downloading again.
    expect(shell.calls.at(-1)?.command).toBe("plugin:updater|check");
    await shell.answer("plugin:updater|check", null);
  });

  it("ends a check that outlasts ten seconds as Unavailable", async () => {
    vi.useFakeTimers();
    fakeShell();
    render(<UpdateControl />);
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(button().textContent).toBe("Unavailable");
  });

  it("shares a pending check between a shell mounted twice", async () => {
    const shell = fakeShell();
    const first = render(<UpdateControl />);
    first.unmount();
    render(<UpdateControl />);
    expect(shell.count("plugin:updater|check")).toBe(1);
    await shell.answer("plugin:updater|check", null);
    expect(button().textContent).toBe("Up to date");
  });
});

describe("update texts and progress", () => {
  it.each([
    ["0.2.0", "v.0.2.0"],
    ["v0.2.0", "v.0.2.0"],
    ["v.0.2.0", "v.0.2.0"],
  ])("labels %s as %s", (version, label) => expect(versionLabel(version)).toBe(label));

  it("stays at 0 while the size is unknown until Finished sets 100", () => {
    let p = nextProgress({ total: 0, downloaded: 0, percent: 0 }, { event: "Started", data: {} });
    p = nextProgress(p, { event: "Progress", data: { chunkLength: 5000 } });
    expect(p.percent).toBe(0);
    expect(nextProgress(p, { event: "Finished" }).percent).toBe(100);
  });

  it("forgets a settled check so the next one asks again", async () => {
    let asked = 0;
    const check = () => {
      asked += 1;
      return Promise.resolve(null);
    };
    await sharedUpdateCheck(check);
    await sharedUpdateCheck(check);
    expect(asked).toBe(2);
  });
});
