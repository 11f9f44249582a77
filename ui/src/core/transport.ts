// How the interface reaches the native core. In the desktop window the shell's bridge is
// present on the window; under the end-to-end test host the page is told the host's address
// and token instead. Views never use this module directly: they go through ./commands.

import { encodeJson } from "./encodeJson";

export type EventHandler<T = unknown> = (event: { event: string; id: number; payload: T }) => void;
export type Unlisten = () => void;

export interface Transport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  // A channel the shell sends a long operation's messages on (the updater's download
  // progress): its id goes with the call, and each message reaches `handler`.
  channel?(handler: (message: unknown) => void): { id: number; close: () => void };
}

// What the shell's bridge script places on the window before any page script runs.
export interface NativeBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback(callback: (message: unknown) => void): number;
  unregisterCallback(id: number): void;
}

export interface TestHostAddress {
  base: string;
  token: string;
}

declare global {
  interface Window {
    __LARKSPAN_BRIDGE__?: NativeBridge;
    __LARKSPAN_TEST_HOST__?: TestHostAddress;
  }
}

// A rejection always carries the core's message as a plain string.
export function messageOf(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export function nativeTransport(bridge: NativeBridge): Transport {
  return {
    invoke: (command, args) =>
      bridge.invoke(command, args).catch((reason: unknown) => Promise.reject(messageOf(reason))),
    channel(handler) {
      const id = bridge.transformCallback((message) => handler((message as { payload?: unknown }).payload));
      return { id, close: () => bridge.unregisterCallback(id) };
    },
    async listen(event, handler) {
      const callback = bridge.transformCallback((message) =>
        handler(message as Parameters<EventHandler>[0]),
      );
      let eventId: number;
      try {
        eventId = (await nativeTransport(bridge).invoke("plugin:event|listen", {
          event,
          target: { kind: "Any" },
          handler: callback,
        })) as number;
      } catch (reason) {
        bridge.unregisterCallback(callback);
        throw reason;
      }
      return () => {
        bridge.unregisterCallback(callback);
        void bridge.invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
      };
    },
  };
}

type HostReply = { ok: true; value: unknown } | { ok: false; message: string };

export function testHostTransport(
  host: TestHostAddress,
  fetchImpl: typeof fetch = (...a) => fetch(...a),
  openEvents: (url: string) => EventSource = (url) => new EventSource(url),
): Transport {
  const base = host.base.replace(/\/+$/, "");
  let stream: EventSource | undefined;
  const handlers = new Map<string, Set<EventHandler>>();
  let nextId = 1;

  // The host sends each event as a named Server-Sent Event whose data is the JSON payload.
  function subscribe(event: string): void {
    if (handlers.has(event)) return;
    handlers.set(event, new Set());
    stream ??= openEvents(`${base}/events?token=${encodeURIComponent(host.token)}`);
    stream.addEventListener(event, (message: MessageEvent<string>) => {
      let payload: unknown;
      try {
        payload = JSON.parse(message.data);
      } catch {
        return;
      }
      for (const handler of handlers.get(event) ?? []) handler({ event, id: 0, payload });
    });
  }

  return {
    async invoke(command, args) {
      let response: Response;
      try {
        response = await fetchImpl(`${base}/invoke/${encodeURIComponent(command)}`, {
          method: "POST",
          headers: { "Content-Type": "application/json", Authorization: `Bearer ${host.token}` },
          body: await encodeJson(args),
        });
      } catch (reason) {
        throw messageOf(reason);
      }
      let reply: HostReply;
      try {
        reply = (await response.json()) as HostReply;
      } catch {
        throw `Unreadable answer from the test host (HTTP ${response.status})`;
      }
      if (reply.ok) return reply.value;
      throw reply.message;
    },
    async listen(event, handler) {
      subscribe(event);
      const id = nextId++;
      const wrapped: EventHandler = (e) => handler({ ...e, id });
      const set = handlers.get(event)!;
      set.add(wrapped);
      return () => {
        set.delete(wrapped);
      };
    },
  };
}

let current: Transport | undefined;

function unavailable(): Transport {
  const fail = () => Promise.reject("The desktop bridge is not available");
  return { invoke: fail, listen: fail };
}

export function transport(): Transport {
  if (!current) {
    if (window.__LARKSPAN_BRIDGE__) current = nativeTransport(window.__LARKSPAN_BRIDGE__);
    else if (window.__LARKSPAN_TEST_HOST__) current = testHostTransport(window.__LARKSPAN_TEST_HOST__);
    else current = unavailable();
  }
  return current;
}

// For tests: replaces the transport the command module uses.
export function setTransport(next: Transport | undefined): void {
  current = next;
}
