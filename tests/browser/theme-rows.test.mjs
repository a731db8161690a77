// A store of many themes, as an owner who collects them has: the search box,
// each theme's details panel, and the progress and result of an action on a
// row far down the list, where the owner is, kept across the page's reload.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  PHONE,
  eventually,
  expectMsg,
  launchBrowser,
  login,
  nextDialog,
  openTestPage,
  readMsg,
  readRowNote,
  readThemes,
  screenshot,
  waitRendered,
} from "./lib/browser.mjs";
import { startStack } from "./lib/stack.mjs";

// Six copies of paper (without its thumbnail and description) beside the
// three samples: nine themes of its own.
const EXTRAS = [1, 2, 3, 4, 5, 6].map((i) => ({ name: `extra-${i}`, label: `备用 ${i} 号` }));

describe("theme rows", { timeout: 240000 }, () => {
  let stack;
  let browser;
  before(async () => {
    stack = await startStack({ seed: ["aurora", "paper", "sakura"] });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await stack?.stop();
  });

  function storeExtras(extras) {
    for (const { name, label } of extras) {
      const dir = path.join(stack.store, name);
      fs.cpSync(path.join(stack.store, "paper"), dir, { recursive: true });
      fs.writeFileSync(path.join(dir, "theme.json"), JSON.stringify({ name, label, version: "0.1.0" }));
      fs.rmSync(path.join(dir, "preview.png")); // a theme without a thumbnail
    }
  }

  const visibleRows = (page) =>
    page.evaluate(() => [...document.querySelectorAll("#themes .row:not([hidden])")].map((r) => r.getAttribute("data-name")));

  const searchState = (page) =>
    page.evaluate(() => ({
      shown: !document.getElementById("searchBar").hidden,
      count: document.getElementById("searchCount").textContent,
      none: document.getElementById("noMatch").hidden ? null : document.getElementById("noMatch").textContent,
    }));

  test("the search box comes with the seventh theme and filters by label and name", async (t) => {
    storeExtras(EXTRAS.slice(0, 3)); // six of its own: no search yet
    const page = await openTestPage(t, browser);
    await login(page, stack);
    assert.equal((await searchState(page)).shown, false);

    storeExtras(EXTRAS.slice(3));
    await page.click("#refreshBtn");
    await eventually(async () => assert.deepEqual(await searchState(page), { shown: true, count: "共 10 个", none: null }));
    const all = await visibleRows(page);
    assert.equal(all.length, 10);

    const cases = [
      ["极光", ["aurora"], "找到 1 个"], // a label
      ["PAPER", ["paper"], "找到 1 个"], // a name, whatever the case
      ["备用", EXTRAS.map((e) => e.name), "找到 6 个"],
      [" extra-4 ", ["extra-4"], "找到 1 个"], // blanks around do not count
      ["原始", ["official"], "找到 1 个"],
    ];
    for (const [query, rows, count] of cases) {
      await page.fill("#themeSearch", query);
      assert.deepEqual(await visibleRows(page), rows, query);
      assert.deepEqual(await searchState(page), { shown: true, count, none: null }, query);
    }
    // The filter holds across the 15-second poll's renderings.
    await page.fill("#themeSearch", "樱");
    await page.evaluate(() => load());
    await page.waitForTimeout(300);
    assert.deepEqual(await visibleRows(page), ["sakura"]);

    await page.fill("#themeSearch", "没有这个");
    assert.deepEqual(await visibleRows(page), []);
    assert.deepEqual(await searchState(page), { shown: true, count: "找到 0 个", none: "没有与「没有这个」相符的主题。" });
    await page.fill("#themeSearch", "");
    assert.deepEqual(await visibleRows(page), all);
    assert.deepEqual(page.problems, []);
  });

  // The panel as shown: the pairs of its list, the description, the large
  // thumbnail's state, and the button's ARIA state.
  const readDetails = (page, name) =>
    page.evaluate((n) => {
      const row = [...document.querySelectorAll("#themes .row")].find((r) => r.getAttribute("data-name") === n);
      const button = row.querySelector("button[data-act=details]");
      const panel = row.querySelector(".details");
      if (!panel) return { expanded: button.getAttribute("aria-expanded"), panel: null };
      const img = panel.querySelector("img.big");
      return {
        expanded: button.getAttribute("aria-expanded"),
        controls: button.getAttribute("aria-controls") === panel.id,
        region: panel.getAttribute("aria-label"),
        pairs: [...panel.querySelectorAll("dt")].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]),
        items: [...panel.querySelectorAll("dd code")].map((c) => c.textContent),
        desc: panel.querySelector(".desc").textContent,
        image: img.hidden ? panel.querySelector(".shot .none").textContent : [img.alt, img.naturalWidth],
      };
    }, name);

  test("详情 opens a panel with the large thumbnail, version, description and the items laid", async (t) => {
    const page = await openTestPage(t, browser);
    await login(page, stack);
    const api = await page.evaluate(() => lastResults.themes);
    const sizeOf = async (name) => page.evaluate((b) => fmtBytes(b), api.find((x) => x.name === name).bytes);

    assert.deepEqual(await readDetails(page, "sakura"), { expanded: "false", panel: null });
    await page.getByRole("button", { name: "查看 樱花 的详情" }).click();
    await eventually(async () => assert.equal((await readDetails(page, "sakura")).image[1], 320));
    assert.deepEqual(await readDetails(page, "sakura"), {
      expanded: "true",
      controls: true,
      region: "樱花 的详情",
      pairs: [
        ["显示名", "樱花"],
        ["主题名", "sakura"],
        ["版本", "2.0.0"],
        ["系统要求", "3.7"],
        ["大小", await sizeOf("sakura")],
        ["叠加文件", "json/menu-i18n.json"],
      ],
      items: ["json/menu-i18n.json"],
      desc: "Soft pink cards; renames the menu entries through its own i18n file.",
      image: ["樱花", 320],
    });
    // A theme of the defaults lays what it ships of them; a copy without a
    // thumbnail or a description says so.
    await page.click('.row[data-name="aurora"] button[data-act=details]');
    await page.click('.row[data-name="extra-1"] button[data-act=details]');
    await eventually(async () => assert.equal((await readDetails(page, "extra-1")).image, "此主题没有预览图。"));
    assert.deepEqual((await readDetails(page, "aurora")).items, ["json/menu.json", "json/menu-i18n.json"]);
    const extra = await readDetails(page, "extra-1");
    assert.deepEqual(extra.pairs.filter(([k]) => k !== "大小"), [
      ["显示名", "备用 1 号"],
      ["主题名", "extra-1"],
      ["版本", "0.1.0"],
      ["叠加文件", "无（只替换 index.html 与 static/）"],
    ]);
    assert.equal(extra.desc, "主题没有提供说明。");

    // Open panels and the focus stay across a rendering; a second click closes.
    await page.focus('.row[data-name="sakura"] button[data-act=details]');
    await page.evaluate(() => load());
    await page.waitForTimeout(300);
    assert.equal((await readDetails(page, "sakura")).expanded, "true");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "查看 樱花 的详情");
    await page.keyboard.press("Enter");
    assert.deepEqual(await readDetails(page, "sakura"), { expanded: "false", panel: null });
    await screenshot(page, "details-desktop.png");
    assert.deepEqual(page.problems, []);
  });

  test("at phone width a details panel fits without horizontal scrolling", async (t) => {
    const page = await openTestPage(t, browser, { viewport: PHONE });
    await login(page, stack);
    await page.click('.row[data-name="aurora"] button[data-act=details]');
    await eventually(async () => assert.equal((await readDetails(page, "aurora")).image[1], 320));
    await page.locator('.row[data-name="aurora"]').scrollIntoViewIfNeeded();
    await screenshot(page, "details-phone.png");
    const widths = await page.evaluate(() => ({
      scroll: document.documentElement.scrollWidth,
      client: document.documentElement.clientWidth,
      panel: document.querySelector(".details").getBoundingClientRect().right,
    }));
    assert.ok(widths.scroll <= widths.client && widths.panel <= widths.client, JSON.stringify(widths));
    assert.deepEqual(page.problems, []);
  });

  // The message bar is in the window, not somewhere above it.
  const msgInView = (page) =>
    page.evaluate(() => {
      const r = document.getElementById("msg").getBoundingClientRect();
      return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
    });

  for (const viewport of [undefined, PHONE]) {
    const width = viewport ? viewport.width : 1280;
    test(`at ${width} px a switch far down shows its progress and result on the row and in view, once after the reload`, async (t) => {
      const name = width === 1280 ? "extra-6" : "extra-5";
      const label = EXTRAS.find((e) => e.name === name).label;
      const page = await openTestPage(t, browser, viewport ? { viewport } : {});
      await login(page, stack);
      const row = page.locator(`.row[data-name="${name}"]`);
      await row.scrollIntoViewIfNeeded();
      assert.ok(await page.evaluate(() => window.scrollY > 200), "the row is far down");

      let release;
      const held = new Promise((r) => (release = r));
      let passed;
      await page.route("**/Action/call", async (route) => {
        await held;
        passed = route.continue();
        await passed;
      });
      const dialog = nextDialog(page, { accept: true });
      await page.getByRole("button", { name: `切换到 ${label}` }).click();
      await dialog;
      assert.deepEqual(await readRowNote(page, name), { kind: "info", text: "正在切换…", spinner: true });
      await expectMsg(page, "info", `正在切换到 ${name} …`);
      assert.equal(await msgInView(page), true);
      const reloaded = page.waitForEvent("load");
      release();
      await eventually(() => assert.ok(passed));
      await passed;
      await page.unroute("**/Action/call");
      await eventually(async () =>
        assert.deepEqual(await readRowNote(page, name), { kind: "ok", text: "已切换，正在刷新…", spinner: false }),
      );
      assert.equal(await msgInView(page), true);

      await reloaded;
      await waitRendered(page);
      assert.deepEqual(await readRowNote(page, name), { kind: "ok", text: "已切换到此主题。", spinner: false });
      await expectMsg(page, "ok", `已切换到「${label}」。`);
      assert.equal((await readThemes(page)).rows.find((r) => r.current).name, name);
      assert.equal(await page.evaluate(() => sessionStorage.length), 0, "shown once, then forgotten");

      await page.reload();
      await waitRendered(page);
      assert.equal(await readRowNote(page, name), null);
      assert.equal((await readMsg(page)).shown, false);
      assert.deepEqual(page.problems, []);
    });
  }
});
