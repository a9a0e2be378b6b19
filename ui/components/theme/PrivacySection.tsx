// Placeholder until this section lands.
export default function PrivacySection(_: { userId: string }) {
  return null;
}
