import { describe, expect, it } from "vitest";
import { emailList, inviteList, pinInput, pinProblem, pinText, usernameList } from "./rules";

describe("share form rules", () => {
  it.each([
    ["@One, two\n@three", ["one", "two", "three"]],
    ["  @Ana   bo@b ", ["ana", "bo", "b"]],
    [" , \n ,", null],
  ])("usernames %j are sent as %j", (typed, sent) => {
    expect(usernameList(typed)).toEqual(sent);
  });

  it.each([
    ["A@x.org, b@y.org\n c@z.org ", ["a@x.org", "b@y.org", "c@z.org"]],
    ["  ,, \n ", null],
  ])("e-mails %j are sent as %j", (typed, sent) => {
    expect(emailList(typed)).toEqual(sent);
  });

  it("invites only the pieces that contain @", () => {
    expect(inviteList("Ann@x.org, not-an-address\n")).toEqual(["ann@x.org"]);
    expect(inviteList("nobody")).toEqual([]);
  });

  it.each([
    [true, "12", pinText],
    [true, "123", pinText],
    [true, "1234", null],
    [false, "", null],
  ])("a required PIN (%s) of %j: %j", (required, pin, problem) => {
    expect(pinProblem(required, pin)).toBe(problem);
  });

  it("keeps digits only, at most four", () => {
    expect(pinInput("1a2-34 5")).toBe("1234");
  });
});
