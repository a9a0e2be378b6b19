import { expect, it } from "vitest";
import { resolveLink } from "./links";
import { route, siteLink, type LinkTarget } from "./routes";

it.each([
  [route("/home"), "/home", "/home/"],
  [route("/track", { id: "a b/c" }), "/track?id=a+b%2Fc", "/track/?id=a+b%2Fc"],
  [route("/sign-in", { error: "oauth_failed", error_description: null }), "/sign-in?error=oauth_failed", "/sign-in/?error=oauth_failed"],
  [route("/open", { "playlist-share": "t&k" }), "/open?playlist-share=t%26k", "/open/?playlist-share=t%26k"],
  [route("/search", { q: "é" }), "/search?q=%C3%A9", "/search/?q=%C3%A9"],
])("route builds %s", (built, expected, resolved) => {
  expect(built).toBe(expected);
  expect(resolveLink(built)).toEqual({ url: resolved, external: false });
});

it("accepts only existing routes, unless a link is marked as resolved at run time", () => {
  const targets: LinkTarget[] = [
    "/tracks/upload",
    "/encryption?mode=restore",
    "https://example.org/x",
    siteLink("/tracks/abc"),
    // @ts-expect-error not a route of the pages
    "/tracks/abc",
    // @ts-expect-error not a route of the pages
    "/dashbord",
  ];
  expect(targets).toHaveLength(6);
  // @ts-expect-error the track route needs its id
  expect(() => route("/track")).not.toThrow();
});
