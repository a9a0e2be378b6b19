// The key commands against the real Secret Service of the session (gnome-keyring).
import { randomUUID } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchApp, type RunningApp } from "../lib/app";
import { answerDialog, findDialog } from "../lib/nativeDialog";

let app: RunningApp;
beforeAll(async () => {
  app = await launchApp();
});
afterAll(async () => {
  await app?.stop();
});

describe("keys in the system keyring", () => {
  const userId = randomUUID();
  let setup: Record<string, string>;
  let words: string[];

  it("sets up an account key with a 24-word phrase", async () => {
    expect(await app.invoke("keys_local_id", { userId })).toEqual({ ok: null });
    const prepared = (await app.invoke("keys_prepare_setup", { userId, reset: false })).ok as {
      words: string[];
      fresh: boolean;
    };
    expect(prepared.words).toHaveLength(24);
    expect(prepared.fresh).toBe(true);
    words = prepared.words;
    // Asking again before committing shows the same words: the draft lives in the keyring.
    const again = (await app.invoke("keys_prepare_setup", { userId, reset: false })).ok as { words: string[]; fresh: boolean };
    expect(again.words).toEqual(words);

    setup = (await app.invoke("keys_commit_setup", { userId })).ok as Record<string, string>;
    // (Member order is not observable here: WebDriver re-serialises the page's objects.)
    expect(Object.keys(setup).sort()).toEqual(["key_id", "key_version", "public_key", "recovery_salt", "recovery_wrapped_account_key"]);
    expect(await app.invoke("keys_finish_setup", { userId })).toEqual({ ok: null });
    expect(await app.invoke("keys_local_id", { userId })).toEqual({ ok: setup.key_id });
    expect(await app.invoke("keys_public_key", { userId })).toEqual({
      ok: { key_id: setup.key_id, public_key: setup.public_key },
    });
    const tag = (await app.invoke("dedupe_tag", { userId, fingerprint: "ab".repeat(32) })).ok as string;
    expect(tag).toMatch(/^k1:[0-9a-f]{64}$/);
  });

  it("restores from the phrase and refuses another one", async () => {
    const args = {
      userId,
      keyId: setup.key_id,
      recoverySalt: setup.recovery_salt,
      recoveryWrappedAccountKey: setup.recovery_wrapped_account_key,
    };
    expect(await app.invoke("keys_restore", { ...args, phrase: words.join(" ").toUpperCase() })).toEqual({ ok: null });
    const other = [...Array(23).fill("abandon"), "art"].join(" ");
    expect(await app.invoke("keys_restore", { ...args, phrase: other })).toEqual({
      err: "That recovery phrase doesn't match this account.",
    });
    expect(await app.invoke("keys_local_id", { userId })).toEqual({ ok: setup.key_id });
  });

  // The words of a new phrase for the stored key open that key: a page script asking for them gets
  // nothing until the user says yes in the program's own dialog.
  it("makes a new phrase for the stored key only on the user's yes in its own dialog", async () => {
    const question = "Create a new recovery phrase for your encryption key?";
    const refused = app.invoke("keys_prepare_setup", { userId, reset: false });
    // Return as the dialog opens is Cancel: a key meant for the page agrees to nothing.
    await answerDialog(question, "enter");
    expect(await refused).toEqual({ err: "The new recovery phrase was cancelled. Your encryption key is unchanged." });
    expect(await app.invoke("keys_commit_setup", { userId })).toEqual({ err: "Start setup again." });

    const accepted = app.invoke("keys_prepare_setup", { userId, reset: false });
    await answerDialog(question, "accept");
    const prepared = (await accepted).ok as { words: string[]; fresh: boolean };
    expect(prepared.words).toHaveLength(24);
    expect(prepared.fresh).toBe(true);
    const record = (await app.invoke("keys_commit_setup", { userId })).ok as Record<string, string>;
    expect(record.key_id).toBe(setup.key_id);
    expect(await app.invoke("keys_finish_setup", { userId })).toEqual({ ok: null });
    expect(await findDialog(question)).toBe("");

    // The new words open the same key from the new record.
    const restored = await app.invoke("keys_restore", {
      userId,
      phrase: prepared.words.join(" "),
      keyId: record.key_id,
      recoverySalt: record.recovery_salt,
      recoveryWrappedAccountKey: record.recovery_wrapped_account_key,
    });
    expect(restored).toEqual({ ok: null });
    expect(await app.invoke("keys_public_key", { userId })).toEqual({ ok: { key_id: setup.key_id, public_key: setup.public_key } });
  });

  // A page script that saved a key of its own over the stored one would have later uploads sealed
  // under a key it knows, and the user's tracks would no longer open here.
  it("saves another key over the stored one only on the user's yes in its own dialog", async () => {
    const question = "Replace the encryption key on this computer?";
    const cancelled = "Replacing the encryption key was cancelled. The key on this computer is unchanged.";
    // A new key is asked about before any words are shown, and its commit asks nothing more.
    const refused = app.invoke("keys_prepare_setup", { userId, reset: true });
    await answerDialog(question, "enter");
    expect(await refused).toEqual({ err: cancelled });
    expect(await app.invoke("keys_commit_setup", { userId })).toEqual({ err: "Start setup again." });
    const accepted = app.invoke("keys_prepare_setup", { userId, reset: true });
    await answerDialog(question, "accept");
    expect(((await accepted).ok as { words: string[] }).words).toHaveLength(24);
    const fresh = (await app.invoke("keys_commit_setup", { userId })).ok as Record<string, string>;
    expect(await findDialog(question)).toBe("");
    expect(await app.invoke("keys_finish_setup", { userId })).toEqual({ ok: null });
    expect(fresh.key_id).not.toBe(setup.key_id);
    expect(await app.invoke("keys_local_id", { userId })).toEqual({ ok: fresh.key_id });

    // The first key's own record and phrase bring it back, again only on a yes.
    const back = {
      userId,
      phrase: words.join(" "),
      keyId: setup.key_id,
      recoverySalt: setup.recovery_salt,
      recoveryWrappedAccountKey: setup.recovery_wrapped_account_key,
    };
    const kept = app.invoke("keys_restore", back);
    await answerDialog(question, "cancel");
    expect(await kept).toEqual({ err: cancelled });
    expect(await app.invoke("keys_local_id", { userId })).toEqual({ ok: fresh.key_id });
    const restored = app.invoke("keys_restore", back);
    await answerDialog(question, "accept");
    expect(await restored).toEqual({ ok: null });
    expect(await app.invoke("keys_public_key", { userId })).toEqual({ ok: { key_id: setup.key_id, public_key: setup.public_key } });
  });
});
