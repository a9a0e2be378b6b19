import { describe, expect, it } from "vitest";
import { readDeepLink } from "./deepLinks";

const hosts = ["velmor.example", "www.velmor.example"];
const open = (path: string) => ({ kind: "open", path });

describe("readDeepLink", () => {
  it.each([
    ["velmor://share/abc", open("/share/abc")],
    ["velmor://share/a%20b", open("/share/a%20b")],
    ["velmor://playlist-share/t1", open("/playlist-share/t1")],
    ["velmor://p/42", open("/p/42")],
    ["velmor://u/mixer_99", open("/mixer_99")],
    ["velmor://u/mixer_99/some-slug", open("/mixer_99")],
    ["velmor://mixer_99", null],
    ["velmor://settings", null],
    ["velmor://share", null],
    ["velmor://u/ab", null],
    ["https://velmor.example/mixer_99/my-mix", open("/mixer_99")],
    ["https://www.velmor.example/share/x%2Fy", open("/share/x%2Fy")],
    ["http://velmor.example/p/9", open("/p/9")],
    ["https://velmor.example/settings", null],
    ["https://velmor.example/help", null],
    ["https://velmor.example/", null],
    ["https://elsewhere.example/mixer_99", null],
    ["https://elsewhere.example/share/abc", null],
    ["not a url", null],
  ])("%s", (url, expected) => {
    expect(readDeepLink(url, hosts)).toEqual(expected);
  });

  it.each([
    ["velmor://auth/callback?code=c1", { kind: "callback", code: "c1", errorDescription: "" }],
    ["velmor://auth/callback?error=access_denied", { kind: "callback", code: null, errorDescription: "access_denied" }],
    [
      "velmor://auth/callback?error=server_error&error_description=User%20already%20exists",
      { kind: "callback", code: null, errorDescription: "User already exists" },
    ],
    ["velmor://auth/callback/extra?code=c1", null],
  ])("the sign-in callback %s", (url, expected) => {
    expect(readDeepLink(url, hosts)).toEqual(expected);
  });
});
