// Drives the share page in headless Chromium (Debian's chromium under puppeteer-core) and
// prints one JSON line of what happened. A Content-Security-Policy violation or a page error
// is reported, and the C++ test fails on it.
// Usage: node browse.mjs '<json>' with {url, scenario, password?, wrong?, downloads?,
// files?, folder?}; scenarios: "download", "refused", "upload".
import { createRequire } from "node:module";
import { existsSync, readdirSync } from "node:fs";

const require = createRequire(process.env.BREVANTO_TOOLS + "/node_modules/");
const puppeteer = require("puppeteer-core");
const job = JSON.parse(process.argv[2]);
const out = { violations: [], errors: [], states: [], texts: [], downloaded: [] };

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"],
});
try {
  const page = await browser.newPage();
  page.setDefaultTimeout(60000);
  await page.evaluateOnNewDocument(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  page.on("pageerror", (e) => out.errors.push(String(e)));
  page.on("console", (m) => {
    if (/Content Security Policy|Refused to/.test(m.text())) out.violations.push(m.text());
  });
  const cdp = await page.createCDPSession();
  const finished = new Set();
  if (job.downloads) {
    await cdp.send("Browser.setDownloadBehavior",
      { behavior: "allow", downloadPath: job.downloads, eventsEnabled: true });
    cdp.on("Browser.downloadProgress", (e) => {
      if (e.state === "completed") finished.add(e.guid);
    });
  }
  const state = async (...wanted) => {
    await page.waitForFunction((w) => w.includes(document.body.dataset.state), {}, wanted);
    const s = await page.evaluate(() => document.body.dataset.state);
    out.states.push(s);
    out.texts.push(await page.$eval("#status", (e) => e.textContent));
    return s;
  };
  await page.goto(job.url, { waitUntil: "domcontentloaded" });

  if (job.scenario === "refused") {
    await state("error", "password");
    if (job.password) {
      await page.type("#password", job.password);
      await page.click("#open");
      await state("error");
    }
  } else {
    const first = await state("password", "files", "request");
    if (first === "password") {
      if (job.wrong) {
        await page.type("#password", job.wrong);
        await page.click("#open");
        await state("password-wrong");
        await page.$eval("#password", (e) => (e.value = ""));
      }
      await page.type("#password", job.password);
      await page.click("#open");
      await state("files", "request");
    }
    if (job.scenario === "download") {
      const rows = await page.$$eval("#list li", (r) => r.map((e) => e.dataset.path));
      for (const path of rows) {
        await page.click(`#list li[data-path="${path}"] button`);
        await page.waitForFunction((p) =>
          document.querySelector(`#list li[data-path="${p}"]`).dataset.done, {}, path);
        out.downloaded.push({ path, done: await page.$eval(`#list li[data-path="${path}"]`, (e) => e.dataset.done) });
      }
      const deadline = Date.now() + 30000;
      while (finished.size < rows.length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      out.files = existsSync(job.downloads) ? readdirSync(job.downloads) : [];
    } else if (job.scenario === "upload") {
      // The state stays "sent" from an earlier batch until the next change event lands, so a
      // batch is over only when every row it added has its outcome.
      let rows = 0;
      const sentAll = async (count) => {
        rows += count;
        await page.waitForFunction((n) => {
          const items = Array.from(document.querySelectorAll("#sent li"));
          return items.length === n && items.every((e) => e.dataset.done) &&
            ["sent", "sent-with-errors"].includes(document.body.dataset.state);
        }, {}, rows);
        await state("sent", "sent-with-errors");
      };
      if (job.files && job.files.length) {
        const [chooser] = await Promise.all([page.waitForFileChooser(), page.click("label.pick:first-of-type")]);
        await chooser.accept(job.files);
        await sentAll(job.files.length);
      }
      if (job.folder) {
        const input = await page.$("#pickFolder");
        await input.uploadFile(job.folder);
        const filesIn = (dir) => readdirSync(dir, { withFileTypes: true })
          .reduce((n, e) => n + (e.isDirectory() ? filesIn(`${dir}/${e.name}`) : e.isFile() ? 1 : 0), 0);
        await sentAll(filesIn(job.folder));
      }
      out.sent = await page.$$eval("#sent li", (r) => r.map((e) => [e.querySelector(".name").textContent, e.dataset.done]));
    }
  }
  out.violations.push(...(await page.evaluate(() => window.__violations)));
} catch (error) {
  out.errors.push(String(error && error.stack || error));
} finally {
  await browser.close();
}
console.log(JSON.stringify(out));
