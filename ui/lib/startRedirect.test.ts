import { describe, expect, it } from "vitest";
import { startRedirectScript } from "./startRedirect";

function run(place: { pathname: string; search?: string; hash?: string }, stored: string | null | (() => never)) {
  const went: string[] = [];
  const location = { search: "", hash: "", ...place, replace: (to: string) => went.push(to) };
  const localStorage = { getItem: () => (typeof stored === "function" ? stored() : stored) };
  new Function("location", "localStorage", startRedirectScript)(location, localStorage);
  return went;
}

const session = JSON.stringify({ access_token: "a", refresh_token: "r", user: { id: "u1" } });

describe("the root document's move before the scripts", () => {
  it.each([
    ["a kept sign-in goes home", { pathname: "/" }, session, ["/home/"]],
    ["the root's file name counts as the root", { pathname: "/index.html" }, session, ["/home/"]],
    ["nobody signed in goes to sign-in", { pathname: "/" }, null, ["/sign-in/"]],
    ["a sign-in without its refresh token is none", { pathname: "/" }, JSON.stringify({ access_token: "a", user: { id: "u1" } }), ["/sign-in/"]],
    ["unreadable storage is no sign-in", { pathname: "/" }, "{not json", ["/sign-in/"]],
    ["a storage that throws is no sign-in", { pathname: "/" }, () => { throw new Error("denied"); }, ["/sign-in/"]],
    ["another page stays", { pathname: "/tracks/" }, session, []],
    ["a root with a query stays for the pages", { pathname: "/", search: "?code=1" }, session, []],
    ["a root with a fragment stays for the pages", { pathname: "/", hash: "#x" }, null, []],
  ] as const)("%s", (_, place, stored, expected) => {
    expect(run(place, stored as never)).toEqual(expected);
  });
});
