// What the main view shows: the status line, the theme list with its badges
// and buttons, the empty-list note, a failing entry page, the 15-second poll,
// a label holding markup, the page's own MD5 and size formatting, and the
// layout at desktop and phone widths.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  PHONE,
  eventually,
  expectMsg,
  httpGet,
  launchBrowser,
  login,
  openTestPage,
  readMsg,
  readStatus,
  readThemes,
  readToggle,
  screenshot,
} from "./lib/browser.mjs";
import { REPO, startStack } from "./lib/stack.mjs";

const SAMPLES = path.join(REPO, "examples", "themes");
const EMPTY_NOTE = "还没有主题包。请用上方「上传主题包」添加，装好后即可切换。";
const XSS_LABEL = '<img src=x onerror="window.__ran=1;alert(1)">';

describe("catalogue", { timeout: 180000 }, () => {
  let stack;
  let browser;
  before(async () => {
    stack = await startStack(); // a fresh install: no theme of its own
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await stack?.stop();
  });

  const pageFor = (t, opts) => openTestPage(t, browser, opts);

  // Installs a theme straight into the store, as a finished install leaves it.
  function storeSample(name) {
    fs.cpSync(path.join(SAMPLES, name), path.join(stack.store, name), { recursive: true });
  }

  test("with no theme of its own, the list shows the note and a stock row without buttons", async (t) => {
    const page = await pageFor(t);
    await login(page, stack);
    // Before the first install the store does not even exist: no rows.
    assert.deepEqual(await readThemes(page), { empty: EMPTY_NOTE, rows: [] });

    fs.mkdirSync(stack.store);
    await page.click("#refreshBtn");
    await eventually(async () => assert.equal((await readThemes(page)).rows.length, 1));
    assert.deepEqual(await readStatus(page), {
      entry: "HTTP 200",
      dot: "dot ok",
      current: "设备原始主题",
      currentLabel: "",
      plugin: ["已关闭", "v"],
      backup: ["缺失", "v bad"],
    });
    assert.deepEqual(await readThemes(page), {
      empty: EMPTY_NOTE,
      rows: [
        {
          name: "official",
          current: true,
          label: "设备原始主题",
          meta: "official",
          badges: ["原始", "当前"],
          buttons: [],
        },
      ],
    });
    assert.deepEqual(await readToggle(page), {
      text: "启用",
      on: "0",
      disabled: false,
      hint: "当前为 iKuaiOS 自带界面。请先在下方选择一个主题。",
    });
    assert.equal((await readMsg(page)).shown, false);
    assert.deepEqual(page.problems, []);
  });

  test("installed themes: labels, versions, sizes, the current row and the status line", async (t) => {
    for (const name of ["aurora", "paper", "sakura"]) storeSample(name);
    await stack.cli("use", "aurora");
    const api = JSON.parse((await httpGet(stack.page + "api/local/themes")).body);
    const bytes = Object.fromEntries(api.results.themes.map((th) => [th.name, th.bytes]));

    const page = await pageFor(t);
    await login(page, stack);
    assert.deepEqual(await readStatus(page), {
      entry: "HTTP 200",
      dot: "dot ok",
      current: "aurora",
      currentLabel: "Aurora 极光",
      plugin: ["已启用", "v good"],
      backup: ["存在", "v good"],
    });
    const sizes = await page.evaluate(
      (b) => Object.fromEntries(Object.entries(b).map(([k, v]) => [k, fmtBytes(v)])),
      bytes,
    );
    assert.match(sizes.aurora, /^\d+\.\dKB$/);
    const row = (name, label, version, current) => ({
      name,
      current,
      label,
      meta: `${name} · v${version} · ${sizes[name]}`,
      badges: current ? ["当前"] : [],
      buttons: ["details:详情"].concat(current ? [] : ["use:切换", "trial:试用", "delete:删除"]),
    });
    assert.deepEqual(await readThemes(page), {
      empty: null,
      rows: [
        {
          name: "official",
          current: false,
          label: "设备原始主题",
          meta: `official · ${sizes.official}`, // the stock backup's size
          badges: ["原始"],
          buttons: [],
        },
        row("aurora", "Aurora 极光", "1.2.0", true),
        row("paper", "Paper 纸白", "0.4.1", false),
        row("sakura", "樱花", "2.0.0", false),
      ],
    });
    // Every row button names its theme, and every thumbnail is its label.
    const named = await page.evaluate(() =>
      [...document.querySelectorAll('#themes .row[data-name="paper"] button')].map((b) => b.getAttribute("aria-label")),
    );
    assert.deepEqual(named, ["查看 Paper 纸白 的详情", "切换到 Paper 纸白", "试用 Paper 纸白", "删除 Paper 纸白"]);
    assert.equal(await page.getByRole("button", { name: "切换到 樱花", exact: true }).count(), 1);
    const alts = await page.evaluate(() => [...document.querySelectorAll("#themes img.thumb")].map((i) => i.alt));
    assert.deepEqual(alts, ["Aurora 极光", "Paper 纸白", "樱花"]);
    assert.deepEqual(await readToggle(page), {
      text: "关闭并还原官方主题",
      on: "1",
      disabled: false,
      hint: "主题由本插件管理。关闭后界面立即回到 iKuaiOS 自带主题；当前选择会被记住，可随时重新启用。",
    });

    await screenshot(page, "main-desktop.png");
    assert.deepEqual(page.problems, []);
  });

  test("at phone width the main view fits without horizontal scrolling", async (t) => {
    const page = await pageFor(t, { viewport: PHONE });
    await login(page, stack);
    await screenshot(page, "main-phone.png");
    const widths = await page.evaluate(() => ({
      scroll: document.documentElement.scrollWidth,
      client: document.documentElement.clientWidth,
    }));
    assert.equal(widths.client, PHONE.width);
    assert.ok(widths.scroll <= widths.client, JSON.stringify(widths));
    assert.deepEqual(page.problems, []);
  });

  test("a label holding markup is shown as text and never run", async (t) => {
    const dir = path.join(stack.store, "marked");
    fs.mkdirSync(path.join(dir, "www", "static"), { recursive: true });
    fs.writeFileSync(path.join(dir, "www", "index.html"), "<!DOCTYPE html><title>marked</title>\n");
    fs.writeFileSync(path.join(dir, "theme.json"), JSON.stringify({ name: "marked", label: XSS_LABEL }));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));

    const page = await pageFor(t);
    await login(page, stack);
    const row = (await readThemes(page)).rows.find((r) => r.name === "marked");
    assert.equal(row?.label, XSS_LABEL);
    assert.equal(await page.locator("#themes img:not(.thumb)").count(), 0); // thumbnails aside
    await page.waitForTimeout(300); // time for an image error to fire, were there one
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(page.problems, []);
  });

  // The entry probe gives the status of a 2xx/3xx answer and 0 for anything
  // else, with what the page did answer beside it. The status line shows the
  // probe's verdict ("无响应" for 0); every entry that answers and is not
  // healthy is worth a message, which names the real status. nginx's 444
  // closes the connection unanswered, which the status line alone shows.
  const unreachable = (what) => `设备 Web 入口当前无法访问（${what}）。可关闭插件或换一个主题。`;
  const entryCases = [
    { answer: 204, entry: "HTTP 204", msg: unreachable("HTTP 204") },
    { answer: 404, entry: "无响应", msg: unreachable("HTTP 404") },
    { answer: 500, entry: "无响应", msg: unreachable("HTTP 500") },
    { answer: 444, entry: "无响应", msg: null },
  ];
  for (const c of entryCases) {
    test(`an entry page answering ${c.answer} shows as ${c.entry}`, async (t) => {
      const page = await pageFor(t);
      await login(page, stack);
      await stack.request("nginx_conf", { entry_status: c.answer, reload: true });
      t.after(() => stack.request("nginx_conf", { entry_status: null, reload: true }));
      await page.click("#refreshBtn");
      await eventually(async () => {
        const st = await readStatus(page);
        assert.deepEqual([st.entry, st.dot], [c.entry, "dot err"]);
      });
      if (c.msg) {
        await expectMsg(page, "err", c.msg);
      } else {
        assert.equal((await readMsg(page)).shown, false);
      }
      // The banner goes once the entry page answers again.
      await stack.request("nginx_conf", { entry_status: null, reload: true });
      await page.evaluate(() => load());
      await eventually(async () => assert.equal((await readMsg(page)).shown, false));
      assert.deepEqual(page.problems, []);
    });
  }

  test("every 15 seconds the page loads the catalogue again", async (t) => {
    const page = await pageFor(t);
    // The clock stands still from before the page loads, so the poll's timer
    // starts at a known time.
    await page.clock.install({ time: 1e12 });
    await page.clock.pauseAt(1e12 + 5000);  // ahead even on a slow start
    await login(page, stack);
    const loads = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/api/local/themes")) loads.push(r.url());
    });
    await stack.cli("use", "paper"); // a change made elsewhere

    await page.clock.runFor(14900);
    await page.waitForTimeout(300);
    assert.equal(loads.length, 0);
    assert.equal((await readStatus(page)).current, "aurora");

    await page.clock.runFor(200);
    await eventually(async () => assert.equal((await readStatus(page)).current, "paper"));
    assert.equal(loads.length, 1);
    const rows = (await readThemes(page)).rows;
    assert.deepEqual(
      rows.filter((r) => r.current).map((r) => r.name),
      ["paper"],
    );
    assert.deepEqual(page.problems, []);
  });

  test("the page's MD5 and size formatting", async (t) => {
    const page = await pageFor(t);
    await page.goto(stack.page);
    // Lengths around the 55/56/64-byte block edges, multi-block input and
    // multi-byte UTF-8 characters, against Node's own digest.
    const inputs = ["", "a", "abc", "message digest", "admin", "密码Pässwörd", "x".repeat(55),
      "x".repeat(56), "x".repeat(63), "x".repeat(64), "x".repeat(65), "y".repeat(119),
      "y".repeat(120), "z".repeat(1000)];
    const got = await page.evaluate((list) => list.map((s) => md5(s)), inputs);
    assert.deepEqual(got, inputs.map((s) => createHash("md5").update(s, "utf8").digest("hex")));

    const sizes = [
      [0, ""],
      [undefined, ""],
      [1, "1B"],
      [500, "500B"],
      [1023, "1023B"],
      [1024, "1.0KB"],
      [1536, "1.5KB"],
      [1048576, "1.0MB"],
      [5 * 1024 ** 3, "5.0GB"],
      [3 * 1024 ** 4, "3072.0GB"],
    ];
    const formatted = await page.evaluate((list) => list.map(([n]) => fmtBytes(n)), sizes);
    assert.deepEqual(formatted, sizes.map(([, want]) => want));
  });
});
