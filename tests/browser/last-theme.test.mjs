// 启用 while the theme it would bring back is gone: deleted on the page (the
// store then forgets it as the last theme) or removed from the store by hand
// (the store still names it). The page says which theme was deleted and
// sends nothing to the router.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  eventually,
  expectMsg,
  httpGet,
  launchBrowser,
  login,
  nextDialog,
  openTestPage,
  readThemes,
  readToggle,
  readToggleNote,
} from "./lib/browser.mjs";
import { startStack } from "./lib/stack.mjs";

const gone = (name) => `上次选择的主题「${name}」已被删除，请先在下方选择一个主题。`;

describe("the last theme deleted", { timeout: 180000 }, () => {
  let stack;
  let browser;
  before(async () => {
    stack = await startStack({ seed: ["aurora", "paper"] });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await stack?.stop();
  });

  const cases = [
    {
      how: "deleted on the page",
      theme: "aurora",
      toggle: "启用",
      async remove(page) {
        const dialog = nextDialog(page, { accept: true });
        await page.click('.row[data-name="aurora"] button[data-act=delete]');
        await dialog;
        await expectMsg(page, "ok", "已删除「aurora」。");
      },
    },
    {
      how: "removed from the store by hand",
      theme: "paper",
      toggle: "启用「paper」",
      async remove(page) {
        fs.rmSync(path.join(stack.store, "paper"), { recursive: true });
        await page.click("#refreshBtn");
      },
    },
  ];
  for (const c of cases) {
    test(`启用 after the last theme was ${c.how} says so and changes nothing`, async (t) => {
      await stack.cli("use", c.theme);
      await stack.cli("disable");
      const page = await openTestPage(t, browser);
      await login(page, stack);
      await c.remove(page);
      await eventually(async () =>
        assert.deepEqual(await readToggle(page), { text: c.toggle, on: "0", disabled: false, hint: gone(c.theme) }),
      );
      assert.ok(!(await readThemes(page)).rows.some((r) => r.name === c.theme));

      const calls = [];
      page.on("request", (r) => {
        if (r.url().endsWith("/Action/call")) calls.push(JSON.parse(r.postData()).action);
      });
      const before = (await httpGet(stack.router)).body;
      await page.click("#toggleBtn");
      await expectMsg(page, "err", "启用失败：" + gone(c.theme));
      assert.deepEqual(await readToggleNote(page), { kind: "err", text: gone(c.theme) });
      await page.waitForTimeout(300);
      assert.deepEqual(calls, []);
      assert.equal((await httpGet(stack.router)).body, before);
      assert.equal(JSON.parse((await stack.cli("status", "--json")).out).enabled, false);
      assert.deepEqual(page.problems, []);
    });
  }
});
