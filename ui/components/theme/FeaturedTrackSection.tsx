// Placeholder until this section lands.
export default function FeaturedTrackSection(_: { userId: string }) {
  return null;
}
