// The preview listener in a real browser against the sandbox router: the
// catalogue's thumbnails and "预览" buttons, the previewed sample theme with
// its banner and its own menu, while the router's own port still serves the
// live UI; a login and a call made by the previewed page reach the firmware;
// and the layout at phone width.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, describe, test } from "node:test";
import {
  PHONE,
  eventually,
  httpGet,
  launchBrowser,
  login,
  openTestPage,
  readThemes,
  screenshot,
} from "./lib/browser.mjs";
import { startStack } from "./lib/stack.mjs";

describe("preview", { timeout: 240000 }, () => {
  let stack;
  let browser;
  before(async () => {
    stack = await startStack({ seed: ["aurora", "paper"], preview: true });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await stack?.stop();
  });

  const pageFor = (t, opts) => openTestPage(t, browser, opts);

  // Each row's thumbnail as loaded: its natural width, 0 when it failed or
  // is hidden, null when the row has none.
  function readThumbs(page) {
    return page.evaluate(() =>
      Object.fromEntries(
        [...document.querySelectorAll("#themes .row")].map((r) => {
          const img = r.querySelector("img.thumb");
          return [r.getAttribute("data-name"), img ? (img.hidden ? 0 : img.naturalWidth) : null];
        }),
      ),
    );
  }

  test("rows carry thumbnails and preview buttons; a preview shows the theme while the router is unchanged", async (t) => {
    const liveBefore = await httpGet(stack.router);
    const page = await pageFor(t);
    await login(page, stack);
    await eventually(async () => {
      const rows = (await readThemes(page)).rows;
      for (const r of rows) assert.ok(r.buttons.includes("preview:预览"), JSON.stringify(r));
    });
    await eventually(async () => {
      const thumbs = await readThumbs(page);
      assert.equal(thumbs.official, null);
      assert.ok(thumbs.aurora > 0 && thumbs.paper > 0, JSON.stringify(thumbs));
    });
    await screenshot(page, "preview-catalogue.png");

    const [tab] = await Promise.all([
      page.context().waitForEvent("page"),
      page.click('.row[data-name="aurora"] button[data-act="preview"]'),
    ]);
    await tab.waitForLoadState("load");
    assert.equal(new URL(tab.url()).port, new URL(stack.preview).port);
    assert.equal(new URL(tab.url()).search, ""); // the query went into a cookie
    assert.equal(await tab.title(), "iKuai · Aurora");
    const banner = await tab.textContent("#vorel-preview-banner");
    assert.match(banner, /^预览：Aurora 极光（尚未切换）/);
    assert.match(banner, /真实操作/);
    const switchHref = await tab.getAttribute("#vorel-preview-banner a:first-of-type", "href");
    // "切换到此主题" asks the switcher for a trial switch of the theme.
    assert.equal(switchHref, stack.page + "?trial=aurora");
    // The theme's own menu files, from the store.
    await eventually(async () => assert.ok((await tab.locator("#menu a").count()) > 0));
    await screenshot(tab, "preview-aurora.png");

    // The router's own port serves the live UI as before: nothing switched.
    assert.deepEqual(await httpGet(stack.router), liveBefore);

    // What the previewed page does reaches the firmware: the owner's router
    // session applies (cookies belong to the host, not the port), and a
    // login of its own works too.
    const passwd = createHash("md5").update("admin").digest("hex");
    const answers = await tab.evaluate(async (passwd) => {
      const post = (url, body) =>
        fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) }).then((r) =>
          r.json(),
        );
      const before = await post("/Action/call", { func_name: "vorel_theme", action: "show" });
      const login = await post("/Action/login", { username: "admin", passwd });
      const after = await post("/Action/call", { func_name: "vorel_theme", action: "show" });
      return { before, login, after };
    }, passwd);
    assert.equal(answers.before.current, "official", JSON.stringify(answers.before));
    assert.equal(answers.login.Result, 10000);
    assert.equal(answers.after.current, "official");
    assert.deepEqual(
      answers.after.themes.map((x) => x.name),
      ["official", "aurora", "paper"],
    );

    // Ending the preview leads back to the switcher.
    await Promise.all([tab.waitForURL(stack.page), tab.click("#vorel-preview-banner a:last-of-type")]);
  });

  test("at phone width the rows with thumbnail and preview button fit", async (t) => {
    const page = await pageFor(t, { viewport: PHONE });
    await login(page, stack);
    await eventually(async () => assert.ok((await readThumbs(page)).aurora > 0));
    const widths = await page.evaluate(() => ({
      doc: document.documentElement.scrollWidth,
      rows: [...document.querySelectorAll("#themes .row")].map((r) => r.scrollWidth - r.clientWidth),
    }));
    assert.ok(widths.doc <= PHONE.width, JSON.stringify(widths));
    assert.deepEqual(widths.rows, widths.rows.map(() => 0));
    await screenshot(page, "preview-catalogue-phone.png");
  });

  test("without a preview listener the page offers no preview", async (t) => {
    const plain = await startStack({ seed: ["aurora"] });
    t.after(() => plain.stop());
    const page = await pageFor(t);
    await login(page, plain);
    const rows = (await readThemes(page)).rows;
    for (const r of rows) assert.ok(!r.buttons.includes("preview:预览"), JSON.stringify(r));
  });
});
