// Switching, disabling and enabling from the page: each goes through the
// router's own API, the router's nginx really serves the other page
// afterwards, and the page reloads itself 1.2 s after success.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  eventually,
  expectMsg,
  expectView,
  httpGet,
  launchBrowser,
  login,
  markDocument,
  nextDialog,
  openPage,
  readMsg,
  readRowNote,
  readStatus,
  readThemes,
  readToggle,
  readToggleNote,
  sameDocument,
  waitRendered,
} from "./lib/browser.mjs";
import { REPO, startStack } from "./lib/stack.mjs";

const STOCK_INDEX = fs.readFileSync(path.join(REPO, "examples", "stock", "index.html"), "utf8");
const HINT_ON = "主题由本插件管理。关闭后界面立即回到 iKuaiOS 自带主题；当前选择会被记住，可随时重新启用。";
const TOGGLE_ON = { text: "关闭并还原官方主题", on: "1", disabled: false, hint: HINT_ON };

describe("switching", { timeout: 180000 }, () => {
  let stack;
  let browser;
  let page;
  before(async () => {
    stack = await startStack({ seed: ["aurora", "paper"] });
    browser = await launchBrowser();
    // One page for the whole file: each step starts where the last one ended,
    // as an operator's session does.
    page = await openPage(browser);
    await page.clock.install();
    await login(page, stack);
    recordCalls();
  });
  after(async () => {
    await browser?.close();
    await stack?.stop();
  });

  const themePage = (name) => fs.readFileSync(path.join(stack.store, name, "www", "index.html"), "utf8");
  const routerPage = async () => {
    const r = await httpGet(stack.router);
    assert.equal(r.status, 200);
    return r.body;
  };

  // The router-side actions that the page has sent so far.
  const calls = [];
  function recordCalls() {
    page.on("request", (r) => {
      if (r.url().endsWith("/Action/call")) calls.push(JSON.parse(r.postData()).action);
    });
  }

  // After a success the page waits 1200 ms and then loads "/" afresh. The
  // clock is held so that the wait can be checked step by step.
  async function expectReloadAfterDone(doneText) {
    await expectMsg(page, "ok", doneText);
    assert.equal(await sameDocument(page), true);
    await page.clock.runFor(1100);
    await page.waitForTimeout(200);
    assert.equal(await sameDocument(page), true, "reloaded before 1200 ms");
    const loaded = page.waitForEvent("load");
    await page.clock.runFor(200);
    await loaded;
    assert.equal(await sameDocument(page), false);
    await page.clock.resume();
    await expectView(page, "main");
    await waitRendered(page);
  }

  // Pauses the page's clock a little ahead of its present. On a loaded
  // machine the present may have moved past the target before the pause
  // arrives, so a missed target is tried again further ahead.
  async function holdClock() {
    for (const ahead of [20, 200, 1000]) {
      try {
        await page.clock.pauseAt((await page.evaluate(() => Date.now())) + ahead);
        return;
      } catch (err) {
        if (!String(err).includes("past") || ahead === 1000) throw err;
      }
    }
  }

  test("declining the confirmation switches nothing", async () => {
    const dialog = nextDialog(page, { accept: false });
    await page.click('#themes .row[data-name="aurora"] button[data-act="use"]');
    assert.deepEqual(await dialog, {
      type: "confirm",
      message: "切换到主题「aurora」？\n\n页面会短暂中断，随后自动刷新。",
    });
    await page.waitForTimeout(200);
    assert.deepEqual(calls, []);
    assert.equal((await readMsg(page)).shown, false);
    assert.equal(await routerPage(), STOCK_INDEX);
  });

  test("a confirmed switch puts the theme live and reloads the page", async () => {
    await markDocument(page);
    await holdClock();
    // Hold the router's answer to see the page while it is busy.
    let release;
    const held = new Promise((r) => {
      release = r;
    });
    let passed;
    await page.route("**/Action/call", async (route) => {
      await held;
      passed = route.continue();
      await passed;
    });
    const dialog = nextDialog(page, { accept: true });
    await page.click('#themes .row[data-name="aurora"] button[data-act="use"]');
    await dialog;
    await expectMsg(page, "info", "正在切换到 aurora …");
    assert.deepEqual(await readRowNote(page, "aurora"), { kind: "info", text: "正在切换…", spinner: true });
    const disabled = await page.evaluate(() =>
      ["refreshBtn", "uploadBtn", "toggleBtn"]
        .map((id) => document.getElementById(id))
        .concat([...document.querySelectorAll("#themes button:not([data-act=details])")])
        .every((b) => b.disabled),
    );
    assert.equal(disabled, true, "every action button is disabled while busy");
    release();
    await eventually(() => assert.ok(passed));
    await passed;
    await page.unroute("**/Action/call");

    await expectReloadAfterDone("已切换到「aurora」，正在刷新…");
    assert.equal(await routerPage(), themePage("aurora"));
    const rows = (await readThemes(page)).rows;
    assert.deepEqual(
      rows.map((r) => [r.name, r.current, r.badges, r.buttons]),
      [
        ["official", false, ["原始"], []],
        ["aurora", true, ["当前"], ["details:详情"]],
        ["paper", false, [], ["details:详情", "use:切换", "trial:试用", "delete:删除"]],
      ],
    );
    const st = await readStatus(page);
    assert.deepEqual([st.current, st.currentLabel, st.plugin[0], st.backup[0]], ["aurora", "Aurora 极光", "已启用", "存在"]);
    // The result outlives the reload, on the row and in the message bar.
    assert.deepEqual(await readRowNote(page, "aurora"), { kind: "ok", text: "已切换到此主题。", spinner: false });
    await expectMsg(page, "ok", "已切换到「Aurora 极光」。");
    assert.deepEqual(calls.slice(-2), ["use", "show"]); // the switch, then the reload's session probe
    assert.deepEqual(page.problems, []);
  });

  test("the toggle disables after a confirmation and the stock UI returns", async () => {
    assert.deepEqual(await readToggle(page), TOGGLE_ON);
    await markDocument(page);
    await holdClock();
    const dialog = nextDialog(page, { accept: true });
    await page.click("#toggleBtn");
    assert.deepEqual(await dialog, {
      type: "confirm",
      message: "关闭主题并还原为 iKuaiOS 自带界面？\n\n当前选择会被记住，可随时重新启用。",
    });
    await expectReloadAfterDone("已关闭，正在刷新…");
    assert.equal(await routerPage(), STOCK_INDEX);
    assert.deepEqual(await readToggle(page), {
      text: "启用「aurora」",
      on: "0",
      disabled: false,
      hint: "当前为 iKuaiOS 自带界面。启用后会恢复上次选择的「aurora」。",
    });
    const st = await readStatus(page);
    assert.deepEqual([st.current, st.plugin], ["设备原始主题", ["已关闭", "v"]]);
    assert.deepEqual(await readToggleNote(page), { kind: "ok", text: "已关闭，界面已还原为设备原始主题。" });
    // The list marks the theme that 启用 brings back.
    const marked = await page.evaluate(() =>
      [...document.querySelectorAll("#themes .row.remembered")].map((r) => r.getAttribute("data-name")),
    );
    assert.deepEqual(marked, ["aurora"]);
    assert.deepEqual((await readThemes(page)).rows.find((r) => r.name === "aurora").badges, ["启用后恢复"]);
    assert.deepEqual(page.problems, []);
  });

  test("the toggle enables the last theme again without asking", async () => {
    await markDocument(page);
    await holdClock();
    await page.click("#toggleBtn");
    await expectReloadAfterDone("已启用，正在刷新…");
    assert.equal(await routerPage(), themePage("aurora"));
    assert.deepEqual(await readToggle(page), TOGGLE_ON);
    assert.equal((await readStatus(page)).current, "aurora");
    assert.deepEqual(await readToggleNote(page), { kind: "ok", text: "已启用「Aurora 极光」。" });
    assert.equal(await page.locator("#themes .row.remembered").count(), 0);
    assert.deepEqual(page.problems, [], "enabling must not ask");
  });

  test("a switch the router refuses shows its message and stays on the page", async (t) => {
    // nginx refuses its configuration test, so the switch is rolled back.
    await stack.request("nginx_conf", { extra_server: "    bogus_directive on;" });
    t.after(() => stack.request("nginx_conf", { extra_server: "" }));
    await markDocument(page);
    const dialog = nextDialog(page, { accept: true });
    await page.click('#themes .row[data-name="paper"] button[data-act="use"]');
    await dialog;
    await eventually(async () => {
      const m = await readMsg(page);
      assert.equal(m.kind, "err");
      assert.match(m.text, /^切换失败：.*-t 失败: .*bogus_directive/s);
    }, { timeout: 30000 });
    const note = await readRowNote(page, "paper");
    assert.equal(note.kind, "err");
    assert.equal(note.text, (await readMsg(page)).text, "the row says what the message bar says");
    await page.waitForTimeout(1500);
    assert.equal(await sameDocument(page), true, "no reload after a failure");
    assert.equal(await routerPage(), themePage("aurora"));
    const disabled = await page.evaluate(() =>
      [...document.querySelectorAll("button")].filter((b) => b.disabled).map((b) => b.id || b.textContent),
    );
    assert.deepEqual(disabled, [], "nothing stays disabled");
    assert.deepEqual(page.problems, []);
  });
});
