import { describe, expect, it } from "vitest";
import { displayPath, resolveLink } from "./links";
import { siteOrigin } from "./settings";

describe("resolveLink", () => {
  it.each([
    ["/tracks/abc?x=1#t", "/track/?id=abc&x=1#t", false],
    ["/tracks/upload", "/tracks/upload/", false],
    ["/tracks/a/b", `${siteOrigin}/tracks/a/b`, true],
    ["/playlists/9/", "/playlist/?id=9", false],
    ["/share/tok", "/open/?share=tok", false],
    ["/playlist-share/tok?pin=1", "/open/?playlist-share=tok&pin=1", false],
    ["/p/7", "/open/?p=7", false],
    ["/home/", "/home/", false],
    ["/", "/", false],
    ["/settings?tab=privacy", "/settings/?tab=privacy", false],
    ["/sign-in?error=oauth_failed", "/sign-in/?error=oauth_failed", false],
    ["/mixer_99/my-mix", "/user/?id=mixer_99", false],
    ["/mixer_99", "/user/?id=mixer_99", false],
    ["/ab", `${siteOrigin}/ab`, true],
    ["/help", `${siteOrigin}/help`, true],
    ["/terms", `${siteOrigin}/terms`, true],
    ["/a_name_that_is_far_too_long", `${siteOrigin}/a_name_that_is_far_too_long`, true],
    ["https://example.org/x", "https://example.org/x", true],
    ["HTTP://example.org", "HTTP://example.org", true],
    ["//example.org/x", "//example.org/x", true],
    ["mailto:help@example.org", "mailto:help@example.org", false],
  ])("%s → %s", (href, url, external) => {
    expect(resolveLink(href)).toEqual({ url, external });
  });
});

describe("displayPath", () => {
  it.each([
    ["/track/", "a", "/tracks/a"],
    ["/playlist", "p1", "/playlists/p1"],
    ["/settings/", null, "/settings"],
    ["/track/", null, "/track"],
    ["/", null, "/"],
    ["/index.html", null, "/"],
    ["/user/", "someone", "/user"],
  ])("%s with id %s is %s", (pathname, id, shown) => {
    expect(displayPath(pathname, id)).toBe(shown);
  });
});
