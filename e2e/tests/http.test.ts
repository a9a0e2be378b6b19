// The pages' HTTP client reaches the web site (the stand-in on the build's site port) and nothing else.
import { afterAll, beforeAll, expect, it } from "vitest";
import { launchApp, type RunningApp } from "../lib/app";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";

let app: RunningApp;
let backend: Awaited<ReturnType<typeof startStandin>>;
const site = `http://127.0.0.1:${settings.sitePort}`;

beforeAll(async () => {
  backend = await startStandin({ backendPort: 0, sitePort: settings.sitePort, testEndpoints: true });
  app = await launchApp();
});
afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

async function pageFetch(url: string, method = "GET", body?: string) {
  return app.session.executeAsync<{ status?: number; text?: string; err?: unknown }>(
    `const [url, method, body] = args;
     const shell = window.__VELMOR_INTERNALS__;
     try {
       const data = body === null ? null : btoa(body);
       const rid = await shell.invoke("plugin:http|fetch", { clientConfig: { method, url,
         headers: [["content-type", "application/json"]], data } });
       const head = await shell.invoke("plugin:http|fetch_send", { rid });
       const bytes = await shell.invoke("plugin:http|fetch_read_body", { rid: head.rid });
       return { status: head.status, text: new TextDecoder().decode(bytes) };
     } catch (e) { return { err: e }; }`,
    url,
    method,
    body ?? null,
  );
}

it("sends the site's API requests and refuses other addresses", async () => {
  expect(await pageFetch(`${site}/api/username?u=free_name`)).toEqual({ status: 200, text: '{"available":true}' });
  const unauthorised = await pageFetch(`${site}/api/profile`, "POST", '{"username":"someone"}');
  expect(unauthorised.status).toBe(401);
  expect(JSON.parse(unauthorised.text!)).toHaveProperty("error");
  expect(await pageFetch(`${backend.backendOrigin}/rest/v1/tracks`)).toEqual({
    err: `url not allowed on the configured scope: ${backend.backendOrigin}/rest/v1/tracks`,
  });
  expect(await pageFetch("https://example.org/api/x")).toEqual({
    err: "url not allowed on the configured scope: https://example.org/api/x",
  });
});
