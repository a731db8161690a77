// Skins on the page: the sample skin dark, installed from its package as an
// owner installs the release's samples, shows on its row as 皮肤 (a full
// theme and the stock row do not), and its preview is the sandbox router's
// own UI, dark: the stock page and menu with the skin's style sheet, images
// turned back.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { PHONE, eventually, launchBrowser, login, openTestPage, readThemes, screenshot } from "./lib/browser.mjs";
import { startStack } from "./lib/stack.mjs";

describe("skins", { timeout: 180000 }, () => {
  let stack;
  let browser;
  before(async () => {
    stack = await startStack({ seed: ["paper"], preview: true });
    browser = await launchBrowser();
    const pkg = (await stack.request("pack", { theme: "dark" })).path;
    await stack.cli("install", pkg);
  });
  after(async () => {
    await browser?.close();
    await stack?.stop();
  });

  const badgesOf = async (page) =>
    Object.fromEntries((await readThemes(page)).rows.map((r) => [r.name, r.badges]));

  test("a skin's row carries the 皮肤 badge; a full theme's and the stock row do not", async (t) => {
    for (const viewport of [undefined, PHONE]) {
      const page = await openTestPage(t, browser, viewport && { viewport });
      await login(page, stack);
      await eventually(async () =>
        assert.deepEqual(await badgesOf(page), { official: ["原始", "当前"], dark: ["皮肤"], paper: [] }),
      );
      const badge = page.locator('.row[data-name="dark"] .badge.skin');
      assert.equal(await badge.getAttribute("title"), "在路由器原始界面上改样式，功能不变");
      // The badge stays inside its row at phone width.
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `the page is ${overflow}px wider than the window`);
      await screenshot(page, viewport ? "skins-catalogue-phone.png" : "skins-catalogue.png");
    }
  });

  test("the preview of dark is the router's own UI, inverted, with its images turned back", async (t) => {
    const page = await openTestPage(t, browser);
    await page.goto(stack.preview + "?theme=dark");
    // The stock entry page and its menu, built by the stock script from the
    // firmware's menu files.
    assert.equal(await page.title(), "iKuai 路由器 · Web 管理");
    await eventually(async () => assert.ok((await page.locator("#menu a").count()) > 0));
    const look = await page.evaluate(() => {
      const sheets = [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => new URL(l.href).pathname);
      const filter = (e) => getComputedStyle(e).filter;
      return {
        sheets,
        root: filter(document.documentElement),
        logo: filter(document.querySelector("img.logo")),
        heading: filter(document.querySelector("h1")),
        // The stock style sheet still applies: its header colour is there.
        header: getComputedStyle(document.querySelector(".top")).backgroundColor,
      };
    });
    assert.deepEqual(look.sheets, ["/static/css/stock.css", "/static/skin/dark.css"]);
    assert.equal(look.root, "invert(1) hue-rotate(180deg)");
    assert.equal(look.logo, "invert(1) hue-rotate(180deg)");
    assert.equal(look.heading, "none");
    assert.equal(look.header, "rgb(30, 111, 217)");
    await page.evaluate(() => document.getElementById("vorel-preview-banner")?.remove());
    await screenshot(page, "skins-preview-dark.png");
  });
});
