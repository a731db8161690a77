// A sandbox router with the switcher daemon in front of it, started through
// stack.py beside this file (one Python process that owns every server of the
// stack). Each test file starts its own on free ports and stops it in its
// after() hook; should the test process die, stack.py sees its standard input
// close and stops everything itself.

import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const TESTS_DIR = path.dirname(HERE);
export const REPO = path.dirname(path.dirname(TESTS_DIR));
export const EXE = process.env.VOREL_THEME_BIN || path.join(REPO, "build", "vorel-theme");
const STACK_PY = path.join(TESTS_DIR, "stack.py");
const START_TIMEOUT_MS = 30000;
const REQUEST_TIMEOUT_MS = 120000;
const STOP_TIMEOUT_MS = 15000;

class Stack {
  constructor(child, lines, info) {
    this.child = child;
    this.lines = lines;
    this.page = info.page; // the switcher page, e.g. http://127.0.0.1:PORT/
    this.router = info.router; // the router's web server (the sandbox nginx)
    this.root = info.root;
    this.store = info.store;
    this.webroot = info.webroot;
    this.daemonPid = info.daemon_pid;
    this.preview = info.preview; // the preview listener, "" when off
    this.queue = Promise.resolve();
  }

  // Sends one request to stack.py and resolves with its answer; requests are
  // answered in order, one at a time.
  request(op, fields = {}) {
    const run = async () => {
      this.child.stdin.write(JSON.stringify({ op, ...fields }) + "\n");
      const answer = await this.lines.next(REQUEST_TIMEOUT_MS);
      if (!answer.ok) throw new Error(`stack ${op}: ${answer.error}`);
      return answer;
    };
    const result = this.queue.then(run, run);
    this.queue = result.catch(() => {});
    return result;
  }

  // Runs vorel-theme against the sandbox; fails unless it exits 0.
  async cli(...args) {
    const r = await this.request("cli", { args });
    if (r.code !== 0) throw new Error(`vorel-theme ${args.join(" ")}: exit ${r.code}: ${r.out}${r.err}`);
    return r;
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.stdin.end(JSON.stringify({ op: "quit" }) + "\n");
    const timer = setTimeout(() => this.child.kill("SIGTERM"), STOP_TIMEOUT_MS);
    await exited;
    clearTimeout(timer);
  }
}

// Reads JSON lines from a stream; next() waits for the next one.
class JsonLines {
  constructor(stream, describeExit) {
    this.pending = [];
    this.waiters = [];
    this.closed = false;
    this.describeExit = describeExit;
    const rl = readline.createInterface({ input: stream });
    rl.on("line", (line) => {
      let value;
      try {
        value = JSON.parse(line);
      } catch {
        value = { ok: false, error: "not JSON: " + line };
      }
      const w = this.waiters.shift();
      if (w) w.resolve(value);
      else this.pending.push(value);
    });
    rl.on("close", () => {
      this.closed = true;
      for (const w of this.waiters.splice(0)) w.reject(new Error(this.describeExit()));
    });
  }

  next(timeoutMs) {
    if (this.pending.length) return Promise.resolve(this.pending.shift());
    if (this.closed) return Promise.reject(new Error(this.describeExit()));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w.resolve !== done);
        reject(new Error(`no answer from stack.py within ${timeoutMs} ms`));
      }, timeoutMs);
      const done = (v) => {
        clearTimeout(timer);
        resolve(v);
      };
      this.waiters.push({
        resolve: done,
        reject: (e) => {
          clearTimeout(timer);
          reject(e);
        },
      });
    });
  }
}

// Starts a sandbox router holding the named sample themes and the daemon.
export async function startStack({ seed = [], preview = false } = {}) {
  if (!fs.existsSync(EXE)) throw new Error(`${EXE} does not exist; build the vorel-theme target`);
  const args = [STACK_PY, "--exe", EXE];
  if (seed.length) args.push("--seed", ...seed);
  if (preview) args.push("--preview");
  const child = spawn(process.env.VOREL_PYTHON || "python3", args, {
    stdio: ["pipe", "pipe", "pipe"],
    env: { ...process.env, PYTHONDONTWRITEBYTECODE: "1" },
  });
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (d) => {
    stderr += d;
  });
  child.stdin.on("error", () => {}); // a dead helper shows as a closed stdout
  const lines = new JsonLines(child.stdout, () => `stack.py ended early: ${stderr.trim()}`);
  let info;
  try {
    info = await lines.next(START_TIMEOUT_MS);
    if (!info.ok) throw new Error(`stack.py could not start: ${info.error}`);
  } catch (e) {
    child.kill("SIGTERM");
    throw e;
  }
  return new Stack(child, lines, info);
}
