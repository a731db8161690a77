// The stack behind every browser test stops everything it started and
// removes its directory, whichever way its controller lets go of it.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { eventually } from "./lib/browser.mjs";
import { startStack } from "./lib/stack.mjs";

// True while the process exists and has not exited (a zombie has).
function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0] !== "Z";
  } catch {
    return false;
  }
}

const endings = [
  { how: "on a quit request", end: (s) => s.stop() },
  { how: "at the end of its input (the test process died)", end: (s) => s.child.stdin.end() },
  { how: "on SIGTERM", end: (s) => s.child.kill("SIGTERM") },
];

describe("stack", { timeout: 60000 }, () => {
  for (const e of endings) {
    test(`${e.how}, the servers stop and the directory goes`, async () => {
      const stack = await startStack({ seed: ["paper"] });
      const exited = new Promise((resolve) => stack.child.once("exit", resolve));
      const state = JSON.parse(fs.readFileSync(path.join(stack.root, "run", "sandbox.json"), "utf8"));
      const pids = [state.nginx_pid, state.firmware_pid, stack.daemonPid];
      assert.ok(pids.every(running), JSON.stringify(pids));
      assert.equal((await fetch(stack.page + "api/local/themes")).status, 200);

      await e.end(stack);
      await exited;
      await eventually(() => assert.deepEqual(pids.filter(running), []));
      assert.equal(fs.existsSync(stack.root), false);
      await assert.rejects(fetch(stack.page));
      await assert.rejects(fetch(stack.router));
    });
  }
});
