// Drives the administration panel in Debian's Chromium (headless) against a server this
// script starts itself: sign in (a wrong password, then the right one), run a command and
// see its reply, see a bot join the player list and kick it, stop and start a resource,
// read the status and the script timings. Screenshots of the views go to the artefacts
// directory. Usage: node panel-test.mjs SERVER BOT WORKDIR ARTEFACTS (puppeteer-core is
// resolved from WORKDIR/node_modules).
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";

const [serverBinary, botBinary, work, artefacts] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(work), "package.json"));
const puppeteer = require("puppeteer-core");

const PASSWORD = "panel-secret";
// Generous: the server is a sanitizer build on a shared machine.
const STEP_TIMEOUT = 30000;
let passed = 0;
let failed = 0;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

function waitForOutput(child, text, timeout) {
  return new Promise((resolve, reject) => {
    let seen = "";
    const timer = setTimeout(() => reject(new Error(`no "${text}" from the server:\n${seen}`)), timeout);
    const onData = (chunk) => {
      seen += chunk.toString();
      if (seen.includes(text)) {
        clearTimeout(timer);
        child.stdout.off("data", onData);
        resolve();
      }
    };
    child.stdout.on("data", onData);
  });
}

async function step(name, body) {
  try {
    await body();
    passed++;
    console.log(`ok   ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${name}: ${error.message}`);
    throw error;
  }
}

