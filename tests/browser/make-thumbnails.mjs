// Makes the sample themes' catalogue thumbnails (examples/themes/<name>/preview.png):
// each theme is opened through the daemon's preview listener against a
// sandbox router in headless Chromium, at 800x500 CSS pixels drawn at 0.4
// scale, so that the PNG is 320x200 and a few tens of KB. The preview's
// banner is taken away first: a thumbnail shows the theme alone.
//
//   node tests/browser/make-thumbnails.mjs      (after building build/vorel-theme)

import fs from "node:fs";
import path from "node:path";
import { launchBrowser } from "./lib/browser.mjs";
import { REPO, startStack } from "./lib/stack.mjs";

const THEMES = path.join(REPO, "examples", "themes");
const names = fs.readdirSync(THEMES).filter((n) => fs.existsSync(path.join(THEMES, n, "theme.json")));

const stack = await startStack({ seed: names, preview: true });
const browser = await launchBrowser();
try {
  for (const name of names) {
    const context = await browser.newContext({
      viewport: { width: 800, height: 500 },
      deviceScaleFactor: 0.4,
      locale: "zh-CN",
    });
    const page = await context.newPage();
    await page.goto(stack.preview + "?theme=" + encodeURIComponent(name), { waitUntil: "networkidle" });
    await page.evaluate(() => document.getElementById("vorel-preview-banner")?.remove());
    const file = path.join(THEMES, name, "preview.png");
    await page.screenshot({ path: file });
    console.log(`${file}: ${fs.statSync(file).size} bytes`);
    await context.close();
  }
} finally {
  await browser.close();
  await stack.stop();
}
