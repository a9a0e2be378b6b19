"use client";
import QRCode from "qrcode";
import { useState } from "react";
import { failureText } from "@/lib/sharing/api";
import { emailList, inviteList, pinProblem, usernameList } from "@/lib/sharing/rules";
import { FAILED, site, UNREACHABLE, type CreatedShare, type Invite, type TrackShareLink } from "@/lib/site";
import { shareText as text } from "./text";

const failed = FAILED;
const offline = UNREACHABLE;

export type LinkExpiry = "24h" | "7d" | "30d" | "never";

export interface NewLinkForm {
  label: string;
  expiry: LinkExpiry;
  isPrivate: boolean;
  allowFeedback: boolean;
  allowDownload: boolean;
  pinRequired: boolean;
  pin: string;
  emailsOn: boolean;
  emails: string;
  usernamesOn: boolean;
  usernames: string;
}

export const newLinkDefaults: NewLinkForm = {
  label: "",
  expiry: "7d",
  isPrivate: true,
  allowFeedback: false,
  allowDownload: true,
  pinRequired: false,
  pin: "",
  emailsOn: false,
  emails: "",
  usernamesOn: false,
  usernames: "",
};

export function shareOptions(trackId: string, f: NewLinkForm) {
  return {
    expires_in: f.expiry === "never" ? null : f.expiry,
    access_code: f.pinRequired ? f.pin : null,
    label: f.label.trim() === "" ? null : f.label.trim(),
    whitelist: f.emailsOn ? emailList(f.emails) : null,
    username_whitelist: f.usernamesOn ? usernameList(f.usernames) : null,
    allow_download: f.allowDownload,
    is_private: f.isPrivate,
    track_id: trackId,
    allow_feedback: f.allowFeedback,
  };
}

export function useShareDialog(trackId: string) {
  const [tab, setTab] = useState<"new" | "manage">("new");
  const [form, setForm] = useState<NewLinkForm>(newLinkDefaults);
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [created, setCreated] = useState<CreatedShare | null>(null);
  const [qr, setQr] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  const [inviteText, setInviteText] = useState("");
  const [inviteResult, setInviteResult] = useState<string | null>(null);
  const [inviteError, setInviteError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);

  const [links, setLinks] = useState<TrackShareLink[] | null>(null);
  const [manageError, setManageError] = useState<string | null>(null);
  const [panel, setPanel] = useState<string | null>(null);
  const [invites, setInvites] = useState<Invite[] | null>(null);

  const change = (next: Partial<NewLinkForm>) =>
    setForm((f) => {
      const merged = { ...f, ...next };
      if ("pinRequired" in next) merged.pin = "";
      if ("emailsOn" in next) merged.emails = "";
      if ("usernamesOn" in next) merged.usernames = "";
      return merged;
    });

  const create = async () => {
    const problem = pinProblem(form.pinRequired, form.pin);
    if (problem) {
      setError(problem);
      return;
    }
    setError(null);
    setCreating(true);
    try {
      const share = await site.createShare(shareOptions(trackId, form));
      setCreated(share);
      QRCode.toDataURL(share.share_url, { width: 200, margin: 1, color: { dark: "#ffffff", light: "#00000000" } }).then(setQr, () => setQr(null));
    } catch (reason) {
      setError(failureText(reason, failed, offline));
    } finally {
      setCreating(false);
    }
  };

  const again = () => {
    setCreated(null);
    setQr(null);
    setForm((f) => ({ ...f, pin: "", label: "" }));
    setInviteText("");
    setInviteResult(null);
    setInviteError(null);
  };

  const copy = async (url: string) => {
    await navigator.clipboard?.writeText(url).catch(() => {});
    setCopied(true);
    setTimeout(() => setCopied(false), 2_000);
  };

  const sendInvites = async (shareId: string) => {
    const emails = inviteList(inviteText);
    if (emails.length === 0) return;
    setSending(true);
    setInviteResult(null);
    setInviteError(null);
    try {
      const answer = await site.sendInvites(shareId, emails);
      setInviteText("");
      setInviteResult(text.sent(Array.isArray(answer.invites) ? answer.invites.length : 0, answer.emailSent === true));
      if (panel === shareId) setInvites(await site.listInvites(shareId).then((a) => a.invites ?? [], () => invites));
    } catch (reason) {
      setInviteError(failureText(reason, failed, offline));
    } finally {
      setSending(false);
    }
  };

  const openManage = async () => {
    setTab("manage");
    setLinks(null);
    setManageError(null);
    try {
      const answer = await site.listTrackShares(trackId);
      setLinks(answer.shares ?? []);
    } catch (reason) {
      setLinks([]);
      setManageError(failureText(reason, failed, offline));
    }
  };

  const togglePanel = async (shareId: string) => {
    if (panel === shareId) {
      setPanel(null);
      return;
    }
    setPanel(shareId);
    setInvites(null);
    setInviteText("");
    setInviteResult(null);
    setInviteError(null);
    setInvites(await site.listInvites(shareId).then((a) => a.invites ?? [], () => []));
  };

  // A link leaves the list only once the site has revoked it.
  const revoke = async (link: TrackShareLink) => {
    setManageError(null);
    try {
      await site.deleteShare(link.token);
      setLinks((all) => (all ?? []).filter((l) => l.id !== link.id));
    } catch (reason) {
      setManageError(failureText(reason, failed, offline));
    }
  };

  return {
    tab,
    setTab,
    openManage,
    form,
    change,
    error,
    creating,
    create,
    created,
    qr,
    copied,
    copy,
    again,
    inviteText,
    setInviteText,
    inviteResult,
    inviteError,
    sending,
    sendInvites,
    links,
    manageError,
    panel,
    togglePanel,
    invites,
    revoke,
  };
}
