// The pages' content security policy in the real program: a script that finds its way into a page
// (an injected element, an inline handler, a data: address) does not run, and says so.
import { afterAll, beforeAll, expect, it } from "vitest";
import { launchApp, type RunningApp } from "../lib/app";

let app: RunningApp;
beforeAll(async () => {
  app = await launchApp();
});
afterAll(async () => {
  await app?.stop();
});

it("runs none of the scripts injected into a page, and reports each as a violation", async () => {
  const outcome = await app.session.executeAsync<{ ran: string[]; violations: string[]; shown: boolean }>(`
    window.__ran = [];
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective + " " + (e.blockedURI || "")));
    const host = document.createElement("div");
    host.innerHTML = '<img src="/no-such-image.png" onerror="window.__ran.push(\\'handler\\')"><a id="e2e-link" href="javascript:window.__ran.push(\\'link\\')">x</a>';
    document.body.appendChild(host);
    const inline = document.createElement("script");
    inline.textContent = "window.__ran.push('inline')";
    document.body.appendChild(inline);
    const data = document.createElement("script");
    data.src = "data:text/javascript,window.__ran.push('data')";
    document.body.appendChild(data);
    document.getElementById("e2e-link").click();
    try { window.eval("window.__ran.push('eval')"); } catch {}
    const wanted = 4;
    for (let i = 0; i < 50 && violations.length < wanted; i++) await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => setTimeout(r, 300));
    host.remove();
    return { ran: window.__ran, violations, shown: document.body.innerText.includes("Sign in") };
  `);
  expect(outcome.ran).toEqual([]);
  const directives = outcome.violations.map((v) => v.split(" ")[0]);
  expect(directives.filter((d) => d.startsWith("script-src"))).toHaveLength(outcome.violations.length);
  // The handler, the inline element, the data: script and the javascript: link each raised one.
  expect(outcome.violations.length).toBeGreaterThanOrEqual(4);
  expect(outcome.violations.some((v) => v.includes("data"))).toBe(true);
  // The page's own inline scripts still ran: it rendered and took over the route.
  expect(outcome.shown).toBe(true);
});

it("sends each page a policy that allows scripts only from the program and by hash", async () => {
  const policy = await app.session.executeAsync<string>(`
    const r = await fetch(location.origin + "/sign-in/");
    return r.headers.get("content-security-policy") ?? "";`);
  const directives = new Map(policy.split(";").map((d) => {
    const [name, ...sources] = d.trim().split(/\s+/);
    return [name, sources] as const;
  }));
  const scripts = directives.get("script-src") ?? [];
  expect(scripts[0]).toBe("'self'");
  expect(scripts.slice(1).length).toBeGreaterThan(0);
  expect(scripts.slice(1).every((s) => /^'sha256-[A-Za-z0-9+/]{43}='$/.test(s))).toBe(true);
  for (const name of ["object-src", "base-uri", "frame-src", "frame-ancestors", "default-src"]) {
    expect(directives.get(name), name).toEqual(["'none'"]);
  }
  expect(policy).not.toContain("unsafe-eval");
  const connect = directives.get("connect-src") ?? [];
  expect(connect).toContain("ipc://localhost");
  expect(connect.some((s) => /^http:\/\/127\.0\.0\.1:\d+$/.test(s))).toBe(true);
});
