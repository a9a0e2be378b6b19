import { Blob as NodeBlob } from "node:buffer";
import { afterEach, describe, expect, it, vi } from "vitest";
import { shellFetch } from "./http";
import type { ShellInternals } from "./internals";

afterEach(() => {
  delete window.__VELMOR_INTERNALS__;
});

function fakeShell(answer: { status: number; headers: [string, string][]; body: string }) {
  const calls: [string, any][] = [];
  const invoke = vi.fn(async (command: string, args: any) => {
    calls.push([command, args]);
    if (command === "plugin:http|fetch") return 7;
    if (command === "plugin:http|fetch_send") return { status: answer.status, statusText: "", url: "", headers: answer.headers, rid: 8 };
    if (command === "plugin:http|fetch_read_body") return new TextEncoder().encode(answer.body).buffer;
    return null;
  });
  window.__VELMOR_INTERNALS__ = { invoke, listen: vi.fn(), unlisten: vi.fn() } as unknown as ShellInternals;
  return calls;
}

describe("shellFetch", () => {
  it("sends method, headers and body, and builds the answer", async () => {
    const calls = fakeShell({ status: 409, headers: [["content-type", "application/json"]], body: '{"error":"taken"}' });
    const response = await shellFetch("https://site.example/api/profile?x=1", {
      method: "post",
      headers: { Authorization: "Bearer t", "Content-Type": "application/json" },
      body: JSON.stringify({ username: "ünï" }),
    });
    expect(response.status).toBe(409);
    expect(await response.json()).toEqual({ error: "taken" });
    const config = calls[0][1].clientConfig;
    expect(config.method).toBe("POST");
    expect(config.url).toBe("https://site.example/api/profile?x=1");
    expect(config.headers).toEqual(expect.arrayContaining([["authorization", "Bearer t"], ["content-type", "application/json"]]));
    expect(new TextDecoder().decode(Uint8Array.from(atob(config.data), (c) => c.charCodeAt(0)))).toBe('{"username":"ünï"}');
    expect(calls.map((c) => c[0])).toEqual(["plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_read_body"]);
  });

  it("sends a form with the type that names its boundary", async () => {
    const calls = fakeShell({ status: 200, headers: [], body: "{}" });
    // The form and file classes that fetch's Response reads (jsdom's own are apart from them; in the
    // web view they are one and the same).
    const urlEncoded = { headers: { "content-type": "application/x-www-form-urlencoded" } };
    const Form = (await new Response("", urlEncoded).formData()).constructor as typeof FormData;
    const form = new Form();
    form.append("cover", new NodeBlob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: "image/png" }) as Blob, "cover.png");
    await shellFetch("https://site.example/api/playlists/p/cover", { method: "POST", headers: { Authorization: "Bearer t" }, body: form });
    const config = calls[0][1].clientConfig;
    const type = new Map<string, string>(config.headers).get("content-type") ?? "";
    const boundary = /^multipart\/form-data; boundary=(.+)$/.exec(type)?.[1];
    expect(boundary, type).toBeTruthy();
    const sent = new TextDecoder().decode(Uint8Array.from(atob(config.data), (c) => c.charCodeAt(0)));
    expect(sent).toContain(`--${boundary}`);
    expect(sent).toContain('name="cover"; filename="cover.png"');
  });

  it("answers a bodiless status without a body and sends no data for GET", async () => {
    const calls = fakeShell({ status: 204, headers: [], body: "" });
    const response = await shellFetch(new URL("https://site.example/api/x"));
    expect(response.status).toBe(204);
    expect(calls[0][1].clientConfig.data).toBeNull();
  });

  it("sends a form with a file as multipart bytes under its own boundary", async () => {
    const calls = fakeShell({ status: 200, headers: [], body: "{}" });
    const form = new FormData();
    form.append("note", "two\nlines");
    form.append("avatar", new File([new Uint8Array([0xff, 0xd8, 0x00, 0x0d, 0x0a])], 'a"b.jpg', { type: "image/jpeg" }));
    await shellFetch("https://site.example/api/profile/avatar", { method: "POST", body: form });
    const config = calls[0][1].clientConfig;
    const type = (config.headers as [string, string][]).find(([k]) => k === "content-type")![1];
    const boundary = /^multipart\/form-data; boundary=(----VelmorForm[0-9a-f]{24})$/.exec(type)?.[1];
    expect(boundary, type).toBeDefined();
    const sent = Uint8Array.from(atob(config.data), (c) => c.charCodeAt(0));
    const latin = Array.from(sent, (b) => String.fromCharCode(b)).join("");
    expect(latin).toBe(
      `--${boundary}\r\nContent-Disposition: form-data; name="note"\r\n\r\ntwo\nlines\r\n` +
        `--${boundary}\r\nContent-Disposition: form-data; name="avatar"; filename="a%22b.jpg"\r\nContent-Type: image/jpeg\r\n\r\n\xff\xd8\x00\r\n\r\n` +
        `--${boundary}--\r\n`,
    );
  });

  it("rejects with the shell's refusal", async () => {
    window.__VELMOR_INTERNALS__ = {
      invoke: vi.fn().mockRejectedValue("url not allowed on the configured scope: https://evil.test/"),
    } as unknown as ShellInternals;
    await expect(shellFetch("https://evil.test/")).rejects.toThrow("url not allowed on the configured scope");
  });
});
