"use client";
import { useEffect } from "react";
import { applyTheme, loadSavedTheme, oldCoverKey } from "@/lib/theme";

// Applies the saved theme once per mount; the appearance settings apply later choices themselves.
export default function ThemeApplier() {
  useEffect(() => {
    try {
      localStorage.removeItem(oldCoverKey);
    } catch {
      // Nothing to clean up without storage.
    }
    applyTheme(loadSavedTheme());
  }, []);
  return null;
}
