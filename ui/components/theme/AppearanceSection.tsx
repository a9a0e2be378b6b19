// Placeholder until the appearance section lands.
export default function AppearanceSection() {
  return null;
}
