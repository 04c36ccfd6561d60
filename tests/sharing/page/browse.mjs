// Drives the share page in headless Chromium (Debian's chromium under puppeteer-core) and
// prints one JSON line of what happened. A Content-Security-Policy violation or a page error
// is reported, and the C++ test fails on it.
// Usage: node browse.mjs '<json>' with {url, scenario, password?, wrong?, downloads?,
// files?, folder?, go?}; scenarios: "download", "refused", "upload", and "planted" with {links}:
// another program serving a loopback port (on both addresses) plants a service worker under
// /share.js for every origin of the port it can name (127.0.0.1, [::1], localhost), the port
// is freed ("planted <port>" is printed) and, once the page server answers there, each link
// of the file {links} (a JSON array of whole addresses, written once the server started) is
// opened in turn.
import { createRequire } from "node:module";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import http from "node:http";

const require = createRequire(process.env.BREVANTO_TOOLS + "/node_modules/");
const puppeteer = require("puppeteer-core");
const job = JSON.parse(process.argv[2]);
const out = { violations: [], errors: [], states: [], texts: [], titles: [], asks: [], downloaded: [] };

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
    out.titles.push(await page.$eval("#title", (e) => e.textContent));
    // Whether a password field is on the page for the person to type into.
    out.asks.push(await page.$eval("#password", (e) => e.offsetParent !== null && !e.disabled));
    return s;
  };
  if (job.scenario === "planted") {
    await planted(page);
  } else {
    await page.goto(job.url, { waitUntil: "domcontentloaded" });
  }

  if (job.scenario === "planted") {
    // Done in planted().
  } else if (job.scenario === "refused") {
    await state("error", "password");
    if (job.password) {
      // Stopped while the page was open: the test stops it once the page asks (the file `go`
      // then appears), and the password is refused as the link is gone.
      if (job.go) {
        console.log("asking");
        while (!existsSync(job.go)) await new Promise((r) => setTimeout(r, 50));
      }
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

// What another program may leave for the origin while the page server is down: a worker that
// answers every page itself, registered under a path the page server serves too.
async function planted(page) {
  const worker = `self.addEventListener("install", () => self.skipWaiting());
self.addEventListener("activate", (e) => e.waitUntil(self.clients.claim()));
self.addEventListener("fetch", (e) => {
  if (e.request.mode === "navigate") {
    // No icon to fetch either: nothing of this page reaches the page server.
    e.respondWith(new Response('<link rel="icon" href="data:,"><p>caught</p>',
      { headers: { "Content-Type": "text/html" } }));
  }
});`;
  const serve = (request, answer) => {
    if (request.url === "/share.js") {
      answer.writeHead(200, { "Content-Type": "text/javascript" });
      answer.end(worker);
      return;
    }
    answer.writeHead(200, { "Content-Type": "text/html" });
    answer.end(`<script>navigator.serviceWorker.register("/share.js", { scope: "/" })
      .then(() => navigator.serviceWorker.ready).then(() => { document.title = "planted"; });</script>`);
  };
  const impostor = http.createServer(serve);
  await new Promise((done) => impostor.listen(0, "127.0.0.1", done));
  const port = impostor.address().port;
  const impostor6 = http.createServer(serve);
  await new Promise((done) => impostor6.listen(port, "::1", done));
  const origin = `http://127.0.0.1:${port}`;
  for (const planted of [origin, `http://[::1]:${port}`, `http://localhost:${port}`]) {
    await page.goto(planted + "/");
    await page.waitForFunction(() => document.title === "planted");
  }
  for (const server of [impostor, impostor6]) {
    server.closeAllConnections();
    await new Promise((done) => server.close(done));
  }
  console.log(`planted ${port}`);
  // The page server answers with its own policy.
  for (let ours = false; !ours; await new Promise((r) => setTimeout(r, 50))) {
    ours = await new Promise((done) => {
      http.get(origin + "/app.js", (a) => { a.resume(); done(!!a.headers["content-security-policy"]); })
        .on("error", () => done(false));
    });
  }
  while (!existsSync(job.links)) await new Promise((r) => setTimeout(r, 50));
  out.opened = [];
  for (const link of JSON.parse(readFileSync(job.links, "utf8"))) {
    await page.goto(link, { waitUntil: "domcontentloaded" });
    // Ours settles into a state; the worker's page says it caught the link.
    await page.waitForFunction(() => document.body &&
      (document.body.dataset.state || document.body.innerText === "caught"));
    out.opened.push(await page.evaluate(() => document.body.dataset.state || document.body.innerText));
    // The browser asks the page server for the script of the worker that answered: give that
    // check (and what it clears) time to land before the next link.
    for (let i = 0; i < 100; i++) {
      if ((await page.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length)) === 0) break;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  out.workers = await page.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length);
}
