import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, listen, openUrl } from "../src/core/commands";
import {
  messageOf,
  nativeTransport,
  setTransport,
  testHostTransport,
  type NativeBridge,
} from "../src/core/transport";

// A stand-in for the shell's bridge: answers from a table, keeps event callbacks.
function fakeBridge(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const callbacks = new Map<number, (message: unknown) => void>();
  const calls: Array<[string, Record<string, unknown>]> = [];
  let next = 1;
  const bridge: NativeBridge = {
    invoke(command, args) {
      calls.push([command, args]);
      const answer = answers[command];
      if (!answer) return Promise.reject(new Error(`Command ${command} not found`));
      try {
        return Promise.resolve(answer(args));
      } catch (reason) {
        return Promise.reject(reason);
      }
    },
    transformCallback(callback) {
      callbacks.set(next, callback);
      return next++;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
  return { bridge, callbacks, calls };
}

afterEach(() => setTransport(undefined));

describe("native transport", () => {
  it("resolves results and rejects with the core's message as a plain string", async () => {
    const { bridge, calls } = fakeBridge({
      load_selected_project: () => "",
      save_selected_project: () => {
        throw "poisoned lock: another task failed inside";
      },
    });
    setTransport(nativeTransport(bridge));
    await expect(invoke("load_selected_project", {})).resolves.toBe("");
    await expect(invoke("save_selected_project", { projectId: "p" })).rejects.toBe(
      "poisoned lock: another task failed inside",
    );
    // An Error object from the bridge still reaches the caller as its message text.
    await expect(openUrl("http://x")).rejects.toBe("Command plugin:opener|open_url not found");
    expect(calls[1]).toEqual(["save_selected_project", { projectId: "p" }]);
  });

  it("subscribes through the shell, delivers payloads and unsubscribes once", async () => {
    const { bridge, callbacks, calls } = fakeBridge({
      "plugin:event|listen": () => 7,
      "plugin:event|unlisten": () => null,
    });
    setTransport(nativeTransport(bridge));
    const seen: unknown[] = [];
    const stop = await listen("crawl-job-finished", (payload) => seen.push(payload));
    expect(calls[0]?.[1]).toMatchObject({ event: "crawl-job-finished", target: { kind: "Any" } });
    const handler = calls[0]?.[1].handler as number;
    callbacks.get(handler)?.({ event: "crawl-job-finished", id: 7, payload: { jobId: "crawl-1" } });
    expect(seen).toEqual([{ jobId: "crawl-1" }]);
    stop();
    expect(callbacks.has(handler)).toBe(false);
    expect(calls[1]).toEqual(["plugin:event|unlisten", { event: "crawl-job-finished", eventId: 7 }]);
  });

  it("drops its callback when the shell refuses the subscription", async () => {
    const { bridge, callbacks } = fakeBridge({});
    setTransport(nativeTransport(bridge));
    await expect(listen("crawl-job-finished", () => undefined)).rejects.toBe(
      "Command plugin:event|listen not found",
    );
    expect(callbacks.size).toBe(0);
  });
});

describe("test host transport", () => {
  function reply(body: unknown, status = 200): Response {
    return new Response(JSON.stringify(body), { status });
  }

  it("posts the arguments with the token and unwraps the answer", async () => {
    const fetchImpl = vi
      .fn<typeof fetch>()
      .mockResolvedValueOnce(reply({ ok: true, value: "" }))
      .mockResolvedValueOnce(reply({ ok: false, message: "Command nope not found" }))
      .mockResolvedValueOnce(new Response("<html>", { status: 502 }));
    const t = testHostTransport({ base: "http://127.0.0.1:9/", token: "t0k" }, fetchImpl);
    await expect(t.invoke("load_selected_project", {})).resolves.toBe("");
    await expect(t.invoke("nope", { a: 1 })).rejects.toBe("Command nope not found");
    await expect(t.invoke("x", {})).rejects.toBe("Unreadable answer from the test host (HTTP 502)");
    const [url, init] = fetchImpl.mock.calls[1]!;
    expect(url).toBe("http://127.0.0.1:9/invoke/nope");
    expect(init?.method).toBe("POST");
    expect(init?.body).toBe('{"a":1}');
    expect((init?.headers as Record<string, string>).Authorization).toBe("Bearer t0k");
  });

  it("hands stream events to the listeners of that event only", async () => {
    const listeners = new Map<string, (m: MessageEvent<string>) => void>();
    let opened = 0;
    const stream = {
      addEventListener: (name: string, fn: (m: MessageEvent<string>) => void) => listeners.set(name, fn),
    };
    const t = testHostTransport({ base: "http://h", token: "a b" }, vi.fn<typeof fetch>(), (url) => {
      expect(url).toBe("http://h/events?token=a%20b");
      opened++;
      return stream as unknown as EventSource;
    });
    const seen: unknown[] = [];
    const stop = await t.listen("crawl-job-finished", (e) => seen.push(e.payload));
    await t.listen("crawl-job-finished", () => undefined);
    expect(opened).toBe(1);
    const send = (name: string, data: string) => listeners.get(name)?.({ data } as MessageEvent<string>);
    send("crawl-job-finished", '{"jobId":"j"}');
    send("other", "1");
    send("crawl-job-finished", "not json");
    stop();
    send("crawl-job-finished", "2");
    expect(seen).toEqual([{ jobId: "j" }]);
  });
});

describe("messageOf", () => {
  it.each([
    ["text", "text"],
    [new Error("boom"), "boom"],
    [42, "42"],
  ])("%s", (reason, expected) => expect(messageOf(reason)).toBe(expected));
});
