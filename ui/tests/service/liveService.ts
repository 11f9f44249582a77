// The real local web service for the tests that talk to it: the built binary in test mode on a
// free loopback port, with the interface's client pointed at it. Tests skip when it is not built.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer } from "node:net";
import { resolve } from "node:path";

const binary = process.env.LARKSPAN_WEB_BINARY ?? resolve(process.cwd(), "../build/ci/services/web/larkspan-web");
export const liveServiceBuilt = existsSync(binary);

function freePort(): Promise<number> {
  return new Promise((done) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address() as { port: number };
      s.close(() => done(port));
    });
  });
}

export interface LiveService {
  base: string;
  // Ends the service and resolves once it has exited; the client stays pointed at its address.
  stop: () => Promise<void>;
}

export async function startLiveService(): Promise<LiveService> {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}/api/larkspan`;
  window.__LARKSPAN_SERVICE_BASE__ = base;
  const service: ChildProcess = spawn(binary, ["--test", "--port", String(port)], { stdio: ["ignore", "pipe", "ignore"] });
  await new Promise<void>((ready) => service.stdout?.on("data", (d) => String(d).includes("listening") && ready()));
  return {
    base,
    stop: async () => {
      if (service.exitCode !== null || service.signalCode !== null) return;
      const exited = new Promise<void>((done) => service.once("exit", () => done()));
      service.kill("SIGTERM");
      await exited;
    },
  };
}
