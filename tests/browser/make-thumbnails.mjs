// Makes the catalogue thumbnails (preview.png) of the sample themes
// (examples/themes/<name>), the sample skins (examples/skins/<name>) and the
// skin template, in headless Chromium at 800x500 CSS pixels drawn at 0.4 scale,
// so that each PNG is 320x200 and a few tens of KB.
//
// A theme is opened through the daemon's preview listener against a sandbox
// router, with the preview's banner taken away: a thumbnail shows the theme
// alone. A skin is drawn on the sandbox router's stock UI as a switch
// composes it: the stock entry page with the skin's inject elements put in
// before its first </head>, and the skin's static files served over the
// stock ones.
//
//   node tests/browser/make-thumbnails.mjs      (after building build/vorel-theme)

import fs from "node:fs";
import path from "node:path";
import { launchBrowser } from "./lib/browser.mjs";
import { REPO, startStack } from "./lib/stack.mjs";

const EXAMPLES = path.join(REPO, "examples");
const hasManifest = (dir) => fs.existsSync(path.join(dir, "theme.json"));
const inside = (dir) =>
  fs
    .readdirSync(dir)
    .map((n) => path.join(dir, n))
    .filter(hasManifest);

const themes = inside(path.join(EXAMPLES, "themes"));
const skins = inside(path.join(EXAMPLES, "skins")).concat(path.join(EXAMPLES, "skin-template"));

// The stock entry page with a skin's elements, as the switch composes it.
function composeEntry(stockPage, inject) {
  const at = stockPage.search(/<\/head>/i);
  if (at < 0) throw new Error("the stock entry page has no </head>");
  const elements = inject
    .map((p) => (p.endsWith(".css") ? `<link rel="stylesheet" href="/${p}">` : `<script src="/${p}"></script>`))
    .join("");
  return stockPage.slice(0, at) + elements + stockPage.slice(at);
}

const TYPES = { ".css": "text/css", ".js": "text/javascript", ".png": "image/png", ".svg": "image/svg+xml" };

async function shoot(browser, url, file, { prepare = async () => {}, after = async () => {} } = {}) {
  const context = await browser.newContext({
    viewport: { width: 800, height: 500 },
    deviceScaleFactor: 0.4,
    locale: "zh-CN",
  });
  const page = await context.newPage();
  await prepare(page);
  await page.goto(url, { waitUntil: "networkidle" });
  await after(page);
  await page.screenshot({ path: file });
  console.log(`${file}: ${fs.statSync(file).size} bytes`);
  await context.close();
}

const stack = await startStack({ seed: themes.map((d) => path.basename(d)), preview: true });
const browser = await launchBrowser();
try {
  for (const dir of themes) {
    const name = path.basename(dir);
    await shoot(browser, stack.preview + "?theme=" + encodeURIComponent(name), path.join(dir, "preview.png"), {
      after: (page) => page.evaluate(() => document.getElementById("vorel-preview-banner")?.remove()),
    });
  }
  for (const dir of skins) {
    const manifest = JSON.parse(fs.readFileSync(path.join(dir, "theme.json"), "utf8"));
    await shoot(browser, stack.router, path.join(dir, "preview.png"), {
      prepare: (page) => serveOver(page, path.join(dir, "www"), (stock) => composeEntry(stock, manifest.inject || [])),
    });
  }
} finally {
  await browser.close();
  await stack.stop();
}

// Answers the entry page with entry(the router's own page), and every other
// path that www holds with that file; the rest comes from the router.
async function serveOver(page, www, entry) {
  await page.route(
    () => true,
    async (route) => {
      const url = new URL(route.request().url());
      if (url.pathname === "/" || url.pathname === "/index.html") {
        const stock = await (await route.fetch()).text();
        return route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: entry(stock) });
      }
      const file = path.join(www, decodeURIComponent(url.pathname));
      if (file.startsWith(www + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) {
        return route.fulfill({ status: 200, contentType: TYPES[path.extname(file)] || "application/octet-stream", body: fs.readFileSync(file) });
      }
      return route.continue();
    },
  );
}
