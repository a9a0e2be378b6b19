import { createSiteClient, FAILED, SiteError, UNREACHABLE } from "./index";

function answering(status: number, body: string) {
  return vi.fn(async () => new Response(body, { status }));
}

describe("site client", () => {
  it("sends JSON with the token, encodes path values, and answers the parsed body", async () => {
    const fetch = answering(200, '{"status":"pending"}');
    const client = createSiteClient({ baseUrl: "http://site.test", token: "tok", fetch });
    expect(await client.requestAccess("share", "a/b c", "1234")).toEqual({ status: "pending" });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://site.test/api/shares/a%2Fb%20c/request-access");
    expect(init).toMatchObject({ method: "POST", body: '{"access_code":"1234"}' });
    expect(init.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer tok" });
  });

  it.each([
    [403, '{"error":"Ask the owner first.","code":"encrypted"}', "Ask the owner first.", "encrypted"],
    [500, "<html>oops</html>", FAILED, undefined],
    [404, "", FAILED, undefined],
  ])("turns status %i with body %j into an error", async (status, body, message, code) => {
    const client = createSiteClient({ fetch: answering(status, body) });
    const err = await client.saveShare("share", "t").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(SiteError);
    expect(err).toMatchObject({ status, message, code });
    expect((err as SiteError).serverMessage).toBe(message === FAILED ? null : message);
  });

  it("fails with status 0 when the request cannot be sent, and reads an empty success as {}", async () => {
    const down = createSiteClient({ fetch: vi.fn(async () => Promise.reject(new TypeError("Load failed"))) });
    await expect(down.listNotifications()).rejects.toMatchObject({ status: 0, message: UNREACHABLE });
    const fetch = answering(200, "");
    await expect(createSiteClient({ fetch }).markNotificationsRead()).resolves.toBeUndefined();
    expect((fetch.mock.calls[0] as unknown as [string, RequestInit])[1]).toMatchObject({ method: "POST", body: undefined });
  });
});