async function main() {
  const directory = fs.mkdtempSync(path.join(path.resolve(work), "server-"));
  fs.mkdirSync(artefacts, { recursive: true });
  const gamePort = await freePort();
  let rconPort = await freePort();
  while (rconPort === gamePort) rconPort = await freePort();

  // A runnable server is a directory with a copy of the executable.
  fs.copyFileSync(serverBinary, path.join(directory, "QuorrelServer"));
  fs.chmodSync(path.join(directory, "QuorrelServer"), 0o755);
  fs.mkdirSync(path.join(directory, "htdocs"));
  fs.mkdirSync(path.join(directory, "resources", "greeter"), { recursive: true });
  fs.writeFileSync(path.join(directory, "resources", "greeter", "meta.xml"),
    '<meta author="tests"><script src="server.lua" type="server" language="lua"/></meta>');
  fs.writeFileSync(path.join(directory, "resources", "greeter", "server.lua"),
    "local n = 0\nsetInterval(function() for i = 1, 5000 do n = n + i end end, 50)\n");
  fs.writeFileSync(path.join(directory, "server.xml"), `<config>
<bindip>127.0.0.1</bindip><port>${gamePort}</port><httpport>${gamePort}</httpport>
<rcon>true</rcon><rconport>${rconPort}</rconport><rconpassword>${PASSWORD}</rconpassword>
<resources><resource src="greeter"/></resources>
</config>\n`);

  const server = spawn(path.join(directory, "QuorrelServer"), [], { cwd: directory, stdio: ["pipe", "pipe", "pipe"] });
  let serverErrors = "";
  server.stderr.on("data", (chunk) => { serverErrors += chunk.toString(); });
  let browser = null;
  let bot = null;
  try {
    await waitForOutput(server, "Resources loaded,", 30000);
    browser = await puppeteer.launch({
      executablePath: "/usr/bin/chromium",
      headless: true,
      // Tests run as root, where Chromium refuses to start its sandbox; the page is our
      // own panel on 127.0.0.1, so running it unsandboxed exposes nothing else.
      args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run"],
    });
    const page = await browser.newPage();
    page.setDefaultTimeout(STEP_TIMEOUT);
    await page.setViewport({ width: 1100, height: 800 });
    const problems = [];
    page.on("console", (message) => {
      if (message.type() === "error") problems.push(message.text());
    });
    page.on("pageerror", (error) => problems.push(error.message));
    const shot = (name) => page.screenshot({ path: path.join(artefacts, `${name}.png`), fullPage: true });
    const textOf = (selector) => page.$eval(selector, (e) => e.textContent);
    // Clicked inside the page in one step: the lists are redrawn every few seconds, and a
    // click at coordinates could land on a redrawn row's other button.
    const press = (selector) => page.$eval(selector, (button) => button.click());
    const view = async (name) => {
      await page.click(`#tabs button[data-view="${name}"]`);
      await page.waitForSelector(`#view-${name}:not([hidden])`);
    };

    await step("the panel loads under its strict policy", async () => {
      const response = await page.goto(`http://127.0.0.1:${rconPort}/admin/`);
      if (response.status() !== 200) throw new Error(`status ${response.status()}`);
      if (!response.headers()["content-security-policy"]) throw new Error("no Content-Security-Policy");
      await page.waitForSelector("#login-form");
    });

    await step("a wrong password is refused", async () => {
      await page.type("#password", "not-the-password");
      await page.click("#login");
      await page.waitForFunction(() => document.getElementById("login-error").textContent.includes("Wrong password"));
      await shot("login-refused");
    });

    await step("the right password signs in", async () => {
      await page.$eval("#password", (e) => { e.value = ""; });
      await page.type("#password", PASSWORD);
      await page.click("#login");
      await page.waitForSelector("#app-view:not([hidden])");
      await page.waitForFunction(() => document.getElementById("stat-players").textContent === "0 / 32");
    });

    await step("a command runs and its reply shows, with history", async () => {
      await view("console");
      await page.type("#command", "status");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.getElementById("console-log").textContent.includes("Players: 0/32"));
      await page.keyboard.press("ArrowUp");
      const recalled = await page.$eval("#command", (e) => e.value);
      if (recalled !== "status") throw new Error(`history gave "${recalled}"`);
      await shot("console");
    });

    await step("a bot joins the player list and is kicked", async () => {
      bot = spawn(botBinary, ["--port", String(gamePort), "--name", "PanelBot", "--duration", "60"], { stdio: "ignore" });
      await view("players");
      await page.waitForSelector('#players tr[data-name="PanelBot"]');
      await shot("players");
      await press('#players tr[data-name="PanelBot"] button[data-action="kick"]');
      await page.waitForFunction(() => !document.querySelector('#players tr[data-name="PanelBot"]'));
      await page.waitForFunction(() => document.getElementById("console-log").textContent.includes("Kicked PanelBot"));
    });

    await step("a resource is stopped and started", async () => {
      await view("resources");
      await page.waitForSelector('#resources tr[data-name="greeter"][data-state="running"]');
      await press('#resources tr[data-name="greeter"] button[data-action="stop"]');
      await page.waitForSelector('#resources tr[data-name="greeter"][data-state="stopped"]');
      await shot("resources-stopped");
      await press('#resources tr[data-name="greeter"] button[data-action="start"]');
      await page.waitForSelector('#resources tr[data-name="greeter"][data-state="running"]');
    });

    await step("script timings list the resource", async () => {
      await view("perf");
      await page.waitForSelector('#perf tr[data-resource="greeter"]');
      await shot("perf");
    });

    await step("the status view shows the server's figures", async () => {
      await view("status");
      await page.waitForFunction(() => !["-", ""].includes(document.getElementById("stat-uptime").textContent)
        && document.getElementById("stat-memory").textContent.includes("MiB")
        && document.getElementById("stat-p99").textContent.endsWith(" ms"));
      await shot("status");
      // Only the size: a change to the mobile flag reloads the page, which ends the session.
      await page.setViewport({ width: 375, height: 740 });
      await shot("status-narrow");
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 1);
      if (overflow) throw new Error("the page is wider than a narrow screen");
    });

    await step("the page reported no errors (nothing blocked by its policy)", async () => {
      if (problems.length) throw new Error(problems.join("\n"));
    });
  } catch (error) {
    // What the console showed, to tell a slow server from a broken page.
    try {
      const pages = browser ? await browser.pages() : [];
      const log = pages.length ? await pages[pages.length - 1].$eval("#console-log", (e) => e.innerText) : "";
      console.log("console of the panel:\n" + log.split("\n").slice(-30).join("\n"));
    } catch (ignored) { /* the page is gone */ }
    throw error;
  } finally {
    if (bot && bot.exitCode === null) bot.kill();
    if (browser) await browser.close();
    server.stdin.write("exit\n");
    await new Promise((resolve) => {
      const timer = setTimeout(() => { server.kill("SIGKILL"); resolve(); }, 15000);
      server.on("exit", () => { clearTimeout(timer); resolve(); });
    });
    if (/ERROR: (Address|Leak)Sanitizer|runtime error:/.test(serverErrors)) {
      failed++;
      console.log("FAIL the server's sanitizers reported:\n" + serverErrors);
    }
    fs.rmSync(directory, { recursive: true, force: true });
  }
}

main()
  .catch((error) => { if (!failed) { failed++; console.log(`FAIL ${error.stack || error}`); } })
  .finally(() => {
    console.log(`${passed} passed, ${failed} failed`);
    process.exit(failed ? 1 : 0);
  });
