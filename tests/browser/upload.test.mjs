// Uploading packages and deleting themes from the page: the daemon's own API
// behind the router's session check. A package is sent with a progress bar;
// the answer tells a plain install from one that went live at once and from
// one whose re-apply failed.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  eventually,
  expectMsg,
  httpGet,
  launchBrowser,
  login,
  nextDialog,
  openPage,
  readMsg,
  readThemes,
} from "./lib/browser.mjs";
import { startStack } from "./lib/stack.mjs";

const POLL_MS = 15000;

describe("upload and delete", { timeout: 180000 }, () => {
  let stack;
  let browser;
  let page;
  const uploads = [];
  const loads = [];
  before(async () => {
    stack = await startStack({ seed: ["aurora", "paper"] });
    browser = await launchBrowser();
    page = await openPage(browser);
    // The page's clock stands still from the start, so that the poll only
    // runs when a test moves the clock on.
    await page.clock.install({ time: 1e12 });
    await page.clock.pauseAt(1e12 + 5000);  // ahead even on a slow start
    await login(page, stack);
    page.on("request", (r) => {
      if (r.url().includes("/api/local/upload")) uploads.push(r.url().slice(stack.page.length - 1));
      if (r.url().endsWith("/api/local/themes")) loads.push(r.url());
    });
    // The page shows messages and the progress bar in passing; keep a record.
    await page.evaluate(() => {
      window.__msgs = [];
      window.__progress = [];
      const $ = (id) => document.getElementById(id);
      const everything = { attributes: true, childList: true, characterData: true, subtree: true };
      new MutationObserver(() => {
        if (!$("msg").hidden) window.__msgs.push([$("msg").className, $("msg").textContent]);
      }).observe($("msg"), everything);
      new MutationObserver(() => {
        window.__progress.push({
          shown: !$("uploadProgress").hidden,
          text: $("uploadPct").textContent,
          width: $("uploadBar").style.width,
        });
      }).observe($("uploadProgress"), everything);
    });
  });
  after(async () => {
    await browser?.close();
    await stack?.stop();
  });

  const routerPage = async () => (await httpGet(stack.router)).body;
  const takeRecord = (name) =>
    page.evaluate((n) => {
      const r = window[n];
      window[n] = [];
      return r;
    }, name);
  const currentRow = async () => (await readThemes(page)).rows.find((r) => r.current)?.name;
  const rowMeta = async (name) => (await readThemes(page)).rows.find((r) => r.name === name)?.meta;

  async function packAurora(html, version) {
    return (await stack.request("pack", { theme: "aurora", index_html: html, manifest: { version } })).path;
  }

  async function upload(file, { overwrite = false } = {}) {
    await page.setChecked("#overwrite", overwrite);
    await page.setInputFiles("#pkgFile", file);
    await page.click("#uploadBtn");
  }

  // Slows the browser's uploads down to bytesPerSecond until the test ends.
  async function throttleUploads(t, bytesPerSecond) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Network.enable");
    const conditions = (up) => ({ offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: up });
    await cdp.send("Network.emulateNetworkConditions", conditions(bytesPerSecond));
    t.after(() => cdp.send("Network.emulateNetworkConditions", conditions(-1)));
  }

  // The store's names that belong to no theme and no state: an install's
  // staging entries, while it runs or when it left them behind.
  const staging = () => fs.readdirSync(stack.store).filter((n) => /^\.(upload|install|replaced|removed)-/.test(n));

  async function finalMsg() {
    await eventually(async () => assert.notEqual((await readMsg(page)).kind, "info"), { timeout: 60000 });
    return readMsg(page);
  }

  test("uploading without a chosen file asks for one", async () => {
    await page.click("#uploadBtn");
    await expectMsg(page, "err", "请先选择主题包文件。");
    assert.deepEqual(uploads, []);
  });

  test("取消上传 cuts a slow upload off, and the daemon keeps nothing of it", async (t) => {
    const pkg = (await stack.request("pack", { theme: "sakura", filler_bytes: 2 * 1024 * 1024 })).path;
    await throttleUploads(t, 128 * 1024);
    const before = fs.readdirSync(stack.store).sort();
    const themesBefore = (await readThemes(page)).rows.map((r) => r.name);
    await upload(pkg);
    await eventually(async () => {
      const pct = await page.evaluate(() => parseInt(document.getElementById("uploadBar").style.width, 10));
      assert.ok(pct >= 5, `sent ${pct}%`);
    }, { timeout: 30000 });
    assert.equal(await page.isEnabled("#uploadCancelBtn"), true);
    await page.click("#uploadCancelBtn");
    await expectMsg(page, "info", "已取消上传。");
    assert.equal(await page.isHidden("#uploadProgress"), true);
    assert.equal(await page.isEnabled("#uploadBtn"), true, "the page is ready for the next upload");
    // The daemon sees the connection close and removes what it had staged.
    await eventually(() => assert.deepEqual(staging(), []), { timeout: 30000 });
    assert.deepEqual(fs.readdirSync(stack.store).sort(), before);
    assert.deepEqual((await readThemes(page)).rows.map((r) => r.name), themesBefore);
    assert.deepEqual(page.problems, []);
  });

  test("a new package is sent with a progress bar, installed and listed", async (t) => {
    const pkg = (await stack.request("pack", { theme: "sakura", filler_bytes: 1024 * 1024 })).path;
    const size = fs.statSync(pkg).size;
    // Slow the browser's uploads down so that the progress can be watched.
    await throttleUploads(t, 512 * 1024);
    await takeRecord("__msgs");
    await takeRecord("__progress");
    loads.length = 0;
    uploads.length = 0;

    await upload(pkg);
    const sizeText = await page.evaluate((n) => fmtBytes(n), size);
    assert.match(sizeText, /^1\.\dMB$/);
    await expectMsg(page, "info", `正在上传 ${path.basename(pkg)}（${sizeText}）…`);
    // The poll's time passes while the package is on its way: no load.
    await page.clock.runFor(POLL_MS + 100);
    await page.waitForTimeout(200);
    assert.equal((await readMsg(page)).kind, "info", "the upload is still running");
    assert.deepEqual(loads, [], "no poll while an upload runs");

    await expectMsg(page, "ok", "已安装「樱花」。", { timeout: 60000 });
    assert.deepEqual(uploads, ["/api/local/upload"]);
    const progress = await takeRecord("__progress");
    assert.deepEqual(progress[0], { shown: true, text: "已发送 0%", width: "0%" });
    const shown = progress.filter((p) => p.shown);
    const pcts = shown.map((p) => parseInt(p.width, 10));
    assert.ok(pcts.some((p) => p > 0 && p < 100), JSON.stringify(progress));
    assert.deepEqual([...pcts].sort((a, b) => a - b), pcts, "the bar only grows");
    for (const p of shown) {
      const pct = parseInt(p.width, 10);
      assert.equal(p.text, pct < 100 ? `已发送 ${pct}%` : "已发送 100%，等待安装结果…");
    }
    assert.equal(shown.at(-1).text, "已发送 100%，等待安装结果…");
    assert.equal(progress.at(-1).shown, false, "the bar is hidden once the answer is in");

    await eventually(async () => assert.match(await rowMeta("sakura"), /^sakura · v2\.0\.0 · 1\.\dMB$/));
    assert.equal(await page.inputValue("#pkgFile"), "", "the file chooser is emptied");
    assert.ok(fs.existsSync(path.join(stack.store, "sakura", "theme.json")));
    assert.deepEqual(page.problems, []);
  });

  test("refused uploads show the daemon's message and install nothing", async () => {
    const empty = path.join(stack.root, "empty.vtheme");
    fs.writeFileSync(empty, "");
    const again = (await stack.request("pack", { theme: "paper" })).path;
    const againSize = await page.evaluate((n) => fmtBytes(n), fs.statSync(again).size);
    for (const [file, info, refusal] of [
      [empty, "正在上传 empty.vtheme（）…", "上传内容为空"],
      [again, `正在上传 ${path.basename(again)}（${againSize}）…`, "主题已存在: paper（如需替换请勾选覆盖）"],
    ]) {
      await takeRecord("__msgs");
      await upload(file);
      assert.deepEqual(await finalMsg(), { shown: true, kind: "err", text: "上传失败：" + refusal });
      assert.deepEqual((await takeRecord("__msgs"))[0], ["msg info", info]);
    }
    assert.deepEqual(
      (await readThemes(page)).rows.map((r) => r.name),
      ["official", "aurora", "paper", "sakura"],
    );
    assert.deepEqual(page.problems, []);
  });

  test("overwriting the enabled theme puts the new version live at once", async () => {
    await stack.cli("use", "aurora");
    await page.click("#refreshBtn");
    await eventually(async () => assert.equal(await currentRow(), "aurora"));
    const html = "<!DOCTYPE html><title>Aurora 1.3</title><p>new aurora</p>\n";
    const pkg = await packAurora(html, "1.3.0");
    await upload(pkg, { overwrite: true });
    await expectMsg(page, "ok", "已安装「Aurora 极光」并重新施加，界面已是新版本。", { timeout: 60000 });
    assert.equal(await routerPage(), html);
    await eventually(async () => assert.match(await rowMeta("aurora"), /^aurora · v1\.3\.0 · /));
    assert.deepEqual(uploads.at(-1), "/api/local/upload?overwrite=1");
    assert.deepEqual(page.problems, []);
  });

  test("a re-apply that fails is reported with the install", async (t) => {
    const before = await routerPage();
    // nginx refuses its configuration test, so the re-apply is rolled back.
    await stack.request("nginx_conf", { extra_server: "    bogus_directive on;" });
    t.after(() => stack.request("nginx_conf", { extra_server: "" }));
    const html = "<!DOCTYPE html><title>Aurora 1.4</title>\n";
    const pkg = await packAurora(html, "1.4.0");
    await upload(pkg, { overwrite: true });
    const m = await finalMsg();
    assert.equal(m.kind, "ok");
    assert.match(m.text, /^已安装「Aurora 极光」，但重新施加失败：.*-t 失败: .*bogus_directive/s);
    assert.equal(await routerPage(), before, "the live page is the one before");
    await eventually(async () => assert.match(await rowMeta("aurora"), /^aurora · v1\.4\.0 · /));
    assert.deepEqual(page.problems, []);
  });

  test("deleting asks first and removes the theme", async () => {
    const button = '#themes .row[data-name="sakura"] button[data-act="delete"]';
    const declined = nextDialog(page, { accept: false });
    await page.click(button);
    assert.deepEqual(await declined, {
      type: "confirm",
      message: "删除主题「sakura」？\n\n主题包需要重新上传才能恢复。",
    });
    await page.waitForTimeout(200);
    assert.ok(fs.existsSync(path.join(stack.store, "sakura")));

    await takeRecord("__msgs");
    const accepted = nextDialog(page, { accept: true });
    await page.click(button);
    await accepted;
    await expectMsg(page, "ok", "已删除「sakura」。");
    assert.deepEqual((await takeRecord("__msgs"))[0], ["msg info", "正在删除 sakura …"]);
    await eventually(async () =>
      assert.deepEqual(
        (await readThemes(page)).rows.map((r) => r.name),
        ["official", "aurora", "paper"],
      ),
    );
    assert.equal(fs.existsSync(path.join(stack.store, "sakura")), false);
    assert.deepEqual(page.problems, []);
  });
});
