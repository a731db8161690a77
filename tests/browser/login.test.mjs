// Logging in through the switcher page: the first visit, a refused and an
// accepted login, a session that the router forgets in the middle of work,
// and the router's web server going down (at login, and before the page
// opens).

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, describe, test } from "node:test";
import {
  SESSION_EXPIRED_TEXT,
  eventually,
  expectMsg,
  expectView,
  launchBrowser,
  login,
  nextDialog,
  openTestPage,
  readMsg,
  readStatus,
  readToggle,
  waitRendered,
} from "./lib/browser.mjs";
import { startStack } from "./lib/stack.mjs";

const md5hex = (s) => createHash("md5").update(s, "utf8").digest("hex");
const UPSTREAM_DOWN =
  "无法连接设备 Web 服务（127.0.0.1）。主题可能损坏，可尝试还原原始主题。";
const ROUTER_DOWN =
  "设备 Web 服务没有响应，暂时无法登录或切换主题。若设备界面也打不开，可通过 SSH 登录设备，" +
  "运行 /etc/mnt/vorel-theme/vorel-theme disable 还原为设备原始主题。";

describe("login", { timeout: 120000 }, () => {
  let stack;
  let browser;
  before(async () => {
    stack = await startStack({ seed: ["aurora", "paper"] });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await stack?.stop();
  });

  const pageFor = (t, opts) => openTestPage(t, browser, opts);

  test("a first visit without a session shows the login card", async (t) => {
    const page = await pageFor(t);
    await page.goto(stack.page);
    await expectView(page, "login");
    await expectMsg(page, "info", SESSION_EXPIRED_TEXT);
    assert.deepEqual(await readStatus(page), {
      entry: "--",
      dot: "dot",
      current: "--",
      currentLabel: "",
      plugin: ["--", "v"],
      backup: ["--", "v"],
    });
    assert.deepEqual(await readToggle(page), { text: "--", on: "0", disabled: true, hint: "" });
    assert.deepEqual(page.problems, []);
  });

  test("a wrong password is refused, then the right one opens the main view", async (t) => {
    const page = await pageFor(t);
    await page.goto(stack.page);
    await expectView(page, "login");

    // Hold the login request to see the page while it waits for the answer.
    const sent = [];
    let release;
    const held = new Promise((r) => {
      release = r;
    });
    await page.route("**/Action/login", async (route) => {
      sent.push(JSON.parse(route.request().postData()));
      await held;
      await route.continue();
    });
    await page.fill("#username", "  admin ");
    await page.fill("#password", "wrong");
    await page.click("#loginBtn");
    await expectView(page, "login");
    const waiting = await page.evaluate(() => {
      const b = document.getElementById("loginBtn");
      return { disabled: b.disabled, text: b.textContent, spin: !!b.querySelector(".spin") };
    });
    assert.deepEqual(waiting, { disabled: true, text: "登录中", spin: true });
    assert.equal((await readMsg(page)).shown, false, "the message bar is cleared while logging in");
    release();

    await expectMsg(page, "err", "登录失败：用户名或密码错误");
    assert.deepEqual(sent, [{ username: "admin", passwd: md5hex("wrong") }]);
    const afterAnswer = await page.evaluate(() => {
      const b = document.getElementById("loginBtn");
      return {
        disabled: b.disabled,
        text: b.textContent,
        spin: !!b.querySelector(".spin"),
        password: document.getElementById("password").value,
      };
    });
    assert.deepEqual(afterAnswer, { disabled: false, text: "登录", spin: false, password: "" });
    await expectView(page, "login");

    await page.fill("#password", "admin");
    await page.click("#loginBtn");
    await expectView(page, "main");
    assert.equal((await readMsg(page)).shown, false);
    assert.deepEqual(sent[1], { username: "admin", passwd: md5hex("admin") });
    const cookies = await page.context().cookies();
    assert.ok(cookies.some((c) => c.name === "sess_key"), JSON.stringify(cookies));
    assert.deepEqual(page.problems, []);
  });

  test("a session probe answered by an HTML error page counts as live", async (t) => {
    const page = await pageFor(t);
    await page.route("**/Action/call", (route) =>
      route.fulfill({ status: 500, contentType: "text/html", body: "<html><body>oops</body></html>" }),
    );
    await page.goto(stack.page);
    await expectView(page, "main");
    assert.equal((await readMsg(page)).shown, false);
    assert.deepEqual(page.problems, []);
  });

  // The session probe runs the router's "show", which takes seconds when the
  // entry page is broken: an operator may log in before it answers.
  test("a session probe that answers after the login does not undo it", async (t) => {
    const page = await pageFor(t);
    let release;
    const held = new Promise((r) => {
      release = r;
    });
    let probed;
    const probeSeen = new Promise((r) => {
      probed = r;
    });
    // The router judged the probe's cookie (none) when it arrived, so its
    // answer is 1008 however late it comes back.
    let passed;
    await page.route("**/Action/call", async (route) => {
      probed();
      await held;
      passed = route.fulfill({ json: { code: 1008, message: "会话已过期，请重新登录" } });
      await passed;
    });
    await page.goto(stack.page);
    await probeSeen;
    await page.fill("#username", "admin");
    await page.fill("#password", "admin");
    await page.click("#loginBtn");
    await expectView(page, "main");
    release();
    await eventually(() => assert.ok(passed));
    await passed;
    await page.unroute("**/Action/call");
    await page.waitForTimeout(300);
    await expectView(page, "main");
    assert.equal((await readMsg(page)).shown, false);
    assert.deepEqual(page.problems, []);
  });

  // Each change is refused with code 1008 once the router has forgotten the
  // session: switching by the router itself, upload and delete by the
  // daemon's session check. Each sends the page back to the login card and
  // changes nothing.
  const expiredCases = [
    {
      what: "switching",
      async act(page) {
        const dialog = nextDialog(page, { accept: true });
        await page.click('#themes .row[data-name="paper"] button[data-act="use"]');
        await dialog;
      },
    },
    {
      what: "deleting",
      async act(page) {
        const dialog = nextDialog(page, { accept: true });
        await page.click('#themes .row[data-name="paper"] button[data-act="delete"]');
        await dialog;
      },
    },
    {
      what: "uploading",
      async act(page) {
        const pkg = await stack.request("pack", { theme: "sakura" });
        await page.setInputFiles("#pkgFile", pkg.path);
        await page.click("#uploadBtn");
      },
    },
  ];
  for (const c of expiredCases) {
    test(`a session that expired before ${c.what} returns the page to login`, async (t) => {
      const page = await pageFor(t);
      await login(page, stack);
      await stack.request("restart_firmware");
      await c.act(page);
      await expectView(page, "login");
      await expectMsg(page, "info", SESSION_EXPIRED_TEXT);
      const live = (await stack.cli("status", "--json")).out;
      assert.equal(JSON.parse(live).current, "official", live);
      const list = JSON.parse((await stack.cli("list", "--json")).out);
      assert.deepEqual(
        list.themes.map((th) => th.name),
        ["official", "aurora", "paper"],
      );
      // A new login carries on.
      await page.fill("#username", "admin");
      await page.fill("#password", "admin");
      await page.click("#loginBtn");
      await expectView(page, "main");
      assert.deepEqual(page.problems, []);
    });
  }

  // Last: the router's web server stays down for the rest of this stack.
  test("with the router down, the login shows the daemon's message", async (t) => {
    const page = await pageFor(t);
    await page.goto(stack.page);
    await expectMsg(page, "info", SESSION_EXPIRED_TEXT); // the session probe has answered
    await stack.request("stop_web_server");
    await page.fill("#username", "admin");
    await page.fill("#password", "admin");
    await page.click("#loginBtn");
    await expectMsg(page, "err", "登录失败：" + UPSTREAM_DOWN);
    await expectView(page, "login");
    assert.deepEqual(await readToggle(page), { text: "--", on: "0", disabled: true, hint: "" });
    assert.deepEqual(page.problems, []);
  });

  // The session probe then gets the daemon's 502 envelope, which counts as a
  // live session; what the daemon knows still shows.
  test("with the router down before the page opens, it says so and names the way back over SSH", async (t) => {
    await stack.request("stop_web_server");
    const page = await pageFor(t);
    await page.goto(stack.page);
    await expectView(page, "main");
    await waitRendered(page);
    await expectMsg(page, "err", ROUTER_DOWN);
    assert.deepEqual((await readStatus(page)).entry, "无响应");
    // 刷新 clears the message bar; the rendering after it puts this back.
    await page.click("#refreshBtn");
    await expectMsg(page, "err", ROUTER_DOWN);
    assert.deepEqual(page.problems, []);
  });
});
