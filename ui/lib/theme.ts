// The colour themes: stored under "velmor-theme", applied on the html element.
export const defaultCoverBackground = "linear-gradient(135deg, #292929 0%, #1a1a1a 100%)";

export const themes = [
  { id: "black", label: "Black", swatch: "#000", cover: defaultCoverBackground },
  {
    id: "purple",
    label: "Velmor OG",
    swatch: "rgb(51,26,115)",
    cover: "linear-gradient(135deg, rgb(56,26,82) 0%, rgb(26,26,56) 100%)",
  },
  { id: "red", label: "Red", swatch: "rgb(128,15,26)", cover: "linear-gradient(135deg, rgb(87,20,26) 0%, rgb(41,15,20) 100%)" },
  {
    id: "green",
    label: "Green",
    swatch: "rgb(13,97,56)",
    cover: "linear-gradient(135deg, rgb(18,66,43) 0%, rgb(13,36,28) 100%)",
  },
  { id: "blue", label: "Blue", swatch: "rgb(20,51,140)", cover: "linear-gradient(135deg, rgb(23,41,92) 0%, rgb(15,20,51) 100%)" },
] as const;

export type ThemeId = (typeof themes)[number]["id"];

export const themeKey = "velmor-theme";
export const oldCoverKey = "velmor-default-cover";

export function loadSavedTheme(): ThemeId {
  try {
    const saved = localStorage.getItem(themeKey);
    return themes.find((t) => t.id === saved)?.id ?? "black";
  } catch {
    return "black";
  }
}

export function applyTheme(id: string): void {
  try {
    localStorage.setItem(themeKey, id);
  } catch {
    // The theme still applies to this document.
  }
  const html = document.documentElement;
  if (id === "black") html.removeAttribute("data-theme");
  else html.setAttribute("data-theme", id);
  const theme = themes.find((t) => t.id === id);
  if (theme && id !== "black") html.style.setProperty("--default-cover-bg", theme.cover);
  else html.style.removeProperty("--default-cover-bg");
}
