"use client";
// The library header. The library pages are not built yet, so no route shows a header.
export default function AppHeader() {
  return null;
}
