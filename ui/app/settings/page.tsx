"use client";
import { useState } from "react";
import AccountCard from "@/components/settings/AccountCard";
import { DeleteAccountSection, HelpSection, PlaybackSection, SignOutSection } from "@/components/settings/ActionSections";
import { ProfileCard, UsernameCard } from "@/components/settings/ProfileCards";
import { PasswordCard, TwoFactorCard, useFactors } from "@/components/settings/SecurityCards";
import AppearanceSection from "@/components/theme/AppearanceSection";
import FeaturedTrackSection from "@/components/theme/FeaturedTrackSection";
import PrivacySection from "@/components/theme/PrivacySection";
import SyncedFoldersSection from "@/components/settings/SyncedFoldersSection";
import LoadError from "@/components/LoadError";
import { useCachedQuery } from "@/lib/cache";
import { loadSettings, type SettingsRecord } from "@/lib/data/settings";
import { text } from "./text";

type Editor = "username" | "password" | null;

function AccountSections({ record }: { record: SettingsRecord }) {
  const { user, profile } = record;
  const [editor, setEditor] = useState<Editor>(null);
  const factors = useFactors();
  const toggle = (which: Exclude<Editor, null>) => () => setEditor((open) => (open === which ? null : which));
  const username = profile?.username ?? null;
  return (
    <>
      <AccountCard email={user.email} username={username} createdAt={user.created_at} avatarPath={profile?.avatar_path ?? null} />
      {username && <ProfileCard username={username} displayName={profile?.display_name ?? null} bio={profile?.bio ?? null} />}
      <UsernameCard username={username} changedAt={profile?.username_changed_at ?? null} open={editor === "username"} onToggle={toggle("username")} />
      <PasswordCard
        email={user.email}
        changedAt={profile?.password_changed_at ?? null}
        factors={factors.factors}
        open={editor === "password"}
        onToggle={toggle("password")}
      />
      <TwoFactorCard {...factors} />
    </>
  );
}

export default function SettingsPage() {
  const { data, error } = useCachedQuery("settings", loadSettings);
  return (
    <main className="mx-auto w-full max-w-2xl space-y-4 px-6 pb-24 pt-6">
      <h1 className="text-2xl font-semibold text-white">{text.title}</h1>
      {!data && error && <LoadError what={text.loadWhat} />}
      {data && (
        <>
          <AccountSections record={data} />
          <PlaybackSection />
          <PrivacySection userId={data.user.id} />
          <FeaturedTrackSection userId={data.user.id} />
          <AppearanceSection />
          <SyncedFoldersSection userId={data.user.id} />
          <HelpSection />
          <SignOutSection />
          <DeleteAccountSection />
        </>
      )}
    </main>
  );
}
