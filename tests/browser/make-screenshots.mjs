// Makes the README's screenshots (docs/*.png) from the page as it is built:
// a sandbox router with the sample themes and aurora live, the switcher in
// headless Chromium at 1280 px (docs/screenshot.png, with paper's details
// open) and at 375 px (docs/screenshot-phone.png), and the preview of aurora
// (docs/preview.png). When pngquant is installed the PNGs are reduced to
// 256 colours, which keeps each at a few tens of KB.
//
//   node tests/browser/make-screenshots.mjs      (after building build/vorel-theme)

import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { DESKTOP, PHONE, launchBrowser, login, openPage } from "./lib/browser.mjs";
import { REPO, startStack } from "./lib/stack.mjs";

const DOCS = path.join(REPO, "docs");

function shrink(file) {
  const run = spawnSync("pngquant", ["--force", "--skip-if-larger", "--strip", "--output", file, "256", "--", file]);
  if (run.error) console.log("pngquant not found: the PNG stays as Chromium wrote it");
  console.log(`${file}: ${fs.statSync(file).size} bytes`);
}

// The switcher after login, with the thumbnails in and the pointer away.
async function switcher(browser, stack, viewport) {
  const page = await openPage(browser, { viewport });
  await login(page, stack);
  await page.waitForFunction(() =>
    [...document.querySelectorAll("#themes img.thumb")].every((i) => i.complete && i.naturalWidth > 0),
  );
  return page;
}

const stack = await startStack({ seed: ["aurora", "paper", "sakura"], preview: true });
const browser = await launchBrowser();
try {
  await stack.cli("use", "aurora");

  const desktop = await switcher(browser, stack, DESKTOP);
  await desktop.click('.row[data-name="paper"] button[data-act=details]');
  await desktop.waitForFunction(() => document.querySelector(".details img.big")?.naturalWidth > 0);
  await desktop.mouse.move(0, 0);
  const wide = path.join(DOCS, "screenshot.png");
  await desktop.screenshot({ path: wide, fullPage: true });
  shrink(wide);

  const phone = await switcher(browser, stack, PHONE);
  const narrow = path.join(DOCS, "screenshot-phone.png");
  await phone.screenshot({ path: narrow, fullPage: true });
  shrink(narrow);

  const context = await browser.newContext({ viewport: DESKTOP, locale: "zh-CN" });
  const preview = await context.newPage();
  await preview.goto(stack.preview + "?theme=aurora", { waitUntil: "networkidle" });
  const shot = path.join(DOCS, "preview.png");
  await preview.screenshot({ path: shot });
  shrink(shot);
} finally {
  await browser.close();
  await stack.stop();
}
