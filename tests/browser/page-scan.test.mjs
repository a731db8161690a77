// The author's check reads the entry page as Chromium does: for pages that
// hide a script from a browser or show it one where a naive scan would not,
// a tiny theme's www is served from 127.0.0.1, Chromium opens its entry page,
// and `vorel-theme check --json DIR` must report the script the theme does
// not ship as an error exactly when Chromium asked for it. No daemon.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { EXE } from "./lib/stack.mjs";

const SCRIPT = "/static/js/app.js"; // never shipped
const SCRIPT_TAG = `<script src="${SCRIPT}"></script>`;

// [what, entry page, whether a browser loads SCRIPT]
const CASES = [
  ["a script after <!-->", `<!-->${SCRIPT_TAG}`, true],
  ["a script after <!--->", `<!--->${SCRIPT_TAG}`, true],
  ["a script after a comment closed by --!>", `<!-- x --!>${SCRIPT_TAG}`, true],
  ["a script inside a comment", `<!-- ${SCRIPT_TAG} -->`, false],
  ["a script inside an unclosed comment", `<p>x</p><!-- ${SCRIPT_TAG}`, false],
  ["a script inside <textarea>", `<textarea>${SCRIPT_TAG}</textarea>`, false],
  ["a script inside <title>", `<title>${SCRIPT_TAG}</title>`, false],
  ["a script inside <template>", `<template>${SCRIPT_TAG}</template>`, false],
  ["a script after </SCRIPT > inside a script", `<script>var s = "</SCRIPT >"; ${SCRIPT_TAG}`, true],
  ["a script in a script's escaped text", `<script><!--<script></script>${SCRIPT_TAG}`, false],
  ["a script after a script's escape closed", `<script><!-- x --></script>${SCRIPT_TAG}`, true],
  ["a script of another type", `<script type="text/template" src="${SCRIPT}"></script>`, false],
  ["a script for browsers without modules", `<script nomodule src="${SCRIPT}"></script>`, false],
  ["a script named through <base href>", `<base href="/static/js/"><script src="app.js"></script>`, true],
  ["a script named with character references", `<script src="&sol;static&#x2F;js/app&period;js"></script>`, true],
  ["a script whose tag the page ends inside", `<script src="${SCRIPT}"`, false],
];

// A theme directory whose entry page is `page`; it ships no SCRIPT.
function makeTheme(dir, page) {
  fs.mkdirSync(path.join(dir, "www", "static"), { recursive: true });
  fs.writeFileSync(path.join(dir, "theme.json"), JSON.stringify({ name: "scan", label: "扫描", version: "1.0" }));
  fs.writeFileSync(path.join(dir, "www", "index.html"), `<!DOCTYPE html><html><head>${page}`);
  fs.writeFileSync(path.join(dir, "www", "static", "keep.css"), "");
}

function check(dir) {
  return new Promise((resolve, reject) => {
    execFile(EXE, ["check", "--json", dir], (err, stdout, stderr) => {
      if (err && typeof err.code !== "number") return reject(err);
      try {
        resolve(JSON.parse(stdout));
      } catch (e) {
        reject(new Error(`check ${dir}: ${e.message}: ${stdout}${stderr}`));
      }
    });
  });
}

describe("page scan", { timeout: 120000 }, () => {
  let browser;
  let server;
  let base;
  let www = ""; // the theme whose www the server serves now
  let requested = [];
  let tmp;

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vorel-page-scan-"));
    server = http.createServer((req, res) => {
      const p = decodeURIComponent(new URL(req.url, "http://x").pathname);
      requested.push(p);
      const file = path.join(www, p === "/" ? "index.html" : p);
      if (file.startsWith(www + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) {
        res.writeHead(200, { "Content-Type": p === "/" ? "text/html" : "application/octet-stream" });
        res.end(fs.readFileSync(file));
      } else {
        res.writeHead(404).end("not found");
      }
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    base = `http://127.0.0.1:${server.address().port}/`;
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  for (const [what, page, loads] of CASES) {
    test(what, async () => {
      const dir = path.join(tmp, what.replace(/[^a-z0-9]+/gi, "-"));
      makeTheme(dir, page);
      www = path.join(dir, "www");
      requested = [];
      const context = await browser.newContext();
      try {
        const tab = await context.newPage();
        await tab.goto(base, { waitUntil: "load" });
        // A request the parser started after "load" would still be seen.
        await tab.waitForLoadState("networkidle");
      } finally {
        await context.close();
      }
      const report = await check(dir);
      const missing = `不在主题内（缺少 www${SCRIPT}）`;
      const reported = report.errors.some((e) => e.includes(missing));
      assert.equal(requested.includes(SCRIPT), loads, `Chromium asked for ${JSON.stringify(requested)}`);
      assert.equal(reported, loads, JSON.stringify(report));
      assert.equal(report.ok, !loads, JSON.stringify(report));
    });
  }
});
