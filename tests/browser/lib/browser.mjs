// Debian's Chromium, headless, driven by playwright-core, and small helpers
// for reading the switcher page. No browser is downloaded: the executable is
// /usr/bin/chromium (or $CHROMIUM). Playwright gives every launch a fresh
// profile directory of its own and removes it when the browser closes.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { TESTS_DIR } from "./stack.mjs";

let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch (e) {
  throw new Error(`playwright-core is missing; run scripts/setup.sh (npm ci in tests/browser): ${e.message}`);
}

export const ARTIFACTS = path.join(TESTS_DIR, "artifacts");
export const DESKTOP = { width: 1280, height: 900 };
export const PHONE = { width: 375, height: 812 };
export const SESSION_EXPIRED_TEXT = "会话已过期，请重新登录后重试。";

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

// A fresh context (no cookies) and page. Errors thrown by the page's script
// and dialogs nobody expected are collected in page.problems; a test checks
// that the list stays empty. An unexpected dialog is dismissed.
export async function openPage(browser, { viewport = DESKTOP } = {}) {
  const context = await browser.newContext({ viewport, locale: "zh-CN" });
  const page = await context.newPage();
  page.problems = [];
  page.expectedDialogs = [];
  page.on("pageerror", (e) => page.problems.push("page error: " + e.message));
  page.on("dialog", async (d) => {
    const want = page.expectedDialogs.shift();
    if (!want) {
      page.problems.push(`unexpected ${d.type()}: ${d.message()}`);
      await d.dismiss();
      return;
    }
    want.resolve({ type: d.type(), message: d.message() });
    await (want.accept ? d.accept() : d.dismiss());
  });
  return page;
}

// openPage for one test: the page's context is closed however the test ends.
export async function openTestPage(t, browser, opts) {
  const page = await openPage(browser, opts);
  t.after(() => page.context().close());
  return page;
}

// Arms the page for the next dialog, which is accepted or dismissed; resolves
// with its type and text once it has been shown.
export function nextDialog(page, { accept }) {
  return new Promise((resolve) => page.expectedDialogs.push({ accept, resolve }));
}

// Retries an assertion until it holds or time runs out, then throws the last
// failure, so a wait that ends badly still says what differed.
export async function eventually(check, { timeout = 15000, interval = 50 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() >= deadline) throw e;
    }
    await new Promise((r) => setTimeout(r, interval));
  }
}

// The message bar: {shown, kind, text}.
export function readMsg(page) {
  return page.evaluate(() => {
    const m = document.getElementById("msg");
    const kind = ["ok", "err", "info"].find((k) => m.classList.contains(k)) || "";
    return { shown: !m.hidden, kind, text: m.textContent };
  });
}

export async function expectMsg(page, kind, text, opts) {
  await eventually(async () => assert.deepEqual(await readMsg(page), { shown: true, kind, text }), opts);
}

// Which of the two views is visible.
export function readView(page) {
  return page.evaluate(() => ({
    login: !document.getElementById("loginCard").hidden,
    main: !document.getElementById("main").hidden,
  }));
}

export async function expectView(page, which, opts) {
  const want = { login: which === "login", main: which === "main" };
  await eventually(async () => assert.deepEqual(await readView(page), want), opts);
}

// The status line as shown: texts and colour classes. current is the current
// theme's name, currentLabel its label when that differs.
export function readStatus(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      entry: $("entryVal").textContent,
      dot: $("entryDot").className,
      current: $("currentName").textContent,
      currentLabel: $("currentLabel").textContent,
      plugin: [$("pluginVal").textContent, $("pluginVal").className],
      backup: [$("backupVal").textContent, $("backupVal").className],
    };
  });
}

// The theme list as shown: the empty note and one record per row.
export function readThemes(page) {
  return page.evaluate(() => {
    const list = document.getElementById("themes");
    const empty = list.querySelector(".empty");
    return {
      empty: empty ? empty.textContent : null,
      rows: [...list.querySelectorAll(".row")].map((r) => ({
        name: r.getAttribute("data-name"),
        current: r.classList.contains("current"),
        label: r.querySelector(".label").textContent,
        meta: r.querySelector(".meta").textContent,
        badges: [...r.querySelectorAll(".badge")].map((b) => b.textContent),
        buttons: [...r.querySelectorAll("button")].map((b) => b.getAttribute("data-act") + ":" + b.textContent),
      })),
    };
  });
}

// The note on a theme's row: {kind, text, spinner}, or null when it has none.
export function readRowNote(page, name) {
  return page.evaluate((n) => {
    const row = [...document.querySelectorAll("#themes .row")].find((r) => r.getAttribute("data-name") === n);
    const note = row?.querySelector(".row-note");
    if (!note || note.hidden) return null;
    const kind = ["ok", "err", "info"].find((k) => note.classList.contains(k)) || "";
    return { kind, text: note.textContent, spinner: note.querySelector(".spin") !== null };
  }, name);
}

// The note under the toggle: {kind, text}, or null.
export function readToggleNote(page) {
  return page.evaluate(() => {
    const note = document.getElementById("toggleNote");
    if (note.hidden) return null;
    return { kind: ["ok", "err", "info"].find((k) => note.classList.contains(k)) || "", text: note.textContent };
  });
}

// The toggle card: button text, data-on, disabled, and the hint.
export function readToggle(page) {
  return page.evaluate(() => {
    const b = document.getElementById("toggleBtn");
    return {
      text: b.textContent,
      on: b.getAttribute("data-on"),
      disabled: b.disabled,
      hint: document.getElementById("toggleHint").textContent,
    };
  });
}

// Opens the page and logs in with the sandbox's administrator account.
export async function login(page, stack, { username = "admin", password = "admin" } = {}) {
  await page.goto(stack.page);
  await expectView(page, "login");
  await expectMsg(page, "info", SESSION_EXPIRED_TEXT); // the session probe has answered
  await page.fill("#username", username);
  await page.fill("#password", password);
  await page.click("#loginBtn");
  await expectView(page, "main");
  await waitRendered(page);
}

// Waits until a catalogue answer has been rendered (the toggle is live).
export async function waitRendered(page) {
  await eventually(async () => assert.notEqual((await readToggle(page)).text, "--"));
}

// Marks the current document, so that a test can tell a full reload from
// in-place changes: the mark is gone after a reload.
export async function markDocument(page) {
  await page.evaluate(() => {
    window.__sameDocument = true;
  });
}

export function sameDocument(page) {
  return page.evaluate(() => window.__sameDocument === true);
}

export async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

// GET of a URL from the test side, outside the browser: {status, body}.
// Each GET has a connection of its own: a kept-alive one may be closed by
// an nginx worker that a reload is retiring just as it is reused.
export function httpGet(url) {
  return new Promise((resolve, reject) => {
    http
      .get(url, { agent: false }, (res) => {
        res.setEncoding("utf8");
        let body = "";
        res.on("data", (chunk) => (body += chunk));
        res.on("end", () => resolve({ status: res.statusCode, body }));
        res.on("error", reject);
      })
      .on("error", reject);
  });
}
