// Trial switches from the page: "试用" beside "切换" starts one through the
// daemon, the bar counts down with the theme's label, a link to the router's
// UI and the buttons "保留" and "撤销"; the preview's "切换到此主题" leads to
// the same after a confirmation.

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
  openPage,
  readMsg,
  readRowNote,
  readThemes,
  screenshot,
  waitRendered,
} from "./lib/browser.mjs";
import { startStack } from "./lib/stack.mjs";

// The trial bar as shown.
function readTrialBar(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      shown: !$("trialBar").hidden,
      label: $("trialLabel").textContent,
      countdown: $("trialRunning").hidden ? null : $("trialCountdown").textContent,
      ending: $("trialEnding").hidden ? null : $("trialEnding").textContent,
      link: $("trialRouterLink").href,
      linkTarget: $("trialRouterLink").target,
      note: $("trialNote").textContent,
    };
  });
}

describe("trial switches", { timeout: 180000 }, () => {
  let stack;
  let browser;
  let page;
  before(async () => {
    stack = await startStack({ seed: ["aurora", "paper"] });
    browser = await launchBrowser();
    page = await openPage(browser);
    await login(page, stack);
  });
  after(async () => {
    await browser?.close();
    await stack?.stop();
  });

  const themePage = (name) => fs.readFileSync(path.join(stack.store, name, "www", "index.html"), "utf8");
  const routerPage = async () => (await httpGet(stack.router)).body;
  const trialStatus = async () => JSON.parse((await stack.cli("status", "--json")).out).trial;

  async function startTrial(name, label) {
    const dialog = nextDialog(page, { accept: true });
    await page.click(`.row[data-name="${name}"] button[data-act=trial]`);
    const shown = await dialog;
    assert.match(shown.message, new RegExp(`^试用主题「${label}」60 秒？\n\n`));
    await eventually(async () => assert.equal((await readTrialBar(page)).shown, true));
  }

  test("each row offers 试用 beside 切换", async () => {
    const { rows } = await readThemes(page);
    const aurora = rows.find((r) => r.name === "aurora");
    assert.deepEqual(aurora.buttons.filter((b) => !b.startsWith("preview")), [
      "details:详情",
      "use:切换",
      "trial:试用",
      "delete:删除",
    ]);
    assert.deepEqual(rows.find((r) => r.name === "official").buttons.filter((b) => !b.startsWith("preview")), []);
    assert.equal((await readTrialBar(page)).shown, false);
  });

  test("the bar counts down, links the router's UI, and 保留 keeps the theme", async () => {
    await startTrial("aurora", "Aurora 极光");
    assert.equal(await routerPage(), themePage("aurora"));
    // What the trial saves in the store is no theme of the catalogue.
    assert.deepEqual((await readThemes(page)).rows.map((r) => r.name), ["official", "aurora", "paper"]);
    const bar = await readTrialBar(page);
    const label = (await readThemes(page)).rows.find((r) => r.name === "aurora").label;
    assert.equal(bar.label, label);
    assert.equal(bar.link, new URL("/", stack.router).href);
    assert.equal(bar.linkTarget, "_blank");
    assert.match(bar.note, /不保留则到期后自动恢复「设备原始主题」。$/);
    const first = Number(/^(\d+) 秒$/.exec(bar.countdown)[1]);
    assert.ok(first > 50 && first <= 60, bar.countdown);
    await eventually(async () => {
      const now = Number(/^(\d+) 秒$/.exec((await readTrialBar(page)).countdown)[1]);
      assert.ok(now < first, `${now} after ${first}`);
    });
    await screenshot(page, "trial-bar.png");

    await page.click("#trialKeepBtn");
    await expectMsg(page, "ok", "已保留「Aurora 极光」。");
    await eventually(async () => assert.equal((await readTrialBar(page)).shown, false));
    assert.equal(await trialStatus(), undefined);
    assert.equal(await routerPage(), themePage("aurora"));
  });

  test("撤销 puts the theme of before back", async () => {
    await startTrial("paper", "Paper 纸白");
    assert.equal(await routerPage(), themePage("paper"));
    assert.equal((await trialStatus()).previous, "aurora");
    await page.click("#trialRevertBtn");
    await expectMsg(page, "ok", "已撤销试用，界面已恢复。");
    await eventually(async () => assert.equal((await readTrialBar(page)).shown, false));
    assert.equal(await trialStatus(), undefined);
    assert.equal(await routerPage(), themePage("aurora"));
  });

  test("the preview's 切换到此主题 starts a trial once confirmed", async () => {
    const dialog = nextDialog(page, { accept: true });
    await page.goto(new URL("/?trial=paper", stack.page).href);
    const shown = await dialog;
    assert.match(shown.message, /^试用主题「Paper 纸白」60 秒？/);
    await eventually(async () => assert.equal((await readTrialBar(page)).shown, true));
    assert.equal(new URL(page.url()).search, "");
    assert.equal(await routerPage(), themePage("paper"));
    await page.click("#trialRevertBtn");
    await expectMsg(page, "ok", "已撤销试用，界面已恢复。");
    assert.equal(await routerPage(), themePage("aurora"));
    await waitRendered(page);
    assert.deepEqual(page.problems, []);
  });

  test("a trial that runs out with the page open says what came back, and its row note goes", async (t) => {
    // A short trial: the page asks the daemon for as long as its setting says.
    await page.evaluate(() => {
      trialSeconds = 4;
    });
    const dialog = nextDialog(page, { accept: true });
    await page.click('.row[data-name="paper"] button[data-act=trial]');
    assert.match((await dialog).message, /^试用主题「Paper 纸白」4 秒？/);
    await eventually(async () => assert.equal((await readTrialBar(page)).shown, true));
    assert.deepEqual(await readRowNote(page, "paper"), {
      kind: "ok",
      text: "试用中：确认界面正常后，在上方试用栏点「保留」。",
      spinner: false,
    });

    // Catalogue answers wait until the daemon has ended the trial, so the
    // bar is seen past its deadline before the page learns of the end.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/api/local/themes", async (route) => {
      await held;
      await route.continue();
    });
    t.after(() => page.unroute("**/api/local/themes"));
    await eventually(
      async () => {
        const bar = await readTrialBar(page);
        assert.deepEqual([bar.shown, bar.countdown, bar.ending], [true, null, "试用已到期，正在恢复「Aurora 极光」…"]);
      },
      { timeout: 10000 },
    );
    await eventually(async () => assert.equal(await trialStatus(), undefined), { timeout: 10000 });
    release();

    await expectMsg(page, "info", "试用已到期，已恢复为「Aurora 极光」。");
    assert.equal((await readTrialBar(page)).shown, false);
    assert.equal(await readRowNote(page, "paper"), null);
    assert.equal(await routerPage(), themePage("aurora"));
    // Later polls keep the message up while nothing changes.
    await page.evaluate(() => load());
    await page.waitForTimeout(300);
    assert.deepEqual(await readMsg(page), { shown: true, kind: "info", text: "试用已到期，已恢复为「Aurora 极光」。" });
    assert.deepEqual(page.problems, []);
  });
});
