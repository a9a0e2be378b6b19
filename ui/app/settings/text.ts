// The settings page's own texts; each section's texts stay with the section (components/settings/text.ts,
// components/theme/).
export const text = {
  title: "Account settings",
  loadWhat: "your settings",
};
